#include "util/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/failing_alloc.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Random functions that count their calls and return a fixed value, or a pseudo-random one.
int g_draws = 0;
double g_fixed = 0.0;
std::mt19937 g_engine(12345);
double fixed_random() {
  ++g_draws;
  return g_fixed;
}
double engine_random() {
  ++g_draws;
  return std::uniform_real_distribution<double>(0.0, 1.0)(g_engine);
}

// Orders ints through pointers to them, counting calls.
int g_compares = 0;
int cmp_int(const void* a, const void* b, void*) {
  ++g_compares;
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

// Orders records by their first int only.
int cmp_first(const void* a, const void* b, void* data) { return cmp_int(a, b, data); }

std::vector<int> random_ints(size_t n, int range, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> dist(0, range - 1);
  std::vector<int> v(n);
  for (int& x : v) x = dist(engine);
  return v;
}

// A pointer array over a vector of ints, and the ints it points to in array order.
std::vector<void*> pointers(std::vector<int>& values) {
  std::vector<void*> p;
  for (int& x : values) p.push_back(&x);
  return p;
}
std::vector<int> pointees(const std::vector<void*>& p) {
  std::vector<int> v;
  for (void* q : p) v.push_back(*static_cast<int*>(q));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: moves

std::vector<int> iota_ints(size_t n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Expected result of a block move, built with the standard rotation.
std::vector<int> moved(std::vector<int> v, size_t off, size_t n, size_t pos) {
  if (pos < off) std::rotate(v.begin() + pos, v.begin() + off, v.begin() + off + n);
  if (pos >= off + n) std::rotate(v.begin() + off, v.begin() + off + n, v.begin() + pos + 1);
  return v;
}

TEST(PtrMove, SmallMovesUseNoHeap) {
  struct Case {
    size_t off, n, pos;
    std::vector<int> want;
  };
  const Case cases[] = {
      {5, 3, 1, {0, 5, 6, 7, 1, 2, 3, 4, 8, 9}},  {1, 3, 8, {0, 4, 5, 6, 7, 8, 1, 2, 3, 9}},
      {2, 3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // target inside the block
      {2, 3, 5, {0, 1, 5, 2, 3, 4, 6, 7, 8, 9}},  // target just behind the block
      {0, 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {9, 1, 0, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    std::vector<int> values = iota_ints(10);
    std::vector<void*> p = pointers(values);
    alloc_reset();
    ptr_move(p.data(), c.off, c.n, c.pos);
    EXPECT_EQ(pointees(p), c.want) << c.off << " " << c.n << " " << c.pos;
    EXPECT_EQ(alloc_count(), 0u);
  }
}

TEST(PtrMove, LargePartsWithAndWithoutHeapBuffer) {
  // Parts of 2500 and 1025 elements need a heap buffer; without one they move in chunks.
  struct Case {
    size_t size, off, n, pos;
  };
  const Case cases[] = {{4000, 2500, 1500, 0}, {4000, 0, 2975, 3999}, {3000, 1025, 1975, 0}};
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      std::vector<int> values = iota_ints(c.size);
      std::vector<void*> p = pointers(values);
      alloc_reset();
      if (fail) alloc_fail_after(1);
      ptr_move(p.data(), c.off, c.n, c.pos);
      EXPECT_EQ(pointees(p), moved(iota_ints(c.size), c.off, c.n, c.pos)) << fail;
      EXPECT_EQ(alloc_count(), 1u);
      EXPECT_EQ(alloc_failed(), fail);
      alloc_fail_after(0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: random selection

TEST(PtrShuffle, DrawsOneValuePerPositionButTheLast) {
  const struct {
    size_t n, k;
    bool shuffle;
    int draws;
  } cases[] = {{0, 0, true, 0},   {1, 0, true, 0},    {2, 0, true, 1},   {10, 0, true, 9},
               {0, 5, false, 0},  {1, 5, false, 0},   {10, 0, false, 0}, {10, 3, false, 3},
               {10, 9, false, 9}, {10, 10, false, 9}, {10, 99, false, 9}};
  for (const auto& c : cases) {
    std::vector<int> values = iota_ints(c.n);
    std::vector<void*> p = pointers(values);
    g_draws = 0;
    if (c.shuffle) {
      ptr_shuffle(p.data(), c.n, engine_random);
    } else {
      ptr_select(p.data(), c.n, c.k, engine_random);
    }
    EXPECT_EQ(g_draws, c.draws) << c.n << " " << c.k;
    std::vector<int> got = pointees(p);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, iota_ints(c.n));
  }
}

TEST(PtrShuffle, ExtremeRandomValues) {
  std::vector<int> values = {'A', 'B', 'C'};
  std::vector<void*> p = pointers(values);
  g_fixed = 0.0;
  ptr_shuffle(p.data(), 3, fixed_random);
  EXPECT_EQ(pointees(p), (std::vector<int>{'A', 'B', 'C'}));
  g_fixed = 0.9999999999999999;  // largest double below 1
  ptr_shuffle(p.data(), 3, fixed_random);
  EXPECT_EQ(pointees(p), (std::vector<int>{'C', 'A', 'B'}));
  // A value of 1 itself is clamped to the last remaining position.
  g_fixed = 1.0;
  ptr_select(p.data(), 3, 1, fixed_random);
  EXPECT_EQ(pointees(p), (std::vector<int>{'B', 'A', 'C'}));
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: sorts

using PtrSort = void (*)(void**, size_t, int, CompareFunction, void*);
void mrgsort_alloc(void** a, size_t n, int dir, CompareFunction cmp, void* data) {
  ASSERT_EQ(ptr_mrgsort(a, n, dir, cmp, data, nullptr), 0);
}
const PtrSort kPtrSorts[] = {ptr_qsort, ptr_heapsort, mrgsort_alloc};

TEST(PtrSort, MatchesStdSort) {
  for (PtrSort sort : kPtrSorts) {
    for (size_t n : {0, 1, 2, 3, 8, 9, 17, 100, 1000, 5000}) {
      for (int range : {1, 3, 1000000}) {
        for (int dir : {1, 0, -1}) {
          std::vector<int> values = random_ints(n, range, static_cast<unsigned>(n + range));
          std::vector<void*> p = pointers(values);
          sort(p.data(), n, dir, cmp_int, nullptr);
          std::vector<int> want = values;
          std::sort(want.begin(), want.end());
          if (dir < 0) std::reverse(want.begin(), want.end());
          EXPECT_EQ(pointees(p), want) << n << " " << range << " " << dir;
          std::sort(p.begin(), p.end());
          EXPECT_EQ(p, pointers(values)) << "not a permutation";
        }
      }
    }
  }
}

TEST(PtrSort, SortedAndReversedInputs) {
  for (PtrSort sort : kPtrSorts) {
    for (int dir : {1, -1}) {
      std::vector<int> values = iota_ints(3000);
      if (dir > 0) std::reverse(values.begin(), values.end());
      std::vector<void*> p = pointers(values);
      sort(p.data(), p.size(), dir, cmp_int, nullptr);
      std::vector<int> want = iota_ints(3000);
      if (dir < 0) std::reverse(want.begin(), want.end());
      EXPECT_EQ(pointees(p), want);
    }
  }
}

TEST(PtrMrgsort, StableInBothDirections) {
  // Records (key, input position); keys repeat.
  std::vector<int> keys = random_ints(500, 7, 3);
  using Record = std::pair<int, int>;
  std::vector<Record> records;
  for (int i = 0; i < 500; ++i) records.push_back({keys[i], i});
  for (int dir : {1, -1}) {
    std::vector<void*> p;
    for (auto& r : records) p.push_back(&r);
    ASSERT_EQ(ptr_mrgsort(p.data(), p.size(), dir, cmp_first, nullptr, nullptr), 0);
    std::vector<Record> want = records;
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (dir < 0) std::reverse(want.begin(), want.end());
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(*static_cast<Record*>(p[i]), want[i]);
    }
  }
}

TEST(PtrMrgsort, ScratchBuffer) {
  std::vector<int> values = random_ints(100, 50, 9);
  std::vector<void*> p = pointers(values);
  const std::vector<void*> before = p;
  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(ptr_mrgsort(p.data(), p.size(), 1, cmp_int, nullptr, nullptr), -1);
  EXPECT_EQ(p, before);
  alloc_reset();
  std::vector<void*> scratch(p.size());
  EXPECT_EQ(ptr_mrgsort(p.data(), p.size(), 1, cmp_int, nullptr, scratch.data()), 0);
  EXPECT_EQ(alloc_count(), 0u);
  std::vector<int> got = pointees(p);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(PtrSort, AllEqualKeepsAPermutation) {
  for (PtrSort sort : kPtrSorts) {
    std::vector<int> values(2000, 7);
    std::vector<void*> p = pointers(values);
    sort(p.data(), p.size(), 1, cmp_int, nullptr);
    std::vector<void*> sorted = p;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, pointers(values));
  }
  // The merge sort leaves equal elements where they were.
  std::vector<int> values(50, 7);
  std::vector<void*> p = pointers(values);
  ASSERT_EQ(ptr_mrgsort(p.data(), p.size(), 1, cmp_int, nullptr, nullptr), 0);
  EXPECT_EQ(p, pointers(values));
}

TEST(PtrQsort, ComparisonCountStaysNearNLogN) {
  // Sorted, reversed, organ-pipe and few-valued inputs must not degrade to quadratic time.
  const size_t n = 1 << 15;
  std::vector<std::vector<int>> inputs = {iota_ints(n), iota_ints(n), random_ints(n, 2, 1)};
  std::reverse(inputs[1].begin(), inputs[1].end());
  std::vector<int> pipe = iota_ints(n / 2), down = pipe;
  std::reverse(down.begin(), down.end());
  pipe.insert(pipe.end(), down.begin(), down.end());
  inputs.push_back(pipe);
  for (std::vector<int>& values : inputs) {
    std::vector<void*> p = pointers(values);
    g_compares = 0;
    ptr_qsort(p.data(), n, 1, cmp_int, nullptr);
    EXPECT_LT(g_compares, 4 * 15 * static_cast<int>(n));
    std::vector<int> got = pointees(p);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: duplicates, searches, quantiles

std::vector<int> g_deleted;
void delete_int(void* object) { g_deleted.push_back(*static_cast<int*>(object)); }

TEST(PtrUnique, DropsAdjacentDuplicatesThroughDelete) {
  std::vector<int> values = {1, 1, 2, 2, 2, 3};
  std::vector<void*> p = pointers(values);
  g_deleted.clear();
  EXPECT_EQ(ptr_unique(p.data(), p.size(), cmp_int, nullptr, delete_int), 3u);
  EXPECT_EQ(p[0], &values[0]);
  EXPECT_EQ(p[1], &values[2]);
  EXPECT_EQ(p[2], &values[5]);
  EXPECT_EQ(p[5], &values[5]);  // left as it was
  EXPECT_EQ(g_deleted, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(ptr_unique(p.data(), 1, cmp_int, nullptr, nullptr), 1u);
  EXPECT_EQ(ptr_unique(p.data(), 0, cmp_int, nullptr, nullptr), 0u);
  std::vector<int> same = {4, 4, 4};
  p = pointers(same);
  EXPECT_EQ(ptr_unique(p.data(), 3, cmp_int, nullptr, nullptr), 1u);
}

TEST(PtrSearch, BsearchAndBisect) {
  std::vector<int> values = {1, 2, 2, 2, 5};
  std::vector<void*> p = pointers(values);
  const struct {
    int key;
    ptrdiff_t found;  // -2: any of the 2s
    size_t bisect;
  } cases[] = {{0, -1, 0}, {1, 0, 0}, {2, -2, 3}, {3, -1, 4}, {5, 4, 4}, {9, -1, 5}};
  for (const auto& c : cases) {
    ptrdiff_t found = ptr_bsearch(&c.key, p.data(), p.size(), cmp_int, nullptr);
    if (c.found == -2) {
      EXPECT_TRUE(found >= 1 && found <= 3) << found;
    } else {
      EXPECT_EQ(found, c.found) << c.key;
    }
    EXPECT_EQ(ptr_bisect(&c.key, p.data(), p.size(), cmp_int, nullptr), c.bisect) << c.key;
  }
  int key = 2;
  EXPECT_EQ(ptr_bsearch(&key, p.data(), 0, cmp_int, nullptr), -1);
  EXPECT_EQ(ptr_bisect(&key, p.data(), 0, cmp_int, nullptr), 0u);
}

TEST(PtrQuantile, EveryRankOnRandomData) {
  for (size_t n : {1, 2, 3, 10, 101}) {
    for (int range : {3, 1000}) {
      std::vector<int> values = random_ints(n, range, static_cast<unsigned>(n));
      std::vector<int> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      for (size_t k = 0; k < n; ++k) {
        std::vector<void*> p = pointers(values);
        void* q = ptr_quantile(p.data(), n, k, cmp_int, nullptr);
        EXPECT_EQ(q, p[k]);
        ASSERT_EQ(*static_cast<int*>(q), sorted[k]) << n << " " << k;
        std::vector<int> got = pointees(p);
        for (size_t i = 0; i < n; ++i) {
          EXPECT_TRUE(i < k ? got[i] <= sorted[k] : got[i] >= sorted[k]);
        }
      }
    }
  }
}

}  // namespace
