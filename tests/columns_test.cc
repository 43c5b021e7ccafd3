// Tests of the column operations: adding, removing, converting, normalising, rearranging,
// cutting and copying columns.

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

// A table of Integer columns c0 .. c(n-1) whose cell (r, j) holds 100 j + r, weight r + 1.
TablePtr grid(int columns, int tuples, const char* prefix = "c") {
  std::vector<std::string> ns;
  for (int j = 0; j < columns; ++j) ns.push_back(prefix + std::to_string(j));
  TablePtr t = make_table(ns, std::vector<AttributeType>(static_cast<size_t>(columns), Z));
  for (int r = 0; r < tuples; ++r) {
    std::vector<std::string> texts;
    for (int j = 0; j < columns; ++j) texts.push_back(std::to_string(100 * j + r));
    row(t.get(), texts, static_cast<float>(r + 1));
  }
  return t;
}

// Value i of every tuple belongs to attribute i: in a grid, the column named cJ holds 100 J + r.
void expect_aligned(const Table* t, int tuples) {
  ASSERT_GE(t->count, tuples);
  for (int i = 0; i < t->set->count; ++i) {
    const int j = std::atoi(t->set->attributes[i]->name + 1);
    for (int r = 0; r < tuples; ++r)
      EXPECT_EQ(t->tuples[r]->values[i].n, 100 * j + r) << t->set->attributes[i]->name << r;
  }
}

// ---------------------------------------------------------------------------------------------
// Adding, removing and converting columns

TEST(Columns, AddNullAndUnsetColumns) {
  TablePtr t = grid(2, 3);
  Attribute* atts[] = {att_create("a", AttributeType::Nominal),
                       att_create("b", AttributeType::Real)};
  ASSERT_EQ(tab_coladdm(t.get(), atts, -2), 0);
  EXPECT_EQ(names(t->set), (std::vector<std::string>{"c0", "c1", "a", "b"}));
  EXPECT_EQ(weighted_rows(t.get()),
            (std::vector<std::string>{"0 100 ? ? :1", "1 101 ? ? :2", "2 102 ? ? :3"}));
  expect_invariants(t.get());

  // k > 0 leaves the new cells for the caller; k = 0 adds nothing.
  Attribute* more[] = {att_create("c", AttributeType::Integer)};
  ASSERT_EQ(tab_coladdm(t.get(), more, 1), 0);
  for (int r = 0; r < 3; ++r) t->tuples[r]->values[4].n = r;
  EXPECT_EQ(cell(t.get(), 2, 4), "2");
  EXPECT_EQ(tab_coladdm(t.get(), more, 0), 0);
  EXPECT_EQ(t->set->count, 5);

  // A name the set has already: nothing changes, the attribute stays the caller's. The tuples
  // are widened before the names are added and restored after, so they may have moved.
  Attribute* dup[] = {att_create("c0", AttributeType::Integer)};
  Snapshot before(t.get());
  EXPECT_EQ(tab_coladdm(t.get(), dup, -1), -1);
  before.expect_same(t.get(), {.tuplesMayMove = true});
  att_delete(dup[0]);
}

TEST(Columns, AddFailsCleanly) {
  TablePtr t = grid(2, 3);
  Attribute* atts[] = {att_create("a", AttributeType::Nominal),
                       att_create("b", AttributeType::Integer)};
  Snapshot before(t.get());  // tuples widened and restored on failure may have moved
  size_t sites = alloc_failure_loop([&] { return tab_coladdm(t.get(), atts, -2); },
                                    [](int r) { return r == 0; },
                                    [&](int r) {
                                      EXPECT_EQ(r, -1);
                                      before.expect_same(t.get(), {.tuplesMayMove = true});
                                    });
  EXPECT_GE(sites, 4u);  // three tuples and the buffer at least
  EXPECT_EQ(t->set->count, 4);
  EXPECT_EQ(cell(t.get(), 2, 3), "?");
}

TEST(Columns, Remove) {
  TablePtr t = grid(4, 3);
  tab_colrem(t.get(), 1);
  EXPECT_EQ(names(t->set), (std::vector<std::string>{"c0", "c2", "c3"}));
  expect_aligned(t.get(), 3);
  tab_colrem(t.get(), 2);
  tab_colrem(t.get(), 0);
  EXPECT_EQ(names(t->set), (std::vector<std::string>{"c2"}));
  expect_aligned(t.get(), 3);
  expect_invariants(t.get());
}

