// partitions: the steps of the cluster runner on one partition of a table at a time.
//
// A partition comes as the null cells of the columns chosen for holepunch (one array per column)
// and its global row offset; the steps compute the keys of keyed_selection.h of its cells (the
// unweighted keys of cells need no table) for the distributed selection the header describes:
// a histogram of the keys for a round of the search of a threshold, the counts below and at a
// key, and the cells a threshold chooses. The search itself (keyed_search_step) runs on the
// client over the summed histograms. The reader's record edges are given to the client so that
// it cuts files into blocks where the parallel reader cuts them. The balancing of reweigh comes
// as its two steps on the client: the frequencies of the classes and the class factors from the
// class sums the partitions give.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holepunch/keyed_selection.h"
#include "python/src/binding.h"
#include "reweigh/reweigh.h"
#include "table/resample.h"
#include "table/tabread.h"

namespace tabkit::binding {

namespace {

using Nulls = py::array_t<bool, py::array::c_style | py::array::forcecast>;
using Keys = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// A partition: per chosen column its index in the table and its null cells, the global row of
// its first row, and the selections, each over positions into the chosen columns (ascending
// column indices). The keys are those of keyed_selection.h for unweighted cells: a cell's key
// depends on the seed, its column's index and its global row only, and a null cell has none.
struct Part {
  std::vector<int> columns;
  std::vector<py::array_t<bool, py::array::c_style | py::array::forcecast>> nulls;
  std::vector<std::vector<int>> selections;
  std::size_t rows = 0;
  std::uint64_t offset = 0;
  std::uint64_t seed = 0;
};

Part make_part(const std::vector<int>& columns, const std::vector<Nulls>& nulls,
               std::uint64_t offset, std::uint64_t seed,
               const std::vector<std::vector<int>>& selections) {
  if (nulls.size() != columns.size()) throw py::value_error("one null array per chosen column");
  Part part{columns, {}, selections, 0, offset, seed};
  for (const Nulls& n : nulls) {
    if (n.ndim() != 1 || (!part.nulls.empty() && n.shape(0) != part.nulls[0].shape(0)))
      throw py::value_error("null arrays must have one entry per row");
    part.nulls.push_back(n);
  }
  if (!nulls.empty()) part.rows = static_cast<std::size_t>(nulls[0].shape(0));
  for (const std::vector<int>& s : selections)
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] < 0 || static_cast<std::size_t>(s[i]) >= columns.size() ||
          (i > 0 &&
           columns[static_cast<std::size_t>(s[i])] <= columns[static_cast<std::size_t>(s[i - 1])]))
        throw py::value_error("selections name chosen columns in ascending order");
  return part;
}

// Calls f(key) for every cell of the selection's column j that is not null, column by column.
template <class F>
void for_keys(const Part& part, std::size_t j, F&& f) {
  const auto column = static_cast<std::uint64_t>(part.columns[j]);
  const std::uint64_t start = key_start(part.seed, column);
  const bool* null = part.nulls[j].data();
  for (std::size_t r = 0; r < part.rows; ++r)
    if (!null[r]) f(r, key_plain(key_raw(start, part.offset + r)));
}

// The histograms of the selections' keys for their search states (prefix, bits; bits -1 for a
// search that is done: zeros): selections by KeyBuckets counts, as keyed_histogram counts them.
py::array histograms(const Part& part, const std::vector<std::uint64_t>& prefixes,
                     const std::vector<int>& bits) {
  const std::size_t n = part.selections.size();
  if (prefixes.size() != n || bits.size() != n)
    throw py::value_error("one prefix and one bit count per selection");
  py::array_t<std::uint64_t> counts(
      {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(KeyBuckets)});
  std::uint64_t* out = counts.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t s = 0; s < n; ++s) {
      std::uint64_t* row = out + s * KeyBuckets;
      std::fill(row, row + KeyBuckets, std::uint64_t{0});
      if (bits[s] < 0) continue;  // a search that is done
      const int shift = 64 - KeyBucketBits - bits[s];
      const std::uint64_t prefix = prefixes[s];
      for (int j : part.selections[s]) {
        if (bits[s] == 0)
          for_keys(part, static_cast<std::size_t>(j),
                   [&](std::size_t, std::uint64_t key) { ++row[key >> shift]; });
        else
          for_keys(part, static_cast<std::size_t>(j), [&](std::size_t, std::uint64_t key) {
            if (key >> (64 - bits[s]) == prefix) ++row[(key >> shift) & (KeyBuckets - 1)];
          });
      }
    }
  }
  return counts;
}

