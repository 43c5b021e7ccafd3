// Tests of the weight sums of tuple ranges and of class balancing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Class balancing

TEST(Reduce, WeightRanges) {
  TablePtr t = counted_table({AttributeType::Integer});
  for (float w : {1.0f, 2.0f, 4.0f, 8.0f}) add(t.get(), {I(0)}, w);
  struct Case {
    int offset, n;
    double want;
  };
  const Case cases[] = {{0, 4, 15}, {1, 2, 6}, {2, 100, 12}, {3, 1, 8},
                        {4, 1, 0},  {9, 3, 0}, {1, 0, 0},    {0, -2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(tab_getwgt(t.get(), c.offset, c.n), c.want) << c.offset << " " << c.n;
}

struct BalanceCase {
  const char* what;
  int classes;                                // values in the class domain
  std::vector<std::pair<int, float>> tuples;  // (class, weight)
  std::vector<double> frequencies;            // empty: none
  int wholeFactors;
  double weightSum;
  double result;
  std::vector<float> weights;  // afterwards
};

TEST(Balance, Cases) {
  const BalanceCase cases[] = {
      {"shift", 2, {{0, 10}, {0, 20}, {1, 10}}, {}, 0, 0, 40, {20.f / 3, 40.f / 3, 20}},
      {"lower", 2, {{0, 10}, {0, 20}, {1, 10}}, {}, 0, -2, 20, {10.f / 3, 20.f / 3, 10}},
      {"boost", 2, {{0, 10}, {0, 20}, {1, 10}}, {}, 0, -1, 60, {10, 20, 30}},
      {"target with frequencies", 2, {{0, 30}, {1, 10}}, {1, 3}, 0, 100, 100, {25, 75}},
      {"whole factors", 2, {{0, 3}, {1, 2}}, {}, 1, -1.5, 7, {3, 4}},
      {"null class", 2, {{0, 1}, {-1, 5}, {1, 3}}, {}, 0, 0, 9, {4.5, 0, 4.5}},
      {"frequency 0", 2, {{0, 2}, {1, 2}}, {0, 1}, 0, 0, 4, {0, 4}},
      {"lower, absent class", 3, {{0, 2}, {1, 2}}, {}, 0, -2, 0, {0, 0}},
      {"boost, absent class", 3, {{0, 2}, {1, 1}}, {}, 0, -1, 4, {2, 2}},
      {"weights sum to 0", 2, {{0, -1}, {1, 1}}, {}, 0, 0, 0, {-1, 1}},
      // A class that weighs 0 gets the factor 0, never an infinite or NaN one.
      {"zero-weight class", 2, {{0, 10}, {1, 0}}, {}, 0, 0, 5, {5, 0}},
      {"zero-weight class, boost", 2, {{0, 0}, {1, 4}}, {}, 0, -1, 4, {0, 4}},
      {"zero-weight class, frequencies", 2, {{0, 0}, {1, 4}}, {1, 1}, 1, 0, 4, {0, 4}},
      {"frequencies all 0", 2, {{0, 1}, {1, 1}}, {0, 0}, 0, 0, 0, {0, 0}},
      {"empty domain", 0, {{-1, 1}, {-1, 2}}, {}, 0, 0, 0, {0, 0}},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TablePtr t = counted_table({AttributeType::Integer, AttributeType::Nominal});
    for (int v = 0; v < c.classes; ++v)
      att_valadd(t->set->attributes[1], std::to_string(v).c_str(), nullptr);
    for (auto [cls, w] : c.tuples) add(t.get(), {I(7), I(cls)}, w);
    const double* frequencies = c.frequencies.empty() ? nullptr : c.frequencies.data();
    // The factors from class sums gathered elsewhere, for the same weights bit for bit.
    const auto k = static_cast<size_t>(c.classes);
    std::vector<double> sums(k), largest(k), factors(k);
    double total = 0;
    for (auto [cls, w] : c.tuples) {
      total += w;
      if (cls < 0) continue;
      sums[static_cast<size_t>(cls)] += w;
      largest[static_cast<size_t>(cls)] = std::max<double>(largest[static_cast<size_t>(cls)], w);
    }
    const int formed =
        tab_balance_factors(sums.data(), largest.data(), c.classes, total, frequencies,
                            c.wholeFactors, c.weightSum, factors.data());
    const double r = tab_balance(t.get(), 1, frequencies, c.wholeFactors, c.weightSum);
    EXPECT_EQ(formed, total > 0 ? 0 : 1);
    for (size_t i = 0; i < c.tuples.size(); ++i) {
      const auto [cls, w] = c.tuples[i];
      const float want = formed    ? w
                         : cls < 0 ? 0
                                   : static_cast<float>(w * factors[static_cast<size_t>(cls)]);
      EXPECT_EQ(t->tuples[i]->weight, want) << i;
    }
    EXPECT_NEAR(r, c.result, 1e-5);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_EQ(t->totalWeight, r);
    ASSERT_EQ(t->count, static_cast<int>(c.weights.size()));
    for (size_t i = 0; i < c.weights.size(); ++i) {
      EXPECT_TRUE(std::isfinite(t->tuples[i]->weight)) << i;
      EXPECT_NEAR(t->tuples[i]->weight, c.weights[i], 1e-5) << i;
    }
  }
}

// A product of a weight and its class factor that does not fit a float is refused with every
// weight unchanged; one just inside the range is stored.
TEST(Balance, ProductBeyondTheFloatRangeChangesNothing) {
  // Ten tuples of class a and one of 1e-30 of class b, keeping the total: b's factor makes its
  // weight half the total, 1.5e39 (beyond the range) or 1.5e38 (inside).
  for (float heavy : {3e38f, 3e37f}) {
    TablePtr t = counted_table({AttributeType::Nominal});
    att_valadd(t->set->attributes[0], "a", nullptr);
    att_valadd(t->set->attributes[0], "b", nullptr);
    for (int i = 0; i < 10; ++i) add(t.get(), {I(0)}, heavy);
    add(t.get(), {I(1)}, 1e-30f);
    const double sums[] = {10.0 * heavy, 1e-30f}, largest[] = {heavy, 1e-30f};
    double factors[2];
    EXPECT_EQ(tab_balance_factors(sums, largest, 2, sums[0] + sums[1], nullptr, 0, 0, factors),
              heavy < 1e38f ? 0 : WeightOutOfRange);
    const double r = tab_balance(t.get(), 0, nullptr, 0, 0);
    if (heavy < 1e38f) {
      EXPECT_NEAR(r, 3e38, 1e32);
      EXPECT_NEAR(t->tuples[10]->weight, 1.5e38f, 1e32f);
      continue;
    }
    EXPECT_EQ(r, WeightOutOfRange);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t->tuples[i]->weight, heavy) << i;
    EXPECT_EQ(t->tuples[10]->weight, 1e-30f);
    EXPECT_EQ(t->totalWeight, tab_getwgt(t.get(), 0, 11));
  }
}

// A table large enough for the parallel path gives the same weights, bit for bit, and the same
// total on every thread count, in each way of choosing the target sum.
TEST(Balance, SameWeightsForEveryThreadCount) {
  const auto fill = [] {
    TablePtr t = counted_table({AttributeType::Nominal});
    for (const char* name : {"a", "b", "c"}) att_valadd(t->set->attributes[0], name, nullptr);
    for (int i = 0; i < 70000; ++i)
      add(t.get(), {I(i % 7 == 0 ? -1 : i % 3)}, static_cast<float>(i % 11) * 0.37f + 0.01f);
    return t;
  };
  const std::vector<double> frequencies = {1, 2.5, 0.3};
  for (double weightSum : {-2.0, -1.5, 0.0, 1e6}) {
    for (const double* frqs : {static_cast<const double*>(nullptr), frequencies.data()}) {
      TablePtr want = fill();
      const double total = tab_balance(want.get(), 0, frqs, weightSum == -1.5, weightSum, 1);
      for (int threads : {2, 3, 8}) {
        TablePtr got = fill();
        EXPECT_EQ(tab_balance(got.get(), 0, frqs, weightSum == -1.5, weightSum, threads), total);
        for (int i = 0; i < got->count; ++i)
          ASSERT_EQ(got->tuples[i]->weight, want->tuples[i]->weight)
              << i << ", " << threads << " threads, sum " << weightSum;
      }
    }
  }
}

TEST(Balance, EmptyTablesAndFailure) {
  TablePtr t = counted_table({AttributeType::Nominal});
  att_valadd(t->set->attributes[0], "a", nullptr);
  t->totalWeight = 5;  // recomputed
  EXPECT_EQ(tab_balance(t.get(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(t->totalWeight, 0);

  add(t.get(), {I(0)}, 3);
  add(t.get(), {I(0)}, 1);
  alloc_fail_after(1);
  EXPECT_EQ(tab_balance(t.get(), 0, nullptr, 0, 10), -1);
  EXPECT_EQ(t->tuples[0]->weight, 3.0f);
  EXPECT_EQ(t->tuples[1]->weight, 1.0f);
  EXPECT_EQ(t->totalWeight, 4);
  EXPECT_EQ(tab_balance(t.get(), 0, nullptr, 0, 10), 10);
  EXPECT_EQ(t->tuples[0]->weight, 7.5f);
}

}  // namespace
