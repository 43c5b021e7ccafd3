// Tests of the table-level operations: cloning, comparison, shuffling, sorting, searching,
// grouping and applying a function.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// Checks the whole-table operations on small tables with exactly known results. Most tests start
// from numbered(), whose tuples hold 0, 1, 2 and so on with weights 1, 2, 3, so an expected list
// of values shows where each tuple went. Order, randomness and selection come in as callbacks, and
// fixed functions stand in for them here to make the outcome predictable. The tests share no
// table; the draw counter is their only common state and must be reset before each count.
int by_first(const void* a, const void* b, void*) {
  const int x = static_cast<const Tuple*>(a)->values[0].n;
  const int y = static_cast<const Tuple*>(b)->values[0].n;
  // Comparing instead of subtracting keeps the sign right for values whose difference would
  // overflow an int.
  return x < y ? -1 : x > y ? 1 : 0;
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
  // With 0 the clone shares the set of t, with 1 it gets its own. The raw pointer lets tab_delete
  // receive the same flag, so that a shared set survives for t and the next round.
  for (int cloneSet : {0, 1}) {
    Table* c = tab_clone(t.get(), cloneSet);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "table");
    EXPECT_EQ(c->deleteFn, t->deleteFn);
    EXPECT_EQ(c->set == t->set, cloneSet == 0);
    EXPECT_EQ(c->set->count, 1);
    EXPECT_EQ(first_values(c), first_values(t.get()));
    // The weights 1 + 2 + 3 must arrive in the total as well as in the tuples.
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
    // The lambda also stores its result in c, so the clone from the final, successful attempt is
    // still at hand for the checks and the delete after the loop.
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
  // Only the common prefix counts: 0 equals 0, then 1 against 9 gives -1. Before this change the
  // differing lengths alone gave 0.
  t2->tuples[1]->values[0] = I(9);
  EXPECT_EQ(tab_cmp(t3.get(), t2.get(), by_first, nullptr), -1);
}

// The random functions take no argument, so their calls are counted in a global.
int g_draws;
double zero() { return ++g_draws, 0.0; }
double almost_one() { return ++g_draws, 0.9999999999; }
double above_range() { return ++g_draws, 2.0; }   // lowered to the last position
double below_range() { return ++g_draws, -0.5; }  // raised to the first position

// The expected orders follow from swapping the front of the remaining range with the drawn
// position. With almost_one on 0 1 2, the first draw gives 2 1 0 and the second 2 0 1.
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
    // The last position has no choice left, so a range of 3 takes 2 draws.
    EXPECT_EQ(g_draws, len - 1);
    expect_invariants(t.get());
  }
  // A range of one or none draws nothing.
  TablePtr t = numbered(5);
  g_draws = 0;
  // Offset 4 leaves one tuple after the cut, offset 5 none.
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
  // Searching below needs the table ascending under the same comparison.
  tab_sort(t.get(), 0, 100, 1, by_first, nullptr);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{1, 4, 4, 4, 7, 8, 9}));
  expect_invariants(t.get());

  TablePtr keys = make_table({AttributeType::Integer});
  // Keys live in a table of their own, so t stays as sorted. The result is a position in the whole
  // table, not relative to offset: key 4 from offset 2 gives 2.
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
    // For offset 6 the end is also 6, so the loop checks nothing.
    for (int i = c.offset; i < end; ++i)
      EXPECT_EQ(c.select(t->tuples[i], nullptr) != 0, i < c.offset + k) << i;
    std::vector<int> v = first_values(t.get());
    if (c.select == select_all) {
      EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    // Order within the range is left open, except when all are selected. Sorting just the range
    // and comparing the whole table shows that no tuple was lost or crossed its borders.
    std::sort(v.begin() + c.offset, v.begin() + end);
    EXPECT_EQ(v, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(TableOps, Apply) {
  TablePtr t = numbered(5);
  std::vector<int> seen;
  // The lambda captures nothing and reaches the vector through the data pointer. The count of 10
  // is cut to the two tuples from position 3 on.
  tab_apply(
      t.get(), 3, 10,
      [](Tuple* tuple, void* data) {
        static_cast<std::vector<int>*>(data)->push_back(tuple->values[0].n);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

}  // namespace