// Per selection the cells below its key and equal to it: selections by 2.
py::array counts(const Part& part, const std::vector<std::uint64_t>& keys) {
  const std::size_t n = part.selections.size();
  if (keys.size() != n) throw py::value_error("one key per selection");
  py::array_t<std::uint64_t> out({static_cast<py::ssize_t>(n), py::ssize_t{2}});
  std::uint64_t* o = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t s = 0; s < n; ++s) {
      std::uint64_t below = 0, equal = 0;
      for (int j : part.selections[s])
        for_keys(part, static_cast<std::size_t>(j), [&](std::size_t, std::uint64_t key) {
          below += key < keys[s];
          equal += key == keys[s];
        });
      o[2 * s] = below;
      o[2 * s + 1] = equal;
    }
  }
  return out;
}

// The cells the thresholds choose, as a mask of the chosen columns (rows by columns): per
// selection the cells with a key below its key, and the first ties cells with a key equal to it
// in position order (row, then column), as keyed_apply chooses them.
py::array chosen_cells(const Part& part, const std::vector<std::uint64_t>& keys,
                       const std::vector<std::uint64_t>& ties) {
  const std::size_t n = part.selections.size();
  if (keys.size() != n || ties.size() != n)
    throw py::value_error("one key and one tie count per selection");
  const std::size_t f = part.columns.size();
  py::array_t<bool> mask({static_cast<py::ssize_t>(part.rows), static_cast<py::ssize_t>(f)});
  bool* out = mask.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::fill(out, out + part.rows * f, false);
    for (std::size_t s = 0; s < n; ++s) {
      for (int j : part.selections[s]) {
        const auto c = static_cast<std::size_t>(j);
        for_keys(part, c, [&](std::size_t r, std::uint64_t key) {
          if (key < keys[s]) out[r * f + c] = true;
        });
      }
      std::uint64_t left = ties[s];
      for (std::size_t r = 0; r < part.rows && left > 0; ++r) {
        for (int j : part.selections[s]) {
          const auto c = static_cast<std::size_t>(j);
          if (left == 0 || part.nulls[c].data()[r]) continue;
          const std::uint64_t key = key_plain(key_raw(
              key_start(part.seed, static_cast<std::uint64_t>(part.columns[c])), part.offset + r));
          if (key == keys[s]) {
            out[r * f + c] = true;
            --left;
          }
        }
      }
    }
  }
  return mask;
}

// The bytes at which a record ends wherever the reader meets them (a record separator that is
// no blank and no field separator), and whether the reader has a quote character (then no byte
// is such an edge in every place), for the table options of the words.
py::tuple record_edges(const Words& words) {
  Argv args(words);
  CliTableOptions files;
  CliFailure failure;
  TableReader* reader = trd_create();
  if (!reader) raise(std::abs(err_code(ErrorCode::NoMemory)), "out of memory");
  int r = cli_scan(args.argc(), args.argv(), nullptr, 0, {}, &files, &failure);
  if (r == 0) r = cli_setup_reader(reader, files, &failure);
  std::string edges(256, '\0');
  bool quoted = false;
  if (r == 0) {
    constexpr int kRecord = static_cast<int>(CharClass::RecordSeparator);
    constexpr int kSplit =
        kRecord | static_cast<int>(CharClass::FieldSeparator) | static_cast<int>(CharClass::Blank);
    for (int c = 0; c < 256; ++c) {
      edges[static_cast<std::size_t>(c)] = (reader->classes[c] & kSplit) == kRecord;
      quoted = quoted || (reader->classes[c] & static_cast<int>(CharClass::Quote));
    }
  }
  trd_delete(reader, 0);
  if (r != 0) raise(failure);
  return py::make_tuple(py::bytes(edges), quoted);
}

