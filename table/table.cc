// table: tables (creation, capacity, adding and removing tuples) and the helpers the
// table operations share for growing and restoring tuples.

#include "table/table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/growth_impl.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::arena_tuple;
using table_detail::narrow_tuple;
using table_detail::new_tuple;
using table_detail::release_tuple;
using table_detail::widen_tuple;

namespace {

// Takes the tuple out of its table without shrinking the array, for a caller that fills the
// same array again at once.
void detach(Tuple* tuple) {
  Table* table = tuple->table;
  Tuple** tuples = table->tuples;
  // The count is lowered first, so n is the last old position and tuples[i + 1] stays inside the
  // old range. With four tuples and index 1, positions 2 and 3 move to 1 and 2; the order is kept,
  // at a cost that grows with the tuples behind.
  const int n = --table->count;
  for (int i = tuple->index; i < n; ++i) {
    tuples[i] = tuples[i + 1];
    tuples[i]->index = i;
  }
  table->totalWeight -= tuple->weight;
  tuple->table = nullptr;
  tuple->index = -1;
}

char* copy_name(const char* name) {
  const std::size_t n = std::strlen(name) + 1;
  char* copy = static_cast<char*>(mem_malloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

}  // namespace

namespace table_detail {

// Undoes a widening of the first n tuples and drops the added tuples that follow them. The set
// must still (or again) have its old number of attributes, since that gives the width to return
// to.
void restore(Table* table, int n, int added) {
  const auto width = static_cast<std::size_t>(table->set->count);
  for (int i = 0; i < n; ++i) table->tuples[i] = narrow_tuple(table->tuples[i], width);
  table->count -= added;
  for (int i = 0; i < added; ++i) release_tuple(table->tuples[n + i]);
}

// Widens the tuples and the buffer by newColumns values, then appends newTuples tuples of the new
// width. The set is left alone, so the caller adds its attributes after success. Values of new
// cells are not set here; tab_tpladdm calls tab_fill where nulls are wanted.
int expand(Table* table, int newTuples, int newColumns) {
  const std::size_t width =
      static_cast<std::size_t>(table->set->count) + static_cast<std::size_t>(newColumns);
  if (newColumns > 0) {
    const std::size_t size = tpl_size(width);
    for (int k = 0; k < table->count; ++k) {
      Tuple* t = widen_tuple(&table->records, table->tuples[k], width);
      if (!t) {
        // Only the k tuples before this one have been widened, so only they are narrowed again.
        restore(table, k, 0);
        return -1;
      }
      table->tuples[k] = t;
    }
    // A buffer that is already wider may stay so if a later step fails, as it still holds a tuple
    // of the old width.
    void* buffer = mem_realloc(table->buffer, size);
    if (!buffer) {
      restore(table, table->count, 0);
      return -1;
    }
    table->buffer = static_cast<Tuple*>(buffer);
  }
  if (newTuples <= 0) return 0;
  if (tab_resize(table, table->count + newTuples) < 0) {
    if (newColumns > 0) restore(table, table->count, 0);
    return -1;
  }
  // The new tuples go behind the counted ones and count rises only once all exist, so on failure
  // the j tuples made so far are released without touching the table's totals.
  Tuple** slot = table->tuples + table->count;
  for (int j = 0; j < newTuples; ++j) {
    Tuple* t = arena_tuple(&table->records, width);
    if (!t) {
      if (newColumns > 0) restore(table, table->count, 0);
      for (int i = 0; i < j; ++i) release_tuple(slot[i]);
      return -1;
    }
    t->set = table->set;
    t->table = table;
    t->index = table->count + j;
    t->weight = 1.0f;
    slot[j] = t;
  }
  table->count += newTuples;
  // Each new tuple has weight 1, so their number is also their weight.
  table->totalWeight += newTuples;
  return 0;
}

// REQUIRES: the array has a free slot and the tuple is in no table; the callers here resize and
// detach first.
void attach(Table* table, Tuple* tuple) {
  tuple->table = table;
  tuple->index = table->count;
  table->tuples[table->count++] = tuple;
  table->totalWeight += tuple->weight;
}

void destroy_all(Table* table) {
  for (int i = table->count; --i >= 0;) {
    Tuple* t = table->tuples[i];
    // The tuple is marked as being in no table before it is destroyed, since tpl_delete as the
    // delete function would otherwise take it out of this table and change the array during the
    // loop.
    t->table = nullptr;
    t->index = -1;
    table->deleteFn(t);
  }
  mem_free(table->tuples);
  table->tuples = nullptr;
  table->capacity = table->count = 0;
  table->totalWeight = 0;
}

// Sets the capacity to an exact number of slots, unlike tab_resize with its steps. REQUIRES:
// capacity is not below count. If the reallocation fails, the present array is kept without
// notice.
void reset_capacity(Table* table, int capacity) {
  if (table->capacity == capacity) return;
  if (capacity == 0) {
    mem_free(table->tuples);
    table->tuples = nullptr;
    table->capacity = 0;
    return;
  }
  Tuple** tuples = mem_realloc_n(table->tuples, static_cast<std::size_t>(capacity));
  if (!tuples) return;
  table->tuples = tuples;
  table->capacity = capacity;
}

}  // namespace table_detail

using table_detail::attach;
using table_detail::destroy_all;
using table_detail::expand;

Table* tab_create(const char* name, AttributeSet* set, TupleDeleter deleteFn) {
  // The memory is raw and no constructor runs, so a field added to Table must be given its value
  // below.
  Table* table = static_cast<Table*>(mem_malloc(sizeof(Table)));
  if (!table) return nullptr;
  table->name = copy_name(name);
  // The buffer is only tried if the name could be copied, so the one test below covers both
  // failures.
  table->buffer = table->name ? new_tuple(static_cast<std::size_t>(set->count)) : nullptr;
  if (!table->buffer) {
    mem_free(table->name);
    mem_free(table);
    return nullptr;
  }
  table->set = set;
  table->deleteFn = deleteFn;
  table->capacity = table->count = 0;
  table->tuples = nullptr;
  table->totalWeight = 0;
  table->records = {nullptr, 0};
  return table;
}

void tab_delete(Table* table, int deleteSet) {
  // The tuples go before the set, because each holds a pointer to it that the delete function may
  // follow.
  destroy_all(table);
  table_detail::arena_close(&table->records);
  if (deleteSet) as_delete(table->set);
  mem_free(table->buffer);
  mem_free(table->name);
  mem_free(table);
}

// The library's growth and shrink rule (growth_impl.h) with a step of 256 tuples.
int tab_resize(Table* table, int n) {
  constexpr std::size_t kStep = 256;
  const auto capacity = static_cast<std::size_t>(table->capacity);
  std::size_t target;
  if (n > 0) {
    target = growth_detail::grown_capacity(capacity, static_cast<std::size_t>(n), kStep);
    // The capacity is kept in an int, so growth stops at the largest value it can hold.
    target = std::min<std::size_t>(target, INT32_MAX);
  } else {
    // The shrink depends on count, not on n. By the rule in table.h, 1152 slots for 500 tuples
    // become 750, while 900 slots would stay.
    target =
        growth_detail::shrunk_capacity(capacity, static_cast<std::size_t>(table->count), kStep);
  }
  if (target == capacity) return 0;
  Tuple** tuples = mem_realloc_n(table->tuples, static_cast<std::size_t>(target));
  if (!tuples) return -1;
  table->tuples = tuples;
  table->capacity = static_cast<int>(target);
  return 1;
}

int tab_rename(Table* table, const char* name) {
  // The copy is made before the old name is freed, so a failure keeps the old name, and name may
  // even be the table's own.
  char* copy = copy_name(name);
  if (!copy) return -1;
  mem_free(table->name);
  table->name = copy;
  return 0;
}

int tab_tpladd(Table* table, Tuple* tuple) {
  if (!tuple) {
    // The new tuple is made before the array grows, so that a failure leaves the table as it
    // was, capacity included.
    Tuple* t = tpl_create(table->set, 1);
    if (!t) return -1;
    if (tab_resize(table, table->count + 1) < 0) {
      tpl_delete(t);
      return -1;
    }
    attach(table, t);
    return 0;
  }
  // Room is made before the tuple leaves its old table, so on failure it is still there.
  if (tab_resize(table, table->count + 1) < 0) return -1;
  // If the tuple is from this table, it moves to the end. The removal may shrink the array, but
  // the shrink rule leaves spare slots, so attach still has one.
  if (tuple->table) tab_tplrem(tuple->table, tuple->index);
  attach(table, tuple);
  return 0;
}

int tab_tpladdm(Table* table, Tuple** tuples, int n) {
  if (!tuples) {
    const int k = n < 0 ? -n : n;
    if (expand(table, k, 0) < 0) return -1;
    // expand has already raised count: with 10 tuples and n = -3 it is now 13, and the tuples from
    // position 10 on are filled.
    if (n < 0) tab_fill(table, table->count - k, k, 0, table->set->count);
    return 0;
  }
  if (tab_resize(table, table->count + n) < 0) return -1;
  for (int i = 0; i < n; ++i) {
    Tuple* t = tuples[i];
    // A tuple of this table is taken out without shrinking the array: the slots reserved above
    // are needed for the tuples that follow.
    if (t->table == table)
      detach(t);
    else if (t->table)
      tab_tplrem(t->table, t->index);
    attach(table, t);
  }
  return 0;
}

void tab_fill(Table* table, int tupleOffset, int tupleCount, int columnOffset, int columnCount) {
  const auto [firstTuple, end] = table_detail::tuple_span(table, tupleOffset, tupleCount);
  const auto columns = range_detail::clip_range(columnOffset, columnCount, table->set->count);
  tupleOffset = firstTuple;
  columnOffset = columns.begin;
  columnCount = columns.end - columns.begin;
  // An empty range must end here, as the first tuple of the range is accessed next.
  if (tupleOffset >= end || columnCount <= 0) return;
  Instance* pattern = table->tuples[tupleOffset]->values + columnOffset;
  Attribute* const* atts = table->set->attributes + columnOffset;
  // The nulls are written into the first tuple of the range, whose cells then serve as the pattern
  // copied to the others; the null value depends on the column's type.
  for (int i = 0; i < columnCount; ++i) pattern[i] = att_null(atts[i]->type);
  const std::size_t bytes = static_cast<std::size_t>(columnCount) * sizeof(Instance);
  for (int j = tupleOffset + 1; j < end; ++j)
    std::memcpy(table->tuples[j]->values + columnOffset, pattern, bytes);
}

// The delete function is called only for a negative index; a single tuple is handed back intact.
// REQUIRES: index is below count, which is not checked.
Tuple* tab_tplrem(Table* table, int index) {
  if (index < 0) {
    if (table->tuples) destroy_all(table);
    return nullptr;
  }
  Tuple* t = table->tuples[index];
  detach(t);
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return t;
}

}  // namespace tabkit
