// micro_table: micro-benchmarks of the table reading and writing paths and of table reduction.
//
// All inputs are generated tables of short nominal values (bench/tablegen.h) held in memory and
// read through fmemopen, so the figures leave out the file system. Writing goes to /dev/null,
// which keeps the formatting and stdio buffering costs and drops only the kernel copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/micro_support.h"
#include "table/attset.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"

using namespace tabkit;

namespace {

constexpr int Columns = 10;

// Field splitting alone: every field of the table through trd_read.
void BM_trd_read(benchmark::State& state) {
  const std::string& text = bench_text(static_cast<std::size_t>(state.range(0)), Columns);
  TableReader* reader = trd_create();
  if (!reader) return state.SkipWithError("out of memory");
  std::size_t fields = 0;
  for (auto _ : state) {
    static_cast<void>(trd_open(reader, bench_stream(text), "bench"));  // cannot fail
    while (trd_read(reader) != ReadResult::EndOfFile) ++fields;
    trd_close(reader);
  }
  trd_delete(reader, 0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(fields));
}
BENCHMARK(BM_trd_read)->Arg(100000)->Unit(benchmark::kMillisecond);

// Records into the instances of an attribute set: header, then as_read per record, the value
// domains filled on the way (a fresh set per pass).
void BM_as_read(benchmark::State& state) {
  const std::string& text = bench_text(static_cast<std::size_t>(state.range(0)), Columns);
  TableReader* reader = trd_create();
  if (!reader) return state.SkipWithError("out of memory");
  for (auto _ : state) {
    AttributeSet* set = as_create("domains", att_delete);
    if (!set) return state.SkipWithError("out of memory");
    static_cast<void>(trd_open(reader, bench_stream(text), "bench"));  // cannot fail
    int r = as_read(set, reader, ReadMode::Header);
    while (r == 0) r = as_read(set, reader, ReadMode::None);
    if (r != err_code(ErrorCode::EndOfInput))
      return state.SkipWithError(as_errmsg(set, nullptr, 0));
    trd_close(reader);
    as_delete(set);
  }
  trd_delete(reader, 0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_as_read)->Arg(100000)->Unit(benchmark::kMillisecond);

// Records into a table: as BM_as_read plus a tuple allocation per record.
void BM_tab_read(benchmark::State& state) {
  const std::string& text = bench_text(static_cast<std::size_t>(state.range(0)), Columns);
  TableReader* reader = trd_create();
  if (!reader) return state.SkipWithError("out of memory");
  for (auto _ : state) {
    AttributeSet* set = as_create("domains", att_delete);
    Table* table = set ? tab_create("table", set, tpl_delete) : nullptr;
    if (!table) return state.SkipWithError("out of memory");
    static_cast<void>(trd_open(reader, bench_stream(text), "bench"));  // cannot fail
    if (tab_read(table, reader, ReadMode::Header) < 0)
      return state.SkipWithError(as_errmsg(set, nullptr, 0));
    trd_close(reader);
    tab_delete(table, 1);
  }
  trd_delete(reader, 0);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_tab_read)->Arg(100000)->Unit(benchmark::kMillisecond);

// Writing a whole table: header and every record, plain (0) or aligned (1), with or without
// the weight field (second argument 1 or 0).
void BM_tab_write(benchmark::State& state) {
  const char* error = nullptr;
  Table* table = bench_table(static_cast<std::size_t>(state.range(0)), Columns, &error);
  if (!table) return state.SkipWithError(error);
  TableWriter* writer = twr_create();
  if (!writer || twr_open(writer, nullptr, "/dev/null") != 0)
    return state.SkipWithError("cannot open /dev/null");
  WriteMode mode = WriteMode::Header;
  if (state.range(1)) mode |= WriteMode::Align;
  if (state.range(2)) mode |= WriteMode::WeightField;
  for (auto _ : state)
    if (tab_write(table, writer, mode) != 0) return state.SkipWithError("write error");
  twr_delete(writer, 1);
  const std::string& text = bench_text(static_cast<std::size_t>(state.range(0)), Columns);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_tab_write)
    ->ArgNames({"rows", "align", "weight"})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 0, 1})
    ->Unit(benchmark::kMillisecond);

// Combining equal tuples: sorting the tuple pointers with tpl_cmp and merging. Each pass works
// on a fresh copy of the table (made outside the timing). With 10 columns nearly all tuples are
// distinct; with 3 most are duplicates.
void BM_tab_reduce(benchmark::State& state) {
  const char* error = nullptr;
  const int columns = static_cast<int>(state.range(1));
  Table* source = bench_table(static_cast<std::size_t>(state.range(0)), columns, &error);
  if (!source) return state.SkipWithError(error);
  int kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Table* copy = tab_create("copy", source->set, tpl_delete);
    if (!copy) return state.SkipWithError("out of memory");
    for (int i = 0; i < source->count; ++i) {
      tpl_toas(source->tuples[i]);
      if (tab_tpladd(copy, nullptr) != 0) return state.SkipWithError("out of memory");
    }
    state.ResumeTiming();
    kept = tab_reduce(copy);
    state.PauseTiming();
    tab_delete(copy, 0);
    state.ResumeTiming();
  }
  state.counters["kept"] = kept;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_tab_reduce)
    ->ArgNames({"rows", "columns"})
    ->Args({100000, 10})
    ->Args({100000, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
