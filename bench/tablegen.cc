// tablegen: deterministic generator of benchmark tables of short nominal values.

#include "bench/tablegen.h"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "util/keys.h"

namespace tabkit {

namespace {

// Class names, most frequent first.
constexpr const char* ClassNames[] = {"none", "low", "mid", "high", "peak"};

// A value whose identifier lies at or beyond each of these fractions of its domain is one letter
// longer. Under the squared-uniform draw of TableGenerator::row (and with the small domains'
// rounding) about 18 % of the values get a third letter, 3 % a fourth and 1 % a fifth or
// sixth: 2.2 letters on average, about 33.6 bytes per row of 10 columns.
constexpr double LongerFrom[] = {0.6, 0.9, 0.96, 0.99};

}  // namespace

TableGenerator::TableGenerator(int columns, std::uint64_t seed) : state_(seed) {
  const int m = columns - 1;  // attribute columns
  domains_.resize(static_cast<std::size_t>(m));
  // Domain sizes 2 ... 200, evenly spread on a log scale, in an order drawn from the seed.
  std::vector<int> sizes(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k)
    sizes[static_cast<std::size_t>(k)] =
        m > 1 ? static_cast<int>(std::lround(2.0 * std::pow(100.0, double(k) / (m - 1)))) : 2;
  for (int k = m - 1; k > 0; --k)
    std::swap(sizes[static_cast<std::size_t>(k)], sizes[next() % static_cast<unsigned>(k + 1)]);

  for (int k = 0; k < m; ++k) {
    Domain& dom = domains_[static_cast<std::size_t>(k)];
    const int d = sizes[static_cast<std::size_t>(k)];
    for (int i = 0; i < d; ++i) {
      // The first two letters encode i (d <= 676), shifted by the column so that columns differ.
      std::string name;
      name += static_cast<char>('a' + (i / 26 + k) % 26);
      name += static_cast<char>('a' + i % 26);
      for (double f : LongerFrom)
        if (i >= f * d) name += static_cast<char>('a' + next() % 26);
      dom.names.push_back(std::move(name));
    }
  }

  // 3 to 5 classes with shares 2^(K-1-j) / (2^K - 1): each class half as frequent as the last.
  const int classCount = 3 + static_cast<int>(next() % 3);
  const std::uint64_t total = (1u << classCount) - 1;
  std::uint64_t sum = 0;
  for (int j = 0; j < classCount; ++j) {
    classes_.emplace_back(ClassNames[j]);
    sum += 1u << (classCount - 1 - j);
    classCut_.push_back((sum << 32) / total);
  }
}

std::uint64_t TableGenerator::next() { return key_mix(state_ += KeyGolden); }

void TableGenerator::header(std::string& out) const {
  for (std::size_t k = 0; k < domains_.size(); ++k) {
    out += 'c';
    out += std::to_string(k + 1);
    out += ' ';
  }
  out += "class\n";
}

void TableGenerator::row(std::string& out) {
  if (pool_.empty()) {
    fresh(out);
  } else if (poolNext_ < pool_.size()) {
    out += pool_[poolNext_++];
  } else {
    out += pool_[(((next() >> 32) * pool_.size()) >> 32)];
  }
}

std::size_t TableGenerator::repeat(std::size_t n) {
  pool_.clear();
  poolNext_ = 0;
  std::unordered_set<std::string> seen;
  std::string text;
  for (std::size_t draws = 0; pool_.size() < n && draws < 100 * n; ++draws) {
    text.clear();
    fresh(text);
    if (seen.insert(text).second) pool_.push_back(text);
  }
  return pool_.size();
}

void TableGenerator::fresh(std::string& out) {
  for (const Domain& dom : domains_) {
    // Identifier floor(d * u^2) for a uniform u in [0, 1): low identifiers are the frequent ones.
    const std::uint64_t u = next() >> 32;
    const std::uint64_t id = (((u * u) >> 32) * dom.names.size()) >> 32;
    out += dom.names[id];
    out += ' ';
  }
  const std::uint64_t v = next() >> 32;
  std::size_t j = 0;
  while (v >= classCut_[j]) ++j;
  out += classes_[j];
  out += '\n';
}

void TableGenerator::frequencies(std::string& out) const {
  out += "# relative class frequencies: the reverse of the class shares in the table\n";
  const std::size_t n = classes_.size();
  for (std::size_t j = 0; j < n; ++j) {
    out += classes_[j];
    out += ' ';
    out += std::to_string(1u << j);
    out += '\n';
  }
}

}  // namespace tabkit
