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
    // The values are mixed in one after the other, so their order counts: (1, 2) and (2, 1) are
    // hashed as different sequences.
    h ^= static_cast<std::uint32_t>(values[j]);
    h *= 0xff51afd7ed558ccdu;
    // probe uses only the low bits of the hash, and a multiplication carries bits only upwards;
    // folding the upper half down lets it influence the slot too.
    h ^= h >> 32;
  }
  return h;
}

// The slot of the combination: the one holding it, or the free slot where it belongs.
std::size_t probe(const Strata* strata, const std::int32_t* values) {
  const int n = strata->columns;
  // grow makes 128, 256, 512 and so on slots, so the count is a power of two and the mask acts as
  // a remainder.
  const std::size_t mask = strata->slotCount - 1;
  // Linear probing that wraps at the end of the table. It ends because there are twice as many
  // slots as room for combinations, so a free one is always met.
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
  // Stored at once, since the reallocation may have released the old array. If the slots cannot be
  // had afterwards, the longer array does no harm: room keeps its old value.
  strata->values = values;
  auto* slots = mem_alloc_n<std::int32_t>(2 * newRoom);
  if (!slots) return false;
  mem_free(strata->slots);
  strata->slots = slots;
  strata->slotCount = 2 * newRoom;
  // Bytes of 0xff make each entry -1, the mark of a free slot.
  std::memset(slots, 0xff, strata->slotCount * sizeof(std::int32_t));
  // The slot of a combination depends on the slot count, so each stratum is entered again, under
  // its old number; ids already stored remain valid.
  for (int s = 0; s < strata->count; ++s)
    slots[probe(strata, values + static_cast<std::size_t>(s) * n)] = s;
  *room = newRoom;
  return true;
}

// Room for the combination of one tuple: on the stack for up to 64 columns.
class Combination {
 public:
  explicit Combination(int n)
      : values_(n <= 64 ? local_ : mem_alloc_n<std::int32_t>(static_cast<std::size_t>(n))), n_(n) {}
  ~Combination() {
    if (values_ != local_) mem_free(values_);
  }
  // values_ may point into the object itself or to memory that the destructor frees, so a
  // member-wise copy would be wrong.
  Combination(const Combination&) = delete;
  Combination& operator=(const Combination&) = delete;
  // False if memory was exhausted.
  bool ok() const { return values_ != nullptr; }
  const std::int32_t* values() const { return values_; }
  // Gathers the tuple's values of the columns; false if one of them is null.
  bool gather(const Tuple* tuple, const int* columns) {
    bool known = true;
    for (int j = 0; j < n_; ++j) {
      // A null nominal value has a negative identifier. The loop goes on after one, but the
      // combination is then not to be used.
      values_[j] = tuple->values[columns[j]].n;
      known = known && values_[j] >= 0;
    }
    return known;
  }

 private:
  std::int32_t local_[64];
  std::int32_t* values_;
  int n_;
};

}  // namespace

int tab_strata(const Table* table, const int* columns, int n, Strata* strata) {
  *strata = Strata{};
  strata->columns = n;
  strata->tuples = table->count;
  strata->ids = mem_alloc_slots<std::int32_t>(table->count);
  std::size_t room = 0;
  Combination combination(n);
  // The first grow runs even for a table without tuples, so that probe has a hash table to search.
  if (!strata->ids || !combination.ok() || !grow(strata, &room)) {
    str_free(strata);
    return -1;
  }
  const std::int32_t* values = combination.values();
  const auto width = static_cast<std::size_t>(n);
  for (int i = 0; i < table->count; ++i) {
    table_detail::prefetch_ahead(table->tuples, i, table->count);
    if (!combination.gather(table->tuples[i], columns)) {
      strata->ids[i] = -1;
      continue;
    }
    std::size_t slot = probe(strata, values);
    if (strata->slots[slot] < 0) {
      if (static_cast<std::size_t>(strata->count) == room) {
        if (!grow(strata, &room)) {
          str_free(strata);
          return -1;
        }
        // grow has rebuilt the hash table, so the slot found before no longer applies.
        slot = probe(strata, values);
      }
      std::memcpy(strata->values + static_cast<std::size_t>(strata->count) * width, values,
                  width * sizeof(std::int32_t));
      // The count before the increment is the new stratum's number: tuples with the values (0, 1),
      // (2, 0), (0, 1) get the ids 0, 1, 0.
      strata->slots[slot] = strata->count++;
    }
    strata->ids[i] = strata->slots[slot];
  }
  return strata->count;
}

int str_find(const Strata* strata, const std::int32_t* values) {
  if (!strata->slots) return -1;
  // For an unknown combination probe ends at a free slot, whose entry is already the -1 to return.
  return strata->slots[probe(strata, values)];
}

int str_assign(Strata* strata, const Table* table, const int* columns) {
  Combination combination(strata->columns);
  if (!combination.ok()) return -1;
  // The array is only ever enlarged here, and before any field changes, so a failure leaves the
  // old ids and their number in place.
  if (table->count > strata->tuples) {
    auto* ids = mem_realloc_n(strata->ids, static_cast<std::size_t>(table->count));
    if (!ids) return -1;
    strata->ids = ids;
  }
  strata->tuples = table->count;
  for (int i = 0; i < table->count; ++i) {
    table_detail::prefetch_ahead(table->tuples, i, table->count);
    strata->ids[i] =
        combination.gather(table->tuples[i], columns) ? str_find(strata, combination.values()) : -1;
  }
  return 0;
}

void str_free(Strata* strata) {
  mem_free(strata->ids);
  mem_free(strata->values);
  mem_free(strata->slots);
  *strata = Strata{};
}

}  // namespace tabkit
