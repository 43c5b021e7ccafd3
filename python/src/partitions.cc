// partitions: the steps of the cluster runner on one partition of a table at a time.
//
// A partition comes as the null cells of the columns chosen for holepunch (rows by columns) and
// its global row offset; the steps build a table of those cells and run the keyed selection of
// holepunch/keyed_selection.h on it: a histogram of the keys for the search of a threshold, the
// counts below and at a key, and the cells a threshold chooses. The search itself runs on the
// client over the summed histograms. The reader's record edges are given to the client so that
// it cuts files into blocks where the parallel reader cuts them.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holepunch/keyed_selection.h"
#include "python/src/binding.h"
#include "table/tabread.h"

namespace tabkit::binding {

namespace {

using Nulls = py::array_t<bool, py::array::c_style | py::array::forcecast>;
using Keys = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>;

// A partition as a table: columns attributes (the table's columns, in order), the cells of the
// chosen columns null where nulls says, every other cell a value; and the selections, each over
// its own list of column indices.
struct Part {
  TableObjects objects;
  std::vector<std::vector<int>> columns;
  std::vector<KeyedUnits> units;
  std::uint64_t offset = 0;
};

void make_part(int columns, const std::vector<int>& chosen, const Nulls& nulls,
               std::uint64_t offset, std::uint64_t seed,
               const std::vector<std::vector<int>>& selections, Part* part) {
  const std::size_t f = chosen.size();
  if (nulls.ndim() != 2 || static_cast<std::size_t>(nulls.shape(1)) != f)
    throw py::value_error("nulls must have one column per chosen column");
  for (int k : chosen)
    if (k < 0 || k >= columns) throw py::value_error("chosen column out of range");
  for (const std::vector<int>& s : selections)
    for (int k : s)
      if (k < 0 || k >= columns) throw py::value_error("selection column out of range");
  const auto t = static_cast<std::size_t>(nulls.shape(0));
  Names names;
  for (int k = 0; k < columns; ++k) names.push_back(std::to_string(k));
  CliFailure failure;
  int r;
  {
    py::gil_scoped_release unlocked;
    r = make_table(names, nullptr, t, nullptr, false, &part->objects, &failure);
    if (r == 0) {
      const bool* in = nulls.data();
      Table* table = part->objects.table;
      for_pieces(t, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          Instance* values = table->tuples[i]->values;
          for (int k = 0; k < columns; ++k) values[k].n = 0;
          for (std::size_t c = 0; c < f; ++c)
            if (in[i * f + c]) values[chosen[c]].n = NullNominal;
        }
      });
    }
  }
  if (r != 0) raise(failure);
  part->offset = offset;
  part->columns = selections;
  for (const std::vector<int>& s : part->columns) {
    KeyedUnits u;
    u.seed = seed;
    u.columns = s.data();
    u.columnCount = static_cast<int>(s.size());
    part->units.push_back(u);
  }
}

// The summed histograms of the selections' keys for their search states (prefix, bits):
// selections by KeyBuckets counts.
py::array histograms(const Part& part, const std::vector<std::uint64_t>& prefixes,
                     const std::vector<int>& bits) {
  const std::size_t n = part.units.size();
  if (prefixes.size() != n || bits.size() != n)
    throw py::value_error("one prefix and one bit count per selection");
  py::array_t<std::uint64_t> counts(
      {static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(KeyBuckets)});
  std::uint64_t* out = counts.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t s = 0; s < n; ++s) {
      std::uint64_t* row = out + s * KeyBuckets;
      for (std::size_t b = 0; b < KeyBuckets; ++b) row[b] = 0;
      keyed_histogram(part.objects.table, part.offset, part.units[s], prefixes[s], bits[s], row);
    }
  }
  return counts;
}

// Per selection the eligible units below its key and equal to it: selections by 2.
py::array counts(const Part& part, const std::vector<std::uint64_t>& keys) {
  const std::size_t n = part.units.size();
  if (keys.size() != n) throw py::value_error("one key per selection");
  py::array_t<std::uint64_t> out({static_cast<py::ssize_t>(n), py::ssize_t{2}});
  std::uint64_t* o = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (std::size_t s = 0; s < n; ++s) {
      const KeyCount c = keyed_count(part.objects.table, part.offset, part.units[s], keys[s]);
      o[2 * s] = c.below;
      o[2 * s + 1] = c.equal;
    }
  }
  return out;
}

// The cells the thresholds choose, as a mask of the chosen columns (rows by columns).
py::array chosen_cells(Part& part, const std::vector<int>& chosen, const Nulls& nulls,
                       const std::vector<std::uint64_t>& keys,
                       const std::vector<std::uint64_t>& ties) {
  const std::size_t n = part.units.size();
  if (keys.size() != n || ties.size() != n)
    throw py::value_error("one key and one tie count per selection");
  std::vector<KeyThreshold> thresholds(n);
  for (std::size_t s = 0; s < n; ++s) thresholds[s] = {keys[s], ties[s]};
  const auto t = static_cast<std::size_t>(nulls.shape(0));
  const std::size_t f = chosen.size();
  py::array_t<bool> mask({nulls.shape(0), nulls.shape(1)});
  bool* out = mask.mutable_data();
  const bool* in = nulls.data();
  std::int64_t r;
  {
    py::gil_scoped_release unlocked;
    Table* table = part.objects.table;
    r = keyed_apply(table, part.offset, part.units.data(), thresholds.data(), static_cast<int>(n),
                    nullptr);
    if (r >= 0) {
      for_pieces(t, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          const Instance* values = table->tuples[i]->values;
          for (std::size_t c = 0; c < f; ++c)
            out[i * f + c] = values[chosen[c]].n < 0 && !in[i * f + c];
        }
      });
    }
  }
  if (r < 0) raise(std::abs(err_code(ErrorCode::NoMemory)), "out of memory");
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

}  // namespace

void define_partitions(py::module_& m) {
  py::class_<Part>(m, "Part");
  m.def(
      "part",
      [](int columns, const std::vector<int>& chosen, const Nulls& nulls, std::uint64_t offset,
         std::uint64_t seed, const std::vector<std::vector<int>>& selections) {
        auto part = std::make_unique<Part>();
        make_part(columns, chosen, nulls, offset, seed, selections, part.get());
        return part;
      },
      py::arg("columns"), py::arg("chosen"), py::arg("nulls"), py::arg("offset"), py::arg("seed"),
      py::arg("selections"));
  m.def("key_histograms", &histograms, py::arg("part"), py::arg("prefixes"), py::arg("bits"));
  m.def("key_counts", &counts, py::arg("part"), py::arg("keys"));
  m.def("key_chosen", &chosen_cells, py::arg("part"), py::arg("chosen"), py::arg("nulls"),
        py::arg("keys"), py::arg("ties"));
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
}

}  // namespace tabkit::binding
