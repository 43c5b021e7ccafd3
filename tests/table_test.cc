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

TablePtr make_empty_table() { return make_table({}); }

// Appends n tuples whose first value is their position.
void add_numbered(Table* t, int n) {
  for (int i = 0; i < n; ++i) add(t, {I(t->count)});
}

// Reader over a text, closed with the reader.
struct Reader {
  TableReader* reader = trd_create();
  explicit Reader(const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    trd_open(reader, f, "mem");
  }
  ~Reader() { trd_delete(reader, 1); }
};

// Writes the table to memory and returns the text and the result.
std::string write(Table* t, WriteMode mode, int* result = nullptr) {
  char* data = nullptr;
  size_t size = 0;
  TableWriter* w = twr_create();
  twr_open(w, open_memstream(&data, &size), "mem");
  int r = tab_write(t, w, mode);
  if (result) *result = r;
  twr_delete(w, 1);
  std::string text(data, size);
  std::free(data);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Tuples

// Every way a tuple is made leaves its mark at 0 (selected), never undefined.
TEST(Tuple, NewTuplesHaveMarkZero) {
  TablePtr t = make_table({AttributeType::Nominal});
  Tuple* blank = tpl_create(t->set, 0);
  Tuple* init = tpl_create(t->set, 1);
  EXPECT_EQ(blank->mark, 0);
  EXPECT_EQ(init->mark, 0);
  tpl_delete(blank);
  tpl_delete(init);
  ASSERT_EQ(tab_tpladdm(t.get(), nullptr, -2), 0);
  ASSERT_EQ(tab_tpladd(t.get(), nullptr), 0);
  TableReader* reader = trd_create();
  std::FILE* in = fmemopen(const_cast<char*>("x\ny\n"), 4, "rb");
  ASSERT_EQ(trd_open(reader, in, "in"), 0);
  ASSERT_EQ(tab_read(t.get(), reader, ReadMode::None), 0);
  trd_delete(reader, 1);
  ASSERT_EQ(t->count, 5);
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->tuples[i]->mark, 0) << i;
}

TEST(Tuple, CreateCopyAndWeights) {
  TablePtr t = make_table({AttributeType::Integer, AttributeType::Real});
  AttributeSet* set = t->set;
  set->attributes[0]->instance = I(7);
  set->attributes[1]->instance = R(2.5f);
  set->weight = 3;

  Tuple* blank = tpl_create(set, 0);
  EXPECT_EQ(blank->set, set);
  EXPECT_EQ(blank->table, nullptr);
  EXPECT_EQ(blank->index, -1);
  EXPECT_EQ(blank->weight, 1.0f);

  Tuple* init = tpl_create(set, 1);
  EXPECT_EQ(init->values[0].n, 7);
  EXPECT_EQ(init->values[1].f, 2.5f);
  EXPECT_EQ(init->weight, 3.0f);

  // A free tuple's weight changes alone.
  tpl_setwgt(init, 5);
  tpl_incwgt(init, 0.5f);
  EXPECT_EQ(init->weight, 5.5f);

  // Round trip through the set's current values.
  set->attributes[0]->instance = I(0);
  set->weight = 0;
  tpl_toas(init);
  EXPECT_EQ(set->attributes[0]->instance.n, 7);
  EXPECT_EQ(set->weight, 5.5f);
  tpl_fromas(blank);
  EXPECT_EQ(blank->values[0].n, 7);
  EXPECT_EQ(blank->values[1].f, 2.5f);
  EXPECT_EQ(blank->weight, 5.5f);

  // In a table the total follows every change; tpl_fromas leaves it alone.
  ASSERT_EQ(tab_tpladd(t.get(), init), 0);
  ASSERT_EQ(tab_tpladd(t.get(), blank), 0);
  EXPECT_EQ(t->totalWeight, 11.0);
  tpl_setwgt(init, 1.25f);
  tpl_incwgt(blank, -0.5f);
  EXPECT_EQ(t->totalWeight, 6.25);
  set->weight = 100;
  tpl_fromas(blank);
  EXPECT_EQ(blank->weight, 100.0f);
  EXPECT_EQ(t->totalWeight, 6.25);
  blank->weight = 5;
  expect_invariants(t.get());

  // Deleting a tuple that is in a table takes it out first.
  tpl_delete(init);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->tuples[0], blank);
  expect_invariants(t.get());
}

