// Tests of the table reduction: equal tuples combined, against a sorted reference version.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "table/reduce_impl.h"
#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Reduction

TEST(Reduce, CombinesEqualTuples) {
  g_destroyed = 0;
  TablePtr t = counted_table({AttributeType::Nominal, AttributeType::Nominal});
  add(t.get(), {I(2), I(3)}, 1);  // (c, d)
  add(t.get(), {I(0), I(1)}, 1);  // (a, b)
  add(t.get(), {I(0), I(1)}, 2);
  EXPECT_EQ(tab_reduce(t.get()), 2);
  ASSERT_EQ(t->count, 2);
  EXPECT_EQ(t->tuples[0]->values[0].n, 0);
  EXPECT_EQ(t->tuples[0]->weight, 3.0f);
  EXPECT_EQ(t->tuples[0]->index, 0);
  EXPECT_EQ(t->tuples[1]->values[0].n, 2);
  EXPECT_EQ(t->tuples[1]->weight, 1.0f);
  EXPECT_EQ(t->tuples[1]->index, 1);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(t->totalWeight, 4);
}

TEST(Reduce, RealNullsAndSignedZeros) {
  TablePtr t = counted_table({AttributeType::Real, AttributeType::Integer});
  add(t.get(), {R(1), I(0)}, 1);
  add(t.get(), {R(NullReal), I(0)}, 2);
  add(t.get(), {R(-0.0f), I(0)}, 4);
  add(t.get(), {R(0.0f), I(0)}, 8);
  add(t.get(), {R(NullReal), I(0)}, 16);
  EXPECT_EQ(tab_reduce(t.get()), 3);
  EXPECT_TRUE(std::isnan(t->tuples[0]->values[0].f));  // nulls first, combined with each other
  EXPECT_EQ(t->tuples[0]->weight, 18.0f);
  EXPECT_EQ(t->tuples[1]->values[0].f, 0.0f);
  EXPECT_EQ(t->tuples[1]->weight, 12.0f);
  EXPECT_EQ(t->tuples[2]->values[0].f, 1.0f);
  EXPECT_EQ(t->tuples[2]->weight, 1.0f);
}

TEST(Reduce, SmallTablesAndShrinking) {
  TablePtr t = counted_table({AttributeType::Integer});
  EXPECT_EQ(tab_reduce(t.get()), 0);
  add(t.get(), {I(1)}, 5);
  EXPECT_EQ(tab_reduce(t.get()), 1);
  EXPECT_EQ(t->tuples[0]->weight, 5.0f);

  // 1000 tuples of 10 values: the array shrinks to the step after the reduction.
  for (int i = 1; i < 1000; ++i) add(t.get(), {I(i % 10)});
  ASSERT_EQ(t->capacity, 1152);
  EXPECT_EQ(tab_reduce(t.get()), 10);
  EXPECT_EQ(t->capacity, 256);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(t->tuples[i]->values[0].n, i);
    EXPECT_EQ(t->tuples[i]->index, i);
    EXPECT_EQ(t->tuples[i]->weight, i == 0 ? 99.0f : i == 1 ? 105.0f : 100.0f);
  }
}

// The packed reduction against the sorting one. Which of several equal tuples is kept is free,
// so kept tuples are compared with tpl_cmp; the weights are small integers, whose sums are exact
// in any order.

struct RandomColumn {
  AttributeType type;
  int domain;  // distinct non-null values to draw from; 0: any bit pattern
};

struct RandomTable {
  std::vector<RandomColumn> columns;
  std::vector<std::vector<Instance>> rows;
};

Instance random_value(std::mt19937& rng, const RandomColumn& c, const std::vector<Instance>& pool) {
  std::uniform_int_distribution<int> percent(0, 99);
  const int p = percent(rng);
  if (p < 15) {  // nulls, among them the odd NaN payloads and negative identifiers
    static const std::uint32_t nans[] = {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0xffffffffu};
    if (c.type == AttributeType::Real) return I(static_cast<int32_t>(nans[p % 4]));
    if (c.type == AttributeType::Integer) return I(NullInteger);
    return I(p < 12 ? NullNominal : -2 - p % 3);
  }
  if (c.domain == 0) return I(static_cast<int32_t>(rng()));
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}

