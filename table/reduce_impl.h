// reduce_impl: the two ways tab_reduce combines equal tuples, open to the tests.
//
// tab_reduce tries reduce_packed first and falls back to reduce_sorted when the packed way
// cannot get its scratch memory; both leave the table sorted by tpl_cmp with no two tuples
// equal, every equal group combined into one of its tuples with the sum of the group's weights
// (in double, rounded to float once), and the others destroyed through the table's deleteFn.
// Both sort stably: the first tuple of a group is kept and the weights are added in table
// order, so both give the same table. Private to the table module: no program includes it.

#ifndef TABLE_REDUCE_IMPL_H_
#define TABLE_REDUCE_IMPL_H_

#include "table/table.h"

namespace tabkit {

namespace reduce_detail {

// Sorts the tuple pointers with ptr_qsort by tpl_cmp, equal tuples in table order, and combines
// equal neighbours; then shrinks the tuple array. Returns the new count or WeightOutOfRange.
int reduce_sorted(Table* table);
// Sorts the tuple pointers by keys of order-preserving packed column ranks, on up to threads
// threads (0: thr_count()), and combines equal neighbours; then shrinks the tuple array. Its
// scratch memory is a new tuple array (of the same capacity, replacing the old one) and, for
// each thread that sorts, 16 bytes per tuple of the largest bucket of the top key digit.
// Returns the new count, or -1 with the table unchanged if memory is exhausted.
int reduce_packed(Table* table, int threads = 0);
// Combines the runs of equal tuples of a table sorted by tpl_cmp into their first tuples and
// shrinks the array; returns the new count, or WeightOutOfRange with only the indices set if the
// sum of a run does not fit a float.
int combine_sorted(Table* table);

}  // namespace reduce_detail

}  // namespace tabkit

#endif  // TABLE_REDUCE_IMPL_H_
