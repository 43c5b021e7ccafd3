// Tests of the tuple utilities, the table-level operations and the tuple range operations.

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
// Helpers

// A one-column Integer table whose tuples hold 0 .. n-1 with weights 1, 2, ..., n.
TablePtr numbered(int n, const char* name = "table") {
  TablePtr t = make_table({AttributeType::Integer}, name);
  for (int i = 0; i < n; ++i) add(t.get(), {I(i)}, static_cast<float>(i + 1));
  return t;
}

int by_first(const void* a, const void* b, void*) {
  const int x = static_cast<const Tuple*>(a)->values[0].n;
  const int y = static_cast<const Tuple*>(b)->values[0].n;
  return x < y ? -1 : x > y ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Tuple utilities

TEST(TupleUtil, CloneAndCopy) {
  TablePtr t = make_table({AttributeType::Integer, AttributeType::Real, AttributeType::Nominal});
  Tuple* src = add(t.get(), {I(7), R(2.5f), I(-1)}, 3, 4);
  TuplePtr clone(tpl_clone(src));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->set, t->set);
  EXPECT_EQ(clone->table, nullptr);
  EXPECT_EQ(clone->index, -1);
  EXPECT_EQ(clone->mark, 4);
  EXPECT_EQ(clone->weight, 3.0f);
  EXPECT_EQ(tpl_cmp(clone.get(), src, nullptr), 0);

  // Between sets of 3 and 5 attributes only 3 values are copied, in either direction; the
  // destination keeps its place and its table's total.
  TablePtr wide =
      make_table({AttributeType::Integer, AttributeType::Integer, AttributeType::Integer,
                  AttributeType::Integer, AttributeType::Integer});
  Tuple* dst = add(wide.get(), {I(10), I(11), I(12), I(13), I(14)}, 1);
  add(wide.get(), {I(0), I(0), I(0), I(0), I(0)}, 1);
  tpl_copy(dst, src);
  EXPECT_EQ(dst->values[0].n, 7);
  EXPECT_EQ(dst->values[1].f, 2.5f);
  EXPECT_EQ(dst->values[2].n, -1);
  EXPECT_EQ(dst->values[3].n, 13);
  EXPECT_EQ(dst->values[4].n, 14);
  EXPECT_EQ(dst->mark, 4);
  EXPECT_EQ(dst->weight, 3.0f);
  EXPECT_EQ(dst->table, wide.get());
  EXPECT_EQ(dst->index, 0);
  EXPECT_EQ(wide->totalWeight, 2.0);  // not adjusted

  Tuple* back = wide->tuples[1];
  clone->values[2] = I(9);
  tpl_copy(clone.get(), back);
  EXPECT_EQ(clone->values[0].n, 0);
  EXPECT_EQ(clone->values[2].n, 0);
}

TEST(TupleUtil, SquaredDistance) {
  TablePtr t = make_table({AttributeType::Nominal, AttributeType::Integer, AttributeType::Nominal,
                           AttributeType::Real});
  Tuple* a = add(t.get(), {I(0), I(5), I(1), R(1.5f)});
  Tuple* b = add(t.get(), {I(1), I(2), I(2), R(1.5f)});
  EXPECT_EQ(tpl_sqrdist(a, a), 0.0);
  EXPECT_EQ(tpl_sqrdist(a, b), 11.0);
  // Without a second tuple the set's current values (those of b, added last) are used.
  EXPECT_EQ(tpl_sqrdist(a, nullptr), 11.0);
  t->set->attributes[1]->mark = -1;
  EXPECT_EQ(tpl_sqrdist(a, b), 2.0);
  t->set->attributes[1]->mark = 0;
  // Nulls get no special treatment: a null Real makes the result not a number.
  b->values[3] = R(NullReal);
  EXPECT_TRUE(std::isnan(tpl_sqrdist(a, b)));
  // A null Integer counts as the smallest integer.
  b->values[3] = R(1.5f);
  b->values[1] = I(NullInteger);
  EXPECT_EQ(tpl_sqrdist(a, b), 2.0 + std::pow(5.0 + 2147483648.0, 2));
}

