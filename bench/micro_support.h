// micro_support: generated tables shared by the micro-benchmarks.
//
// Builds benchmark table texts with TableGenerator and reads them through the library into
// tables, once per size and column count; later calls return the same objects. Everything made
// here lives until the process ends, so the benchmarks never free it.

#ifndef BENCH_MICRO_SUPPORT_H_
#define BENCH_MICRO_SUPPORT_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "table/table.h"

namespace tabkit {

// The text of a generated table of rows rows and columns columns (seed 1), header included.
const std::string& bench_text(std::size_t rows, int columns);

// A read-only stream over text, or null if it cannot be made. The caller closes it (trd_close
// does so when the stream is attached to a reader).
std::FILE* bench_stream(const std::string& text);

// The generated table of rows rows and columns columns read into a Table, or null with the
// reason in *error if the library could not read it.
Table* bench_table(std::size_t rows, int columns, const char** error);

}  // namespace tabkit

#endif  // BENCH_MICRO_SUPPORT_H_
