// Tests of the mechanisms' weights (weight texts, value counts, rank shapes, weights by value)
// and of the column patterns.

#include "holepunch/mechanisms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "holepunch/column_patterns.h"
#include "tests/support/table_fixtures.h"
#include "util/memory.h"

namespace tabkit {
namespace {

// An item is split at its last "=", so "0x1p1=1e2" is the name 0x1p1 with weight 100. A refused
// text reports the first bad item as a start and a length, which is empty for the missing item
// after the comma in "a=1,".
TEST(Mechanisms, WeightTexts) {
  struct Case {
    const char* text;
    WeightShape shape;
    std::vector<std::pair<std::string, double>> values;  // empty with bad: refused
    const char* bad;
  };
  const Case cases[] = {
      {"rising", WeightShape::Rising, {}, nullptr},
      {"tails", WeightShape::Tails, {}, nullptr},
      {"a=3,b=0.5", WeightShape::Values, {{"a", 3}, {"b", 0.5}}, nullptr},
      {"x=y=2,=1", WeightShape::Values, {{"x=y", 2}, {"", 1}}, nullptr},  // the last "=" ends
      {"0x1p1=1e2", WeightShape::Values, {{"0x1p1", 100}}, nullptr},
      {"a=3,b=-1", WeightShape::Values, {}, "b=-1"},
      {"a=nan", WeightShape::Values, {}, "a=nan"},
      {"a=inf", WeightShape::Values, {}, "a=inf"},
      {"a=1e999", WeightShape::Values, {}, "a=1e999"},
      {"a=2x,b=1", WeightShape::Values, {}, "a=2x"},
      {"a=", WeightShape::Values, {}, "a="},
      {"a,b=1", WeightShape::Values, {}, "a"},
      {"Rising", WeightShape::Values, {}, "Rising"},
      {"a=1,", WeightShape::Values, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DriverWeights w;
    WeightItem bad;
    const int r = mech_parse_weights(c.text, &w, &bad);
    if (c.bad) {
      EXPECT_EQ(r, MechBadWeight);
      EXPECT_EQ(std::string(bad.start, bad.length), c.bad);
      // A refused text leaves no list behind, which is why this branch may go on without freeing.
      EXPECT_EQ(w.values, nullptr);
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(w.shape, c.shape);
    ASSERT_EQ(static_cast<std::size_t>(w.count), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(std::string(w.values[i].name, w.values[i].length), c.values[i].first);
      EXPECT_EQ(w.values[i].weight, c.values[i].second);
    }
    mech_free_weights(&w);
  }
}

// The counts of a column of numbers read as names: "2" and "2.0" are one value, nulls left out.
TEST(Mechanisms, RankShapesWeighByMidRank) {
  // Eight rows with one null leave seven cells. The counts come back sorted by number, not in
  // order of appearance: -1 once, 2 twice, 7 once, 10 three times.
  TablePtr t = make_table({"x"}, {N});
  for (const char* v : {"10", "2", "2.0", "?", "-1", "10", "10", "7"}) row(t.get(), {v});
  ValueCount* counts;
  int n;
  const char* bad = nullptr;
  ASSERT_EQ(mech_value_counts(t.get(), 0, &counts, &n, &bad), 0);
  ASSERT_EQ(n, 4);
  const double values[] = {-1, 2, 7, 10};
  const std::uint64_t many[] = {1, 2, 1, 3};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(counts[i].value, values[i]);
    EXPECT_EQ(counts[i].count, many[i]);
  }
  // Mid-rank shares over 7 cells: 0.5/7, 2/7, 3.5/7, 5.5/7.
  const double r[] = {0.5 / 7, 2.0 / 7, 3.5 / 7, 5.5 / 7};
  double w[4];
  // The share is the number of cells below plus half of the value's own, divided by all cells. For
  // 10 that is (4 + 1.5) / 7, and Rising uses it unchanged.
  mech_rank_weights(WeightShape::Rising, counts, n, w);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(w[i], r[i]);
  // Middle peaks at share 0.5, which is where 7 lies with 3.5/7, so its weight is 1.
  mech_rank_weights(WeightShape::Middle, counts, n, w);
  EXPECT_DOUBLE_EQ(w[2], 1);
  EXPECT_DOUBLE_EQ(w[0], 1 - std::fabs(2 * r[0] - 1));
  // Tails is the complement of Middle: 10 gets |2 * 5.5/7 - 1| = 4/7.
  mech_rank_weights(WeightShape::Tails, counts, n, w);
  EXPECT_DOUBLE_EQ(w[3], std::fabs(2 * r[3] - 1));
  mech_rank_weights(WeightShape::Falling, counts, n, w);
  EXPECT_DOUBLE_EQ(w[1], 1 - r[1]);

  // Parts merge to the counts of the whole; every value id gets its value's weight.
  ValueCount* merged;
  int m;
  // Merging the counts with themselves keeps the four values and doubles each count, so 10 goes
  // from 3 to 6.
  ASSERT_EQ(mech_merge_counts(counts, n, counts, n, &merged, &m), 0);
  ASSERT_EQ(m, 4);
  EXPECT_EQ(merged[3].count, 6u);
  // Doubling all counts leaves the shares as they are, so weights computed from the single counts
  // also fit the merged ones.
  mech_rank_weights(WeightShape::Rising, counts, n, w);
  DriverWeights shape;
  shape.shape = WeightShape::Rising;
  const Attribute* att = t->set->attributes[0];
  std::vector<double> byId(static_cast<std::size_t>(att->valueCount));
  ASSERT_EQ(mech_weights_by_id(att, shape, merged, w, m, byId.data(), nullptr, nullptr), 0);
  // "2.0" is a value id of its own but the same number as "2", so it must get the weight of 2,
  // which is 2/7.
  EXPECT_DOUBLE_EQ(byId[static_cast<std::size_t>(att_valid(att, "2.0"))], r[1]);
  EXPECT_DOUBLE_EQ(byId[static_cast<std::size_t>(att_valid(att, "7"))], r[2]);
  // Both arrays belong to the caller and are released with mem_free.
  mem_free(merged);
  mem_free(counts);

  row(t.get(), {"n/a"});
  // One value that is not a number makes the whole column unusable, and its text is handed back
  // for the message.
  EXPECT_EQ(mech_value_counts(t.get(), 0, &counts, &n, &bad), MechNotNumber);
  EXPECT_STREQ(bad, "n/a");
}

TEST(Mechanisms, ListedWeightsByValueId) {
  TablePtr t = make_table({"d"}, {N});
  for (const char* v : {"north", "south", "east"}) row(t.get(), {v});
  const Attribute* att = t->set->attributes[0];
  DriverWeights w;
  ASSERT_EQ(mech_parse_weights("south=4,north=0", &w, nullptr), 0);
  std::vector<double> byId(3);
  ASSERT_EQ(mech_weights_by_id(att, w, nullptr, nullptr, 0, byId.data(), nullptr, nullptr), 0);
  EXPECT_EQ(byId, (std::vector<double>{0, 4, 1}));  // east is not listed: 1
  mech_free_weights(&w);
  ASSERT_EQ(mech_parse_weights("east=2,west=9", &w, nullptr), 0);
  const ValueWeight* missing = nullptr;
  // The list names west, which the column does not have. The call reports that item, yet still
  // fills the weights: 2 for east and the default 1 for the two values not listed.
  EXPECT_EQ(mech_weights_by_id(att, w, nullptr, nullptr, 0, byId.data(), &missing, nullptr),
            MechUnknownValue);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(std::string(missing->name, missing->length), "west");
  EXPECT_EQ(byId, (std::vector<double>{1, 1, 2}));  // filled all the same
  mech_free_weights(&w);
}

// Columns are chosen in the order of the items and, within a glob, in table order: "y,x_?" gives
// 2, 0, 1. The text as a whole is matched against the names too, which is how "a,b" finds one
// column.
TEST(ColumnPatterns, NamesGlobsAndLists) {
  TablePtr t = make_table({"x_1", "x_2", "y", "a,b", "z*"}, {N, N, N, N, N});
  struct Case {
    const char* text;
    std::vector<int> chosen;  // empty: refused
    const char* unknown;
  };
  const Case cases[] = {
      {"y", {2}, nullptr},
      {"x_*", {0, 1}, nullptr},
      {"y,x_?", {2, 0, 1}, nullptr},
      {"a,b", {3}, nullptr},  // a name with a comma is that column
      {"z*", {4}, nullptr},   // a name with a glob character too
      {"[xy]*", {0, 1, 2}, nullptr},
      {"y,q*", {}, "q*"},
      {"y,", {}, ""},
      {"w", {}, "w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> chosen;
    ColumnItem unknown;
    // The callback gets the index of each chosen column, and the result is their number, or -1 if
    // an item matches nothing.
    const int r = cp_choose(
        t->set, c.text, [&](int k) { chosen.push_back(k); }, &unknown);
    if (c.unknown) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(std::string(unknown.start, unknown.length), c.unknown);
      // After a refusal the columns collected so far are not checked, since an item before the bad
      // one may already have been passed on.
      continue;
    }
    EXPECT_EQ(r, static_cast<int>(c.chosen.size()));
    EXPECT_EQ(chosen, c.chosen);
  }
}

}  // namespace
}  // namespace tabkit
