// micro_arrays: micro-benchmarks of the pointer-array sort and shuffle.
//
// ptr_qsort sorts pointers to 32-bit keys through a comparison function, with keys drawn from
// a wide range (nearly all distinct) or from 16 values (long runs of equal keys, as in table
// columns with small domains). ptr_shuffle permutes arrays that fit in the caches and one that
// does not, as holepunch does with one pointer per candidate cell.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "util/arrays.h"
#include "util/random.h"

using namespace tabkit;

namespace {

int compare_keys(const void* a, const void* b, void* /*data*/) {
  const std::int32_t x = *static_cast<const std::int32_t*>(a);
  const std::int32_t y = *static_cast<const std::int32_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void BM_ptr_qsort(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::uint32_t range = static_cast<std::uint32_t>(state.range(1));
  rseed(1);
  std::vector<std::int32_t> keys(n);
  for (auto& k : keys) k = static_cast<std::int32_t>(urand() % range);
  std::vector<void*> original(n), array(n);
  for (std::size_t i = 0; i < n; ++i) original[i] = &keys[i];
  for (auto _ : state) {
    state.PauseTiming();
    array = original;
    state.ResumeTiming();
    ptr_qsort(array.data(), n, 1, compare_keys, nullptr);
    benchmark::DoNotOptimize(array.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ptr_qsort)
    ->ArgNames({"n", "keys"})
    ->Args({1 << 20, 1 << 30})
    ->Args({1 << 20, 16})
    ->Unit(benchmark::kMillisecond);

void BM_ptr_shuffle(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::vector<void*> array(n);
  for (std::size_t i = 0; i < n; ++i) array[i] = &array[i];
  rseed(1);
  for (auto _ : state) {
    ptr_shuffle(array.data(), n, drand);
    benchmark::DoNotOptimize(array.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ptr_shuffle)->Arg(1 << 16)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

}  // namespace
