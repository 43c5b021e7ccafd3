// Tests of the keyed selection: the key definition, the threshold search, the choice of the
// z smallest keys on a whole table, on threads and part by part, and weighted draws.

#include "holepunch/keyed_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/table_fixtures.h"

namespace tabkit {
namespace {

using Cells = std::set<std::pair<int, int>>;  // (row, column)

// A table of the given column names whose cell (r, c) is value r * 7 + c modulo domain ("v3"),
// or null where (r + c) % nullEvery == 0 (nullEvery 0: none).
TablePtr grid(int rows, int columns, int domain, int nullEvery, int firstRow = 0) {
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) names.push_back("c" + std::to_string(c));
  TablePtr t = make_table(names, std::vector<AttributeType>(static_cast<std::size_t>(columns), N));
  for (int r = firstRow; r < firstRow + rows; ++r) {
    std::vector<std::string> texts;
    for (int c = 0; c < columns; ++c)
      texts.push_back(nullEvery > 0 && (r + c) % nullEvery == 0
                          ? "?"
                          : "v" + std::to_string((r * 7 + c) % domain));
    row(t.get(), texts);
  }
  return t;
}

// The null cells of a table, rows counted from offset.
Cells nulls(const Table* t, int offset = 0) {
  Cells cells;
  for (int r = 0; r < t->count; ++r)
    for (int c = 0; c < t->set->count; ++c)
      if (t->tuples[r]->values[c].n < 0) cells.insert({offset + r, c});
  return cells;
}

// The weights by value id of column of a part for weights by value name ("v0" .. ).
std::vector<double> weights_by_id(const Table* t, int column, const std::vector<double>& byName) {
  const Attribute* att = t->set->attributes[column];
  std::vector<double> w(static_cast<std::size_t>(att->valueCount));
  for (std::size_t v = 0; v < byName.size(); ++v) {
    const int id = att_valid(att, ("v" + std::to_string(v)).c_str());
    if (id >= 0) w[static_cast<std::size_t>(id)] = byName[v];
  }
  return w;
}

TEST(KeyedSelection, KeysFollowTheirDefinition) {
  // The first output of SplitMix64 from state 0.
  EXPECT_EQ(key_raw(0, 0), 0xe220a8397b1dcdafu);
  EXPECT_EQ(key_start(5, 3), key_mix(key_mix(5 ^ KeyGolden) ^ 3));
  const std::uint64_t raw = key_raw(key_start(5, 3), 11);
  const double u = (static_cast<double>(raw >> 11) + 0.5) * 0x1p-53;
  EXPECT_EQ(key_weighted(raw, 2.5), std::bit_cast<std::uint64_t>(-std::log(u) / 2.5));
  EXPECT_EQ(key_weighted(raw, 0), KeyNone);
  EXPECT_EQ(key_weighted(raw, -1), KeyNone);
  EXPECT_EQ(key_plain(KeyNone), KeyNone - 1);
  TablePtr t = grid(3, 2, 5, 0);
  KeyedUnits units;
  units.seed = 5;
  const int columns[] = {0, 1};
  units.columns = columns;
  units.columnCount = 2;
  EXPECT_EQ(keyed_key(t.get(), 10, units, 1, 1), key_raw(key_start(5, 1), 11));
}

TEST(KeyedSelection, SearchStepsToTheThreshold) {
  std::vector<std::uint64_t> counts(KeyBuckets);
  KeySearch search;
  keyed_search_start(&search, 0);
  EXPECT_TRUE(search.done);
  EXPECT_EQ(search.threshold.key, 0u);

  // 10 eligible, 4 wanted: 3 in bucket 2, 5 in bucket 7 -> refine bucket 7 for the fourth.
  counts[2] = 3;
  counts[7] = 5;
  counts[9] = 2;
  keyed_search_start(&search, 4);
  ASSERT_EQ(keyed_search_step(&search, counts.data()), 0);
  EXPECT_EQ(search.eligible, 10u);
  EXPECT_FALSE(search.done);
  EXPECT_EQ(search.prefix, 7u);
  EXPECT_EQ(search.bits, 16);
  EXPECT_EQ(search.need, 1u);
  std::fill(counts.begin(), counts.end(), 0);
  counts[40] = 1;  // the one unit left takes its bucket whole
  counts[41] = 4;
  ASSERT_EQ(keyed_search_step(&search, counts.data()), 0);
  EXPECT_TRUE(search.done);
  EXPECT_EQ(search.threshold.key, (std::uint64_t{7} << 48) | (std::uint64_t{41} << 32));
  EXPECT_EQ(search.threshold.ties, 0u);

  // Equal keys at the last round: a threshold with ties.
  keyed_search_start(&search, 3);
  search.prefix = 0xabc;
  search.bits = 48;
  std::fill(counts.begin(), counts.end(), 0);
  counts[5] = 1;
  counts[6] = 4;
  ASSERT_EQ(keyed_search_step(&search, counts.data()), 0);
  EXPECT_EQ(search.threshold.key, (std::uint64_t{0xabc} << 16) | 6);
  EXPECT_EQ(search.threshold.ties, 2u);

  // The top bucket is never closed by its end key (it would wrap): it is refined.
  keyed_search_start(&search, 2);
  std::fill(counts.begin(), counts.end(), 0);
  counts[KeyBuckets - 1] = 2;
  ASSERT_EQ(keyed_search_step(&search, counts.data()), 0);
  EXPECT_FALSE(search.done);

  keyed_search_start(&search, 11);
  std::fill(counts.begin(), counts.end(), 0);
  counts[3] = 10;
  EXPECT_EQ(keyed_search_step(&search, counts.data()), KeyTooFew);
  EXPECT_EQ(search.eligible, 10u);
}

// The reference: every eligible unit's key, sorted with ties by position, the first z taken.
Cells smallest(const Table* t, const KeyedUnits& u, std::size_t z) {
  std::vector<std::pair<std::uint64_t, std::pair<int, int>>> keys;
  for (int r = 0; r < t->count; ++r) {
    if (u.unit == KeyUnit::Rows) {
      const std::uint64_t k = keyed_key(t, 0, u, r, 0);
      if (k != KeyNone) keys.push_back({k, {r, 0}});
      continue;
    }
    for (int c = 0; c < u.columnCount; ++c) {
      const std::uint64_t k = keyed_key(t, 0, u, r, u.columns[c]);
      if (k != KeyNone) keys.push_back({k, {r, u.columns[c]}});
    }
  }
  std::sort(keys.begin(), keys.end());
  Cells cells = nulls(t);
  for (std::size_t i = 0; i < z && i < keys.size(); ++i) {
    const auto [r, c] = keys[i].second;
    if (u.unit == KeyUnit::Cells) {
      cells.insert({r, c});
      continue;
    }
    for (int d = 0; d < u.columnCount; ++d) cells.insert({r, u.columns[d]});
  }
  return cells;
}

TEST(KeyedSelection, ChoosesTheSmallestKeysOnAnyThreadCount) {
  const int columns[] = {0, 2, 3};
  const int pattern[] = {1, 3};
  struct Case {
    const char* what;
    KeyUnit unit;
    const int* columns;
    int count;
    int driver;
    std::size_t z;
  };
  const Case cases[] = {
      {"uniform cells of three columns", KeyUnit::Cells, columns, 3, -1, 20000},
      {"weighted cells", KeyUnit::Cells, columns + 1, 1, 1, 5000},
      {"weighted cells, own column as driver", KeyUnit::Cells, columns + 2, 1, 3, 7000},
      {"rows of a pattern", KeyUnit::Rows, pattern, 2, -1, 3000},
      {"weighted rows, nearly all that can be", KeyUnit::Rows, pattern, 2, 0, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TablePtr whole = grid(40000, 4, 6, 9);
    const std::vector<double> byName = {0, 1, 2.5, 3, 0.25, 7};
    std::vector<double> w =
        c.driver >= 0 ? weights_by_id(whole.get(), c.driver, byName) : std::vector<double>{};
    KeyedUnits u;
    u.seed = 99;
    u.unit = c.unit;
    u.columns = c.columns;
    u.columnCount = c.count;
    u.stream = 1u << 20;
    u.driver = c.driver;
    u.weights = w.data();
    u.valueCount = static_cast<int>(w.size());
    const Cells expected = smallest(whole.get(), u, c.z);
    for (int threads : {1, 8}) {
      TablePtr t = grid(40000, 4, 6, 9);
      std::uint64_t eligible = 0, set = 0;
      const std::int64_t nulled =
          keyed_select(t.get(), &u, &c.z, 1, threads, &eligible, &set, nullptr);
      EXPECT_EQ(set, c.z);
      EXPECT_EQ(static_cast<std::size_t>(nulled), expected.size() - nulls(whole.get()).size());
      EXPECT_EQ(nulls(t.get()), expected) << threads << " thread(s)";
    }
  }
}

TEST(KeyedSelection, SamplesUnlikeTheTableStillChooseExactly) {
  // Every 4th row (the rows a sample of this table takes) weighs 1, the others 1000 or 0: the
  // estimate from the sample misses, or takes in nearly all units, and the exact search decides.
  const int rows = 4 * 65536;
  TablePtr whole = make_table({"d", "c"}, {N, N});
  for (int r = 0; r < rows; ++r) row(whole.get(), {r % 4 == 0 ? "v0" : "v1", "x"});
  for (const double heavy : {1000.0, 0.0}) {
    SCOPED_TRACE(heavy);
    std::vector<double> w = weights_by_id(whole.get(), 0, {1, heavy});
    const int col1[] = {1};
    KeyedUnits u;
    u.seed = 8;
    u.columns = col1;
    u.columnCount = 1;
    u.driver = 0;
    u.weights = w.data();
    u.valueCount = 2;
    const std::uint64_t z = heavy > 0 ? 30000 : 9000;
    const Cells expected = smallest(whole.get(), u, z);
    TablePtr t = make_table({"d", "c"}, {N, N});
    for (int r = 0; r < rows; ++r) row(t.get(), {r % 4 == 0 ? "v0" : "v1", "x"});
    ASSERT_EQ(keyed_select(t.get(), &u, &z, 1, 4, nullptr, nullptr, nullptr),
              static_cast<std::int64_t>(z));
    EXPECT_EQ(nulls(t.get()), expected);
  }
}

TEST(KeyedSelection, PartsCombiningCountsChooseAsTheWholeTable) {
  // Parts of uneven sizes, each read on its own (own value ids), rows numbered from their
  // offset; weights from the values of column 1, three selections at once.
  const std::size_t sizes[] = {1, 7000, 0, 23000, 9999};
  const int total = 1 + 7000 + 23000 + 9999;
  const std::vector<double> byName = {0.5, 1, 0, 4, 2, 9};
  const int col0[] = {0}, col2[] = {2}, pattern[] = {0, 3};
  const std::uint64_t z[] = {9000, 11000, 4000};
  const auto selections = [&](const Table* t, std::vector<double>* w) {
    *w = weights_by_id(t, 1, byName);
    std::vector<KeyedUnits> s(3);
    for (KeyedUnits& u : s) u.seed = 12345;
    s[0].columns = col0;
    s[0].columnCount = 1;
    s[1].columns = col2;
    s[1].columnCount = 1;
    s[1].driver = 1;
    s[1].weights = w->data();
    s[1].valueCount = static_cast<int>(w->size());
    s[2] = s[1];
    s[2].unit = KeyUnit::Rows;
    s[2].columns = pattern;
    s[2].columnCount = 2;
    s[2].stream = 7;
    return s;
  };

  TablePtr whole = grid(total, 4, 6, 5);
  std::vector<double> wholeWeights;
  std::vector<KeyedUnits> wholeUnits = selections(whole.get(), &wholeWeights);
  ASSERT_GT(keyed_select(whole.get(), wholeUnits.data(), z, 3, 4, nullptr, nullptr, nullptr), 0);

  std::vector<TablePtr> parts;
  std::vector<std::vector<double>> partWeights(std::size(sizes));
  std::vector<std::vector<KeyedUnits>> partUnits;
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0, offset = 0; i < std::size(sizes); offset += sizes[i++]) {
    parts.push_back(grid(static_cast<int>(sizes[i]), 4, 6, 5, static_cast<int>(offset)));
    partUnits.push_back(selections(parts.back().get(), &partWeights[i]));
    offsets.push_back(static_cast<std::uint64_t>(offset));
  }
  std::vector<KeyThreshold> thresholds(3);
  std::vector<std::vector<KeyThreshold>> partThresholds(parts.size(), thresholds);
  for (std::size_t s = 0; s < 3; ++s) {
    KeySearch search;
    keyed_search_start(&search, z[s]);
    while (!search.done) {
      std::vector<std::uint64_t> sum(KeyBuckets);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        std::vector<std::uint64_t> counts(KeyBuckets);
        keyed_histogram(parts[i].get(), offsets[i], partUnits[i][s], search.prefix, search.bits,
                        counts.data());
        for (std::size_t b = 0; b < KeyBuckets; ++b) sum[b] += counts[b];
      }
      ASSERT_EQ(keyed_search_step(&search, sum.data()), 0);
    }
    std::uint64_t ties = search.threshold.ties;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const KeyCount count =
          keyed_count(parts[i].get(), offsets[i], partUnits[i][s], search.threshold.key);
      partThresholds[i][s] = {search.threshold.key, std::min(ties, count.equal)};
      ties -= partThresholds[i][s].ties;
    }
  }
  Cells combined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ASSERT_GE(keyed_apply(parts[i].get(), offsets[i], partUnits[i].data(), partThresholds[i].data(),
                          3, nullptr),
              0);
    const Cells cells = nulls(parts[i].get(), static_cast<int>(offsets[i]));
    combined.insert(cells.begin(), cells.end());
  }
  EXPECT_EQ(combined, nulls(whole.get()));
}

