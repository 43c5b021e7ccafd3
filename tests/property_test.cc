// Nothing lost: the programs on random tables (seeded), checked against what their output must
// keep. holepunch keeps the header, the records and every non-null cell except exactly the cells
// it reports as newly nulled, all in the chosen columns. reweigh keeps the tuples (with -R the
// distinct tuples with their summed weights), scales the weights of each class by one factor, and
// brings every class total to its target within 1e-6 relative, plus what writing the weights
// with 6 significant digits costs (at most 5e-6 of each weight).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

using Row = std::vector<std::string>;

// A random table: columns c1 .. cn, values v<column>_<k> from a small domain per column, about
// one null ("?") in ten cells, and positive weights.
struct RandomTable {
  std::vector<std::string> names;
  std::vector<Row> rows;
  std::vector<double> weights;

  RandomTable(std::mt19937& rng, int maxColumns, int minRows, int maxRows) {
    const int n = std::uniform_int_distribution<int>(1, maxColumns)(rng);
    const int t = std::uniform_int_distribution<int>(minRows, maxRows)(rng);
    std::vector<int> domain;
    for (int c = 1; c <= n; ++c) {
      names.push_back("c" + std::to_string(c));
      domain.push_back(std::uniform_int_distribution<int>(1, 5)(rng));
    }
    const double kWeights[] = {0.5, 1, 2, 3.25, 7, 10};
    for (int r = 0; r < t; ++r) {
      Row& row = rows.emplace_back();
      for (std::size_t c = 0; c < domain.size(); ++c) {
        const int k = std::uniform_int_distribution<int>(0, domain[c] - 1)(rng);
        const bool null = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        row.push_back(null ? "?" : "v" + std::to_string(c + 1) + "_" + std::to_string(k));
      }
      weights.push_back(kWeights[std::uniform_int_distribution<int>(0, 5)(rng)]);
    }
  }

  // The table text, with or without the header record and the weight field.
  std::string text(bool header, bool weighted) const {
    std::string s;
    auto line = [&](const Row& fields, const std::string& last) {
      for (std::size_t c = 0; c < fields.size(); ++c) s += (c ? " " : "") + fields[c];
      if (weighted) s += " " + last;
      s += "\n";
    };
    if (header) line(names, "w");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      char w[32];
      std::snprintf(w, sizeof w, "%g", weights[r]);
      line(rows[r], w);
    }
    return s;
  }
};

std::vector<Row> lines_of(const std::string& text) {
  std::vector<Row> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Row& row = lines.emplace_back();
    for (std::string w; words >> w;) row.push_back(w);
  }
  return lines;
}

// The number in "[<n> value(s)]" of holepunch's progress messages.
long reported_nulls(const std::string& err) {
  const std::size_t at = err.find("inserting null values ... [");
  if (at == std::string::npos) return -1;
  return std::strtol(err.c_str() + at + 27, nullptr, 10);
}

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> choices) {
  auto it = choices.begin();
  std::advance(it,
               std::uniform_int_distribution<int>(0, static_cast<int>(choices.size()) - 1)(rng));
  return *it;
}
bool coin(std::mt19937& rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

TEST(HolepunchProperty, KeepsEverythingButTheReportedNewNulls) {
  TempDir dir;
  const std::string out = dir.file("out.tab");
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RandomTable table(rng, 6, 0, 60);
    const std::size_t n = table.names.size(), t = table.rows.size();
    const bool weighted = coin(rng, 30), drawn = coin(rng, 50);
    const bool numbered = coin(rng, 20) && t > 0;  // an empty file has no columns to number
    const double p = pick(rng, {0.0, 3.5, 10.0, 33.0, 50.0, 99.0, 100.0});
    std::vector<std::string> args = {"-s" + std::to_string(seed), "-p" + std::to_string(p)};
    if (weighted) args.push_back("-n");
    if (numbered) args.push_back("-d");
    if (drawn) args.push_back("-m");
    if (coin(rng, 20)) args.push_back("-a");
    // The columns to work on: all, some included, or some excluded (leaving at least one).
    std::vector<bool> chosen(n, true);
    const int selection = std::uniform_int_distribution<int>(-1, 1)(rng);
    if (selection != 0) {
      for (std::size_t c = 0; c < n; ++c) chosen[c] = coin(rng, 50) == (selection > 0);
      chosen[std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)] = true;
      for (std::size_t c = 0; c < n; ++c) {
        const std::string name = numbered ? std::to_string(c + 1) : table.names[c];
        if (chosen[c] == (selection > 0)) args.push_back((selection > 0 ? "-i" : "-x") + name);
      }
    }
    const std::string in = dir.write("in.tab", table.text(!numbered, weighted));
    args.insert(args.end(), {in, out});
    args.insert(args.begin(), "holepunch");
    ProgramResult r = run_program(HOLEPUNCH_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;

    // The same header (the numbers with -d, no weight column) and the same records.
    std::vector<Row> lines = lines_of(read_file(out));
    ASSERT_EQ(lines.size(), t + 1);
    Row header = table.names;
    if (numbered)
      for (std::size_t c = 0; c < n; ++c) header[c] = std::to_string(c + 1);
    EXPECT_EQ(lines[0], header);
    long fresh = 0, open = 0, nullChosen = 0;
    for (std::size_t k = 0; k < t; ++k) {
      const Row& before = table.rows[k];
      const Row& after = lines[k + 1];
      ASSERT_EQ(after.size(), before.size()) << "record " << k;
      for (std::size_t c = 0; c < n; ++c) {
        if (chosen[c]) (before[c] == "?" ? nullChosen : open) += 1;
        if (after[c] == before[c]) continue;
        EXPECT_EQ(after[c], "?") << "record " << k << " column " << c;
        EXPECT_TRUE(chosen[c]) << "record " << k << " column " << c;
        ++fresh;
      }
    }
    // The cells to set, counted as the program does; -m sets only cells that were not null
    // (all of them if there are fewer), the default mode may hit null cells again.
    int f = 0;
    for (bool c : chosen) f += c;
    const auto z = static_cast<long>(p * 0.01 * f * static_cast<double>(t) + 0.4999);
    const long reported = reported_nulls(r.err);
    if (drawn) {
      EXPECT_EQ(reported, std::min(z, open));
      EXPECT_EQ(fresh, reported);
    } else {
      EXPECT_EQ(reported, z);
      // Exactly z when no chosen cell was null before.
      EXPECT_LE(fresh, z);
      EXPECT_GE(fresh, z - nullChosen);
    }
  }
}

