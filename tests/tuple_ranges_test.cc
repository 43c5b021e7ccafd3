// Tests of the tuple range operations: exchanging, moving, cutting and copying tuples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Tuple range operations

TEST(TupleRange, ExchangeAndMove) {
  TablePtr t = numbered(10);
  tab_tplexg(t.get(), 2, 7);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{0, 1, 7, 3, 4, 5, 6, 2, 8, 9}));
  expect_invariants(t.get());
  tab_tplexg(t.get(), 2, 7);

  struct Case {
    int offset, k, position;
    std::vector<int> expected;
  } cases[] = {
      {5, 3, 1, {0, 5, 6, 7, 1, 2, 3, 4, 8, 9}},
      {1, 3, 8, {0, 4, 5, 6, 7, 8, 1, 2, 3, 9}},
      {1, 3, 10, {0, 4, 5, 6, 7, 8, 9, 1, 2, 3}},  // a target behind the table: to the end
      {1, 3, 50, {0, 4, 5, 6, 7, 8, 9, 1, 2, 3}},
      {8, 5, 0, {8, 9, 0, 1, 2, 3, 4, 5, 6, 7}},  // block cut at the end of the table
      {2, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // a target inside the block changes nothing
      {10, 3, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    TablePtr m = numbered(10);
    tab_tplmove(m.get(), c.offset, c.k, c.position);
    EXPECT_EQ(first_values(m.get()), c.expected) << c.offset << " " << c.k << " " << c.position;
    expect_invariants(m.get());
  }
  TablePtr empty = numbered(0);
  tab_tplmove(empty.get(), 0, 3, 0);
  EXPECT_EQ(empty->count, 0);
}

TEST(TupleRange, CutDeletes) {
  TablePtr t = numbered(10);  // weights 1 .. 10, total 55
  ASSERT_EQ(tab_tplcut(nullptr, t.get(), CopyMode::AttributeRange, 2, 3), 0);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{0, 1, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t->totalWeight, 55.0 - 3 - 4 - 5);
  expect_invariants(t.get());

  // Ranges outside or cut at the end of the table.
  ASSERT_EQ(tab_tplcut(nullptr, t.get(), CopyMode::AttributeRange, 7, 3), 0);
  ASSERT_EQ(tab_tplcut(nullptr, t.get(), CopyMode::AttributeRange, 5, 0), 0);
  EXPECT_EQ(t->count, 7);
  ASSERT_EQ(tab_tplcut(nullptr, t.get(), CopyMode::AttributeRange, 5, 100), 0);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{0, 1, 5, 6, 7}));
  expect_invariants(t.get());
  ASSERT_EQ(tab_tplcut(nullptr, t.get(), CopyMode::None), 0);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->totalWeight, 0.0);
}