// Values a column draws from: nominal identifiers 0 .. domain - 1; integers and reals from a
// contiguous run or spread over the whole range, with the extremes and both zeros.
std::vector<Instance> value_pool(std::mt19937& rng, const RandomColumn& c) {
  std::vector<Instance> pool;
  if (c.type == AttributeType::Real) {
    const float special[] = {-0.0f, 0.0f, INFINITY, -INFINITY, MaxFloat, -MaxFloat, 1e-45f, 1.5f};
    for (float f : special) pool.push_back(R(f));
    while (pool.size() < static_cast<std::size_t>(c.domain))
      pool.push_back(R(std::uniform_real_distribution<float>(-100, 100)(rng)));
    pool.resize(static_cast<std::size_t>(std::max(c.domain, 1)));
  } else if (c.type == AttributeType::Integer && rng() % 2) {
    pool = {I(INT32_MIN + 1), I(INT32_MAX), I(0), I(-1)};
    while (pool.size() < static_cast<std::size_t>(c.domain))
      pool.push_back(I(static_cast<int32_t>(rng())));
    pool.resize(static_cast<std::size_t>(std::max(c.domain, 1)));
  } else {
    const int32_t first =
        c.type == AttributeType::Integer ? static_cast<int32_t>(rng() % 2000) - 1000 : 0;
    for (int v = 0; v < c.domain; ++v) pool.push_back(I(first + v));
  }
  return pool;
}

RandomTable random_table(std::mt19937& rng, int rows) {
  RandomTable t;
  const int columns = static_cast<int>(rng() % 13);
  const AttributeType types[] = {AttributeType::Nominal, AttributeType::Integer,
                                 AttributeType::Real};
  const int domains[] = {1, 2, 3, 7, 100, 5000, 0};
  for (int c = 0; c < columns; ++c) t.columns.push_back({types[rng() % 3], domains[rng() % 7]});
  std::vector<std::vector<Instance>> pools;
  for (const RandomColumn& c : t.columns) pools.push_back(value_pool(rng, c));
  // Rows repeat an earlier row now and then, so that large groups of equal tuples appear even
  // over wide domains.
  const int repeat = static_cast<int>(rng() % 90);
  for (int i = 0; i < rows; ++i) {
    if (i > 0 && static_cast<int>(rng() % 100) < repeat) {
      t.rows.push_back(t.rows[rng() % static_cast<std::size_t>(i)]);
      continue;
    }
    std::vector<Instance> row;
    for (std::size_t c = 0; c < t.columns.size(); ++c)
      row.push_back(random_value(rng, t.columns[c], pools[c]));
    t.rows.push_back(row);
  }
  return t;
}

TablePtr fill(const RandomTable& r, const std::vector<float>& weights) {
  std::vector<AttributeType> types;
  for (const RandomColumn& c : r.columns) types.push_back(c.type);
  TablePtr t = counted_table(types);
  for (std::size_t i = 0; i < r.rows.size(); ++i) add(t.get(), r.rows[i], weights[i]);
  return t;
}

TEST(Reduce, PackedMatchesSorted) {
  std::mt19937 rng(20241);
  for (int round = 0; round < 200; ++round) {
    const int sizes[] = {0, 1, 2, 3, 40, 300, 2000, 6000};
    const int rows = round == 199 ? 50000 : sizes[rng() % 8];
    const RandomTable r = random_table(rng, rows);
    std::vector<float> weights;
    for (int i = 0; i < rows; ++i) weights.push_back(static_cast<float>(rng() % 5));
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << rows << " rows, "
                                    << r.columns.size() << " columns");

    TablePtr want = fill(r, weights), got = fill(r, weights);
    const double total = got->totalWeight;
    g_destroyed = 0;
    const int k = reduce_detail::reduce_sorted(want.get());
    EXPECT_EQ(g_destroyed, rows - k);
    g_destroyed = 0;
    ASSERT_EQ(reduce_detail::reduce_packed(got.get()), k);
    EXPECT_EQ(g_destroyed, rows - k);
    ASSERT_EQ(got->count, k);
    EXPECT_EQ(got->capacity, want->capacity);
    EXPECT_EQ(got->totalWeight, total);
    for (int i = 0; i < k; ++i) {
      const Tuple* t = got->tuples[i];
      ASSERT_EQ(tpl_cmp(want->tuples[i], t, nullptr), 0) << i;
      if (i > 0) {
        ASSERT_LT(tpl_cmp(got->tuples[i - 1], t, nullptr), 0) << i;
      }
      EXPECT_EQ(t->weight, want->tuples[i]->weight) << i;
      EXPECT_EQ(t->index, i);
      EXPECT_EQ(t->table, got.get());
    }
  }
}

