// strata: numbering the value combinations of several class columns.

#include "table/strata.h"

#include <cstring>

#include "table/table_impl.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// Hash of a combination of n value identifiers.
std::uint64_t hash_values(const std::int32_t* values, int n) {
  std::uint64_t h = 0x9e3779b97f4a7c15u;
  for (int j = 0; j < n; ++j) {
    h ^= static_cast<std::uint32_t>(values[j]);
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  }
  return h;
}

// The slot of the combination: the one holding it, or the free slot where it belongs.
std::size_t probe(const Strata* strata, const std::int32_t* values) {
  const int n = strata->columns;
  const std::size_t mask = strata->slotCount - 1;
  for (std::size_t i = hash_values(values, n) & mask;; i = (i + 1) & mask) {
    const std::int32_t s = strata->slots[i];
    if (s < 0 ||
        std::memcmp(strata->values + static_cast<std::size_t>(s) * static_cast<std::size_t>(n),
                    values, static_cast<std::size_t>(n) * sizeof(std::int32_t)) == 0)
      return i;
  }
}

// Doubles the hash table and the room for combinations (room strata). false: memory exhausted,
// nothing changed.
bool grow(Strata* strata, std::size_t* room) {
  const std::size_t n = static_cast<std::size_t>(strata->columns);
  const std::size_t newRoom = *room ? 2 * *room : 64;
  auto* values = mem_realloc_n(strata->values, newRoom * n);
  if (!values) return false;
  strata->values = values;
  auto* slots = mem_alloc_n<std::int32_t>(2 * newRoom);
  if (!slots) return false;
  mem_free(strata->slots);
  strata->slots = slots;
  strata->slotCount = 2 * newRoom;
  std::memset(slots, 0xff, strata->slotCount * sizeof(std::int32_t));
  for (int s = 0; s < strata->count; ++s)
    slots[probe(strata, values + static_cast<std::size_t>(s) * n)] = s;
  *room = newRoom;
  return true;
}

}  // namespace

int tab_strata(const Table* table, const int* columns, int n, Strata* strata) {
  *strata = Strata{};
  strata->columns = n;
  strata->tuples = table->count;
  strata->ids = mem_alloc_slots<std::int32_t>(table->count);
  std::size_t room = 0;
  if (!strata->ids || !grow(strata, &room)) {
    str_free(strata);
    return -1;
  }
  std::int32_t combination[64];
  std::int32_t* values =
      n <= 64 ? combination : mem_alloc_n<std::int32_t>(static_cast<std::size_t>(n));
  if (!values) {
    str_free(strata);
    return -1;
  }
  for (int i = 0; i < table->count; ++i) {
    table_detail::prefetch_ahead(table->tuples, i, table->count);
    const Tuple* tuple = table->tuples[i];
    bool null = false;
    for (int j = 0; j < n; ++j) {
      values[j] = tuple->values[columns[j]].n;
      null = null || values[j] < 0;
    }
    if (null) {
      strata->ids[i] = -1;
      continue;
    }
    std::size_t slot = probe(strata, values);
    if (strata->slots[slot] < 0) {
      if (static_cast<std::size_t>(strata->count) == room) {
        if (!grow(strata, &room)) {
          if (values != combination) mem_free(values);
          str_free(strata);
          return -1;
        }
        slot = probe(strata, values);
      }
      std::memcpy(
          strata->values + static_cast<std::size_t>(strata->count) * static_cast<std::size_t>(n),
          values, static_cast<std::size_t>(n) * sizeof(std::int32_t));
      strata->slots[slot] = strata->count++;
    }
    strata->ids[i] = strata->slots[slot];
  }
  if (values != combination) mem_free(values);
  return strata->count;
}

int str_find(const Strata* strata, const std::int32_t* values) {
  if (!strata->slots) return -1;
  return strata->slots[probe(strata, values)];
}

void str_free(Strata* strata) {
  mem_free(strata->ids);
  mem_free(strata->values);
  mem_free(strata->slots);
  *strata = Strata{};
}

}  // namespace tabkit
