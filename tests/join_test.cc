// Tests of the table join.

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
// Join

TEST(Join, ExplicitColumnsMultiplyWeights) {
  TablePtr t1 = make_table({"k", "x"}, {N, N}, "t1");
  // Row b of this table and row z of the other find no partner and must drop out of the result.
  row(t1.get(), {"a", "x"}, 2);
  row(t1.get(), {"b", "y"}, 1);
  TablePtr t2 = make_table({"key", "n"}, {N, Z}, "t2");
  row(t2.get(), {"z", "0"}, 5);  // 'a' has another identifier in t2 than in t1
  row(t2.get(), {"a", "2"}, 1);
  row(t2.get(), {"a", "1"}, 3);
  const int c1[] = {0}, c2[] = {0};
  ASSERT_EQ(tab_join(t1.get(), t2.get(), c1, c2, 1), 0);
  EXPECT_EQ(names(t1->set), (std::vector<std::string>{"k", "x", "n"}));
  // The rows are sorted before comparing, so the test does not depend on the order in which the
  // join produces them.
  std::vector<std::string> r = weighted_rows(t1.get());
  std::sort(r.begin(), r.end());
  // Each joined row weighs the product of its two source weights: 2 * 3 = 6 and 2 * 1 = 2, which
  // gives the total of 8 checked below.
  EXPECT_EQ(r, (std::vector<std::string>{"a x 1 :6", "a x 2 :2"}));
  EXPECT_EQ(t1->totalWeight, 8.0);
  expect_invariants(t1.get());
  EXPECT_EQ(t2->count, 3);
  EXPECT_EQ(t2->set->count, 2);
}

TEST(Join, EqualGroupsGiveTheirCrossProduct) {
  TablePtr t1 = make_table({"k", "i"}, {Z, Z}, "t1");
  // The second column holds the row count before the insertion, so each row carries its own
  // position and the result shows exactly which rows were paired.
  for (const char* k : {"1", "2", "1", "3"}) row(t1.get(), {k, std::to_string(t1->count)});
  TablePtr t2 = make_table({"k", "j"}, {Z, Z}, "t2");
  for (const char* k : {"1", "0", "1", "1", "3"}) row(t2.get(), {k, std::to_string(t2->count)});
  ASSERT_EQ(tab_join(t1.get(), t2.get(), nullptr, nullptr, -1), 0);  // natural: on k
  std::vector<std::string> r = weighted_rows(t1.get());
  std::sort(r.begin(), r.end());
  // Key 1 occurs at positions 0 and 2 here and at 0, 2 and 3 in t2, which gives 2 * 3 = 6 rows;
  // key 3 adds one, while keys 2 and 0 have no partner.
  EXPECT_EQ(r, (std::vector<std::string>{"1 0 0 :1", "1 0 2 :1", "1 0 3 :1", "1 2 0 :1", "1 2 2 :1",
                                         "1 2 3 :1", "3 3 4 :1"}));
  expect_invariants(t1.get());
}

TEST(Join, NaturalJoinWithoutCommonNamesIsTheCrossProduct) {
  TablePtr t1 = make_table({"a"}, {F}, "t1");
  row(t1.get(), {"1.5"}, 2);
  row(t1.get(), {"?"}, 3);
  TablePtr t2 = make_table({"b", "c"}, {N, Z}, "t2");
  row(t2.get(), {"u", "1"}, 0.5f);
  row(t2.get(), {"v", "?"}, 1);
  ASSERT_EQ(tab_join(t1.get(), t2.get(), nullptr, nullptr, -1), 0);
  std::vector<std::string> r = weighted_rows(t1.get());
  std::sort(r.begin(), r.end());
  // With no key to compare, null values are carried along like other data. The total weight is (2
  // + 3) * (0.5 + 1) = 7.5.
  EXPECT_EQ(r, (std::vector<std::string>{"1.5 u 1 :1", "1.5 v ? :2", "? u 1 :1.5", "? v ? :3"}));
  EXPECT_EQ(t1->totalWeight, 7.5);
  expect_invariants(t1.get());
}

TEST(Join, NominalValueMissingInTheFirstTableNeverMatches) {
  TablePtr t1 = make_table({"k"}, {N}, "t1");
  row(t1.get(), {"a"});
  row(t1.get(), {"?"});
  TablePtr t2 = make_table({"k", "v"}, {N, Z}, "t2");
  // Neither q nor r occurs in t1. The null row there checks that such an unknown value is not
  // taken for null and matched with it.
  row(t2.get(), {"q", "1"});
  row(t2.get(), {"r", "2"});
  ASSERT_EQ(tab_join(t1.get(), t2.get(), nullptr, nullptr, -1), 0);
  EXPECT_EQ(t1->count, 0);
  EXPECT_EQ(t1->totalWeight, 0.0);
  // The columns of t2 are added even when no row survives.
  EXPECT_EQ(names(t1->set), (std::vector<std::string>{"k", "v"}));
}

TEST(Join, ClashesLeaveBothTablesUnchanged) {
  TablePtr t1 = make_table({"k", "x"}, {F, N}, "t1");
  row(t1.get(), {"1", "a"});
  TablePtr t2 = make_table({"y", "k2", "x"}, {N, Z, N}, "t2");
  row(t2.get(), {"b", "1", "c"});
  Snapshot s1(t1.get()), s2(t2.get());
  const int c1[] = {0}, c2[] = {1};
  // This call also pairs a Real with an Integer column, so the result 3 shows that the clash of
  // names is reported ahead of the clash of types.
  EXPECT_EQ(tab_join(t1.get(), t2.get(), c1, c2, 1), 3);  // x is not a join column
  s1.expect_same(t1.get());
  // Joining on x as well removes the name clash, which leaves the type mismatch of k and k2 to be
  // reported.
  const int d1[] = {0, 1}, d2[] = {1, 2};
  EXPECT_EQ(tab_join(t1.get(), t2.get(), d1, d2, 2), -2);  // Real against Integer
  s1.expect_same(t1.get());
  s2.expect_same(t2.get());
}

TEST(Join, FailsCleanly) {
  TablePtr t1 = make_table({"k", "x"}, {N, Z}, "t1");
  TablePtr t2 = make_table({"k", "y", "z"}, {N, F, N}, "t2");
  for (int r = 0; r < 6; ++r) {
    row(t1.get(), {"k" + std::to_string(r % 3), std::to_string(r)}, 2);
    row(t2.get(), {"k" + std::to_string(r % 2), "0.5", "z" + std::to_string(r)}, 3);
  }
  Snapshot s1(t1.get()), s2(t2.get());
  // Every attempt works on the same two tables, so a failed join must leave both as they were, or
  // later attempts would start from altered data.
  size_t sites =
      alloc_failure_loop([&] { return tab_join(t1.get(), t2.get(), nullptr, nullptr, -1); },
                         [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           s1.expect_same(t1.get());
                           s2.expect_same(t2.get());
                         });
  EXPECT_GE(sites, 10u);
  EXPECT_EQ(t1->count, 12);  // k0 and k1: 2 x 3 each
  // Each of the 12 rows weighs 2 * 3 = 6; the two k2 rows of t1 have no partner.
  EXPECT_EQ(t1->totalWeight, 72.0);
  EXPECT_EQ(names(t1->set), (std::vector<std::string>{"k", "x", "y", "z"}));
  expect_invariants(t1.get());
}

}  // namespace
