// Tests of the strata of several class columns and of balancing over per-tuple classes.

#include "table/strata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// Columns a, b and ab, ab holding "a|b" (null if a or b is null), with weights 1 to 4.
TablePtr combined_table(const std::vector<std::pair<std::string, std::string>>& pairs) {
  TablePtr t = make_table({"a", "b", "ab"}, {N, N, N});
  float w = 1;
  for (const auto& [a, b] : pairs) {
    const std::string ab = a == "?" || b == "?" ? "?" : a + "|" + b;
    row(t.get(), {a, b, ab}, w);
    w = w == 4 ? 1 : w + 1;
  }
  return t;
}

const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"x", "1"}, {"y", "1"}, {"x", "2"}, {"x", "1"}, {"?", "1"}, {"y", "2"},
    {"y", "1"}, {"x", "?"}, {"z", "2"}, {"x", "2"}, {"y", "1"}, {"x", "1"},
};

TEST(Strata, NumberedByFirstOccurrenceAsACombinedColumn) {
  TablePtr t = combined_table(kPairs);
  const int columns[] = {0, 1};
  Strata strata;
  ASSERT_EQ(tab_strata(t.get(), columns, 2, &strata), 5);
  ASSERT_EQ(strata.tuples, t->count);
  for (int i = 0; i < t->count; ++i)
    EXPECT_EQ(strata.ids[i], t->tuples[i]->values[2].n) << i;  // the combined column's ids
  const std::int32_t yTwo[] = {1, 1}, zOne[] = {2, 0};
  EXPECT_EQ(str_find(&strata, yTwo), 3);
  EXPECT_EQ(str_find(&strata, zOne), -1);
  EXPECT_EQ(strata.values[3 * 2], 1);
  EXPECT_EQ(strata.values[3 * 2 + 1], 1);

  // After the table changed (reduced), the tuples keep the numbering of their combinations.
  ASSERT_GE(tab_reduce(t.get()), 0);
  ASSERT_EQ(str_assign(&strata, t.get(), columns), 0);
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(strata.ids[i], t->tuples[i]->values[2].n) << i;
  str_free(&strata);
  EXPECT_EQ(strata.ids, nullptr);
}

TEST(Strata, ManyStrataGrowTheTable) {
  TablePtr t = make_table({"a", "b"}, {N, N});
  for (int i = 0; i < 3000; ++i) row(t.get(), {std::to_string(i % 101), std::to_string(i % 97)});
  const int columns[] = {0, 1};
  Strata strata;
  EXPECT_EQ(tab_strata(t.get(), columns, 2, &strata), 3000);  // 101 and 97 are coprime
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(strata.ids[i], i);
  str_free(&strata);
}

TEST(Strata, MemoryExhaustedLeavesNothing) {
  TablePtr t = combined_table(kPairs);
  const int columns[] = {0, 1};
  Strata strata;
  const std::size_t sites = alloc_failure_loop(
      [&] { return tab_strata(t.get(), columns, 2, &strata); }, [](int r) { return r == 5; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(strata.ids, nullptr);
        EXPECT_EQ(strata.count, 0);
      });
  EXPECT_GT(sites, 0u);
  str_free(&strata);
}

// Balancing over the strata of two columns gives the weights of balancing over the combined
// column, bit for bit, in every mode.
TEST(Strata, BalancingEqualsACombinedColumn) {
  const std::vector<double> frequencies = {1, 2, 0.5, 3, 1};
  for (double weightSum : {0.0, -1.0, -2.0, 100.0, -1.5}) {
    for (bool withFrequencies : {false, true}) {
      SCOPED_TRACE(std::to_string(weightSum) + (withFrequencies ? " frequencies" : ""));
      TablePtr byStrata = combined_table(kPairs), byColumn = combined_table(kPairs);
      const int columns[] = {0, 1};
      Strata strata;
      ASSERT_EQ(tab_strata(byStrata.get(), columns, 2, &strata), 5);
      const double* f = withFrequencies ? frequencies.data() : nullptr;
      const int whole = weightSum == -1.5;
      const double a = tab_balancex(byStrata.get(), strata.ids, strata.count, f, whole, weightSum);
      const double b = tab_balance(byColumn.get(), 2, f, whole, weightSum);
      EXPECT_EQ(a, b);
      EXPECT_EQ(weighted_rows(byStrata.get()), weighted_rows(byColumn.get()));
      str_free(&strata);
    }
  }
}

}  // namespace
