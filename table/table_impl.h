// table_impl: small helpers shared by the two table modules. Private to the table module.

#ifndef TABLE_TABLE_IMPL_H_
#define TABLE_TABLE_IMPL_H_

#include "table/table.h"

namespace tabkit {

namespace table_detail {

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