// The resampling of table/resample.h on a partition: its weights (float32) and classes (int32,
// negative: no class) with the class states the client gathered: per class the shift of its
// scaled weights, its target and its sum of scaled weights A_c. A row gives rows only with a
// class and a finite weight above 0.
using Wide = RspSum;
using Weights = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Classes = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

struct Resample {
  Weights weights;
  Classes classes;
  std::uint64_t offset = 0;
  std::uint64_t seed = 0;
  std::vector<int> shifts;
  std::vector<std::int64_t> targets;
  std::vector<Wide> sums;
  std::size_t rows() const { return static_cast<std::size_t>(classes.shape(0)); }
  // The class of row i that gets rows, or -1.
  int class_of(std::size_t i) const {
    const std::int32_t c = classes.data()[i];
    return static_cast<std::size_t>(c) < shifts.size() && rsp_gives_rows(c, weights.data()[i]) ? c
                                                                                               : -1;
  }
  std::uint64_t scaled(std::size_t i, int c) const {
    return rsp_scaled(weights.data()[i], shifts[static_cast<std::size_t>(c)]);
  }
  // a_i T_c / A_c rounded down and its remainder.
  void divide(std::size_t i, int c, std::uint64_t* q, Wide* rem) const {
    const auto k = static_cast<std::size_t>(c);
    rsp_divide(scaled(i, c), targets[k], sums[k], q, rem);
  }
  // The selection key of a row with a remainder, as an unsigned number whose order is the
  // reverse of the order of rsp_key (the smallest number has the largest key).
  std::uint64_t key(std::size_t i, int c, Wide rem) const {
    const double r = rsp_remainder(rem, sums[static_cast<std::size_t>(c)]);
    const double t = -rsp_key(seed, static_cast<std::int64_t>(offset + i), r);  // t > 0
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return key_plain(bits);
  }
  // Calls f(i, c, key) for every row with a remainder.
  template <class F>
  void for_candidates(F&& f) const {
    for (std::size_t i = 0; i < rows(); ++i) {
      const int c = class_of(i);
      if (c < 0 || sums[static_cast<std::size_t>(c)] == 0) continue;
      std::uint64_t q;
      Wide rem;
      divide(i, c, &q, &rem);
      if (rem != 0) f(i, c, key(i, c, rem));
    }
  }
};

Wide wide_of(const py::int_& value) {
  const auto v = value.cast<py::object>();
  const std::uint64_t low = (v & py::int_(UINT64_MAX)).cast<std::uint64_t>();
  const std::uint64_t high = (v.attr("__rshift__")(64)).cast<std::uint64_t>();
  return (static_cast<Wide>(high) << 64) | low;
}

py::int_ int_of(Wide value) {
  py::int_ high(static_cast<std::uint64_t>(value >> 64));
  py::int_ low(static_cast<std::uint64_t>(value));
  return py::reinterpret_steal<py::int_>(PyNumber_Or(high.attr("__lshift__")(64).ptr(), low.ptr()));
}

Resample make_resample(const Weights& weights, const Classes& classes, std::uint64_t offset,
                       std::uint64_t seed, const std::vector<int>& shifts,
                       const std::vector<std::int64_t>& targets,
                       const std::vector<py::int_>& sums) {
  if (weights.ndim() != 1 || classes.ndim() != 1 || weights.shape(0) != classes.shape(0))
    throw py::value_error("one weight and one class per row");
  if (targets.size() != shifts.size() || (!sums.empty() && sums.size() != shifts.size()))
    throw py::value_error("one shift, target and sum per class");
  Resample r{weights, classes, offset, seed, shifts, targets, {}};
  for (const py::int_& s : sums) r.sums.push_back(wide_of(s));
  return r;
}