// Wide integer columns fill several stages of keys; with many repeated rows, long runs of equal
// keys are sorted by the later stages.
TEST(Reduce, PackedMatchesSortedOverManyStages) {
  std::mt19937 rng(7);
  RandomTable r;
  for (int c = 0; c < 9; ++c) r.columns.push_back({AttributeType::Integer, 0});
  for (int i = 0; i < 5000; ++i) {
    std::vector<Instance> row;
    for (int c = 0; c < 9; ++c)
      row.push_back(I(c == 8 ? static_cast<int32_t>(rng() % 3)
                             : static_cast<int32_t>(rng() % 4 ? 1 << c : rng())));
    r.rows.push_back(row);
  }
  std::vector<float> weights(r.rows.size(), 1);
  TablePtr want = fill(r, weights), got = fill(r, weights);
  const int k = reduce_detail::reduce_sorted(want.get());
  ASSERT_EQ(reduce_detail::reduce_packed(got.get()), k);
  for (int i = 0; i < k; ++i) {
    ASSERT_EQ(tpl_cmp(want->tuples[i], got->tuples[i], nullptr), 0) << i;
    EXPECT_EQ(got->tuples[i]->weight, want->tuples[i]->weight) << i;
  }
}

// Without memory for its words, scratch or sort buffers (the first, second and third
// allocation) the packed reduction leaves the table alone, and tab_reduce then sorts the tuple
// pointers with tpl_cmp instead.
TEST(Reduce, FallsBackWhenMemoryIsShort) {
  TablePtr t = counted_table({AttributeType::Nominal, AttributeType::Real});
  const float values[] = {2, 1, 2, -0.0f, 0.0f, 1};
  for (float v : values) add(t.get(), {I(v == 2 ? 1 : 0), R(v)}, 1);
  std::vector<Tuple*> before(t->tuples, t->tuples + t->count);
  for (std::size_t k = 1; k <= 3; ++k) {
    alloc_fail_after(k);
    EXPECT_EQ(reduce_detail::reduce_packed(t.get()), -1) << k;
    EXPECT_TRUE(alloc_failed()) << k;
    ASSERT_EQ(t->count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t->tuples[i], before[static_cast<size_t>(i)]) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t->tuples[i]->index, i) << i;
  }

  g_destroyed = 0;
  alloc_fail_after(1);
  EXPECT_EQ(tab_reduce(t.get()), 3);
  EXPECT_EQ(g_destroyed, 3);
  const float want[][2] = {{0, 2}, {1, 2}, {2, 2}};  // value, weight; nominal 0 before 1
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t->tuples[i]->values[1].f, want[i][0]) << i;
    EXPECT_EQ(t->tuples[i]->weight, want[i][1]) << i;
    EXPECT_EQ(t->tuples[i]->index, i);
  }
}

// Group sums are added in double and rounded once: 2^24 + 100 * 1 and 1000 * 0.1 lose nothing
// (float addition gives 2^24 and 99.99905); both ways of reducing agree.
TEST(Reduce, SumsWeightsInDouble) {
  for (int packed = 0; packed < 2; ++packed) {
    TablePtr t = counted_table({AttributeType::Nominal});
    add(t.get(), {I(0)}, 0x1p24f);
    for (int i = 0; i < 100; ++i) add(t.get(), {I(0)}, 1);
    double tenths = 0;
    for (int i = 0; i < 1000; ++i) {
      add(t.get(), {I(1)}, 0.1f);
      tenths += static_cast<double>(0.1f);
    }
    ASSERT_EQ(
        packed ? reduce_detail::reduce_packed(t.get()) : reduce_detail::reduce_sorted(t.get()), 2);
    EXPECT_EQ(t->tuples[0]->weight, 16777316.0f) << packed;
    EXPECT_EQ(t->tuples[1]->weight, static_cast<float>(tenths)) << packed;
    EXPECT_EQ(t->tuples[1]->weight, 100.0f) << packed;
  }
}