TEST(Columns, Convert) {
  struct Case {
    AttributeType from;
    std::vector<std::string> values;
    int to;
    int result;
    AttributeType type;
    std::vector<std::string> cells;
  } cases[] = {
      {N, {"1", "2", "?"}, 4, 0, Z, {"1", "2", "?"}},
      {N, {"1.5", "2", "?"}, -1, 0, F, {"1.5", "2", "?"}},
      {N, {"7", "-3"}, -1, 0, Z, {"7", "-3"}},
      {N, {"a", "2"}, 4, 0, Z, {"?", "2"}},  // a name that is no number becomes null
      {N, {"a", "2"}, -1, 1, N, {"a", "2"}},
      {Z, {"7", "-3", "?"}, 1, 0, N, {"7", "-3", "?"}},
      {F, {"2.5", "?", "2.5"}, 1, 0, N, {"2.5", "?", "2.5"}},
      {Z, {"7", "?"}, 8, 0, F, {"7", "?"}},
      {F, {"7.25", "?"}, 4, 0, Z, {"7", "?"}},
      {Z, {"7"}, 4, 1, Z, {"7"}},  // the same type again is no conversion
  };
  for (const Case& c : cases) {
    TablePtr t = make_table({"k", "v"}, {Z, c.from});
    for (size_t r = 0; r < c.values.size(); ++r) row(t.get(), {std::to_string(r), c.values[r]});
    SCOPED_TRACE(c.values[0] + " to " + std::to_string(c.to));
    EXPECT_EQ(tab_colconv(t.get(), 1, c.to), c.result);
    const Attribute* att = t->set->attributes[1];
    EXPECT_EQ(att->type, c.type);
    for (size_t r = 0; r < c.cells.size(); ++r)
      EXPECT_EQ(cell(t.get(), static_cast<int>(r), 1), c.cells[r]);
    expect_invariants(t.get());
  }

  // Numbers made names: one value per distinct text, identifiers in order of appearance.
  TablePtr t = make_table({"v"}, {Z});
  for (const char* v : {"7", "-3", "?", "7"}) row(t.get(), {v});
  ASSERT_EQ(tab_colconv(t.get(), 0, static_cast<int>(AttributeType::Nominal)), 0);
  const Attribute* att = t->set->attributes[0];
  ASSERT_EQ(att->valueCount, 2);
  EXPECT_STREQ(att->values[0]->name, "7");
  EXPECT_STREQ(att->values[1]->name, "-3");
  std::vector<int> ids;
  for (int r = 0; r < t->count; ++r) ids.push_back(t->tuples[r]->values[0].n);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, -1, 0}));
}

TEST(Columns, ConvertFailsCleanly) {
  for (AttributeType from : {Z, F, N}) {
    TablePtr t = make_table({"v"}, {from});
    // A Real bound that prints inexactly must come back exactly, not as its printed text.
    for (const char* v : {"7", "-3", "?", from == F ? "12.3456789" : "12", "5"}) row(t.get(), {v});
    const Attribute* att = t->set->attributes[0];
    const Attribute saved = *att;
    Snapshot before(t.get());
    const int to = from == N ? 4 : 1;
    size_t sites = alloc_failure_loop([&] { return tab_colconv(t.get(), 0, to); },
                                      [](int r) { return r == 0; },
                                      [&](int r) {
                                        EXPECT_EQ(r, -1);
                                        before.expect_same(t.get());
                                        EXPECT_EQ(att->type, from);
                                        EXPECT_EQ(att->valueCount, saved.valueCount);
                                        EXPECT_EQ(att->min.n, saved.min.n);
                                        EXPECT_EQ(att->max.n, saved.max.n);
                                        EXPECT_EQ(att->instance.n, saved.instance.n);
                                      });
    EXPECT_GE(sites, 1u);
    EXPECT_EQ(att->type, from == N ? Z : N);
    EXPECT_EQ(cell(t.get(), 1, 0), "-3");
  }
}

// ---------------------------------------------------------------------------------------------
// Normalisation and linear transformation