// Per class (k classes) the largest weight of its rows that give rows and whether all their
// weights are whole numbers: what step 1 gathers.
py::tuple resample_extremes(const Weights& weights, const Classes& classes, std::size_t k) {
  if (weights.ndim() != 1 || classes.ndim() != 1 || weights.shape(0) != classes.shape(0))
    throw py::value_error("one weight and one class per row");
  std::vector<float> largest(k, 0);
  std::vector<bool> whole(k, true);
  const float* w = weights.data();
  const std::int32_t* c = classes.data();
  for (py::ssize_t i = 0; i < classes.shape(0); ++i) {
    const auto s = static_cast<std::size_t>(c[i]);
    if (s >= k || !rsp_gives_rows(c[i], w[i])) continue;
    largest[s] = std::max(largest[s], w[i]);
    if (w[i] != std::floor(w[i])) whole[s] = false;
  }
  return py::make_tuple(largest, whole);
}

// The shift of each class from its largest weight and wholeness over all partitions.
std::vector<int> resample_shifts(const std::vector<float>& largest,
                                 const std::vector<bool>& whole) {
  if (largest.size() != whole.size()) throw py::value_error("one largest weight per class");
  std::vector<int> shifts(largest.size());
  for (std::size_t c = 0; c < largest.size(); ++c) shifts[c] = rsp_shift(largest[c], whole[c]);
  return shifts;
}

// The class targets from the class sums over all partitions, as tab_resample chooses them for
// the row sum (the program's --resample) and the frequencies (None: equal), with its failure.
std::vector<std::int64_t> resample_targets(const std::vector<py::int_>& sums,
                                           const std::vector<int>& shifts,
                                           const std::optional<std::vector<double>>& frequencies,
                                           double rowSum) {
  const std::size_t k = sums.size();
  if (shifts.size() != k || (frequencies && frequencies->size() != k))
    throw py::value_error("one sum, shift and frequency per class");
  std::vector<Wide> wide;
  for (const py::int_& s : sums) wide.push_back(wide_of(s));
  std::vector<std::int64_t> targets(k);
  const std::int64_t r =
      rsp_targets(static_cast<int>(k), wide.data(), shifts.data(),
                  frequencies ? frequencies->data() : nullptr, rowSum, targets.data());
  if (r < 0) {
    CliFailure failure;
    reweigh_resample_failure(r, &failure);
    raise(failure);
  }
  return targets;
}

// Per class its sum of scaled weights A_c.
std::vector<py::int_> resample_sums(const Resample& r) {
  std::vector<Wide> sums(r.shifts.size(), 0);
  for (std::size_t i = 0; i < r.rows(); ++i) {
    const int c = r.class_of(i);
    if (c >= 0) sums[static_cast<std::size_t>(c)] += r.scaled(i, c);
  }
  std::vector<py::int_> out;
  for (Wide s : sums) out.push_back(int_of(s));
  return out;
}

// Per class the sum of the rounded-down counts and the rows with a remainder: classes by 2.
py::array resample_floors(const Resample& r) {
  const std::size_t k = r.shifts.size();
  py::array_t<std::int64_t> out({static_cast<py::ssize_t>(k), py::ssize_t{2}});
  std::int64_t* o = out.mutable_data();
  std::fill(o, o + 2 * k, std::int64_t{0});
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < r.rows(); ++i) {
      const int c = r.class_of(i);
      if (c < 0 || r.sums[static_cast<std::size_t>(c)] == 0) continue;
      std::uint64_t q;
      Wide rem;
      r.divide(i, c, &q, &rem);
      o[2 * c] += static_cast<std::int64_t>(q);
      o[2 * c + 1] += rem != 0;
    }
  }
  return out;
}

