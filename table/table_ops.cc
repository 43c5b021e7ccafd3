// table_ops: operations on a whole table or a range of its tuples: clone, compare, shuffle,
// sort, search, group, visit.

#include <cstddef>

#include "table/table.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/arrays.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::copy_tuple;
using table_detail::tuple_span;

// Builds all copies in a separate array and gives it to the clone only once each one exists, so a
// failure part way deletes a clone that is still empty and releases the copies one by one. With
// cloneSet 0 the clone shares the source's set; otherwise it gets a set of its own, which goes too
// on failure.
Table* tab_clone(const Table* table, int cloneSet) {
  AttributeSet* set = cloneSet ? as_clone(table->set) : table->set;
  if (!set) return nullptr;
  Table* clone = tab_create(table->name, set, table->deleteFn);
  if (!clone) {
    if (cloneSet) as_delete(set);
    return nullptr;
  }
  const int n = table->count;
  if (n == 0) return clone;
  Tuple** tuples = mem_alloc_n<Tuple*>(static_cast<std::size_t>(n));
  int made = 0;
  for (; tuples && made < n; ++made) {
    Tuple* t = copy_tuple(table->tuples[made]);
    if (!t) break;
    t->set = set;
    t->table = clone;
    t->index = made;
    tuples[made] = t;
  }
  // Also reached with made 0 when the array itself could not be allocated.
  if (made < n) {
    for (int i = 0; i < made; ++i) table_detail::release_tuple(tuples[i]);
    mem_free(tuples);
    tab_delete(clone, cloneSet);
    return nullptr;
  }
  clone->tuples = tuples;
  clone->capacity = clone->count = n;
  clone->totalWeight = table->totalWeight;
  return clone;
}

// Compares pairwise over the shorter table's length and stops at the first non-zero result;
// surplus tuples of the longer table are ignored, so an empty table matches any other. The result
// gives no order, only 0 or -1.
int tab_cmp(const Table* table1, const Table* table2, CompareFunction compare, void* data) {
  const int n = table1->count < table2->count ? table1->count : table2->count;
  for (int i = 0; i < n; ++i)
    if (compare(table1->tuples[i], table2->tuples[i], data)) return -1;
  return 0;
}

// Draws each position's tuple from those not yet placed. With end 5, p 2 and u 0.7, r is 3 and k
// is 2, so tuples 2 and 4 trade places.
void tab_shuffle(Table* table, int offset, int n, RandomFunction random) {
  const auto [first, end] = tuple_span(table, offset, n);
  offset = first;
  if (end <= offset) return;
  Tuple** tuples = table->tuples;
  for (int p = offset; p < end - 1; ++p) {
    const int r = end - p;
    const double u = random();
    int k = static_cast<int>(r * u);
    if (k < 0) k = 0;
    // A random() of exactly 1 would give k = r, one past the range.
    if (k > r - 1) k = r - 1;
    Tuple* t = tuples[p + k];
    tuples[p + k] = tuples[p];
    tuples[p] = t;
    t->index = p;
  }
  // The loop numbers only the tuples it places; the one left over gets its index here.
  tuples[end - 1]->index = end - 1;
}

void tab_sort(Table* table, int offset, int n, int direction, CompareFunction compare, void* data) {
  const auto [first, end] = tuple_span(table, offset, n);
  offset = first;
  if (end <= offset) return;
  Tuple** tuples = table->tuples;
  ptr_qsort(reinterpret_cast<void**>(tuples + offset), static_cast<std::size_t>(end - offset),
            direction, compare, data);
  // The sort moves only pointers, so each index must be brought back in line with its position.
  for (int i = offset; i < end; ++i) tuples[i]->index = i;
}

// Needs the range sorted ascending by the same compare. Halving keeps the first candidate in lo,
// so among equals the lowest index is returned: for key 3 in 1, 3, 3, 5 that is 1. The index
// counts from the table's start, not from offset.
int tab_search(const Table* table, int offset, int n, const Tuple* key, CompareFunction compare,
               void* data) {
  const auto [first, end] = tuple_span(table, offset, n);
  int lo = first, hi = end - 1;
  if (hi < lo) return -1;
  Tuple* const* tuples = table->tuples;
  // No position is -1, so a range of one tuple, which skips the loop, is still compared below.
  int mid = -1, c = 0;
  while (lo < hi) {
    mid = lo + (hi - lo) / 2;
    c = compare(key, tuples[mid], data);
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The last comparison was with lo if mid ended there; otherwise lo is still to be checked.
  if (mid != lo) c = compare(key, tuples[lo], data);
  return c == 0 ? lo : -1;
}

// Moves the selected tuples to the front of the range and returns their number. Scanning backwards
// keeps the rejected ones in order, but may reorder the selected: x, a, b with x rejected becomes
// b, a, x.
int tab_group(Table* table, int offset, int n, TupleSelector select, void* data) {
  const auto [first, end] = tuple_span(table, offset, n);
  offset = first;
  if (end <= offset) return 0;
  Tuple** tuples = table->tuples;
  int b = end;
  for (int i = end; --i >= offset;) {
    Tuple* t = tuples[i];
    if (select(t, data)) continue;
    Tuple* u = tuples[--b];
    tuples[i] = u;
    u->index = i;
    tuples[b] = t;
    t->index = b;
  }
  return b - offset;
}

// The range is clipped once, before the first call, so visit must not remove tuples from the
// table.
void tab_apply(Table* table, int offset, int n, TupleVisitor visit, void* data) {
  const auto [first, end] = tuple_span(table, offset, n);
  for (int i = first; i < end; ++i) visit(table->tuples[i], data);
}

}  // namespace tabkit
