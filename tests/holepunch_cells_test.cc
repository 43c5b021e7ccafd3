// Tests of the two ways holepunch picks its cells, in-process: the shuffled selection must pick
// exactly the cells that a full shuffle of references to all chosen cells picks, and the drawn
// selection exactly the cells of plain draws until z open cells are hit.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "holepunch/holepunch.h"
#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"
#include "util/arrays.h"
#include "util/random.h"

using namespace tabkit;

namespace {

using Cell = std::pair<int, int>;  // (tuple, column)

// A table of columns nominal columns and rows tuples with distinct non-null values, except the
// cells listed in nulls.
TablePtr make_table(int columns, int rows, const std::set<Cell>& nulls = {}) {
  AttributeSet* set = as_create("domains", att_delete);
  for (int k = 0; k < columns; ++k)
    as_attadd(set, att_create(("c" + std::to_string(k)).c_str(),
                              static_cast<int>(AttributeType::Nominal)));
  TablePtr table(tab_create("table", set, tpl_delete));
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < columns; ++k)
      set->attributes[k]->instance.n = nulls.count({r, k}) ? NullNominal : r * columns + k;
    EXPECT_EQ(tab_tpladd(table.get(), nullptr), 0);
  }
  return table;
}

std::set<Cell> null_cells(const Table* table) {
  std::set<Cell> found;
  for (int r = 0; r < table->count; ++r)
    for (int k = 0; k < table->set->count; ++k)
      if (table->tuples[r]->values[k].n < 0) found.insert({r, k});
  return found;
}

// What a full shuffle picks: references to all chosen cells, from the last tuple to the first
// and within a tuple from the last chosen column to the first, shuffled with ptr_shuffle.
std::set<Cell> shuffled_reference(const Table* table, const std::vector<int>& map, size_t z,
                                  uint32_t seed) {
  std::vector<Cell> cells;
  for (int r = table->count; --r >= 0;)
    for (size_t c = map.size(); c-- > 0;) cells.push_back({r, map[c]});
  std::vector<void*> refs;
  for (Cell& cell : cells) refs.push_back(&cell);
  rseed(seed);
  ptr_shuffle(refs.data(), refs.size(), drand);
  std::set<Cell> picked;
  for (size_t i = 0; i < z && i < refs.size(); ++i) picked.insert(*static_cast<Cell*>(refs[i]));
  return picked;
}

// The next value of the random source after k draws from seed.
double value_after(uint32_t seed, size_t k) {
  rseed(seed);
  for (size_t i = 0; i < k; ++i) drand();
  return drand();
}

struct Shape {
  int columns, rows;
  std::vector<int> map;  // chosen columns, ascending
};

