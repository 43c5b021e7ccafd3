// parallel_impl: the size settings of the parallel table reader and writer, for tests that make
// small inputs and tables take the parallel paths. Private to the table module and its tests.

#ifndef TABLE_PARALLEL_IMPL_H_
#define TABLE_PARALLEL_IMPL_H_

#include <cstdint>

namespace tabkit {

namespace parallel_detail {

// Reading: the smallest rest of a file that is read in parallel and the bytes per chunk (the
// chunk edges lie at the first record end at or after each multiple). Writing: the smallest
// table written in parallel and the tuples per chunk. 0 restores the default of each.
void set_read_sizes(std::int64_t minParallelBytes, std::int64_t chunkBytes);
void set_write_sizes(int minParallelTuples, int chunkTuples);

}  // namespace parallel_detail

}  // namespace tabkit

#endif  // TABLE_PARALLEL_IMPL_H_