TEST(Tuple, CreateFailsCleanly) {
  TablePtr t = make_table({AttributeType::Integer});
  Tuple* created = nullptr;
  size_t sites = alloc_failure_loop([&] { return created = tpl_create(t->set, 1); },
                                    [](Tuple* p) { return p != nullptr; },
                                    [](Tuple* p) { EXPECT_EQ(p, nullptr); });
  EXPECT_EQ(sites, 1u);
  tpl_delete(created);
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

// ---------------------------------------------------------------------------------------------
// Reading and writing whole tables

TEST(TableRead, HeaderModes) {
  const std::string text = "a b\nx y\nx z\n";
  struct Case {
    ReadMode mode;
    std::vector<std::string> firstCall, rest;
  };
  const Case cases[] = {
      {ReadMode::Header, {"x y", "x z"}, {"x y", "x z"}},
      {ReadMode::DefaultHeader, {"a b", "x y", "x z"}, {"a b", "x y", "x z"}},
      {ReadMode::Header | ReadMode::DefaultHeader, {"a b", "x y", "x z"}, {"a b", "x y", "x z"}},
      {ReadMode::Header | ReadMode::FirstRecordOnly, {}, {"x y", "x z"}},
      {ReadMode::DefaultHeader | ReadMode::FirstRecordOnly, {"a b"}, {"a b", "x y", "x z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TablePtr t = make_empty_table();
    Reader in(text);
    ASSERT_EQ(tab_read(t.get(), in.reader, c.mode), 0);
    EXPECT_EQ(rows(t.get()), c.firstCall);
    EXPECT_EQ(t->set->count, 2);
    // A second call without header flags continues with the records.
    ASSERT_EQ(tab_read(t.get(), in.reader, ReadMode::None), 0);
    EXPECT_EQ(rows(t.get()), c.rest);
    expect_invariants(t.get());
  }
}

TEST(TableRead, EmptyInputWeightsAndErrors) {
  // An empty input holds no record, not even under a default header.
  for (ReadMode mode : {ReadMode::Header, ReadMode::None, ReadMode::DefaultHeader}) {
    TablePtr t = make_empty_table();
    Reader in("");
    EXPECT_EQ(tab_read(t.get(), in.reader, mode), 0);
    EXPECT_EQ(t->count, 0);
  }

  TablePtr t = make_empty_table();
  Reader in("a #\nx 2\ny 0.5\n");
  ASSERT_EQ(tab_read(t.get(), in.reader, ReadMode::Header | ReadMode::WeightField), 0);
  ASSERT_EQ(t->count, 2);
  EXPECT_EQ(t->tuples[0]->weight, 2.0f);
  EXPECT_EQ(t->tuples[1]->weight, 0.5f);
  EXPECT_EQ(t->totalWeight, 2.5);

  // Records read before an error stay in the table.
  TablePtr bad = make_empty_table();
  Reader badIn("a b\nx y\nx\nx y\n");
  EXPECT_EQ(tab_read(bad.get(), badIn.reader, ReadMode::Header), err_code(ErrorCode::FieldCount));
  EXPECT_EQ(rows(bad.get()), (std::vector<std::string>{"x y"}));
  expect_invariants(bad.get());
}

TEST(TableRead, FailedAppendKeepsTuplesReadSoFar) {
  std::string text = "c0 c1\n";
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 7) + " " + std::to_string(i) + "\n";
  auto fresh = [&] {
    return std::make_pair(make_table({AttributeType::Integer, AttributeType::Integer}),
                          std::make_unique<Reader>(text));
  };
  auto state = fresh();
  size_t sites = alloc_failure_loop(
      [&] {
        return tab_read(state.first.get(), state.second->reader,
                        ReadMode::Header | ReadMode::NoNewAttributes);
      },
      [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        const Table* t = state.first.get();
        EXPECT_LT(t->count, 300);
        for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->tuples[i]->values[1].n, i);
        expect_invariants(t);
        state = fresh();
      });
  // The column map, the array and its growth, and the record blocks of 4 and 8 KiB that hold
  // the 300 tuples of 40 bytes.
  EXPECT_EQ(sites, 5u);
  EXPECT_EQ(state.first->count, 300);
}

// Tuples read into a table share large record blocks, but each stays the caller's once taken
// out: it outlives the table, moves to another table, widens with a new column, and is freed
// by tpl_delete (the sanitizer run checks that every record and block is freed exactly once).
TEST(TableRead, RecordsFromBlocksKeepTheOwnershipRules) {
  std::string text = "c0 c1\n";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i % 5) + " " + std::to_string(i) + "\n";
  TablePtr t = make_table({AttributeType::Integer, AttributeType::Integer});
  TablePtr other = make_table({AttributeType::Integer, AttributeType::Integer});
  Reader in(text);
  ASSERT_EQ(tab_read(t.get(), in.reader, ReadMode::Header | ReadMode::NoNewAttributes), 0);
  ASSERT_EQ(t->count, 2000);
  Tuple* taken = tab_tplrem(t.get(), 7);
  Attribute* added = att_create("c2", static_cast<int>(AttributeType::Integer));
  ASSERT_EQ(tab_coladdm(t.get(), &added, -1), 0);  // every record of t widens
  EXPECT_EQ(t->tuples[0]->values[1].n, 0);
  EXPECT_EQ(t->tuples[0]->values[2].n, NullInteger);
  ASSERT_EQ(tab_tplcut(other.get(), t.get(), CopyMode::AttributeRange, 10, 500), 0);
  tab_colrem(t.get(), 2);
  tab_colrem(t.get(), 1);             // only c0 is left: five distinct tuples
  EXPECT_EQ(tab_reduce(t.get()), 5);  // removes 1494 tuples
  EXPECT_EQ(t->totalWeight, 1499);
  t.reset();  // the table and every record it still holds
  EXPECT_EQ(taken->values[1].n, 7);
  EXPECT_EQ(taken->table, nullptr);
  EXPECT_EQ(other->count, 500);
  EXPECT_EQ(other->tuples[499]->values[1].n, 510);
  TablePtr third = make_table({AttributeType::Integer, AttributeType::Integer});
  ASSERT_EQ(tab_tpladd(third.get(), other->tuples[0]), 0);  // moves out of other
  tpl_delete(taken);
  other.reset();
  EXPECT_EQ(third->tuples[0]->values[1].n, 11);
}