TEST(TupleUtil, Hash) {
  TablePtr none = make_table({});
  TuplePtr empty(tpl_create(none->set, 0));
  EXPECT_EQ(tpl_hash(empty.get()), 0u);

  TablePtr one = make_table({AttributeType::Nominal});
  EXPECT_EQ(tpl_hash(add(one.get(), {I(5)})), 5u);
  EXPECT_EQ(tpl_hash(add(one.get(), {I(-1)})), ~0ull);  // sign-extended

  TablePtr two = make_table({AttributeType::Nominal, AttributeType::Nominal});
  EXPECT_EQ(tpl_hash(add(two.get(), {I(1), I(2)})), 129u);

  // A Real contributes (m - 0.5) * 2147483647 xor e with m * 2^e = value.
  TablePtr real = make_table({AttributeType::Real});
  EXPECT_EQ(tpl_hash(add(real.get(), {R(3.0f)})), 536870911u ^ 2u);  // m = 0.75, e = 2
  // Tuples equal under tpl_cmp hash equal: both zeros, and any two NaNs (nulls).
  Tuple* pz = add(real.get(), {R(0.0f)});
  Tuple* nz = add(real.get(), {R(-0.0f)});
  EXPECT_EQ(tpl_cmp(pz, nz, nullptr), 0);
  EXPECT_EQ(tpl_hash(pz), tpl_hash(nz));
  Tuple* nan1 = add(real.get(), {R(NullReal)});
  Tuple* nan2 = add(real.get(), {R(-std::nanf("7"))});
  EXPECT_EQ(tpl_cmp(nan1, nan2, nullptr), 0);
  EXPECT_EQ(tpl_hash(nan1), tpl_hash(nan2));
  // Infinities have no finite fraction; they hash to fixed values of their own.
  Tuple* pinf = add(real.get(), {R(INFINITY)});
  Tuple* ninf = add(real.get(), {R(-INFINITY)});
  EXPECT_NE(tpl_hash(pinf), tpl_hash(ninf));
  EXPECT_NE(tpl_hash(pinf), tpl_hash(nan1));
}

// ---------------------------------------------------------------------------------------------
// Table-level operations

TEST(TableOps, Clone) {
  TablePtr empty = numbered(0, "empty");
  TablePtr e(tab_clone(empty.get(), 1));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "empty");
  EXPECT_EQ(e->count, 0);
  EXPECT_NE(e->set, empty->set);

  TablePtr t = numbered(3);
  t->tuples[1]->mark = -7;
  for (int cloneSet : {0, 1}) {
    Table* c = tab_clone(t.get(), cloneSet);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "table");
    EXPECT_EQ(c->deleteFn, t->deleteFn);
    EXPECT_EQ(c->set == t->set, cloneSet == 0);
    EXPECT_EQ(c->set->count, 1);
    EXPECT_EQ(first_values(c), first_values(t.get()));
    EXPECT_EQ(c->totalWeight, 6.0);
    EXPECT_EQ(c->tuples[1]->mark, -7);
    EXPECT_EQ(c->tuples[2]->weight, 3.0f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(c->tuples[i], t->tuples[i]);
      EXPECT_EQ(c->tuples[i]->set, c->set);
    }
    expect_invariants(c);
    expect_invariants(t.get());
    tab_delete(c, cloneSet);
  }
}

TEST(TableOps, CloneFailsCleanly) {
  TablePtr t = numbered(4);
  Snapshot before(t.get());
  for (int cloneSet : {0, 1}) {
    Table* c = nullptr;
    size_t sites = alloc_failure_loop([&] { return c = tab_clone(t.get(), cloneSet); },
                                      [](Table* r) { return r != nullptr; },
                                      [&](Table* r) {
                                        EXPECT_EQ(r, nullptr);
                                        before.expect_same(t.get());
                                      });
    // Table, name, buffer, array and four tuples; the set's own copies come on top.
    if (cloneSet)
      EXPECT_GT(sites, 8u);
    else
      EXPECT_EQ(sites, 8u);
    EXPECT_EQ(first_values(c), first_values(t.get()));
    tab_delete(c, cloneSet);
  }
}

TEST(TableOps, ComparePrefix) {
  TablePtr t3 = numbered(3), t2 = numbered(2);
  EXPECT_EQ(tab_cmp(t3.get(), t2.get(), by_first, nullptr), 0);
  EXPECT_EQ(tab_cmp(t2.get(), t3.get(), by_first, nullptr), 0);
  t2->tuples[1]->values[0] = I(9);
  EXPECT_EQ(tab_cmp(t3.get(), t2.get(), by_first, nullptr), -1);
}

