#include "table/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Appends n tuples whose first value is their position.
void add_numbered(Table* t, int n) {
  for (int i = 0; i < n; ++i) add(t, {I(t->count)});
}

// ---------------------------------------------------------------------------------------------
// Tables: creation, array growth and shrinking

TEST(Table, CreateRenameDelete) {
  AttributeSet* set = as_create("set", att_delete);
  Table* t = nullptr;
  size_t sites = alloc_failure_loop([&] { return t = tab_create("name", set, tpl_delete); },
                                    [](Table* p) { return p != nullptr; },
                                    [](Table* p) { EXPECT_EQ(p, nullptr); });
  EXPECT_EQ(sites, 3u);  // table, name, buffer; leaks would show in the sanitizer run
  EXPECT_STREQ(t->name, "name");
  EXPECT_EQ(t->set, set);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->capacity, 0);
  EXPECT_EQ(t->tuples, nullptr);
  EXPECT_EQ(t->totalWeight, 0);

  alloc_fail_after(1);
  EXPECT_EQ(tab_rename(t, "other"), -1);
  EXPECT_STREQ(t->name, "name");
  EXPECT_EQ(tab_rename(t, "other"), 0);
  EXPECT_STREQ(t->name, "other");
  tab_delete(t, 0);
  as_delete(set);
}

// Deleting destroys the tuples from the last to the first, each out of the table already.
std::vector<int> g_deleted;
void recording_delete(Tuple* tuple) {
  EXPECT_EQ(tuple->table, nullptr);
  EXPECT_EQ(tuple->index, -1);
  g_deleted.push_back(tuple->values[0].n);
  tpl_delete(tuple);
}

TEST(Table, DestroysTuplesLastToFirst) {
  AttributeSet* set = as_create("set", att_delete);
  as_attadd(set, att_create("a", AttributeType::Integer));
  for (bool whole : {true, false}) {
    g_deleted.clear();
    Table* t = tab_create("t", set, recording_delete);
    add_numbered(t, 3);
    if (whole) {
      tab_delete(t, 0);
    } else {
      EXPECT_EQ(tab_tplrem(t, -1), nullptr);
      EXPECT_EQ(t->count, 0);
      EXPECT_EQ(t->capacity, 0);
      EXPECT_EQ(t->tuples, nullptr);
      EXPECT_EQ(t->totalWeight, 0);
      // The emptied table takes new tuples.
      add_numbered(t, 2);
      EXPECT_EQ(first_values(t), (std::vector<int>{0, 1}));
      expect_invariants(t);
      tab_delete(t, 0);
    }
    EXPECT_EQ(g_deleted, whole ? (std::vector<int>{2, 1, 0}) : (std::vector<int>{2, 1, 0, 1, 0}));
  }
  as_delete(set);
}

TEST(Table, ArrayGrowsByStepThenByHalf) {
  TablePtr t = make_table({AttributeType::Integer});
  std::vector<std::pair<int, int>> changes;  // (count, new capacity)
  for (int i = 0; i < 1729; ++i) {
    const int before = t->capacity;
    add(t.get(), {I(i)});
    if (t->capacity != before) changes.emplace_back(t->count, t->capacity);
  }
  EXPECT_EQ(changes,
            (std::vector<std::pair<int, int>>{
                {1, 256}, {257, 512}, {513, 768}, {769, 1152}, {1153, 1728}, {1729, 2592}}));
  expect_invariants(t.get());
}

TEST(Table, ResizeRule) {
  struct Case {
    int capacity, count, n;
    int result, after;
  };
  const Case cases[] = {
      // growth
      {0, 0, 1, 1, 256},
      {256, 0, 256, 0, 256},
      {256, 0, 257, 1, 512},
      {512, 0, 513, 1, 768},
      {768, 0, 769, 1, 1152},
      {1152, 0, 1153, 1, 1728},
      {0, 0, 1000, 1, 1000},  // at least n
      {512, 0, 2000, 1, 2000},
      // shrinking
      {0, 0, 0, 0, 0},
      {1152, 100, 0, 1, 256},
      {1152, 576, 0, 0, 1152},  // not above twice the count
      {1152, 575, -5, 1, 862},
      {300, 0, 0, 1, 256},
      {256, 0, 0, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.count << " " << c.n);
    TablePtr t = make_table({AttributeType::Integer});
    if (c.capacity) {
      ASSERT_EQ(tab_resize(t.get(), c.capacity), 1);
    }
    ASSERT_EQ(t->capacity, c.capacity);
    ASSERT_EQ(tab_tpladdm(t.get(), nullptr, -c.count), 0);
    EXPECT_EQ(tab_resize(t.get(), c.n), c.result);
    EXPECT_EQ(t->capacity, c.after);
    EXPECT_EQ(t->count, c.count);
  }

  // Removing tuples one by one shrinks the array as it goes.
  TablePtr t = make_table({AttributeType::Integer});
  add_numbered(t.get(), 1152);
  ASSERT_EQ(t->capacity, 1152);
  while (t->count > 100) tpl_delete(tab_tplrem(t.get(), t->count - 1));
  EXPECT_EQ(t->capacity, 256);
  expect_invariants(t.get());

  // A failed reallocation changes nothing.
  Snapshot before(t.get());
  alloc_fail_after(1);
  EXPECT_EQ(tab_resize(t.get(), 300), -1);
  before.expect_same(t.get());
}

