// read_parallel_impl: the size settings of the parallel table reader, for tests that make small
// inputs take the parallel path. Private to the table module and its tests.

#ifndef TABLE_READ_PARALLEL_IMPL_H_
#define TABLE_READ_PARALLEL_IMPL_H_

#include <cstdint>

namespace tabkit {

namespace read_parallel_detail {

// The smallest rest of a file that is read in parallel and the bytes per chunk (the chunk edges
// lie at the first record end at or after each multiple); 0 restores the default of each.
void set_sizes(std::int64_t minParallelBytes, std::int64_t chunkBytes);

}  // namespace read_parallel_detail

}  // namespace tabkit

#endif  // TABLE_READ_PARALLEL_IMPL_H_
