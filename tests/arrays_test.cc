/*
 * Checks moves, random selection, sorts, duplicate removal, searches and quantiles on arrays of
 * pointers, numbers, fixed-size records and indices. Inputs come from seeded or counting
 * generators, and the results are compared with what std::sort, std::rotate and similar calls give
 * for the same data, often with a second check that no element was lost or doubled. Number and
 * index functions are bound to small structs by macros, so that one typed test body runs over many
 * element types. The callbacks report through globals (g_draws, g_fixed, g_compares, g_deleted),
 * and the alloc_ functions count or fail allocations, so a test sets these before the call it
 * measures.
 */
#include "util/arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "tests/support/failing_alloc.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Random functions that count their calls and return a fixed value, or a pseudo-random one.
int g_draws = 0;
// The random callbacks take no argument, so the value to return has to be a global. It keeps its
// last value from test to test; set it before passing fixed_random.
double g_fixed = 0.0;
// The fixed seed makes a full run repeatable, but engine_random and several std::shuffle calls
// share this engine, so the numbers a test gets depend on the tests run before it. Assertions must
// hold for whatever values come out.
std::mt19937 g_engine(12345);
double fixed_random() {
  ++g_draws;
  return g_fixed;
}
// Values lie in [0, 1), the half-open range from which a position can be scaled without passing
// the end; fixed_random is used for the edge values.
double engine_random() {
  ++g_draws;
  return std::uniform_real_distribution<double>(0.0, 1.0)(g_engine);
}