const Shape kShapes[] = {
    {1, 1, {0}},     {1, 7, {0}},        {3, 1, {0, 1, 2}},
    {4, 10, {1, 3}}, {5, 13, {0, 2, 4}}, {10, 50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {7, 40, {6}},
};

// The counts around the switch between the sparse and the dense record of moved positions
// (dense from z = n / 4 on), and the ends.
std::vector<size_t> counts_for(size_t n) {
  std::set<size_t> z = {0, 1, 2, n / 4 - (n >= 4), n / 4, n / 4 + 1, n / 3, n / 2, n - 1, n};
  std::vector<size_t> out;
  for (size_t v : z)
    if (v <= n) out.push_back(v);
  return out;
}

TEST(HolepunchShuffled, PicksTheCellsOfTheFullShuffle) {
  for (const Shape& shape : kShapes) {
    const size_t n = shape.map.size() * static_cast<size_t>(shape.rows);
    for (size_t z : counts_for(n)) {
      for (uint32_t seed = 1; seed <= 40; ++seed) {
        TablePtr table = make_table(shape.columns, shape.rows);
        std::set<Cell> expected = shuffled_reference(table.get(), shape.map, z, seed);
        rseed(seed);
        EXPECT_EQ(holepunch_shuffled(table.get(), shape.map.data(),
                                     static_cast<int>(shape.map.size()), z),
                  static_cast<int64_t>(z));
        const double next = drand();
        std::string label = std::to_string(shape.columns) + "x" + std::to_string(shape.rows) +
                            " z=" + std::to_string(z) + " seed=" + std::to_string(seed);
        ASSERT_EQ(null_cells(table.get()), expected) << label;
        // z draws, as the first z steps of the shuffle; none when every cell is taken.
        EXPECT_EQ(next, value_after(seed, z < n ? z : 0)) << label;
      }
    }
  }
}

TEST(HolepunchShuffled, LargerTablesAndNullsAlready) {
  // Enough positions for the sparse record to wrap around and hold long probe runs.
  const std::vector<int> map = {0, 2, 3};
  for (size_t z : {size_t{1}, size_t{97}, size_t{1499}, size_t{1500}, size_t{5999}}) {
    for (uint32_t seed : {3u, 77u, 4000000000u}) {
      TablePtr table = make_table(4, 2000, {{5, 0}, {1999, 3}, {0, 1}});
      std::set<Cell> expected = shuffled_reference(table.get(), map, z, seed);
      expected.insert({0, 1});  // not a chosen column: stays null
      expected.insert({5, 0});  // null already: stays null, whether picked or not
      expected.insert({1999, 3});
      rseed(seed);
      EXPECT_EQ(holepunch_shuffled(table.get(), map.data(), 3, z), static_cast<int64_t>(z));
      EXPECT_EQ(null_cells(table.get()), expected) << "z=" << z << " seed=" << seed;
    }
  }
  TablePtr empty = make_table(3, 0);
  const int all[] = {0, 1, 2};
  EXPECT_EQ(holepunch_shuffled(empty.get(), all, 3, 0), 0);
}

// The drawn selection as a plain loop: a column position, then a tuple, until z cells that
// were not null are hit; all of them when there are fewer.
std::set<Cell> drawn_reference(const Table* table, const std::vector<int>& map, size_t z,
                               uint32_t seed, size_t* set) {
  std::set<Cell> nulls = null_cells(table);
  size_t open = 0;
  for (int r = 0; r < table->count; ++r)
    for (int c : map) open += !nulls.count({r, c});
  if (open < z) {
    for (int r = 0; r < table->count; ++r)
      for (int c : map) nulls.insert({r, c});
    *set = open;
    return nulls;
  }
  rseed(seed);
  const int f = static_cast<int>(map.size()), t = table->count;
  for (size_t k = 0; k < z;) {
    int c = static_cast<int>(drand() * f);
    if (c >= f) c = f - 1;
    int r = static_cast<int>(drand() * t);
    if (r >= t) r = t - 1;
    k += nulls.insert({r, map[static_cast<size_t>(c)]}).second;
  }
  *set = z;
  return nulls;
}

TEST(HolepunchDrawn, PicksTheCellsOfPlainDraws) {
  const std::set<Cell> some = {{0, 0}, {0, 1}, {2, 3}, {6, 2}};
  for (const Shape& shape : kShapes) {
    const size_t n = shape.map.size() * static_cast<size_t>(shape.rows);
    for (const std::set<Cell>* nulls : {&some, static_cast<const std::set<Cell>*>(nullptr)}) {
      for (size_t z : counts_for(n)) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
          TablePtr table = make_table(shape.columns, shape.rows, nulls ? *nulls : std::set<Cell>{});
          size_t count = 0;
          std::set<Cell> expected = drawn_reference(table.get(), shape.map, z, seed, &count);
          rseed(seed);
          EXPECT_EQ(
              holepunch_drawn(table.get(), shape.map.data(), static_cast<int>(shape.map.size()), z),
              static_cast<int64_t>(count));
          ASSERT_EQ(null_cells(table.get()), expected)
              << shape.columns << "x" << shape.rows << " z=" << z << " seed=" << seed;
        }
      }
    }
  }
}

TEST(HolepunchCells, MemoryExhaustionChangesNothing) {
  const int map[] = {0, 1, 2};
  // 1 cell (sparse), 400 of 600 (dense), and drawn.
  for (int mode = 0; mode < 3; ++mode) {
    const size_t z = mode == 0 ? 1 : 400;
    TablePtr table = make_table(3, 200);
    const std::set<Cell> before = null_cells(table.get());
    size_t sites = alloc_failure_loop(
        [&] {
          rseed(9);
          return mode < 2 ? holepunch_shuffled(table.get(), map, 3, z)
                          : holepunch_drawn(table.get(), map, 3, z);
        },
        [&](int64_t r) { return r == static_cast<int64_t>(z); },
        [&](int64_t r) {
          EXPECT_EQ(r, -1);
          EXPECT_EQ(null_cells(table.get()), before);
        });
    EXPECT_NE(sites, static_cast<size_t>(-1)) << "mode " << mode;
    EXPECT_GE(sites, 1u) << "mode " << mode;
  }
}

}  // namespace
