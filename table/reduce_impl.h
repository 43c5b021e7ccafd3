// reduce_impl: the two ways tab_reduce combines equal tuples, open to the tests.
//
// tab_reduce tries reduce_packed first and falls back to reduce_sorted when the packed way
// cannot get its scratch memory; both leave the table sorted by tpl_cmp with no two tuples
// equal, every equal group combined into one of its tuples with the float sum of the group's
// weights, and the others destroyed through the table's deleteFn. Which tuple of a group is
// kept and the order in which its weights are added differ between the two. Private to the
// table module: no program includes it.

#ifndef TABLE_REDUCE_IMPL_H_
#define TABLE_REDUCE_IMPL_H_

#include "table/table.h"

namespace tabkit {

namespace reduce_detail {

// Sorts the tuple pointers with ptr_qsort and tpl_cmp and combines equal neighbours; then
// shrinks the tuple array. Returns the new count.
int reduce_sorted(Table* table);
// Sorts the tuple pointers by keys of order-preserving packed column ranks (about 10 bytes per
// tuple, freed before returning) and combines equal neighbours; then shrinks the tuple array.
// Returns the new count, or -1 with the table unchanged if memory is exhausted.
int reduce_packed(Table* table);

}  // namespace reduce_detail

}  // namespace tabkit

#endif  // TABLE_REDUCE_IMPL_H_