TEST(KeyedSelection, ApplyDecidesOnTheValuesAsTheyWere) {
  // Column 0 drives column 1 and is nulled itself in the same call: column 1 still chooses by
  // the values column 0 had.
  TablePtr t = grid(2000, 2, 2, 0);
  TablePtr alone = grid(2000, 2, 2, 0);
  std::vector<double> w = weights_by_id(t.get(), 0, {1, 5});
  const int col0[] = {0}, col1[] = {1};
  KeyedUnits units[2];
  units[0].columns = col0;
  units[0].columnCount = 1;
  units[1].columns = col1;
  units[1].columnCount = 1;
  units[1].driver = 0;
  units[1].weights = w.data();
  units[1].valueCount = 2;
  const std::uint64_t z[] = {1500, 300};
  std::uint64_t set[2];
  EXPECT_EQ(keyed_select(t.get(), units, z, 2, 3, nullptr, set, nullptr), 1800);
  EXPECT_EQ(set[0], 1500u);
  EXPECT_EQ(set[1], 300u);
  ASSERT_EQ(keyed_select(alone.get(), units + 1, z + 1, 1, 3, nullptr, nullptr, nullptr), 300);
  Cells column1, alone1;
  for (auto cell : nulls(t.get()))
    if (cell.second == 1) column1.insert(cell);
  for (auto cell : nulls(alone.get())) alone1.insert(cell);
  EXPECT_EQ(column1, alone1);
}

