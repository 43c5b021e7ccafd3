// resample: reweigh's resampled rows (--resample) and whole weights (--whole-weights).

#include "table/resample.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "reweigh/reweigh.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// Whole weights up to 2^24 are stored exactly in a float weight.
constexpr std::int64_t kMaxWholeWeight = std::int64_t{1} << 24;

int out_of_range(CliFailure* failure, const char* format, long long value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return cli_pass(failure, ReweighWeightOutOfRange, text);
}

}  // namespace

int reweigh_resample_failure(std::int64_t r, CliFailure* failure) {
  if (r == -1) return cli_fail(failure, {}, CliNoMemory);
  return out_of_range(failure, "resample target out of range (more than %lld rows)",
                      static_cast<long long>(ResampleMaxRows));
}

int reweigh_resample(const ReweighOptions& options, Table* table, const std::int32_t* ids,
                     int column, int k, const double* frqs, std::int64_t** counts,
                     std::int64_t* rows, double* after, CliFailure* failure) {
  const int n = table->count;
  const double target = options.resample ? options.resampleSum : options.weightSum;
  std::int64_t* c = *counts = mem_alloc_slots<std::int64_t>(n);
  if (!c) return cli_fail(failure, {}, CliNoMemory);
  const std::int64_t r = tab_resample(table, ids, column, k, frqs, target, options.seed, c);
  if (r < 0) return reweigh_resample_failure(r, failure);
  if (options.resample && r > INT_MAX)
    return out_of_range(failure, "resampled table out of range (%lld rows)",
                        static_cast<long long>(r));
  if (options.wholeWeights) {
    for (int i = 0; i < n; ++i)
      if (c[i] > kMaxWholeWeight)
        return out_of_range(failure, "whole weight out of range (%lld: more than 2^24)",
                            static_cast<long long>(c[i]));
    for (int i = 0; i < n; ++i) table->tuples[i]->weight = static_cast<float>(c[i]);
    table->totalWeight = static_cast<double>(r);
  }
  if (after) {
    for (int j = 0; j <= k; ++j) after[j] = 0;
    for (int i = 0; i < n; ++i) {
      const std::int32_t cls = ids ? ids[i] : table->tuples[i]->values[column].n;
      after[cls >= 0 && cls < k ? cls : k] += static_cast<double>(c[i]);
    }
  }
  *rows = r;
  return 0;
}

int reweigh_write_rows(const CliTableOptions& files, Table* table, std::int64_t* counts,
                       std::int64_t rows, int attributes, CliFailure* failure) {
  // Every count fits 32 bits (their sum, rows, does): they are narrowed in place and their
  // array shrunk, so that the list of rows is not made beside 8 bytes per tuple.
  const int n = table->count;
  auto* narrow = reinterpret_cast<unsigned char*>(counts);
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<std::int32_t>(counts[i]);
    std::memcpy(narrow + 4 * static_cast<std::size_t>(i), &c, sizeof c);
  }
  if (void* p = mem_realloc(counts, 4 * static_cast<std::size_t>(n > 0 ? n : 1)))
    narrow = static_cast<unsigned char*>(p);  // a failed shrink keeps the larger array
  // A table that lists each tuple as often as it is written; it only serves the writer, which
  // reads the tuples through the array.
  Tuple** repeated = mem_alloc_slots<Tuple*>(rows);
  if (!repeated) {
    mem_free(narrow);
    return cli_fail(failure, {}, CliNoMemory);
  }
  std::int64_t next = 0;
  for (int i = 0; i < n; ++i) {
    std::int32_t c;
    std::memcpy(&c, narrow + 4 * static_cast<std::size_t>(i), sizeof c);
    for (std::int32_t j = 0; j < c; ++j) repeated[next++] = table->tuples[i];
  }
  mem_free(narrow);  // before the writer's buffers are made
  Table view = *table;
  view.tuples = repeated;
  view.count = view.capacity = static_cast<int>(rows);
  view.totalWeight = static_cast<double>(rows);
  std::clock_t start;
  const int r = cli_write_table(files, &view, cli_write_mode(files), &start, failure);
  mem_free(repeated);
  if (r) return r;
  cli_summary(attributes, static_cast<int>(rows), 0, false, start);
  return 0;
}

}  // namespace tabkit