// A group sum that does not fit a float is refused before anything is combined: every tuple
// stays, with its weight; sums just inside the range are combined.
TEST(Reduce, SumBeyondTheFloatRangeChangesNothing) {
  struct Case {
    std::vector<float> weights;  // of the equal tuples; one other tuple of weight 1 follows
    bool fits;
  } cases[] = {
      {{3e38f, 3e38f}, false},
      {{-3e38f, -3e38f}, false},
      {{MaxFloat, MaxFloat, -MaxFloat}, true},  // magnitudes beyond the range, the sum not
      {{1.7e38f, 1.7e38f}, true},
      {{INFINITY, 1}, false},
  };
  for (const Case& c : cases) {
    for (int packed = 0; packed < 2; ++packed) {
      SCOPED_TRACE(testing::Message() << c.weights[0] << " packed " << packed);
      TablePtr t = counted_table({AttributeType::Nominal});
      add(t.get(), {I(1)}, 1);
      for (float w : c.weights) add(t.get(), {I(0)}, w);
      g_destroyed = 0;
      const int n =
          packed ? reduce_detail::reduce_packed(t.get()) : reduce_detail::reduce_sorted(t.get());
      if (c.fits) {
        EXPECT_EQ(n, 2);
        EXPECT_EQ(t->tuples[0]->weight,
                  static_cast<float>(c.weights.size() == 3 ? MaxFloat : 3.4e38f));
        continue;
      }
      EXPECT_EQ(n, WeightOutOfRange);
      EXPECT_EQ(g_destroyed, 0);
      ASSERT_EQ(t->count, static_cast<int>(c.weights.size()) + 1);
      expect_invariants(t.get());
      std::vector<float> weights, before = c.weights;  // the sort may reorder equal tuples
      for (int i = 0; i < t->count; ++i)
        if (t->tuples[i]->values[0].n == 0) weights.push_back(t->tuples[i]->weight);
      std::sort(weights.begin(), weights.end());
      std::sort(before.begin(), before.end());
      EXPECT_EQ(weights, before);
    }
  }
}

// The packed reduction sorts stably on any number of threads, and so does the sorted one it
// falls back to: against std::stable_sort by tpl_cmp, every group is kept as its first tuple
// (the marks hold the original positions) with the double sum of the group's weights in table
// order, for thread counts 1 to 8 (0: the sorted reduction).
TEST(Reduce, SameResultOnEveryThreadCount) {
  std::mt19937 rng(99);
  for (int round = 0; round < 6; ++round) {
    const int rows = round == 0 ? 5000 : 40000 + static_cast<int>(rng() % 30000);
    RandomTable r = random_table(rng, rows);
    if (round == 1) r = random_table(rng, 0), r.rows.assign(50000, {});  // no columns
    std::vector<float> weights;
    for (std::size_t i = 0; i < r.rows.size(); ++i)
      weights.push_back(static_cast<float>(rng() % 1000) / 7.0f);
    TablePtr want = fill(r, weights);
    for (int i = 0; i < want->count; ++i) want->tuples[i]->mark = i;
    std::vector<Tuple*> sorted(want->tuples, want->tuples + want->count);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](Tuple* a, Tuple* b) { return tpl_cmp(a, b, nullptr) < 0; });
    std::vector<std::pair<int, float>> expected;  // mark, weight of each kept tuple
    for (std::size_t i = 0, j = 0; i < sorted.size(); i = j) {
      double sum = 0;
      for (; j < sorted.size() && tpl_cmp(sorted[i], sorted[j], nullptr) == 0; ++j)
        sum += static_cast<double>(sorted[j]->weight);
      expected.emplace_back(sorted[i]->mark, static_cast<float>(sum));
    }
    for (int threads = 0; threads <= 8; ++threads) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << threads << " threads");
      TablePtr got = fill(r, weights);
      for (int i = 0; i < got->count; ++i) got->tuples[i]->mark = i;
      g_destroyed = 0;
      const int k = threads == 0 ? reduce_detail::reduce_sorted(got.get())
                                 : reduce_detail::reduce_packed(got.get(), threads);
      ASSERT_EQ(k, static_cast<int>(expected.size()));
      EXPECT_EQ(g_destroyed, static_cast<int>(r.rows.size() - expected.size()));
      expect_invariants(got.get());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const Tuple* t = got->tuples[i];
        ASSERT_EQ(t->mark, expected[i].first) << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(t->weight),
                  std::bit_cast<std::uint32_t>(expected[i].second))
            << i;
      }
    }
  }
}

}  // namespace