// ---------------------------------------------------------------------------------------------
// Adding and removing tuples

TEST(Table, AddMovesTuplesBetweenAndWithinTables) {
  TablePtr t = make_table({AttributeType::Integer});
  TablePtr other = make_table({AttributeType::Integer});
  add(t.get(), {I(0)}, 1);
  add(t.get(), {I(1)}, 2);
  add(t.get(), {I(2)}, 4);

  // Within the table: to the end, indices consecutive, total unchanged.
  ASSERT_EQ(tab_tpladd(t.get(), t->tuples[0]), 0);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(t->totalWeight, 7);
  expect_invariants(t.get());

  // From another table.
  Tuple* moved = t->tuples[1];
  ASSERT_EQ(tab_tpladd(other.get(), moved), 0);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{1, 0}));
  EXPECT_EQ(first_values(other.get()), (std::vector<int>{2}));
  EXPECT_EQ(t->totalWeight, 3);
  EXPECT_EQ(other->totalWeight, 4);
  expect_invariants(t.get());
  expect_invariants(other.get(), TupleSets::Any);  // the moved tuple keeps t's set

  // Removing returns the tuple, out of the table and owned by the caller.
  Tuple* removed = tab_tplrem(t.get(), 0);
  EXPECT_EQ(removed->values[0].n, 1);
  EXPECT_EQ(removed->table, nullptr);
  EXPECT_EQ(removed->index, -1);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{0}));
  expect_invariants(t.get());
  tpl_delete(removed);
}

TEST(Table, AddManyGivenTuples) {
  TablePtr t = make_table({AttributeType::Integer});
  TablePtr other = make_table({AttributeType::Integer});
  add_numbered(t.get(), 10);
  add_numbered(other.get(), 3);
  Tuple* given[] = {t->tuples[0], other->tuples[1], t->tuples[5], tpl_create(t->set, 0)};
  given[3]->values[0] = I(99);
  ASSERT_EQ(tab_tpladdm(t.get(), given, 4), 0);
  EXPECT_EQ(first_values(t.get()), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 0, 1, 5, 99}));
  EXPECT_EQ(first_values(other.get()), (std::vector<int>{0, 2}));
  expect_invariants(t.get(), TupleSets::Any);
  expect_invariants(other.get());

  // Tuples of the same table do not make the array shrink under the tuples that follow.
  TablePtr small = make_table({AttributeType::Integer});
  add_numbered(small.get(), 10);
  TablePtr big = make_table({AttributeType::Integer});
  add_numbered(big.get(), 300);
  std::vector<Tuple*> mixed(small->tuples, small->tuples + 10);
  mixed.insert(mixed.end(), big->tuples, big->tuples + 300);
  ASSERT_EQ(tab_tpladdm(small.get(), mixed.data(), 310), 0);
  EXPECT_EQ(small->count, 310);
  EXPECT_EQ(big->count, 0);
  expect_invariants(small.get(), TupleSets::Any);

  // n <= 0 only applies the shrink rule.
  EXPECT_EQ(tab_tpladdm(small.get(), mixed.data(), 0), 0);
  EXPECT_EQ(small->count, 310);
}