TEST(ReweighProperty, KeepsTuplesAndReachesTheClassTargets) {
  TempDir dir;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(1000 + seed);
    RandomTable table(rng, 5, 1, 80);
    const std::size_t n = table.names.size();
    const bool weighted = coin(rng, 50), reduce = coin(rng, 50);
    if (!weighted) table.weights.assign(table.rows.size(), 1);
    const double sum = pick(rng, {0.0, 10.0, 1234.5, -1.0, -2.0});
    const std::size_t column =
        coin(rng, 50) ? n - 1 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    std::vector<std::string> args = {"reweigh", "-s" + std::to_string(sum),
                                     "-c" + table.names[column]};
    if (weighted) args.push_back("-n");
    if (reduce) args.push_back("-R");

    // The class weights, and the frequencies: given for some values, 1 for the others.
    std::map<std::string, double> classWeight, frequency;
    double total = 0;
    for (std::size_t k = 0; k < table.rows.size(); ++k) {
      total += table.weights[k];
      const std::string& v = table.rows[k][column];
      if (v != "?") classWeight[v] += table.weights[k], frequency[v] = 1;
    }
    if (coin(rng, 40)) {
      std::string frq;
      for (auto& [value, q] : frequency) {
        if (!coin(rng, 60)) continue;
        q = pick(rng, {0.0, 0.5, 2.0, 3.0});
        frq += value + " " + std::to_string(q) + "\n";
      }
      args.insert(args.end(), {"-q", dir.write("frq", frq)});
    }
    args.insert(args.end(), {dir.write("in.tab", table.text(true, weighted)), "-"});
    ProgramResult r = run_program(REWEIGH_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;

    // The target of each class.
    const double k = static_cast<double>(classWeight.size());
    double target = sum > 0 ? sum : total;
    if (sum <= -1 && !classWeight.empty()) {
      double extreme = classWeight.begin()->second;
      for (auto& [value, w] : classWeight)
        extreme = sum <= -2 ? std::min(extreme, w) : std::max(extreme, w);
      target = extreme * k;
    }
    double frequencies = 0;
    for (auto& [value, q] : frequency) frequencies += q;

    // The expected tuples: each weight times its class factor (0 for a null class), the equal
    // tuples combined with -R.
    std::vector<Row> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    Row header = table.names;
    header.push_back("#");
    EXPECT_EQ(lines[0], header);
    std::vector<std::pair<Row, double>> expected;
    std::map<Row, std::size_t> position;
    for (std::size_t j = 0; j < table.rows.size(); ++j) {
      const std::string& v = table.rows[j][column];
      const double factor =
          v == "?" || frequencies == 0 ? 0 : target * frequency[v] / frequencies / classWeight[v];
      const double w = factor * table.weights[j];
      if (reduce && position.count(table.rows[j])) {
        expected[position[table.rows[j]]].second += w;
        continue;
      }
      position[table.rows[j]] = expected.size();
      expected.emplace_back(table.rows[j], w);
    }
    ASSERT_EQ(lines.size(), expected.size() + 1);
    std::map<Row, double> written;  // with -R: each tuple once
    std::map<std::string, double> classTotal, rounding;
    auto expect_weight = [](double got, double want) {
      EXPECT_NEAR(got, want, 1e-6 * want + 5e-6 * std::fabs(got) + 1e-30);
    };
    for (std::size_t j = 1; j < lines.size(); ++j) {
      Row values = lines[j];
      ASSERT_EQ(values.size(), n + 1);
      const double w = std::stod(values.back());
      values.pop_back();
      classTotal[values[column]] += w;
      rounding[values[column]] += 5e-6 * std::fabs(w);
      if (reduce) {
        EXPECT_EQ(written.count(values), 0u) << "tuple " << j;
        written[values] = w;
      } else {
        EXPECT_EQ(values, expected[j - 1].first) << "tuple " << j;
        expect_weight(w, expected[j - 1].second);
      }
    }
    if (reduce) {
      for (const auto& [values, w] : expected) {
        ASSERT_EQ(written.count(values), 1u);
        expect_weight(written[values], w);
      }
    }
    for (const auto& [value, w] : classWeight) {
      const double want = frequencies == 0 ? 0 : target * frequency[value] / frequencies;
      EXPECT_NEAR(classTotal[value], want, 1e-6 * want + rounding[value] + 1e-30)
          << "class " << value;
    }
  }
}

}  // namespace