TEST(Columns, Normalise) {
  struct Case {
    std::vector<std::string> values;
    std::vector<float> weights;
    double center, spread;
    double factor, shift;
    std::vector<double> expected;  // NaN for null
  } cases[] = {
      {{"1", "2", "3"}, {1, 1, 1}, 0, 1, 1.224744871, -2.449489743, {-1.2247449, 0, 1.2247449}},
      // Equal weights do not change the standardisation; the weighted mean maps to the centre.
      {{"1", "2", "3"}, {2, 2, 2}, 0, 1, 1.224744871, -2.449489743, {-1.2247449, 0, 1.2247449}},
      {{"1", "2", "3"},
       {1, 2, 1},
       5,
       1,
       std::sqrt(2.0),
       5 - 2 * std::sqrt(2.0),
       {5 - std::sqrt(2.0), 5, 5 + std::sqrt(2.0)}},
      {{"1", "?", "3", "2"}, {1, 1, 1, 1}, 0, -1, 0.5, -0.5, {0, NAN, 1, 0.5}},
      {{"4", "4"}, {1, 1}, 1, 1, 1, -3, {1, 1}},
      {{"4", "4"}, {1, 1}, 1, -1, 1, -3, {1, 1}},
      {{"?", "?"}, {1, 1}, 3, 1, 1, 0, {NAN, NAN}},
      {{"?", "?"}, {1, 1}, 3, -1, 1, 0, {NAN, NAN}},
      {{"5"}, {0}, 3, 1, 1, 0, {5}},  // no weight: nothing to standardise
  };
  for (const Case& c : cases) {
    TablePtr t = make_table({"v"}, {F});
    for (size_t r = 0; r < c.values.size(); ++r) row(t.get(), {c.values[r]}, c.weights[r]);
    SCOPED_TRACE(testing::Message() << c.values[0] << " center " << c.center << " spread "
                                    << c.spread << " weight " << c.weights[1 % c.weights.size()]);
    double factor = 0, shift = 0;
    tab_colnorm(t.get(), 0, &factor, &shift, c.center, c.spread);
    EXPECT_NEAR(factor, c.factor, 1e-6);
    EXPECT_NEAR(shift, c.shift, 1e-6);
    for (size_t r = 0; r < c.expected.size(); ++r) {
      const float v = t->tuples[r]->values[0].f;
      if (std::isnan(c.expected[r]))
        EXPECT_TRUE(std::isnan(v)) << r;
      else
        EXPECT_NEAR(v, c.expected[r], 1e-5) << r;
    }
  }
  TablePtr t = make_table({"v"}, {F});
  row(t.get(), {"2"});
  tab_colnorm(t.get(), 0, nullptr, nullptr, 0, -1);  // the outputs are optional
  tab_coltlin(t.get(), 0, 3, 0.5);
  EXPECT_EQ(t->tuples[0]->values[0].f, 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Exchanging, moving and permuting columns

TEST(Columns, ExchangeMovePermute) {
  TablePtr t = grid(5, 4);
  tab_colexg(t.get(), 1, 3);
  EXPECT_EQ(names(t->set), (std::vector<std::string>{"c0", "c3", "c2", "c1", "c4"}));
  expect_aligned(t.get(), 4);

  struct Case {
    int offset, k, position;
    std::vector<std::string> expected;
  } cases[] = {
      {3, 2, 0, {"c3", "c4", "c0", "c1", "c2"}},  {0, 2, 4, {"c2", "c3", "c4", "c0", "c1"}},
      {1, 1, 99, {"c0", "c2", "c3", "c4", "c1"}},  // a target behind the set: to the end
      {1, 9, 0, {"c1", "c2", "c3", "c4", "c0"}},   // the block is cut at the end
      {1, 3, 2, {"c0", "c1", "c2", "c3", "c4"}},   // a target inside the block: no change
  };
  for (const Case& c : cases) {
    TablePtr m = grid(5, 4);
    tab_colmove(m.get(), c.offset, c.k, c.position);
    EXPECT_EQ(names(m->set), c.expected) << c.offset << " " << c.k << " " << c.position;
    expect_aligned(m.get(), 4);
  }

  TablePtr p = grid(5, 4);
  const int identity[] = {0, 1, 2, 3, 4};
  const std::vector<std::string> before = weighted_rows(p.get());
  tab_colperm(p.get(), identity);
  EXPECT_EQ(weighted_rows(p.get()), before);
  const int perm[] = {2, 0, 4, 3, 1};
  tab_colperm(p.get(), perm);
  EXPECT_EQ(names(p->set), (std::vector<std::string>{"c2", "c0", "c4", "c3", "c1"}));
  expect_aligned(p.get(), 4);
}

TEST(Columns, PermuteWidthReadAfterCreation) {
  // Attributes added to the set after the table was made (as reading a header does) widen the
  // rows beyond the table's first buffer; the permutation still has room, and without memory
  // for a wider buffer it permutes in place with the same result.
  for (bool failing : {false, true}) {
    AttributeSet* set = as_create("set", att_delete);
    TablePtr t(tab_create("table", set, tpl_delete));
    for (int j = 0; j < 40; ++j) as_attadd(set, att_create(("c" + std::to_string(j)).c_str(), 4));
    for (int r = 0; r < 3; ++r) {
      for (int j = 0; j < 40; ++j) set->attributes[j]->instance.n = 100 * j + r;
      tab_tpladd(t.get(), nullptr);
    }
    int perm[40];
    for (int j = 0; j < 40; ++j) perm[j] = (j * 7 + 3) % 40;  // cycles of several lengths
    if (failing) alloc_fail_after(1);
    tab_colperm(t.get(), perm);
    EXPECT_EQ(alloc_failed(), failing);
    alloc_fail_after(0);
    for (int j = 0; j < 40; ++j)
      EXPECT_STREQ(set->attributes[j]->name, ("c" + std::to_string(perm[j])).c_str());
    expect_aligned(t.get(), 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Cutting and copying columns between tables

TEST(Columns, CopyIntoShorterAndLongerTables) {
  // From 5 tuples into 3: two tuples are added with the source weights and nulls in the old
  // columns.
  TablePtr src = grid(3, 5), dst = grid(1, 3, "d");
  ASSERT_EQ(tab_colcopy(dst.get(), src.get(), CopyMode::AttributeRange, 1, 5), 0);
  EXPECT_EQ(names(dst->set), (std::vector<std::string>{"d0", "c1", "c2"}));
  EXPECT_EQ(weighted_rows(dst.get()),
            (std::vector<std::string>{"0 100 200 :1", "1 101 201 :2", "2 102 202 :3",
                                      "? 103 203 :4", "? 104 204 :5"}));
  EXPECT_EQ(dst->totalWeight, 15.0);
  expect_invariants(dst.get());
  EXPECT_NE(dst->set->attributes[1], src->set->attributes[1]);
  EXPECT_EQ(src->set->count, 3);

  // From 2 tuples into 3, with marks: the third tuple gets nulls in the new column.
  TablePtr few = grid(3, 2), many = grid(1, 3, "d");
  few->set->attributes[0]->mark = -1;
  few->set->attributes[2]->mark = -1;
  ASSERT_EQ(tab_colcopy(many.get(), few.get(), CopyMode::UseMarks), 0);
  EXPECT_EQ(weighted_rows(many.get()),
            (std::vector<std::string>{"0 100 :1", "1 101 :2", "2 ? :3"}));
  expect_invariants(many.get());
}

TEST(Columns, CopyFailsCleanly) {
  TablePtr src = make_table({"n", "z"}, {N, Z});
  for (int r = 0; r < 5; ++r) row(src.get(), {"v" + std::to_string(r), std::to_string(r)}, 2);
  TablePtr dst = grid(1, 3, "d");
  Snapshot s(src.get()), d(dst.get());  // dst's tuples are widened first: they may move
  size_t sites =
      alloc_failure_loop([&] { return tab_colcopy(dst.get(), src.get(), CopyMode::None); },
                         [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           s.expect_same(src.get());
                           d.expect_same(dst.get(), {.tuplesMayMove = true});
                         });
  EXPECT_GE(sites, 6u);
  EXPECT_EQ(weighted_rows(dst.get()).back(), "? v4 4 :2");
  expect_invariants(dst.get());
}

TEST(Columns, Cut) {
  // Without a destination the columns are deleted.
  TablePtr t = grid(5, 3);
  ASSERT_EQ(tab_colcut(nullptr, t.get(), CopyMode::AttributeRange, 1, 2), 0);
  EXPECT_EQ(names(t->set), (std::vector<std::string>{"c0", "c3", "c4"}));
  expect_aligned(t.get(), 3);

  // With marks only the marked columns of the range move; the rest closes up.
  TablePtr src = grid(5, 3), dst = grid(1, 2, "d");
  src->set->attributes[2]->mark = -1;
  ASSERT_EQ(tab_colcut(dst.get(), src.get(), CopyMode::AttributeRange | CopyMode::UseMarks, 1, 3),
            0);
  EXPECT_EQ(names(src->set), (std::vector<std::string>{"c0", "c2", "c4"}));
  expect_aligned(src.get(), 3);
  EXPECT_EQ(names(dst->set), (std::vector<std::string>{"d0", "c1", "c3"}));
  EXPECT_EQ(weighted_rows(dst.get()),
            (std::vector<std::string>{"0 100 300 :1", "1 101 301 :2", "? 102 302 :3"}));
  expect_invariants(src.get());
  expect_invariants(dst.get());
}

// A destination that has the name of a column to copy or move refuses the call: both tables
// stay as they were. An unmarked column of that name is not brought, so it does not clash.
TEST(Columns, CopyAndCutRefuseANameTheDestinationHas) {
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    TablePtr src = grid(3, 4), dst = grid(2, 3);  // c0 c1 c2 into c0 c1
    Snapshot s(src.get()), d(dst.get());
    auto call = [&](CopyMode mode) {
      return cut ? tab_colcut(dst.get(), src.get(), mode, 1, 2)
                 : tab_colcopy(dst.get(), src.get(), mode, 1, 2);
    };
    EXPECT_EQ(call(CopyMode::AttributeRange), -1);
    s.expect_same(src.get());
    d.expect_same(dst.get());
    src->set->attributes[1]->mark = -1;
    ASSERT_EQ(call(CopyMode::AttributeRange | CopyMode::UseMarks), 0);
    EXPECT_EQ(names(dst->set), (std::vector<std::string>{"c0", "c1", "c2"}));
    EXPECT_EQ(weighted_rows(dst.get()).front(), "0 100 200 :1");
  }
}

// A range with a negative first position counts from 0 and keeps its end, in every range
// operation on tuples and columns.
TEST(Ranges, NegativeFirstCountsAsZero) {
  const CopyMode range = CopyMode::AttributeRange;
  TablePtr src = grid(3, 4), d = grid(1, 2, "d");
  ASSERT_EQ(tab_colcopy(d.get(), src.get(), range, -2, 3), 0);  // column c0 only
  EXPECT_EQ(names(d->set), (std::vector<std::string>{"d0", "c0"}));
  ASSERT_EQ(tab_colcut(nullptr, src.get(), range, -1, 2), 0);  // c0 deleted
  EXPECT_EQ(names(src->set), (std::vector<std::string>{"c1", "c2"}));
  expect_invariants(src.get());

  TablePtr t = grid(2, 5);
  SharingTablePtr copies(tab_create("copies", t->set, tpl_delete));
  ASSERT_EQ(tab_tplcopy(copies.get(), t.get(), range, -2, 3), 0);  // tuple 0
  EXPECT_EQ(weighted_rows(copies.get()), (std::vector<std::string>{"0 100 :1"}));
  ASSERT_EQ(tab_tplcut(copies.get(), t.get(), range, -5, 7), 0);  // tuples 0 and 1
  EXPECT_EQ(weighted_rows(copies.get()),
            (std::vector<std::string>{"0 100 :1", "0 100 :1", "1 101 :2"}));
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(tab_getwgt(t.get(), -1, 2), 3.0);  // the first remaining tuple, weight 3
  tab_tplmove(t.get(), -1, 2, 2);              // tuple 0 moves behind position 2
  EXPECT_EQ(weighted_rows(t.get()), (std::vector<std::string>{"3 103 :4", "4 104 :5", "2 102 :3"}));
  tab_sort(t.get(), -3, 5, 1, tpl_cmp, nullptr);  // positions 0 and 1, already in order
  EXPECT_EQ(t->tuples[0]->values[0].n, 3);
  expect_invariants(t.get());
  expect_invariants(copies.get());
}

TEST(Columns, CutFailsCleanly) {
  TablePtr src = grid(4, 3), dst = grid(1, 2, "d");
  Snapshot s(src.get()), d(dst.get());  // dst's tuples are widened first: they may move
  size_t sites = alloc_failure_loop(
      [&] {
        return tab_colcut(dst.get(), src.get(), CopyMode::AttributeRange | CopyMode::UseMarks, 1,
                          2);
      },
      [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        s.expect_same(src.get());
        d.expect_same(dst.get(), {.tuplesMayMove = true});
      });
  EXPECT_GE(sites, 5u);  // the selection, two tuples, the buffer, one new tuple
  EXPECT_EQ(names(src->set), (std::vector<std::string>{"c0", "c3"}));
  expect_aligned(src.get(), 3);
}

}  // namespace