TEST(KeyedSelection, ThresholdTakesItsTiesAmongEqualKeys) {
  TablePtr t = grid(300, 1, 4, 7);
  const int col0[] = {0};
  KeyedUnits u;
  u.seed = 3;
  u.columns = col0;
  u.columnCount = 1;
  std::vector<std::pair<std::uint64_t, int>> keys;
  for (int r = 0; r < t->count; ++r)
    if (std::uint64_t k = keyed_key(t.get(), 0, u, r, 0); k != KeyNone) keys.push_back({k, r});
  std::sort(keys.begin(), keys.end());
  for (std::uint64_t ties : {0u, 1u}) {
    TablePtr copy = grid(300, 1, 4, 7);
    const KeyThreshold threshold{keys[9].first, ties};
    std::uint64_t set = 0;
    EXPECT_EQ(keyed_apply(copy.get(), 0, &u, &threshold, 1, &set), static_cast<int>(9 + ties));
    EXPECT_EQ(set, 9 + ties);
    EXPECT_EQ(copy->tuples[keys[9].second]->values[0].n < 0, ties == 1);
    EXPECT_LT(copy->tuples[keys[8].second]->values[0].n, 0);
  }
}

TEST(KeyedSelection, TooFewEligibleChangesNothing) {
  TablePtr t = grid(100, 2, 3, 4);
  const Cells before = nulls(t.get());
  std::vector<double> w = weights_by_id(t.get(), 1, {0, 0, 1});
  const int col0[] = {0};
  KeyedUnits units[2];
  units[0].columns = col0;
  units[0].columnCount = 1;
  units[1] = units[0];
  units[1].driver = 1;
  units[1].weights = w.data();
  units[1].valueCount = static_cast<int>(w.size());
  std::uint64_t eligible[2];
  int failed = -1;
  const std::uint64_t z[] = {10, 40};
  EXPECT_EQ(keyed_select(t.get(), units, z, 2, 2, eligible, nullptr, &failed), KeyTooFew);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(eligible[0], 75u);  // 25 of the 100 cells of column 0 are null
  EXPECT_LT(eligible[1], 40u);
  EXPECT_EQ(nulls(t.get()), before);
}