TEST(TupleRange, CutWithMarks) {
  const CopyMode both = CopyMode::AttributeRange | CopyMode::UseMarks;
  // All tuples of the range marked negative: nothing moves.
  TablePtr src = numbered(6), dst = numbered(2, "dst");
  for (int i = 0; i < 6; ++i) src->tuples[i]->mark = -1;
  Snapshot before(src.get());
  ASSERT_EQ(tab_tplcut(dst.get(), src.get(), both, 1, 4), 0);
  before.expect_same(src.get());
  EXPECT_EQ(dst->count, 2);

  // Tuples 1 and 3 of the range stay; 2 and 4 move, in order, behind dst's tuples.
  src->tuples[2]->mark = 0;
  src->tuples[4]->mark = 5;
  Tuple* moved2 = src->tuples[2];
  ASSERT_EQ(tab_tplcut(dst.get(), src.get(), both, 1, 4), 0);
  EXPECT_EQ(first_values(src.get()), (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(first_values(dst.get()), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(dst->tuples[2], moved2);
  EXPECT_EQ(src->totalWeight, 1.0 + 2 + 4 + 6);
  EXPECT_EQ(dst->totalWeight, 1.0 + 2 + 3 + 5);
  expect_invariants(src.get());
  expect_invariants(dst.get(), TupleSets::Any);  // moved tuples keep the set of src

  // Cutting a table into itself moves the range to its end.
  TablePtr self = numbered(6);
  self->tuples[2]->mark = -1;
  ASSERT_EQ(tab_tplcut(self.get(), self.get(), both, 1, 3), 0);
  EXPECT_EQ(first_values(self.get()), (std::vector<int>{0, 2, 4, 5, 1, 3}));
  EXPECT_EQ(self->totalWeight, 21.0);
  expect_invariants(self.get());
}

TEST(TupleRange, CutFailsCleanly) {
  TablePtr src = numbered(300), dst = numbered(256, "dst");  // dst full: it must grow
  Snapshot s(src.get()), d(dst.get());
  size_t sites = alloc_failure_loop(
      [&] { return tab_tplcut(dst.get(), src.get(), CopyMode::AttributeRange, 10, 20); },
      [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        s.expect_same(src.get());
        d.expect_same(dst.get());
      });
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(src->count, 280);
  EXPECT_EQ(dst->count, 276);
  expect_invariants(src.get());
  expect_invariants(dst.get(), TupleSets::Any);  // moved tuples keep the set of src
}

TEST(TupleRange, Copy) {
  TablePtr src = numbered(5);
  AttributeSet* set = src->set;
  SharingTablePtr dst(tab_create("dst", set, tpl_delete));
  add(dst.get(), {I(100)}, 0.5f);
  src->tuples[1]->mark = -1;
  src->tuples[3]->mark = 2;
  Snapshot before(src.get());

  ASSERT_EQ(tab_tplcopy(dst.get(), src.get(), CopyMode::AttributeRange | CopyMode::UseMarks, 0, 4),
            0);
  before.expect_same(src.get());
  EXPECT_EQ(first_values(dst.get()), (std::vector<int>{100, 0, 2, 3}));
  EXPECT_EQ(dst->tuples[3]->mark, 2);
  EXPECT_EQ(dst->tuples[3]->set, set);
  EXPECT_EQ(dst->totalWeight, 0.5 + 1 + 3 + 4);
  expect_invariants(dst.get());

  // The copies are independent of their originals.
  EXPECT_NE(dst->tuples[1], src->tuples[0]);
  tpl_setwgt(dst->tuples[1], 10);
  EXPECT_EQ(dst->totalWeight, 0.5 + 10 + 3 + 4);
  before.expect_same(src.get());

  // A table copied into itself doubles.
  ASSERT_EQ(tab_tplcopy(src.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(first_values(src.get()), (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(src->totalWeight, 30.0);
  expect_invariants(src.get());

  ASSERT_EQ(tab_tplcopy(dst.get(), src.get(), CopyMode::AttributeRange, 10, 5), 0);
  EXPECT_EQ(dst->count, 4);
}

TEST(TupleRange, CopyFailsCleanly) {
  TablePtr src = numbered(5);
  for (int filled : {0, 256}) {  // no array yet, and a full array that must grow
    SharingTablePtr dst(tab_create("dst", src->set, tpl_delete));
    for (int i = 0; i < filled; ++i) tab_tpladd(dst.get(), nullptr);
    Snapshot s(src.get()), d(dst.get());
    size_t sites =
        alloc_failure_loop([&] { return tab_tplcopy(dst.get(), src.get(), CopyMode::None); },
                           [](int r) { return r == 0; },
                           [&](int r) {
                             EXPECT_EQ(r, -1);
                             s.expect_same(src.get());
                             d.expect_same(dst.get());
                           });
    EXPECT_EQ(sites, 6u);  // the array and five copies
    EXPECT_EQ(dst->count, filled + 5);
    expect_invariants(dst.get());
  }
}

}  // namespace