// The histograms of the candidates' keys per class for the classes' search states.
py::array resample_histograms(const Resample& r, const std::vector<std::uint64_t>& prefixes,
                              const std::vector<int>& bits) {
  const std::size_t k = r.shifts.size();
  if (prefixes.size() != k || bits.size() != k)
    throw py::value_error("one prefix and one bit count per class");
  py::array_t<std::uint64_t> counts(
      {static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(KeyBuckets)});
  std::uint64_t* out = counts.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::fill(out, out + k * KeyBuckets, std::uint64_t{0});
    r.for_candidates([&](std::size_t, int c, std::uint64_t key) {
      const auto s = static_cast<std::size_t>(c);
      if (bits[s] < 0) return;  // a class whose search is done
      const int shift = 64 - KeyBucketBits - bits[s];
      if (bits[s] == 0 || key >> (64 - bits[s]) == prefixes[s])
        ++out[s * KeyBuckets + ((key >> shift) & (KeyBuckets - 1))];
    });
  }
  return counts;
}

// Per class the candidates with a key equal to its threshold key.
std::vector<std::int64_t> resample_equal(const Resample& r,
                                         const std::vector<std::uint64_t>& keys) {
  std::vector<std::int64_t> equal(r.shifts.size(), 0);
  r.for_candidates([&](std::size_t, int c, std::uint64_t key) {
    equal[static_cast<std::size_t>(c)] += key == keys[static_cast<std::size_t>(c)];
  });
  return equal;
}

// The rows of every row: its rounded-down count, and one more if its key is below its class's
// threshold key or among the first ties equal to it.
py::array resample_counts(const Resample& r, const std::vector<std::uint64_t>& keys,
                          std::vector<std::int64_t> ties) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(r.rows()));
  std::int64_t* o = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < r.rows(); ++i) {
      const int c = r.class_of(i);
      o[i] = 0;
      if (c < 0 || r.sums[static_cast<std::size_t>(c)] == 0) continue;
      std::uint64_t q;
      Wide rem;
      r.divide(i, c, &q, &rem);
      o[i] = static_cast<std::int64_t>(q);
      if (rem == 0) continue;
      const auto s = static_cast<std::size_t>(c);
      const std::uint64_t key = r.key(i, c, rem);
      if (key < keys[s] || (key == keys[s] && ties[s] > 0 && ties[s]--)) ++o[i];
    }
  }
  return out;
}

// The frequencies of the classes (their texts, in class order) from the records of text, read
// and made ready as tabkit.reweigh reads a mapping (unlisted classes 1, one power of two
// scaling them all), with its failures.
std::vector<double> class_frequencies(const Names& classes, const std::string& text) {
  std::vector<double> out(classes.size());
  CliFailure failure;
  int r;
  {
    py::gil_scoped_release unlocked;
    Work work(1);
    TableObjects objects;
    const Names names{"class"};
    const Columns columns{names, {}, {classes}};
    r = make_table(names, &columns, 0, nullptr, false, &objects, &failure);
    if (r == 0) {
      const Attribute* att = objects.set->attributes[0];
      const int column = 0;
      const ReweighClasses domain{objects.set, &column, 1, nullptr, att->valueCount};
      const auto v = static_cast<std::size_t>(att->valueCount) + 1;
      std::vector<double> frqs(v);
      std::vector<int> order(v);
      r = read_frequencies(ReweighOptions{}, text, domain, att, frqs.data(), order.data(),
                           &failure);
      for (std::size_t k = 0; r == 0 && k < classes.size(); ++k)
        out[k] = frqs[static_cast<std::size_t>(att_valid(att, classes[k].c_str()))];
    }
  }
  if (r != 0) raise(failure);
  return out;
}

// The class factors of the balancing from the class sums gathered over the partitions (class
// order), each class's largest weight magnitude and the whole table's weight, for -s
// weight_sum; None for a total <= 0 (no weight changes).
py::object balance_factors(const std::vector<double>& sums, const std::vector<double>& largest,
                           double total, const std::optional<std::vector<double>>& frequencies,
                           double weightSum) {
  if (largest.size() != sums.size() || (frequencies && frequencies->size() != sums.size()))
    throw py::value_error("one sum, largest weight and frequency per class");
  std::vector<double> factors(sums.size());
  CliFailure failure;
  bool formed;
  if (reweigh_factors(sums.data(), largest.data(), static_cast<int>(sums.size()), total,
                      frequencies ? frequencies->data() : nullptr, weightSum, factors.data(),
                      &formed, &failure) != 0)
    raise(failure);
  return formed ? py::cast(factors) : py::none();
}

}  // namespace

