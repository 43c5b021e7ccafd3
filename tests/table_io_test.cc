// Tests of reading and writing whole tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

TablePtr make_empty_table() { return make_table({}); }

// Reader over a text, closed with the reader.
struct Reader {
  TableReader* reader = trd_create();
  explicit Reader(const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    EXPECT_EQ(trd_open(reader, f, "mem"), 0);
  }
  ~Reader() { trd_delete(reader, 1); }
};

// Writes the table to memory and returns the text and the result.
std::string write(Table* t, WriteMode mode, int* result = nullptr) {
  char* data = nullptr;
  size_t size = 0;
  TableWriter* w = twr_create();
  EXPECT_EQ(twr_open(w, open_memstream(&data, &size), "mem"), 0);
  int r = tab_write(t, w, mode);
  if (result) *result = r;
  twr_delete(w, 1);
  std::string text(data, size);
  std::free(data);
  return text;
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
  EXPECT_EQ(twr_open(w, full, "full"), 0);
  EXPECT_NE(tab_write(t.get(), w, WriteMode::Header), 0);
  twr_delete(w, 1);
}

}  // namespace