int g_draws;
double zero() { return ++g_draws, 0.0; }
double almost_one() { return ++g_draws, 0.9999999999; }
double above_range() { return ++g_draws, 2.0; }   // lowered to the last position
double below_range() { return ++g_draws, -0.5; }  // raised to the first position

TEST(TableOps, Shuffle) {
  struct Case {
    RandomFunction random;
    int offset, n;
    std::vector<int> expected;
  } cases[] = {
      {zero, 0, 5, {0, 1, 2, 3, 4}},
      {almost_one, 0, 3, {2, 0, 1, 3, 4}},  // the last of the range comes to its front
      {almost_one, 1, 3, {0, 3, 1, 2, 4}},
      {above_range, 2, 100, {0, 1, 4, 2, 3}},  // range cut at the end of the table
      {below_range, 0, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TablePtr t = numbered(5);
    g_draws = 0;
    tab_shuffle(t.get(), c.offset, c.n, c.random);
    EXPECT_EQ(first_values(t.get()), c.expected) << c.offset << " " << c.n;
    const int len = std::min(c.n, 5 - c.offset);
    EXPECT_EQ(g_draws, len - 1);
    expect_invariants(t.get());
  }
  // A range of one or none draws nothing.
  TablePtr t = numbered(5);
  g_draws = 0;
  tab_shuffle(t.get(), 4, 3, almost_one);
  tab_shuffle(t.get(), 5, 3, almost_one);
  EXPECT_EQ(g_draws, 0);
}

TEST(TableOps, SortAndSearch) {
  TablePtr t = make_table({AttributeType::Integer});
  for (int v : {9, 4, 7, 4, 1, 4, 8}) add(t.get(), {I(v)});
  tab_sort(t.get(), 1, 5, -1, by_first, nullptr);  // 4 7 4 1 4 descending
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{9, 7, 4, 4, 4, 1, 8}));
  expect_invariants(t.get());
  tab_sort(t.get(), 0, 100, 1, by_first, nullptr);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{1, 4, 4, 4, 7, 8, 9}));
  expect_invariants(t.get());

  TablePtr keys = make_table({AttributeType::Integer});
  auto search = [&](int key, int offset, int n) {
    Tuple* k = add(keys.get(), {I(key)});
    return tab_search(t.get(), offset, n, k, by_first, nullptr);
  };
  struct Case {
    int key, offset, n, expected;
  } cases[] = {
      {0, 0, 7, -1}, {10, 0, 7, -1}, {5, 0, 7, -1},  // below, above, between
      {4, 0, 7, 1},  {4, 2, 5, 2},   {4, 0, 2, 1},   // first of equal neighbours
      {1, 0, 7, 0},  {9, 0, 7, 6},   {9, 6, 100, 6},
      {9, 0, 1, -1}, {4, 7, 3, -1},  {4, 3, 0, -1},  // empty ranges
  };
  for (const Case& c : cases)
    EXPECT_EQ(search(c.key, c.offset, c.n), c.expected) << c.key << " " << c.offset << " " << c.n;
}

int select_even(Tuple* t, void*) { return t->values[0].n % 2 == 0; }
int select_none(Tuple*, void*) { return 0; }
int select_all(Tuple*, void*) { return 1; }

TEST(TableOps, Group) {
  struct Case {
    TupleSelector select;
    int offset, n, expected;
  } cases[] = {
      {select_none, 0, 6, 0},   {select_all, 1, 4, 4},  {select_even, 0, 6, 3},
      {select_even, 1, 100, 2}, {select_even, 6, 1, 0},
  };
  for (const Case& c : cases) {
    TablePtr t = numbered(6);
    const int k = tab_group(t.get(), c.offset, c.n, c.select, nullptr);
    EXPECT_EQ(k, c.expected);
    expect_invariants(t.get());
    // The selected tuples lead the range, the others follow; the range keeps its tuples and the
    // rest of the table is untouched.
    const int end = std::min(c.offset + c.n, 6);
    for (int i = c.offset; i < end; ++i)
      EXPECT_EQ(c.select(t->tuples[i], nullptr) != 0, i < c.offset + k) << i;
    std::vector<int> v = first_values(t.get());
    if (c.select == select_all) {
      EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    std::sort(v.begin() + c.offset, v.begin() + end);
    EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(TableOps, Apply) {
  TablePtr t = numbered(5);
  std::vector<int> seen;
  tab_apply(
      t.get(), 3, 10,
      [](Tuple* tuple, void* data) {
        static_cast<std::vector<int>*>(data)->push_back(tuple->values[0].n);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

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