void define_partitions(py::module_& m) {
  py::class_<Part>(m, "Part");
  m.def("part", &make_part, py::arg("columns"), py::arg("nulls"), py::arg("offset"),
        py::arg("seed"), py::arg("selections"));
  m.def("key_histograms", &histograms, py::arg("part"), py::arg("prefixes"), py::arg("bits"));
  m.def("key_counts", &counts, py::arg("part"), py::arg("keys"));
  m.def("key_chosen", &chosen_cells, py::arg("part"), py::arg("keys"), py::arg("ties"));
  m.def(
      "key_search_start",
      [](std::uint64_t z) {
        KeySearch search;
        keyed_search_start(&search, z);
        return search;
      },
      py::arg("z"));
  py::class_<KeySearch>(m, "KeySearch")
      .def_readonly("need", &KeySearch::need)
      .def_readonly("prefix", &KeySearch::prefix)
      .def_readonly("bits", &KeySearch::bits)
      .def_readonly("done", &KeySearch::done)
      .def_readonly("eligible", &KeySearch::eligible)
      .def_property_readonly("key", [](const KeySearch& s) { return s.threshold.key; })
      .def_property_readonly("ties", [](const KeySearch& s) { return s.threshold.ties; })
      .def(py::pickle(
          [](const KeySearch& s) {
            return py::make_tuple(s.need, s.prefix, s.bits, s.done, s.eligible, s.threshold.key,
                                  s.threshold.ties);
          },
          [](const py::tuple& t) {
            KeySearch s;
            s.need = t[0].cast<std::uint64_t>();
            s.prefix = t[1].cast<std::uint64_t>();
            s.bits = t[2].cast<int>();
            s.done = t[3].cast<bool>();
            s.eligible = t[4].cast<std::uint64_t>();
            s.threshold = {t[5].cast<std::uint64_t>(), t[6].cast<std::uint64_t>()};
            return s;
          }));
  m.def(
      "key_search_step",
      [](KeySearch search, const Keys& counts) {
        if (counts.ndim() != 1 || static_cast<std::size_t>(counts.shape(0)) != KeyBuckets)
          throw py::value_error("one count per bucket");
        const int r = keyed_search_step(&search, counts.data());
        return py::make_tuple(search, r == 0);
      },
      py::arg("search"), py::arg("counts"));
  m.def("record_edges", &record_edges, py::arg("words"));
  py::class_<Resample>(m, "Resample");
  m.def("resample", &make_resample, py::arg("weights"), py::arg("classes"), py::arg("offset"),
        py::arg("seed"), py::arg("shifts"), py::arg("targets"), py::arg("sums"));
  m.def("resample_sums", &resample_sums, py::arg("part"));
  m.def("resample_extremes", &resample_extremes, py::arg("weights"), py::arg("classes"),
        py::arg("k"));
  m.def("resample_shifts", &resample_shifts, py::arg("largest"), py::arg("whole"));
  m.def("resample_targets", &resample_targets, py::arg("sums"), py::arg("shifts"),
        py::arg("frequencies"), py::arg("row_sum"));
  m.def("resample_floors", &resample_floors, py::arg("part"));
  m.def("resample_histograms", &resample_histograms, py::arg("part"), py::arg("prefixes"),
        py::arg("bits"));
  m.def("resample_equal", &resample_equal, py::arg("part"), py::arg("keys"));
  m.def("resample_counts", &resample_counts, py::arg("part"), py::arg("keys"), py::arg("ties"));
  m.def("class_frequencies", &class_frequencies, py::arg("classes"), py::arg("text"));
  m.def("balance_factors", &balance_factors, py::arg("sums"), py::arg("largest"), py::arg("total"),
        py::arg("frequencies"), py::arg("weight_sum"));
}

}  // namespace tabkit::binding
