// table_impl: helpers the table sources share (growing, restoring and copying tuples, ranges,
// prefetching). Private to the table library.

#ifndef TABLE_TABLE_IMPL_H_
#define TABLE_TABLE_IMPL_H_

#include <cmath>

#include "table/range_impl.h"
#include "table/table.h"

namespace tabkit {

namespace table_detail {

// A tuple record with room for n values, or null. Its mark starts at 0 (selected), so that a
// table read or expanded never hands out an undefined mark.
Tuple* new_tuple(std::size_t n);

// A copy of the tuple's record with the values its set has now, in no table, or null.
Tuple* copy_tuple(const Tuple* tuple);

// Reallocates tuples 0 .. n - 1 back to the set's current width, then frees the added tuples
// behind them and takes them off the count. Shrinking a block does not fail in practice; if it
// does, the larger block stays, which is still valid.
void restore(Table* table, int n, int added);

// Makes room for newColumns more values in every tuple and in the buffer, then appends
// newTuples blank tuples (weight 1, values unset) of the enlarged width. The set is not
// changed. 0, or -1 with every tuple back at the old width (only the array's capacity and the
// buffer's size may have grown).
int expand(Table* table, int newTuples, int newColumns);

// Stores a tuple in no table at the end of the table. REQUIRES: a free slot.
void attach(Table* table, Tuple* tuple);

// Destroys all tuples from the last to the first and frees the array.
void destroy_all(Table* table);

// Gives the tuple array back the capacity it had before a failed operation grew it, so that the
// table is exactly as before (a failed shrink keeps the larger array, which is still valid).
void reset_capacity(Table* table, int capacity);

// Whether x rounds to a finite float: below 2^128 - 2^103 in magnitude, the midpoint between
// the largest float and 2^128 (which rounds to infinity); false for NaN.
inline bool fits_float(double x) { return std::fabs(x) < 0x1.ffffffp127; }

// The tuples of the range of n from offset that the table has (clip_range).
inline range_detail::Clipped tuple_span(const Table* table, int offset, int n) {
  return range_detail::clip_range(offset, n, table->count);
}

// How many tuples ahead a pass over the tuple array asks for their records. After tab_reduce
// the array is in sorted order, not in memory order, so a pass over it waits for a cache miss
// per tuple unless the records are requested early (writing 5,000,000 reduced tuples: 2.5 to
// 3.5 s without, 1.6 to 2.0 s with).
inline constexpr int kPrefetchDistance = 16;

// Requests the record of tuples[i + kPrefetchDistance] (both of its first cache lines), if
// there is one.
inline void prefetch_ahead(Tuple* const* tuples, int i, int n) {
  if (i + kPrefetchDistance < n) {
    const char* p = reinterpret_cast<const char*>(tuples[i + kPrefetchDistance]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
}

}  // namespace table_detail

}  // namespace tabkit

#endif  // TABLE_TABLE_IMPL_H_