TEST(KeyedSelection, OneWeightedDrawFollowsTheWeights) {
  // z = 1 over rows whose driver values weigh 1, 2, 3, 4 (and 0): over many seeds the chosen
  // row's value is value v with chance (rows of v) w_v / sum. Each share is checked against a
  // binomial bound of 6 standard deviations (false alarm below 1e-8 per value).
  TablePtr t = grid(50, 1, 5, 0);  // values v0 .. v4, 10 rows each
  const std::vector<double> byName = {0, 1, 2, 3, 4};
  std::vector<double> w = weights_by_id(t.get(), 0, byName);
  const int col0[] = {0};
  KeyedUnits u;
  u.columns = col0;
  u.columnCount = 1;
  u.driver = 0;
  u.weights = w.data();
  u.valueCount = static_cast<int>(w.size());
  constexpr int kSeeds = 20000;
  std::vector<int> hits(5);
  const Attribute* att = t->set->attributes[0];
  for (int seed = 0; seed < kSeeds; ++seed) {
    u.seed = static_cast<std::uint64_t>(seed);
    std::uint64_t best = KeyNone;
    int chosen = -1;
    for (int r = 0; r < t->count; ++r) {
      const std::uint64_t k = keyed_key(t.get(), 0, u, r, 0);
      if (k < best) best = k, chosen = r;
    }
    ASSERT_GE(chosen, 0);
    const char* name = att->values[t->tuples[chosen]->values[0].n]->name;
    ++hits[static_cast<std::size_t>(name[1] - '0')];
  }
  for (std::size_t v = 0; v < 5; ++v) {
    const double p = byName[v] / 10;
    const double mean = kSeeds * p, sd = std::sqrt(kSeeds * p * (1 - p));
    EXPECT_LE(std::fabs(hits[v] - mean), 6 * sd + 1e-9) << "value v" << v;
  }
}

}  // namespace
}  // namespace tabkit