TEST(TableWrite, HeaderRecordsAndAlignment) {
  TablePtr t = make_empty_table();
  Reader in("long_name b\nx y\nxx z\n");
  ASSERT_EQ(tab_read(t.get(), in.reader, ReadMode::Header), 0);

  EXPECT_EQ(write(t.get(), WriteMode::None), "x y\nxx z\n");
  EXPECT_EQ(write(t.get(), WriteMode::Header), "long_name b\nx y\nxx z\n");
  // Aligned with a header, the columns are as wide as their names.
  EXPECT_EQ(write(t.get(), WriteMode::Header | WriteMode::Align),
            "long_name b\nx         y\nxx        z\n");
  EXPECT_EQ(write(t.get(), WriteMode::Header | WriteMode::WeightField),
            "long_name b #\nx y 1\nxx z 1\n");
  // Writing leaves the last tuple in the set's current values.
  EXPECT_EQ(t->set->attributes[0]->instance.n, t->tuples[1]->values[0].n);

  int result = -99;
  TablePtr empty = make_empty_table();
  as_attadd(empty->set, att_create("only", AttributeType::Nominal));
  EXPECT_EQ(write(empty.get(), WriteMode::Header, &result), "only\n");
  EXPECT_EQ(result, 0);

  // A failing stream shows in the result.
  TableWriter* w = twr_create();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  twr_open(w, full, "full");
  EXPECT_NE(tab_write(t.get(), w, WriteMode::Header), 0);
  twr_delete(w, 1);
}

}  // namespace