// Orders ints through pointers to them (or records by their first int), counting calls.
int g_compares = 0;
// The difference of two comparisons gives -1, 0 or 1 and cannot overflow as x - y could. Since it
// reads just the first int behind the pointer, a record type sorted with it must have its key as
// the first member.
int cmp_int(const void* a, const void* b, void*) {
  ++g_compares;
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

// Values run from 0 to range - 1, so a range of 1 gives all-equal input and a small one many
// duplicates; range must be at least 1. The same arguments give the same vector again.
std::vector<int> random_ints(size_t n, int range, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> dist(0, range - 1);
  std::vector<int> v(n);
  for (int& x : v) x = dist(engine);
  return v;
}

// A pointer array over a vector of ints, and the ints it points to in array order.
std::vector<void*> pointers(std::vector<int>& values) {
  // The pointers lead into the caller's vector, which must outlive them and must not grow. They
  // start in ascending address order, so sorting a result by address and comparing it with a fresh
  // pointers(values) shows whether it is still a permutation.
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
  // Iterator arithmetic is signed, hence the conversion from size_t.
  auto at = [&v](size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  // Moving to the front, pos is where the block's first element lands, and the elements from pos
  // to off - 1 close up behind it.
  if (pos < off) std::rotate(at(pos), at(off), at(off + n));
  // Moving to the back, pos is where the block's last element lands. With off 1, n 3, pos 8 the
  // rotation covers 1 to 8 and 0..9 becomes 0 4 5 6 7 8 1 2 3 9. A pos inside the block meets
  // neither condition and leaves the order alone.
  if (pos >= off + n) std::rotate(at(off), at(off + n), at(pos + 1));
  return v;
}

// The cases cover both directions, targets inside and just behind the block, a block that is the
// whole array and a block of one element. None of them may allocate.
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
    // The check for 0 below runs after pointees has built a vector, so the count does not take in
    // the containers' own allocations.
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
  // The blocks pass 2500 elements towards the front, 1025 towards the back and 1025 towards the
  // front.
  const Case cases[] = {{4000, 2500, 1500, 0}, {4000, 0, 2975, 3999}, {3000, 1025, 1975, 0}};
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      std::vector<int> values = iota_ints(c.size);
      std::vector<void*> p = pointers(values);
      alloc_reset();
      // Makes the next counted allocation fail. ptr_move returns nothing, so a failure must not
      // show in the result: the same order is expected with and without the buffer.
      if (fail) alloc_fail_after(1);
      ptr_move(p.data(), c.off, c.n, c.pos);
      EXPECT_EQ(pointees(p), moved(iota_ints(c.size), c.off, c.n, c.pos)) << fail;
      // A failed attempt counts too, so one allocation is expected in both runs.
      EXPECT_EQ(alloc_count(), 1u);
      EXPECT_EQ(alloc_failed(), fail);
      // Switches the failure off again, or it could reach into the next round.
      alloc_fail_after(0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: random selection

TEST(PtrShuffle, DrawsOneValuePerPositionButTheLast) {
  // A shuffle of n draws n - 1 values, and selecting k draws the smaller of k and n - 1, as the
  // last position has nothing left to choose from. An n of 0 must give 0 draws and not wrap
  // around, and k = 99 of 10 behaves like 10.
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
    // Sorted, the result must be 0..n-1 again: the selection may reorder elements but not drop or
    // repeat one.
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
  // A draw of 0 picks the first remaining element, which is the one already in place.
  EXPECT_EQ(pointees(p), (std::vector<int>{'A', 'B', 'C'}));
  g_fixed = 0.9999999999999999;  // largest double below 1
  ptr_shuffle(p.data(), 3, fixed_random);
  // A draw just below 1 picks the last remaining element: A B C becomes C B A by exchanging
  // positions 0 and 2, then C A B by exchanging 1 and 2.
  EXPECT_EQ(pointees(p), (std::vector<int>{'C', 'A', 'B'}));
  // A value of 1 itself is clamped to the last remaining position.
  g_fixed = 1.0;
  ptr_select(p.data(), 3, 1, fixed_random);
  // The select starts from C A B, left by the shuffle, and settles one position: 1.0 times 3 would
  // be index 3, past the end, and the clamp to 2 exchanges C and B.
  EXPECT_EQ(pointees(p), (std::vector<int>{'B', 'A', 'C'}));
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: sorts

using PtrSort = void (*)(void**, size_t, int, CompareFunction, void*);
// Gives the merge sort the signature of the other two, so that all three fit one table. The null
// scratch buffer makes it allocate its own, and since the table's type has no result, success is
// asserted here. A failed ASSERT leaves this helper, not the calling test.
void mrgsort_alloc(void** a, size_t n, int dir, CompareFunction cmp, void* data) {
  ASSERT_EQ(ptr_mrgsort(a, n, dir, cmp, data, nullptr), 0);
}
const PtrSort kPtrSorts[] = {ptr_qsort, ptr_heapsort, mrgsort_alloc};

// A dir of 0 sorts ascending like 1, since the expected order is reversed for negative values
// alone.
TEST(PtrSort, MatchesStdSort) {
  for (PtrSort sort : kPtrSorts) {
    for (size_t n : {0u, 1u, 2u, 3u, 8u, 9u, 17u, 100u, 1000u, 5000u}) {
      for (int range : {1, 3, 1000000}) {
        for (int dir : {1, 0, -1}) {
          std::vector<int> values =
              random_ints(n, range, static_cast<unsigned>(n) + static_cast<unsigned>(range));
          std::vector<void*> p = pointers(values);
          sort(p.data(), n, dir, cmp_int, nullptr);
          std::vector<int> want = values;
          std::sort(want.begin(), want.end());
          if (dir < 0) std::reverse(want.begin(), want.end());
          EXPECT_EQ(pointees(p), want) << n << " " << range << " " << dir;
          // Comparing values cannot tell whether one pointer was stored twice in place of another
          // to an equal value; comparing the sorted addresses can.
          std::sort(p.begin(), p.end());
          EXPECT_EQ(p, pointers(values)) << "not a permutation";
        }
      }
    }
  }
}

// The input is in the opposite order to the one asked for in both rounds: descending for dir 1,
// ascending for dir -1.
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
  // All records are in place before the pointers to them are taken further down, as a push_back
  // could move them.
  std::vector<Record> records;
  for (int i = 0; i < 500; ++i) records.push_back({keys[static_cast<size_t>(i)], i});
  for (int dir : {1, -1}) {
    std::vector<void*> p;
    for (auto& r : records) p.push_back(&r);
    ASSERT_EQ(ptr_mrgsort(p.data(), p.size(), dir, cmp_int, nullptr, nullptr), 0);
    std::vector<Record> want = records;
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // Descending order is the exact mirror of the ascending one, so equal keys come out last input
    // first. Keys 3, 5, 3 at positions 0, 1, 2 give positions 0, 2, 1 ascending and 1, 2, 0
    // descending.
    if (dir < 0) std::reverse(want.begin(), want.end());
    for (size_t i = 0; i < p.size(); ++i) {
      // Compares key and input position, so a swap of two equal keys fails the test.
      EXPECT_EQ(*static_cast<Record*>(p[i]), want[i]);
    }
  }
}

// Without a scratch buffer the sort has to allocate; if that fails it returns -1 with the array
// untouched. With a caller's buffer of n pointers it allocates nothing.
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

// With all values equal, the values show nothing, so the pointers themselves are compared: as a
// set for the three sorts, in their exact order for the merge sort, which is stable.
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
  // The second copy of 0..n-1 is reversed on the next line; the third input holds just the values
  // 0 and 1.
  std::vector<std::vector<int>> inputs = {iota_ints(n), iota_ints(n), random_ints(n, 2, 1)};
  std::reverse(inputs[1].begin(), inputs[1].end());
  // The organ pipe rises from 0 to 16383 and falls back to 0, n elements in all.
  std::vector<int> pipe = iota_ints(n / 2), down = pipe;
  std::reverse(down.begin(), down.end());
  pipe.insert(pipe.end(), down.begin(), down.end());
  inputs.push_back(pipe);
  for (std::vector<int>& values : inputs) {
    std::vector<void*> p = pointers(values);
    g_compares = 0;
    ptr_qsort(p.data(), n, 1, cmp_int, nullptr);
    // n is 2 to the 15th, so the limit is 4 n log2 n = 1,966,080 comparisons; a quadratic sort
    // would need about n * n / 2, some 537 million.
    EXPECT_LT(g_compares, 4 * 15 * static_cast<int>(n));
    std::vector<int> got = pointees(p);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays: duplicates, searches, quantiles

std::vector<int> g_deleted;
// Stands in for a delete function: it notes the value and frees nothing, because the ints belong
// to a vector.
void delete_int(void* object) { g_deleted.push_back(*static_cast<int*>(object)); }

TEST(PtrUnique, DropsAdjacentDuplicatesThroughDelete) {
  std::vector<int> values = {1, 1, 2, 2, 2, 3};
  std::vector<void*> p = pointers(values);
  g_deleted.clear();
  // The return value is the number of survivors, the first pointer of each run. The delete
  // function gets the other three, in array order. Entries from that count on are stale: p[5]
  // still equals p[2], so a caller must not use or free them again.
  EXPECT_EQ(ptr_unique(p.data(), p.size(), cmp_int, nullptr, delete_int), 3u);
  EXPECT_EQ(p[0], &values[0]);
  EXPECT_EQ(p[1], &values[2]);
  EXPECT_EQ(p[2], &values[5]);
  EXPECT_EQ(p[5], &values[5]);  // left as it was
  EXPECT_EQ(g_deleted, (std::vector<int>{1, 2, 2}));
  // A null delete function is allowed, for these short arrays and for the run of duplicates below.
  EXPECT_EQ(ptr_unique(p.data(), 1, cmp_int, nullptr, nullptr), 1u);
  EXPECT_EQ(ptr_unique(p.data(), 0, cmp_int, nullptr, nullptr), 0u);
  std::vector<int> same = {4, 4, 4};
  p = pointers(same);
  EXPECT_EQ(ptr_unique(p.data(), 3, cmp_int, nullptr, nullptr), 1u);
}

// Searches in 1, 2, 2, 2, 5: the key, the index bsearch finds (-1: none, -2: any of the 2s)
// and the index bisect returns (the last equal element, else the insertion position).
struct SearchCase {
  int key;
  ptrdiff_t found;
  size_t bisect;
};
// The bisect result alone does not tell whether the key is there: 3 and 5 both give 4, the first
// as insertion position, the second as the place of the 5. Key 2 gives 3, the last of the 2s, and
// 9 gives the array size. The number arrays are tested with these cases too, so the keys are not
// negative: some of those element types are unsigned.
constexpr SearchCase kSearchCases[] = {{0, -1, 0}, {1, 0, 0}, {2, -2, 3},
                                       {3, -1, 4}, {5, 4, 4}, {9, -1, 5}};

TEST(PtrSearch, BsearchAndBisect) {
  std::vector<int> values = {1, 2, 2, 2, 5};
  std::vector<void*> p = pointers(values);
  const auto& cases = kSearchCases;
  for (const auto& c : cases) {
    ptrdiff_t found = ptr_bsearch(&c.key, p.data(), p.size(), cmp_int, nullptr);
    // Which of several equal elements a binary search meets first is left open, so the whole run
    // is accepted.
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

// The call puts the element of rank k at position k, with nothing greater before it and nothing
// smaller behind it, and returns it. The rest stays unsorted.
TEST(PtrQuantile, EveryRankOnRandomData) {
  for (size_t n : {1u, 2u, 3u, 10u, 101u}) {
    for (int range : {3, 1000}) {
      std::vector<int> values = random_ints(n, range, static_cast<unsigned>(n));
      std::vector<int> sorted = values;
      std::sort(sorted.begin(), sorted.end());
      for (size_t k = 0; k < n; ++k) {
        // The call reorders the array, so each rank starts from fresh pointers.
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

// ---------------------------------------------------------------------------------------------
// Number arrays: one suite over all seven element types

#define NUMBER_OPS(Name, prefix, Type)                  \
  struct Name {                                         \
    using T = Type;                                     \
    static constexpr auto move = prefix##_move;         \
    static constexpr auto select = prefix##_select;     \
    static constexpr auto shuffle = prefix##_shuffle;   \
    static constexpr auto reverse = prefix##_reverse;   \
    static constexpr auto qsort = prefix##_qsort;       \
    static constexpr auto heapsort = prefix##_heapsort; \
    static constexpr auto unique = prefix##_unique;     \
    static constexpr auto bsearch = prefix##_bsearch;   \
    static constexpr auto bisect = prefix##_bisect;     \
    static constexpr auto quantile = prefix##_quantile; \
  };
// Each line makes a struct whose members have the same names for all element types, so a typed
// test can write TypeParam::qsort and reach sht_qsort or dbl_qsort. Where two element types are
// the same C++ type, as int64_t and ptrdiff_t may be, the structs still differ and both sets of
// functions are run.
NUMBER_OPS(Sht, sht, int16_t)
NUMBER_OPS(Int, int, int32_t)
NUMBER_OPS(Lng, lng, int64_t)
NUMBER_OPS(Dif, dif, ptrdiff_t)
NUMBER_OPS(Siz, siz, size_t)
NUMBER_OPS(Flt, flt, float)
NUMBER_OPS(Dbl, dbl, double)
#undef NUMBER_OPS

template <class Ops>
class NumberArray : public ::testing::Test {
 protected:
  // Test data is written as ints and converted here, so values must fit the narrowest type,
  // int16_t: the largest range used is 30000. They must also be exact in a float.
  static std::vector<typename Ops::T> of(const std::vector<int>& v) { return {v.begin(), v.end()}; }
};
using NumberTypes = ::testing::Types<Sht, Int, Lng, Dif, Siz, Flt, Dbl>;
// Runs each TYPED_TEST of this suite once per struct in the list, with the struct as TypeParam.
TYPED_TEST_SUITE(NumberArray, NumberTypes);

// With no element or one element there is nothing to reorder and nothing to draw, even when 5 are
// asked for.
TYPED_TEST(NumberArray, TinyArraysStayAsTheyAre) {
  using T = typename TypeParam::T;
  T one[1] = {T(7)};
  g_draws = 0;
  for (size_t n : {0u, 1u}) {
    TypeParam::select(one, n, 5, engine_random);
    TypeParam::shuffle(one, n, engine_random);
    TypeParam::reverse(one, n);
    TypeParam::qsort(one, n, -1);
    TypeParam::heapsort(one, n, -1);
    EXPECT_EQ(TypeParam::unique(one, n), n);
    // The length is 1 in both rounds, as rank 0 needs an element to return.
    EXPECT_EQ(TypeParam::quantile(one, 1, 0), T(7));
  }
  EXPECT_EQ(one[0], T(7));
  EXPECT_EQ(g_draws, 0);
  EXPECT_EQ(TypeParam::bsearch(T(7), one, 0), -1);
  EXPECT_EQ(TypeParam::bisect(T(7), one, 0), 0u);
}

TYPED_TEST(NumberArray, SortsMatchStdSort) {
  using T = typename TypeParam::T;
  for (auto sort : {TypeParam::qsort, TypeParam::heapsort}) {
    for (size_t n : {2u, 3u, 10u, 257u, 3000u}) {
      for (int range : {1, 2, 100, 30000}) {
        for (int dir : {1, -1}) {
          std::vector<T> a = this->of(
              random_ints(n, range, static_cast<unsigned>(n) * static_cast<unsigned>(range)));
          std::vector<T> want = a;
          std::sort(want.begin(), want.end());
          if (dir < 0) std::reverse(want.begin(), want.end());
          sort(a.data(), n, dir);
          EXPECT_EQ(a, want) << n << " " << range << " " << dir;
        }
      }
    }
  }
  std::vector<T> a = this->of({3, 1, 2});
  TypeParam::qsort(a.data(), 3, -1);
  EXPECT_EQ(a, this->of({3, 2, 1}));
}

TYPED_TEST(NumberArray, UniqueKeepsFirstOfEachRun) {
  std::vector<typename TypeParam::T> a = this->of({7, 7, 7});
  EXPECT_EQ(TypeParam::unique(a.data(), 3), 1u);
  a = this->of({1, 1, 2, 3, 3, 3, 4});
  // The first of each run moves down: 1, 2, 3, 4 land in positions 0 to 3, and positions 4 to 6
  // keep the old 3, 3, 4.
  EXPECT_EQ(TypeParam::unique(a.data(), a.size()), 4u);
  EXPECT_EQ(a, this->of({1, 2, 3, 4, 3, 3, 4}));  // the tail is left as it was
}

TYPED_TEST(NumberArray, SearchAndInsertionPosition) {
  using T = typename TypeParam::T;
  std::vector<T> a = this->of({1, 2, 2, 2, 5});
  const auto& cases = kSearchCases;
  for (const auto& c : cases) {
    ptrdiff_t found = TypeParam::bsearch(T(c.key), a.data(), a.size());
    if (c.found == -2) {
      EXPECT_TRUE(found >= 1 && found <= 3) << found;
    } else {
      EXPECT_EQ(found, c.found) << c.key;
    }
    EXPECT_EQ(TypeParam::bisect(T(c.key), a.data(), a.size()), c.bisect) << c.key;
  }
}

TYPED_TEST(NumberArray, Quantile) {
  using T = typename TypeParam::T;
  std::vector<T> a = this->of({5, 1, 4, 2, 3});
  // Rank 2 of five is the median, 3. That leaves 1 and 2 in front in either order, with maximum 2,
  // and 4 and 5 behind, with minimum 4, which the next two checks use.
  EXPECT_EQ(TypeParam::quantile(a.data(), 5, 2), T(3));
  EXPECT_EQ(std::max(a[0], a[1]), T(2));
  EXPECT_EQ(std::min(a[3], a[4]), T(4));
  for (int range : {3, 1000}) {
    std::vector<T> values = this->of(random_ints(99, range, 5));
    std::vector<T> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < values.size(); ++k) {
      a = values;
      ASSERT_EQ(TypeParam::quantile(a.data(), a.size(), k), sorted[k]) << k;
      for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(i < k ? a[i] <= sorted[k] : a[i] >= sorted[k]);
      }
    }
  }
}

TYPED_TEST(NumberArray, MoveAndReverse) {
  using T = typename TypeParam::T;
  std::vector<T> a = this->of(iota_ints(10));
  alloc_reset();
  TypeParam::move(a.data(), 5, 3, 1);
  // The block 5 6 7 starts at position 1, the target of a move to the front.
  EXPECT_EQ(a, this->of({0, 5, 6, 7, 1, 2, 3, 4, 8, 9}));
  TypeParam::move(a.data(), 1, 3, 8);
  // The second move works on the result of the first: the same block now goes to the back and ends
  // at position 8, so 1 2 3 4 8 close up before it.
  EXPECT_EQ(a, this->of({0, 1, 2, 3, 4, 8, 5, 6, 7, 9}));
  EXPECT_EQ(alloc_count(), 0u);
  TypeParam::reverse(a.data(), 9);
  // Just the first nine elements are reversed; the 9 at the end is outside the given length.
  EXPECT_EQ(a, this->of({7, 6, 5, 8, 4, 3, 2, 1, 0, 9}));
  // A part of 1500 elements needs a heap buffer; without one it moves in chunks.
  for (bool fail : {false, true}) {
    a = this->of(iota_ints(3000));
    alloc_reset();
    if (fail) alloc_fail_after(1);
    // Block and passed elements are 1500 each, so neither part is the smaller one to carry.
    TypeParam::move(a.data(), 1500, 1500, 0);
    EXPECT_EQ(a, this->of(moved(iota_ints(3000), 1500, 1500, 0)));
    EXPECT_EQ(alloc_count(), 1u);
    alloc_fail_after(0);
  }
}

TYPED_TEST(NumberArray, SelectionDrawsAndExtremes) {
  using T = typename TypeParam::T;
  std::vector<T> a = this->of(iota_ints(10));
  g_draws = 0;
  TypeParam::select(a.data(), 10, 4, engine_random);
  EXPECT_EQ(g_draws, 4);
  TypeParam::select(a.data(), 10, 10, engine_random);
  // The count runs on through the three calls: 4, then 9 more for selecting 10 of 10, then 9 for
  // the shuffle, 22 in all.
  EXPECT_EQ(g_draws, 13);
  TypeParam::shuffle(a.data(), 10, engine_random);
  EXPECT_EQ(g_draws, 22);
  // Puts the array back in order for the fixed draws below, which must change just the first three
  // elements.
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, this->of(iota_ints(10)));
  g_fixed = 0.0;
  TypeParam::shuffle(a.data(), 3, fixed_random);
  EXPECT_EQ(a, this->of(iota_ints(10)));
  g_fixed = 0.9999999999999999;
  TypeParam::shuffle(a.data(), 3, fixed_random);
  // 0 1 2 becomes 2 1 0, then 2 0 1, the same exchanges as for A B C in the pointer test.
  EXPECT_EQ(a, this->of({2, 0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

// The same bit patterns are sorted as unsigned and as signed numbers. With the top bit set, high
// is a large size_t but the smallest int64_t, so a sort comparing with the wrong signedness gives
// the other order.
TEST(NumberArray, UnsignedAndSignedOrderOfHighValues) {
  const uint64_t high = uint64_t{1} << 63;
  std::vector<size_t> z = {high + 5, 3, high, 1};
  siz_qsort(z.data(), z.size(), 1);
  EXPECT_EQ(z, (std::vector<size_t>{1, 3, high, high + 5}));
  std::vector<int64_t> l, d;
  // The list has one deduced element type, so it needs size_t and uint64_t to be the same type.
  for (size_t v : {high + 5, size_t{3}, high, size_t{1}}) l.push_back(static_cast<int64_t>(v));
  d = l;
  lng_qsort(l.data(), l.size(), 1);
  dif_qsort(d.data(), d.size(), 1);
  EXPECT_EQ(
      l, (std::vector<int64_t>{static_cast<int64_t>(high), static_cast<int64_t>(high + 5), 1, 3}));
  EXPECT_EQ(d, l);
  EXPECT_EQ(siz_bisect(high, z.data(), z.size()), 2u);
}

TEST(NumberArray, FloatingPointEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> d = {nan, nan};
  // A NaN is not equal to itself, so adjacent NaNs do not count as duplicates. In the float array
  // below just the second 2.0 is dropped, leaving 4.
  EXPECT_EQ(dbl_unique(d.data(), 2), 2u);
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> f = {1.0f, nanf, nanf, 2.0f, 2.0f};
  EXPECT_EQ(flt_unique(f.data(), f.size()), 4u);
  d = {-2.0, -0.0, 1.0};
  // 0.0 and -0.0 compare equal, so the key is found at the -0.0.
  EXPECT_EQ(dbl_bsearch(0.0, d.data(), 3), 1);
  EXPECT_EQ(dbl_bisect(0.0, d.data(), 3), 1u);
  EXPECT_EQ(dbl_bsearch(nan, d.data(), 3), 1);  // the first probe matches a NaN key
  // Sorting with NaN present has no defined order but must stay in bounds and terminate.
  std::vector<double> a = {3, nan, 1, nan, 2, 0, nan, 5, 4, 1};
  for (int i = 0; i < 50; ++i) {
    std::vector<double> b = a;
    // Fifty different orders place the NaNs differently. The three calls then work one after
    // another on the same array.
    std::shuffle(b.begin(), b.end(), g_engine);
    dbl_qsort(b.data(), b.size(), 1);
    dbl_heapsort(b.data(), b.size(), 1);
    dbl_quantile(b.data(), b.size(), static_cast<size_t>(i) % b.size());
    // x != x is true for NaN alone; all three must still be there after the sorts and the
    // selection.
    EXPECT_EQ(std::count_if(b.begin(), b.end(), [](double x) { return x != x; }), 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Object arrays

// A 12-byte record ordered by its key (cmp_int reads the first int).
struct Rec {
  int32_t key;
  // records() stores the input position in tag[0] and -1 in tag[1]; the position tells records
  // with equal keys apart.
  int32_t tag[2];
  bool operator==(const Rec& o) const { return key == o.key && tag[0] == o.tag[0]; }
  // Orders by key, then by input position, which leaves no ties between records made by one call
  // of records(). Two arrays with the same records are therefore identical once sorted.
  bool operator<(const Rec& o) const { return key != o.key ? key < o.key : tag[0] < o.tag[0]; }
};
// The functions get the element size in bytes, so padding would change what is tested.
static_assert(sizeof(Rec) == 12);

std::vector<Rec> records(const std::vector<int>& keys) {
  std::vector<Rec> r;
  // The size is read before the record is added, so it is the index the record is about to get.
  for (int k : keys) r.push_back({k, {static_cast<int32_t>(r.size()), -1}});
  return r;
}

std::vector<int> keys_of(const std::vector<Rec>& r) {
  std::vector<int> k;
  for (const Rec& x : r) k.push_back(x.key);
  return k;
}

TEST(ObjArray, SortsKeepEveryRecord) {
  using Sort = void (*)(void*, size_t, size_t, int, CompareFunction, void*);
  for (Sort sort : {Sort{obj_qsort}, Sort{obj_heapsort}}) {
    for (size_t n : {0u, 1u, 2u, 9u, 500u}) {
      for (int range : {1, 4, 1000}) {
        for (int dir : {1, -1}) {
          std::vector<Rec> r = records(
              random_ints(n, range, static_cast<unsigned>(n) + static_cast<unsigned>(range)));
          std::vector<Rec> input = r;
          sort(r.data(), n, sizeof(Rec), dir, cmp_int, nullptr);
          // Equal keys may come out in any order here, so the keys are compared first and the
          // whole records after sorting both sides.
          std::vector<int> want = keys_of(input);
          std::sort(want.begin(), want.end());
          if (dir < 0) std::reverse(want.begin(), want.end());
          EXPECT_EQ(keys_of(r), want);
          std::sort(r.begin(), r.end());
          std::sort(input.begin(), input.end());
          EXPECT_EQ(r, input) << "records lost or duplicated";
        }
      }
    }
  }
}

// For a key that is present obj_bisect returns one past the last equal element, ptr_bisect the
// last equal element itself: 4 against 3 for key 2. For absent keys both return the insertion
// position, so results cannot be converted by simply adding one.
TEST(ObjArray, BisectIsPastTheEqualRunUnlikePtrBisect) {
  std::vector<Rec> r = records({1, 2, 2, 2, 5});
  std::vector<void*> p;
  for (Rec& x : r) p.push_back(&x);
  const struct {
    int key;
    size_t obj, ptr;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 4, 3}, {3, 4, 4}, {5, 5, 4}, {9, 5, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(obj_bisect(&c.key, r.data(), 5, sizeof(Rec), cmp_int, nullptr), c.obj) << c.key;
    EXPECT_EQ(ptr_bisect(&c.key, p.data(), 5, cmp_int, nullptr), c.ptr) << c.key;
  }
  int key = 2;
  ptrdiff_t found = obj_bsearch(&key, r.data(), 5, sizeof(Rec), cmp_int, nullptr);
  EXPECT_TRUE(found >= 1 && found <= 3);
  key = 4;
  EXPECT_EQ(obj_bsearch(&key, r.data(), 5, sizeof(Rec), cmp_int, nullptr), -1);
  EXPECT_EQ(obj_bsearch(&key, r.data(), 0, sizeof(Rec), cmp_int, nullptr), -1);
  EXPECT_EQ(obj_bisect(&key, r.data(), 0, sizeof(Rec), cmp_int, nullptr), 0u);
}

TEST(ObjArray, QuantilePointsIntoTheArray) {
  struct Rec16 {
    int32_t key;
    int32_t rest[3];
  };
  std::vector<int> keys = random_ints(40, 10, 8);
  std::vector<int> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < keys.size(); ++k) {
    std::vector<Rec16> r;
    for (int x : keys) r.push_back({x, {0, 0, 0}});
    void* q = obj_quantile(r.data(), r.size(), k, sizeof(Rec16), cmp_int, nullptr);
    // The result is the address of element k, 16 bytes per element, and not a copy, so it is valid
    // as long as the vector's storage is.
    ASSERT_EQ(q, reinterpret_cast<unsigned char*>(r.data()) + 16 * k);
    EXPECT_EQ(r[k].key, sorted[k]);
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_TRUE(i < k ? r[i].key <= sorted[k] : r[i].key >= sorted[k]);
    }
  }
}

TEST(ObjArray, UniqueCopiesTheFirstOfEachRunToTheFront) {
  std::vector<Rec> r = records({1, 1, 2, 2, 2, 3});
  // The tags below are the input positions 0, 2 and 5, where the runs of 1, 2 and 3 begin. Whole
  // records are copied, and there is no delete function to take the dropped ones.
  EXPECT_EQ(obj_unique(r.data(), r.size(), sizeof(Rec), cmp_int, nullptr), 3u);
  EXPECT_EQ(r[0].tag[0], 0);
  EXPECT_EQ(r[1].tag[0], 2);
  EXPECT_EQ(r[2].tag[0], 5);
  EXPECT_EQ(obj_unique(r.data(), 1, sizeof(Rec), cmp_int, nullptr), 1u);
}

TEST(ObjArray, SelectionShuffleReverse) {
  std::vector<Rec> r = records({'A', 'B', 'C'});
  g_draws = 0;
  g_fixed = 0.9999999999999999;
  obj_shuffle(r.data(), 3, sizeof(Rec), fixed_random);
  EXPECT_EQ(keys_of(r), (std::vector<int>{'C', 'A', 'B'}));
  // Here the element size comes before the number to select. Continuing from C A B, one draw
  // brings the last record to the front.
  obj_select(r.data(), 3, sizeof(Rec), 1, fixed_random);
  EXPECT_EQ(keys_of(r), (std::vector<int>{'B', 'A', 'C'}));
  obj_select(r.data(), 1, sizeof(Rec), 1, fixed_random);
  obj_shuffle(r.data(), 1, sizeof(Rec), fixed_random);
  // Two draws for the shuffle and one for the selection; the calls on a single record must draw
  // none.
  EXPECT_EQ(g_draws, 3);
  obj_reverse(r.data(), 3, sizeof(Rec));
  EXPECT_EQ(keys_of(r), (std::vector<int>{'C', 'A', 'B'}));
}

TEST(ObjArray, ElementsOfTheLargestHeldSize) {
  struct Big {
    int32_t key;
    unsigned char fill[252];
  };
  static_assert(sizeof(Big) == 256);
  std::vector<int> keys = random_ints(300, 40, 21);
  std::vector<Big> a;
  for (int k : keys) {
    a.push_back({k, {}});
    // The 252 bytes repeat the key, which is below 40 and fits a byte, so an element copied in
    // part or mixed with another is noticed.
    std::fill(std::begin(a.back().fill), std::end(a.back().fill), static_cast<unsigned char>(k));
  }
  // Returns the keys in array order for comparison, after checking that the filling of each
  // element still matches its key.
  auto check = [&](const char* what) {
    std::vector<int> got;
    for (const Big& b : a) {
      got.push_back(b.key);
      EXPECT_EQ(std::count(std::begin(b.fill), std::end(b.fill), b.key), 252) << what;
    }
    return got;
  };
  std::sort(keys.begin(), keys.end());
  g_draws = 0;
  obj_shuffle(a.data(), a.size(), sizeof(Big), engine_random);
  EXPECT_EQ(g_draws, 299);
  obj_quantile(a.data(), a.size(), 150, sizeof(Big), cmp_int, nullptr);
  EXPECT_EQ(a[150].key, keys[150]);
  obj_heapsort(a.data(), a.size(), sizeof(Big), 1, cmp_int, nullptr);
  EXPECT_EQ(check("heapsort"), keys);
  // Turns the heapsort's ascending result around, so that the quicksort has work to do.
  obj_reverse(a.data(), a.size(), sizeof(Big));
  obj_qsort(a.data(), a.size(), sizeof(Big), 1, cmp_int, nullptr);
  EXPECT_EQ(check("qsort"), keys);
}

// Element i of a byte array of n elements of size bytes: every byte holds i + its offset.
std::vector<unsigned char> patterned(size_t n, size_t size, const std::vector<int>& order) {
  std::vector<unsigned char> bytes(n * size);
  for (size_t i = 0; i < n; ++i) {
    for (size_t b = 0; b < size; ++b) {
      // Byte b of the element at i is 7 * order[i] + b, cut to 8 bits: element 2 starts with 14,
      // 15, 16. Bytes therefore depend on the element and on the place within it, and a shifted
      // copy does not match.
      bytes[i * size + b] = static_cast<unsigned char>(static_cast<size_t>(order[i]) * 7 + b);
    }
  }
  return bytes;
}

TEST(ObjMove, CarriesTheSmallerPartThroughTheFixedBuffer) {
  // 50 elements of 12 bytes (600 bytes) travel behind the block of elements 50 to 149.
  std::vector<unsigned char> a = patterned(150, 12, iota_ints(150));
  alloc_reset();
  obj_move(a.data(), 50, 100, 0, 12);
  EXPECT_EQ(alloc_count(), 0u);
  // The expected bytes come from moving the element numbers with std::rotate and then writing out
  // the pattern in that order.
  EXPECT_EQ(a, patterned(150, 12, moved(iota_ints(150), 50, 100, 0)));
}

TEST(ObjMove, LargePartsWithAndWithoutHeapBuffer) {
  struct Case {
    size_t n, size, off, count, pos;
  };
  // 85 elements of 12 bytes are 1020 bytes. A single element of 1025 bytes, as in the last case,
  // already asks for the heap. In that case the block is one element, which passes elements 2 and
  // 3 and ends at position 3.
  const Case cases[] = {
      {300, 12, 100, 200, 0},  // 100 elements (1200 bytes) move, in chunks of 85 without heap
      {5, 2000, 2, 3, 0},      // 2 elements of 2000 bytes: not even one fits the fixed buffer
      {7, 1500, 0, 4, 6},      // 3 elements of 1500 bytes carried the other way
      {4, 1025, 1, 1, 3},
  };
  for (const Case& c : cases) {
    for (bool fail : {false, true}) {
      std::vector<unsigned char> a = patterned(c.n, c.size, iota_ints(c.n));
      alloc_reset();
      if (fail) alloc_fail_after(1);
      // Even when the buffer is refused and an element is larger than the fixed buffer, the move
      // must be completed, as there is no result to report a failure.
      obj_move(a.data(), c.off, c.count, c.pos, c.size);
      EXPECT_EQ(alloc_count(), 1u);
      EXPECT_EQ(alloc_failed(), fail);
      alloc_fail_after(0);
      EXPECT_EQ(a, patterned(c.n, c.size, moved(iota_ints(c.n), c.off, c.count, c.pos)))
          << c.n << " " << c.size << " " << fail;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Index arrays: one suite over the index types and number key kinds

#define INDEX_OPS(ix, kx, IndexType, KeyType)              \
  struct Ix##ix##kx {                                      \
    using I = IndexType;                                   \
    using K = KeyType;                                     \
    static constexpr auto qsort = ix##2##kx##_qsort;       \
    static constexpr auto heapsort = ix##2##kx##_heapsort; \
    static constexpr auto quantile = ix##2##kx##_quantile; \
    static constexpr auto bsearch = ix##2##kx##_bsearch;   \
    static constexpr auto bisect = ix##2##kx##_bisect;     \
  };
// The two letters are pasted into names: index i with key l gives the struct Ixil, bound to
// i2l_qsort and the other i2l functions. Three index types with six key types each make 18
// structs.
#define INDEX_OPS_ALL_KEYS(ix, IndexType) \
  INDEX_OPS(ix, i, IndexType, int32_t)    \
  INDEX_OPS(ix, l, IndexType, int64_t)    \
  INDEX_OPS(ix, x, IndexType, ptrdiff_t)  \
  INDEX_OPS(ix, z, IndexType, size_t)     \
  INDEX_OPS(ix, f, IndexType, float)      \
  INDEX_OPS(ix, d, IndexType, double)
INDEX_OPS_ALL_KEYS(i, int32_t)
INDEX_OPS_ALL_KEYS(l, int64_t)
INDEX_OPS_ALL_KEYS(x, ptrdiff_t)
#undef INDEX_OPS_ALL_KEYS
#undef INDEX_OPS

template <class Ops>
class IndexArray : public ::testing::Test {
 protected:
  // The largest range used is 100000, which a float still holds exactly.
  static std::vector<typename Ops::K> keys(const std::vector<int>& v) {
    return {v.begin(), v.end()};
  }
  // The numbers 0 to n - 1 in an order set by the seed, so each key is referred to exactly once.
  static std::vector<typename Ops::I> index(size_t n, unsigned seed) {
    std::vector<typename Ops::I> x(n);
    std::iota(x.begin(), x.end(), 0);
    std::shuffle(x.begin(), x.end(), std::mt19937(seed));
    return x;
  }
};
using IndexKinds = ::testing::Types<Ixii, Ixil, Ixix, Ixiz, Ixif, Ixid, Ixli, Ixll, Ixlx, Ixlz,
                                    Ixlf, Ixld, Ixxi, Ixxl, Ixxx, Ixxz, Ixxf, Ixxd>;
// The structs in IndexKinds are listed by hand, so a new index or key type has to be added there
// as well as in the macros to be tested.
TYPED_TEST_SUITE(IndexArray, IndexKinds);

TYPED_TEST(IndexArray, SortsOrderKeysAndLeaveThemUnchanged) {
  for (auto sort : {TypeParam::qsort, TypeParam::heapsort}) {
    for (size_t n : {0u, 1u, 2u, 3u, 50u, 1000u}) {
      for (int range : {1, 3, 100000}) {
        for (int dir : {1, -1}) {
          const auto keys = this->keys(
              random_ints(n, range, static_cast<unsigned>(n) + static_cast<unsigned>(range)));
          auto x = this->index(n, 4);
          const auto input = x;
          auto copy = keys;
          // Just the index is to be reordered. The sort gets a copy of the keys, and the next line
          // checks that it did not write to them.
          sort(x.data(), n, dir, copy.data());
          EXPECT_EQ(copy, keys);
          std::vector<typename TypeParam::K> got, want = keys;
          // The order is judged by reading the keys through the sorted index.
          for (auto i : x) got.push_back(keys[static_cast<size_t>(i)]);
          std::sort(want.begin(), want.end());
          if (dir < 0) std::reverse(want.begin(), want.end());
          EXPECT_EQ(got, want) << n << " " << range << " " << dir;
          std::sort(x.begin(), x.end());
          auto sorted_input = input;
          std::sort(sorted_input.begin(), sorted_input.end());
          EXPECT_EQ(x, sorted_input) << "not a permutation";
        }
      }
    }
  }
}

TYPED_TEST(IndexArray, QuantileReturnsTheKeyOfRankK) {
  const auto keys = this->keys(random_ints(60, 20, 6));
  auto sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < keys.size(); ++k) {
    auto x = this->index(keys.size(), static_cast<unsigned>(k));
    // The function returns the key, not the index value; the index is split around position k, as
    // the loop below checks through the keys. A new index is made per rank because the call
    // reorders it.
    ASSERT_EQ(TypeParam::quantile(x.data(), x.size(), k, keys.data()), sorted[k]) << k;
    for (size_t i = 0; i < x.size(); ++i) {
      auto key = keys[static_cast<size_t>(x[i])];
      EXPECT_TRUE(i < k ? key <= sorted[k] : key >= sorted[k]);
    }
  }
  auto x = this->index(1, 0);
  EXPECT_EQ(TypeParam::quantile(x.data(), 1, 0, keys.data()), keys[0]);
}

TYPED_TEST(IndexArray, SearchesLookKeysUpThroughTheIndex) {
  using K = typename TypeParam::K;
  // Keys 5, 2, 1, 2, 2 seen through the index 2, 1, 3, 4, 0 read 1, 2, 2, 2, 5.
  const auto keys = this->keys({5, 2, 1, 2, 2});
  const std::vector<typename TypeParam::I> x = {2, 1, 3, 4, 0};
  // For a key that is present, bisect on an index array returns the position after the equal run,
  // as obj_bisect does: 1 for key 1, 4 for key 2, 5 for key 5. The plain number arrays return the
  // last equal position instead.
  const struct {
    int key;
    ptrdiff_t found;  // -2: any of positions 1 to 3
    size_t bisect;
  } cases[] = {{0, -1, 0}, {1, 0, 1}, {2, -2, 4}, {3, -1, 4}, {4, -1, 4}, {5, 4, 5}, {9, -1, 5}};
  for (const auto& c : cases) {
    ptrdiff_t found = TypeParam::bsearch(K(c.key), x.data(), 5, keys.data());
    if (c.found == -2) {
      EXPECT_TRUE(found >= 1 && found <= 3) << found;
    } else {
      EXPECT_EQ(found, c.found) << c.key;
    }
    EXPECT_EQ(TypeParam::bisect(K(c.key), x.data(), 5, keys.data()), c.bisect) << c.key;
  }
  EXPECT_EQ(TypeParam::bsearch(K(2), x.data(), 0, keys.data()), -1);
  EXPECT_EQ(TypeParam::bisect(K(2), x.data(), 0, keys.data()), 0u);
}

TEST(IndexArray, EqualKeysInEitherOrder) {
  const double keys[] = {0.5, -1.0, 2.0, 0.5};
  for (auto sort : {i2d_qsort, i2d_heapsort}) {
    for (int dir : {1, -1}) {
      std::vector<int32_t> x = {0, 1, 2, 3};
      sort(x.data(), 4, dir, keys);
      // The two keys of 0.5 are at 0 and 3, and these sorts may leave them in either order, so
      // both results are accepted; descending, both are reversed.
      std::vector<int32_t> a = {1, 0, 3, 2}, b = {1, 3, 0, 2};
      if (dir < 0) {
        std::reverse(a.begin(), a.end());
        std::reverse(b.begin(), b.end());
      }
      EXPECT_TRUE(x == a || x == b) << x[0] << x[1] << x[2] << x[3];
    }
  }
}

TEST(IndexArray, UnsignedKeysOrderHighValuesLast) {
  const size_t z[] = {size_t{1} << 63, 1};
  const int64_t l[] = {static_cast<int64_t>(z[0]), 1};
  std::vector<int32_t> x = {0, 1};
  // As unsigned keys 2 to the 63rd comes after 1, so the index turns into 1, 0. The signed sort
  // below starts from that order and has to turn it back, as the same bits are then the smallest
  // value.
  i2z_qsort(x.data(), 2, 1, z);
  EXPECT_EQ(x, (std::vector<int32_t>{1, 0}));
  i2l_qsort(x.data(), 2, 1, l);
  EXPECT_EQ(x, (std::vector<int32_t>{0, 1}));
}

// The value at an index array's element: index values are positions, never negative.
template <class Index>
int value_at(const std::vector<int>& values, Index i) {
  return values[static_cast<size_t>(i)];
}

TEST(IndexArray, PointerKeys) {
  std::vector<int> values = random_ints(300, 50, 11);
  std::vector<void*> p = pointers(values);
  const std::vector<void*> before = p;
  using Sort = void (*)(int64_t*, size_t, int, void* const*, CompareFunction, void*);
  // The l2p and x2p functions share one signature type here, which needs ptrdiff_t to be the same
  // type as int64_t.
  for (Sort sort : {Sort{l2p_qsort}, Sort{l2p_heapsort}, Sort{x2p_qsort}, Sort{x2p_heapsort}}) {
    std::vector<int64_t> x(p.size());
    std::iota(x.begin(), x.end(), 0);
    sort(x.data(), x.size(), 1, p.data(), cmp_int, nullptr);
    EXPECT_EQ(p, before);
    for (size_t i = 1; i < x.size(); ++i)
      EXPECT_LE(value_at(values, x[i - 1]), value_at(values, x[i]));
    // The values are 0 to 49, so -1 and 50 try a key below and one above all of them: bisect must
    // return 0 and 300.
    for (int key = -1; key <= 50; ++key) {
      ptrdiff_t found = l2p_bsearch(&key, x.data(), x.size(), p.data(), cmp_int, nullptr);
      size_t end = x2p_bisect(&key, x.data(), x.size(), p.data(), cmp_int, nullptr);
      // The position after the equal run is the number of values not greater than the key, whether
      // or not the key occurs.
      size_t want = static_cast<size_t>(
          std::count_if(values.begin(), values.end(), [&](int v) { return v <= key; }));
      EXPECT_EQ(end, want);
      // A search may come back negative just for a key that does not occur at all.
      if (found < 0) {
        EXPECT_EQ(std::count(values.begin(), values.end(), key), 0);
      } else {
        EXPECT_EQ(value_at(values, x[static_cast<size_t>(found)]), key);
      }
    }
  }
  std::vector<int32_t> x(p.size());
  std::iota(x.begin(), x.end(), 0);
  for (auto sort : {i2p_qsort, i2p_heapsort}) {
    sort(x.data(), x.size(), -1, p.data(), cmp_int, nullptr);
    for (size_t i = 1; i < x.size(); ++i)
      EXPECT_GE(value_at(values, x[i - 1]), value_at(values, x[i]));
  }
  // The last sort was descending, while the searches need ascending keys.
  std::reverse(x.begin(), x.end());
  for (int key : {0, 25, 49}) {
    ptrdiff_t found = i2p_bsearch(&key, x.data(), x.size(), p.data(), cmp_int, nullptr);
    // An ASSERT, because the check of x[end - 1] needs the key to be present: then end is at least
    // 1 and the element before it is the last equal one.
    ASSERT_GE(found, 0);
    EXPECT_EQ(value_at(values, x[static_cast<size_t>(found)]), key);
    const size_t end = i2p_bisect(&key, x.data(), x.size(), p.data(), cmp_int, nullptr);
    EXPECT_EQ(value_at(values, x[end - 1]), key);
  }
}

// Compares the index values themselves, without any keys. Subtracting would need 64 bits, more
// than the int result is sure to hold.
int cmp_index64(int64_t a, int64_t b, void*) { return (a > b) - (a < b); }
// Orders 32-bit index values by the ints that the user data points to.
int cmp_by_data(int32_t a, int32_t b, void* data) {
  // The index values are positions in the array behind data, so they must be within it.
  const int* keys = static_cast<const int*>(data);
  return (keys[a] > keys[b]) - (keys[a] < keys[b]);
}

TEST(IndexArray, IndexComparison) {
  std::vector<int64_t> x = {5, 3, 9, 0, 7, 1};
  for (auto sort : {l2c_qsort, l2c_heapsort, x2c_qsort, x2c_heapsort}) {
    // Each sort gets the numbers in a new order, or the second would start with the first one's
    // sorted result.
    std::shuffle(x.begin(), x.end(), g_engine);
    sort(x.data(), x.size(), 1, cmp_index64, nullptr);
    EXPECT_EQ(x, (std::vector<int64_t>{0, 1, 3, 5, 7, 9}));
  }
  std::vector<int> keys = random_ints(200, 30, 2);
  for (auto sort : {i2c_qsort, i2c_heapsort}) {
    for (int dir : {1, -1}) {
      std::vector<int32_t> y(keys.size());
      std::iota(y.begin(), y.end(), 0);
      // The key array reaches cmp_by_data as the user data pointer; the sort itself sees index
      // values alone.
      sort(y.data(), y.size(), dir, cmp_by_data, keys.data());
      for (size_t i = 1; i < y.size(); ++i) {
        const int before = value_at(keys, y[i - 1]), after = value_at(keys, y[i]);
        EXPECT_TRUE(dir > 0 ? before <= after : before >= after);
      }
    }
  }
}

}  // namespace
