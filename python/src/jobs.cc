// jobs: the holepunch and reweigh steps of the programs on the columns of a DataFrame.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "holepunch/holepunch.h"
#include "python/src/binding.h"
#include "reweigh/reweigh.h"
#include "table/strata.h"
#include "util/memory.h"

namespace tabkit::binding {

namespace {

using Weights = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A vector as a numpy array of its type (also when empty).
template <class T>
py::array_t<T> to_array(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// The cells that holepunch sets to null in the table of the columns (a cell is null where its
// code is negative): (the mask of the cells set, columns by rows; the number of cells the
// program reports).
py::tuple holepunch(const Words& words, const Columns& columns, std::size_t t, int threads) {
  const std::size_t n = columns.names.size();
  py::array_t<bool> mask({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(t)});
  bool* out = mask.mutable_data();
  Argv args(words);
  HolepunchOptions options;
  CliFailure failure;
  TableObjects objects;
  std::int64_t nulled = 0;
  int r;
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    r = holepunch_parse(args.argc(), args.argv(), &options, &failure);
    if (r == 0) r = make_table(columns.names, &columns, t, nullptr, false, &objects, &failure);
    if (r == 0) {
      r = holepunch_insert(objects.table, options, &nulled, &failure);
      if (r == 0) {  // the cells null now whose codes are not
        const Table* table = objects.table;
        for_pieces<std::size_t{1} << 12>(t, [&](std::size_t from, std::size_t to) {
          for (std::size_t c = 0; c < n; ++c)
            with_codes(columns.data[c], columns.itemsizes[c], [&](const auto* codes) {
              for (std::size_t i = from; i < to; ++i)
                out[c * t + i] = table->tuples[i]->values[c].n < 0 && codes[i] >= 0;
            });
        });
      }
    }
  }
  if (r != 0) raise(failure);
  return py::make_tuple(std::move(mask), nulled);
}

}  // namespace

int read_frequencies(const ReweighOptions& options, const std::optional<std::string>& text,
                     const ReweighClasses& classes, const Attribute* att, double* frqs, int* order,
                     CliFailure* failure) {
  TableReader* reader = trd_create();
  if (!reader) return cli_fail(failure, {}, CliNoMemory);
  int r = 0;
  std::FILE* stream = nullptr;
  if (text) {  // blank-separated records of quoted values, whatever the table options
    trd_chars(reader, CharClass::Quote, "\"");
    stream = fmemopen(const_cast<char*>(text->data()), text->size(), "r");
    if (!stream || trd_open(reader, stream, "<frequencies>") != 0)
      r = cli_fail(failure, {}, CliNoMemory);
  } else {  // a file, read with the table options, as the program reads it
    r = cli_setup_reader(reader, options.table, failure);
    if (r == 0 && trd_open(reader, nullptr, options.frequencyFile) != 0)
      r = cli_cannot_open(failure, reader->name);
  }
  const int v = classes.count;
  for (int k = 0; k < v; ++k) frqs[k] = -1;
  if (r == 0) {
    const int pairs = classes.strata
                          ? reweigh_read_strata_frequencies(reader, classes, frqs, failure, order)
                          : reweigh_read_frequencies(reader, att, frqs, failure, order);
    if (pairs < 0) {
      r = pairs;
    } else {
      int next = pairs;  // the values not given follow in domain order
      for (int k = 0; k < v; ++k)
        if (frqs[k] < 0) order[next++] = k;
      reweigh_fill_frequencies(frqs, v);
    }
  }
  trd_delete(reader, 1);
  return r;
}

namespace {

// Balances the class weights of the columns as reweigh does: (rows kept, in their new order,
// or None without combining; the new weights; with --resample how often each row is written,
// else None; the class columns' indices; with several, the value ids of each class (a row of
// class column ids each); the class order; per class (the null class last) the tuples, the
// weights before and after, all after combining).
py::tuple reweigh(const Words& words, const Columns& columns, const std::optional<Weights>& weights,
                  std::size_t t, const std::optional<std::string>& frequencies, int threads) {
  Argv args(words);
  ReweighOptions options;
  CliFailure failure;
  TableObjects objects;
  int r, column = -1;
  std::vector<int> order;
  std::vector<int> tuples;
  std::vector<double> before, after;
  std::vector<std::int64_t> repeats;  // --resample: how often each row is written
  int* classColumns = nullptr;
  int classCount = 0;
  Strata strata;
  std::vector<std::int32_t> combinations;  // several class columns: each class's value ids
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    r = reweigh_parse(args.argc(), args.argv(), &options, &failure);
    // The class columns among all; combining and several class columns need a table of all
    // columns, balancing by one column alone a table of that column (its index there: 0).
    TableObjects names;
    if (r == 0) r = make_table(columns.names, nullptr, 0, nullptr, false, &names, &failure);
    if (r == 0) r = reweigh_find_classes(names.set, options, &classColumns, &classCount, &failure);
    column = r == 0 ? classColumns[0] : -1;
    int in = column;
    const float* w = weights ? weights->data() : nullptr;
    if (r == 0 && (options.reduce || classCount > 1)) {
      r = make_table(columns.names, &columns, t, w, true, &objects, &failure);
    } else if (r == 0) {
      const auto c = static_cast<std::size_t>(column);
      Columns one{{columns.names[c]},
                  {columns.codes[c]},
                  {columns.categories[c]},
                  {columns.data[c]},
                  {columns.itemsizes[c]}};
      r = make_table(one.names, &one, t, w, false, &objects, &failure);
      in = 0;
    }
    // Several class columns: their strata are the classes.
    const bool several = r == 0 && classCount > 1;
    if (several && tab_strata(objects.table, classColumns, classCount, &strata) < 0)
      r = cli_fail(&failure, {}, CliNoMemory);
    const Attribute* att = r == 0 ? objects.set->attributes[in] : nullptr;
    const ReweighClasses classes{objects.set, classColumns, classCount, several ? &strata : nullptr,
                                 several ? strata.count
                                 : att   ? att->valueCount
                                         : 0};
    const int v = classes.count;
    std::vector<double> frqs;
    if (r == 0) {
      order.resize(static_cast<std::size_t>(v) + 1);
      for (int k = 0; k < v; ++k) order[static_cast<std::size_t>(k)] = k;
      if (options.frequencyFile || frequencies) {
        frqs.resize(static_cast<std::size_t>(v) + 1);
        r = read_frequencies(options, frequencies, classes, att, frqs.data(), order.data(),
                             &failure);
      }
    }
    if (r == 0 && options.reduce) r = reweigh_reduce(objects.table, &failure);
    if (several && r == 0 && str_assign(&strata, objects.table, classColumns) < 0)
      r = cli_fail(&failure, {}, CliNoMemory);
    const std::int32_t* ids = several ? strata.ids : nullptr;
    if (r == 0) {
      const auto slots = static_cast<std::size_t>(v) + 1;
      tuples.resize(slots);
      before.resize(slots);
      after.resize(slots);
      reweigh_class_sums(objects.table, in, v, tuples.data(), before.data(), ids);
      const double* f = frqs.empty() ? nullptr : frqs.data();
      if (options.resample || options.wholeWeights) {  // whole numbers of rows, or weights
        std::int64_t* counts;
        std::int64_t rows;
        r = reweigh_resample(options, objects.table, ids, in, v, f, &counts, &rows, after.data(),
                             &failure);
        if (r == 0 && options.resample) repeats.assign(counts, counts + objects.table->count);
        if (r == 0) mem_free(counts);
      } else {
        double total;
        r = reweigh_balance(objects.table, in, f, options.weightSum, &total, &failure, ids, v);
        if (r == 0) reweigh_class_sums(objects.table, in, v, nullptr, after.data(), ids);
      }
    }
    order.resize(static_cast<std::size_t>(v));
    if (several) combinations.assign(strata.values, strata.values + strata.count * classCount);
  }
  str_free(&strata);
  const std::vector<int> classList(classColumns, classColumns + classCount);
  mem_free(classColumns);
  if (r != 0) raise(failure);
  const Table* table = objects.table;
  const auto count = static_cast<std::size_t>(table->count);
  py::array_t<float> balanced(static_cast<py::ssize_t>(count));
  float* out = balanced.mutable_data();
  for (std::size_t i = 0; i < count; ++i) out[i] = table->tuples[i]->weight;
  py::object rows = py::none();
  if (options.reduce) {
    py::array_t<std::int64_t> kept(static_cast<py::ssize_t>(count));
    std::int64_t* k = kept.mutable_data();
    for (std::size_t i = 0; i < count; ++i) k[i] = table->tuples[i]->mark;
    rows = std::move(kept);
  }
  py::object repeated = py::none();
  if (options.resample) repeated = to_array(repeats);
  return py::make_tuple(rows, std::move(balanced), repeated, py::cast(classList),
                        to_array(combinations), py::cast(order),
                        to_array(std::vector<std::int64_t>(tuples.begin(), tuples.end())),
                        to_array(before), to_array(after));
}

// The totals reweigh's command line sets, checked as the program checks them: (the weight sum
// of -s; with --resample the row sum it gives tab_resample, else None).
py::tuple reweigh_totals(const Words& words) {
  Argv args(words);
  ReweighOptions options;
  CliFailure failure;
  if (reweigh_parse(args.argc(), args.argv(), &options, &failure) != 0) raise(failure);
  return py::make_tuple(options.weightSum, options.resample
                                               ? py::object(py::float_(options.resampleSum))
                                               : py::none());
}

}  // namespace

void define_jobs(py::module_& m) {
  m.def("reweigh_totals", &reweigh_totals, py::arg("words"));
  m.def(
      "holepunch",
      [](const Words& words, const Names& names, const std::vector<py::array>& codes,
         const std::vector<py::object>& categories, std::size_t t, int threads) {
        Columns columns{names, codes, category_texts(categories)};
        check_columns(columns, t, nullptr);
        return holepunch(words, columns, t, threads);
      },
      py::arg("words"), py::arg("names"), py::arg("codes"), py::arg("categories"), py::arg("rows"),
      py::arg("threads"));
  m.def(
      "reweigh",
      [](const Words& words, const Names& names, const std::vector<py::array>& codes,
         const std::vector<py::object>& categories, const std::optional<Weights>& weights,
         std::size_t t, const std::optional<std::string>& frequencies, int threads) {
        Columns columns{names, codes, category_texts(categories)};
        check_columns(columns, t, weights ? &*weights : nullptr);
        return reweigh(words, columns, weights, t, frequencies, threads);
      },
      py::arg("words"), py::arg("names"), py::arg("codes"), py::arg("categories"),
      py::arg("weights"), py::arg("rows"), py::arg("frequencies"), py::arg("threads"));
}

}  // namespace tabkit::binding