TEST(Table, AddManyBlankTuples) {
  TablePtr t = make_table({AttributeType::Nominal, AttributeType::Integer, AttributeType::Real});
  att_valadd(t->set->attributes[0], "v", nullptr);
  add(t.get(), {I(0), I(2), R(3)}, 2);
  ASSERT_EQ(tab_tpladdm(t.get(), nullptr, -3), 0);
  ASSERT_EQ(t->count, 4);
  EXPECT_EQ(t->totalWeight, 5);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(t->tuples[i]->weight, 1.0f);
    EXPECT_EQ(t->tuples[i]->set, t->set);
    EXPECT_EQ(t->tuples[i]->values[0].n, NullNominal);
    EXPECT_EQ(t->tuples[i]->values[1].n, NullInteger);
    EXPECT_TRUE(std::isnan(t->tuples[i]->values[2].f));
  }
  EXPECT_EQ(rows(t.get())[0], "v 2 3");  // the old tuple is untouched
  ASSERT_EQ(tab_tpladdm(t.get(), nullptr, 2), 0);
  EXPECT_EQ(t->count, 6);
  EXPECT_EQ(t->totalWeight, 7);
  EXPECT_EQ(tab_tpladdm(t.get(), nullptr, 0), 0);
  EXPECT_EQ(t->count, 6);
  expect_invariants(t.get());
}

TEST(Table, FailedAddsLeaveTheTable) {
  // Each operation runs on a full table, so that it must grow the array.
  auto fails = [](auto op, size_t wantSites, Leeway leeway = {}) {
    TablePtr t = make_table({AttributeType::Integer});
    add_numbered(t.get(), 256);
    ASSERT_EQ(t->capacity, 256);
    TablePtr other = make_table({AttributeType::Integer});
    add_numbered(other.get(), 2);
    std::vector<Tuple*> given(other->tuples, other->tuples + 2);
    Tuple* loose = tpl_create(t->set, 0);
    loose->weight = 1;
    Snapshot before(t.get());
    size_t sites = alloc_failure_loop([&] { return op(t.get(), loose, given.data()); },
                                      [](int r) { return r == 0; },
                                      [&](int r) {
                                        EXPECT_EQ(r, -1);
                                        before.expect_same(t.get(), leeway);
                                      });
    EXPECT_EQ(sites, wantSites);
    EXPECT_EQ(t->capacity, 512);
    expect_invariants(t.get(), TupleSets::Any);  // given tuples keep the set of other
    if (!loose->table) tpl_delete(loose);
  };
  fails([](Table* t, Tuple*, Tuple**) { return tab_tpladd(t, nullptr); }, 2);
  fails([](Table* t, Tuple* loose, Tuple**) { return tab_tpladd(t, loose); }, 1);
  fails([](Table* t, Tuple*, Tuple** given) { return tab_tpladdm(t, given, 2); }, 1);
  // Blank tuples are made after the array has grown, in one record block; the capacity may stay
  // larger, so after the first failure the array no longer needs to grow: 2 sites.
  fails([](Table* t, Tuple*, Tuple**) { return tab_tpladdm(t, nullptr, -3); }, 2,
        {.capacityMayGrow = true});
}

TEST(Table, Fill) {
  struct Case {
    int tupleOffset, tupleCount, columnOffset, columnCount;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, 3, 0, 3, {"? ? ?", "? ? ?", "? ? ?"}},
      {1, 1, 1, 1, {"1 2 3", "1 ? 3", "1 2 3"}},
      {1, 10, 2, 10, {"1 2 3", "1 2 ?", "1 2 ?"}},  // both counts cut at the end
      {0, 3, 3, 1, {"1 2 3", "1 2 3", "1 2 3"}},    // behind the last column
      {0, 3, 5, 1, {"1 2 3", "1 2 3", "1 2 3"}},
      {3, 1, 0, 3, {"1 2 3", "1 2 3", "1 2 3"}},  // behind the last tuple
      {0, 0, 0, 3, {"1 2 3", "1 2 3", "1 2 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tupleOffset << " " << c.tupleCount << " " << c.columnOffset
                                    << " " << c.columnCount);
    TablePtr t = make_table({AttributeType::Nominal, AttributeType::Integer, AttributeType::Real});
    att_valadd(t->set->attributes[0], "0", nullptr);
    att_valadd(t->set->attributes[0], "1", nullptr);
    for (int i = 0; i < 3; ++i) add(t.get(), {I(1), I(2), R(3)}, 2);
    tab_fill(t.get(), c.tupleOffset, c.tupleCount, c.columnOffset, c.columnCount);
    EXPECT_EQ(rows(t.get()), c.want);
    EXPECT_EQ(t->totalWeight, 6);
  }
}

}  // namespace
