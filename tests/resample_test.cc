// Tests of the whole-number row counts of resampling.

#include "table/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"
#include "util/threads.h"

using namespace tabkit;

namespace {

// One call of tab_resample and its expected result. targets, and frequencies when given, hold one
// entry per class; rowSum goes to the call unchanged, so -2, -1 and 0 choose a mode while a
// positive number is the total of rows wanted.
struct ResampleCase {
  const char* what;
  int classes;
  // Class -1 stands for a null class, whose tuple must get count 0 whatever it weighs.
  std::vector<std::pair<int, float>> tuples;  // (class, weight)
  std::vector<double> frequencies;            // empty: none
  double rowSum;
  std::vector<std::int64_t> targets;  // per class
};

// A table of one nominal column of `classes` values and the tuples of the case.
TablePtr class_table(int classes, const std::vector<std::pair<int, float>>& tuples) {
  TablePtr t = make_table({N});
  // The values are added in class order, so that a class number in the tuples and an index into
  // targets mean the same class. With 0 classes the column stays without values.
  for (int v = 0; v < classes; ++v)
    att_valadd(t->set->attributes[0], std::to_string(v).c_str(), nullptr);
  for (auto [c, w] : tuples) add(t.get(), {I(c)}, w);
  return t;
}

// n tuples of class c with weight w.
std::vector<std::pair<int, float>> repeat(std::vector<std::pair<int, float>> tuples, int c, float w,
                                          int n) {
  // The list is taken by value and returned, so calls can nest, each adding its tuples behind
  // those of the inner call.
  for (int i = 0; i < n; ++i) tuples.push_back({c, w});
  return tuples;
}

// Class totals of the counts are exactly the targets; every count is the tuple's share
// w * T_c / W_c rounded down or up.
TEST(Resample, ClassTotalsAreExactlyTheTargets) {
  // 7, 3 and 11 tuples of weight 1, 21 in all: lowering gives 3 per class, raising 11, and keeping
  // the total 7.
  const auto three = repeat(repeat(repeat({}, 0, 1, 7), 1, 1, 3), 2, 1, 11);
  // With frequencies the total is fixed first and then shared. Lowering with {1, 1, 2} makes 3
  // classes times the lightest weight 3, so 9 rows; the shares 2.25, 2.25 and 4.5 round down to 8,
  // and the row left goes to the largest fraction: 2, 2, 5. On a tie the earlier class gets it.
  // The share of a class of weight 0 is not passed on: a total of 2 over two classes leaves {0,
  // 1}.
  const ResampleCase cases[] = {
      {"lower", 3, three, {}, -2, {3, 3, 3}},
      {"raise", 3, three, {}, -1, {11, 11, 11}},
      {"keep the total", 3, three, {}, 0, {7, 7, 7}},
      {"total 22: the remainder to the first class", 3, three, {}, 22, {8, 7, 7}},
      {"total 1", 3, three, {}, 1, {1, 0, 0}},
      {"-2.5 lowers", 3, three, {}, -2.5, {3, 3, 3}},
      {"frequencies", 3, three, {1, 2, 3}, 20, {3, 7, 10}},
      {"frequencies, lower", 3, three, {1, 1, 2}, -2, {2, 2, 5}},
      {"frequency 0", 3, three, {0, 1, 1}, 0, {0, 11, 10}},
      {"weights count as rows", 2, {{0, 3}, {0, 2}, {1, 1}}, {}, -1, {5, 5}},
      {"weights, lower", 2, {{0, 3}, {0, 2}, {1, 4}}, {}, -2, {4, 4}},
      {"fractional weights", 2, {{0, 0.5}, {0, 0.25}, {1, 1.5}, {1, 0.1f}}, {}, 7, {4, 3}},
      // Lower and raise round the class weight, so that the classes stay equal.
      {"fractional weights, raise", 2, {{0, 0.5}, {1, 2.25}, {1, 0.3f}}, {}, -1, {3, 3}},
      {"fractional weights, lower", 2, {{0, 0.5}, {1, 2.25}, {1, 0.3f}}, {}, -2, {1, 1}},
      {"null class and weight 0", 2, {{0, 1}, {-1, 5}, {1, 0}, {1, 2}, {0, 1}}, {}, -1, {2, 2}},
      {"class of weight 0", 2, {{0, 0}, {1, 2}}, {}, 0, {0, 1}},
      {"lower with a class of weight 0", 2, {{0, 0}, {1, 2}}, {}, -2, {0, 0}},
      {"no classes", 0, {{-1, 2}}, {}, 10, {}},
  };
  for (const ResampleCase& c : cases) {
    SCOPED_TRACE(c.what);
    TablePtr t = class_table(c.classes, c.tuples);
    const auto k = static_cast<size_t>(c.classes);
    // -1 is never a valid count, so an entry that the first call leaves unwritten fails the
    // checks.
    std::vector<std::int64_t> counts(c.tuples.size(), -1), targets(k, -1);
    const double* f = c.frequencies.empty() ? nullptr : c.frequencies.data();
    // The call returns the rows actually made, which is the sum of the targets and not rowSum: 9
    // for lowering the 21 tuples.
    std::int64_t want = 0;
    for (std::int64_t n : c.targets) want += n;
    // The seed may change which tuples are taken, but neither the targets nor the class totals.
    for (std::uint64_t seed : {1u, 2u, 99u}) {
      ASSERT_EQ(tab_resample(t.get(), nullptr, 0, c.classes, f, c.rowSum, seed, counts.data(),
                             targets.data()),
                want);
      EXPECT_EQ(targets, c.targets);
      std::vector<std::int64_t> totals(k, 0);
      // The class weights W_c, summed here independently of the call. A tuple that reaches the
      // division below has added its own positive weight, so the divisor is never 0.
      std::vector<double> weights(k, 0);
      for (auto [cls, w] : c.tuples)
        if (cls >= 0 && w > 0) weights[static_cast<size_t>(cls)] += w;
      for (size_t i = 0; i < c.tuples.size(); ++i) {
        const auto [cls, w] = c.tuples[i];
        if (cls < 0 || !(w > 0)) {
          EXPECT_EQ(counts[i], 0) << i;
          continue;
        }
        const auto j = static_cast<size_t>(cls);
        totals[j] += counts[i];
        // Lowering 7 tuples of weight 1 to 3 rows gives a share of 3/7, so each count is 0 or 1;
        // raising 3 tuples to 11 rows gives 3.67, so each is 3 or 4.
        const double share = w * static_cast<double>(c.targets[j]) / weights[j];
        EXPECT_GE(counts[i], std::floor(share) - 1e-9) << i;
        EXPECT_LE(counts[i], std::ceil(share) + 1e-9) << i;
      }
      EXPECT_EQ(totals, c.targets);
    }
  }
}

// A row total must be a whole number and not too large: 2.5 fails the first rule, 2^49 the second.
// The targets argument is left out here, so it is optional.
TEST(Resample, InvalidTargetsAndMemory) {
  TablePtr t = class_table(2, {{0, 1}, {1, 3}});
  std::vector<std::int64_t> counts(2);
  EXPECT_EQ(tab_resample(t.get(), nullptr, 0, 2, nullptr, 2.5, 1, counts.data()),
            ResampleInvalidTarget);
  EXPECT_EQ(tab_resample(t.get(), nullptr, 0, 2, nullptr, 0x1p49, 1, counts.data()),
            ResampleInvalidTarget);
  // Raising would need about 3e38 rows per class, far more than a 64-bit count can hold.
  TablePtr heavy = class_table(2, {{0, 1}, {1, 3e38f}});
  EXPECT_EQ(tab_resample(heavy.get(), nullptr, 0, 2, nullptr, -1, 1, counts.data()),
            ResampleInvalidTarget);
  // Raising the weights 1 and 3 gives 3 rows per class, hence the result 6. A run that fails for
  // lack of memory must return -1.
  alloc_failure_loop(
      [&] { return tab_resample(t.get(), nullptr, 0, 2, nullptr, -1, 1, counts.data()); },
      [](std::int64_t r) { return r == 6; }, [](std::int64_t r) { EXPECT_EQ(r, -1); });
}

// The rows chosen depend on the seed and the positions only: the same counts on 1 and 8
// threads and with the classes given per tuple; dropped and repeated rows differ by seed.
TEST(Resample, SameRowsOnAnyThreadCountAndDifferentSeeds) {
  std::vector<std::pair<int, float>> tuples;
  // Class 1 gets 14286 tuples, class 2 28572 and class 0 57142. The sizes differ, so lowering has
  // to drop rows and raising has to repeat some.
  for (int i = 0; i < 100000; ++i) tuples.push_back({i % 7 == 0 ? 1 : i % 3 == 0 ? 2 : 0, 1});
  TablePtr t = class_table(3, tuples);
  std::vector<std::int32_t> classes;
  for (auto [c, w] : tuples) classes.push_back(c);
  for (double rowSum : {-2.0, -1.0, 0.0}) {
    std::vector<std::int64_t> one(tuples.size()), eight(tuples.size()), given(tuples.size()),
        other(tuples.size());
    thr_setcount(1);
    const std::int64_t rows = tab_resample(t.get(), nullptr, 0, 3, nullptr, rowSum, 5, one.data());
    thr_setcount(8);
    EXPECT_EQ(tab_resample(t.get(), nullptr, 0, 3, nullptr, rowSum, 5, eight.data()), rows);
    EXPECT_EQ(tab_resample(t.get(), classes.data(), -1, 3, nullptr, rowSum, 5, given.data()), rows);
    EXPECT_EQ(tab_resample(t.get(), nullptr, 0, 3, nullptr, rowSum, 6, other.data()), rows);
    // The thread count outlives the call, so the 8 is not left set for the code that follows.
    thr_setcount(0);
    // These compare the counts tuple by tuple; equal class totals alone would not show that the
    // same rows were chosen.
    EXPECT_EQ(one, eight);
    EXPECT_EQ(one, given);
    EXPECT_NE(one, other);
  }
}

TEST(Resample, KeysOfPositions) {
  const double u = rsp_uniform(3, 10);
  // Strictly between 0 and 1, so that the logarithm in the key is finite and below 0.
  EXPECT_GT(u, 0);
  EXPECT_LT(u, 1);
  EXPECT_EQ(rsp_uniform(3, 10), u);
  EXPECT_NE(rsp_uniform(3, 11), u);
  EXPECT_NE(rsp_uniform(4, 10), u);
  // The key is log(u) / w: for u = 0.25 and weight 0.5 it is about -2.77, for weight 2 about
  // -0.69, so a heavier tuple tends to a key nearer 0.
  EXPECT_EQ(rsp_key(3, 10, 0.5), std::log(u) / 0.5);
}

}  // namespace
