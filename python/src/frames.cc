// frames: reading a table file into columns for a DataFrame, and writing columns to a file,
// through the programs' reading and writing steps.

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/src/binding.h"
#include "reweigh/reweigh.h"

namespace tabkit::binding {

namespace {

using Weights = py::array_t<float, py::array::c_style | py::array::forcecast>;

// The table options of a command line (the program's fixed arguments included), checked as the
// programs check them. 0 or the failure code.
int parse_table(Argv& args, CliTableOptions* files, CliFailure* failure) {
  if (int r = cli_scan(args.argc(), args.argv(), nullptr, 0, {}, files, failure)) return r;
  if (int r = cli_check_stdin(files, failure)) return r;
  return cli_check_null(files, failure);
}

// Copies the codes of column c of the tuples from .. to - 1 into out (T: the array's type).
template <class T>
void copy_codes(const Table* table, int c, void* out, std::size_t from, std::size_t to) {
  T* codes = static_cast<T*>(out);
  for (std::size_t r = from; r < to; ++r) {
    const std::int32_t n = table->tuples[r]->values[c].n;
    codes[r] = static_cast<T>(n < 0 ? -1 : n);
  }
}

// The values of a domain as a numpy array of str, one string per value.
py::array domain_values(const Attribute* att) {
  const auto v = static_cast<std::size_t>(att->valueCount);
  py::array values(py::dtype("O"), static_cast<py::ssize_t>(v));
  auto** slots = static_cast<PyObject**>(values.mutable_data());
  constexpr std::size_t kAhead = 16;  // values apart in memory: their loads started early
  for (std::size_t k = 0; k < v; ++k) {
    if (k + kAhead < v) __builtin_prefetch(att->values[k + kAhead]);
    const DomainValue* value = att->values[k];
    PyObject* s = new_str(value->name, static_cast<std::size_t>(value->length));
    if (!s) throw py::error_already_set();
    Py_XDECREF(slots[k]);
    slots[k] = s;
  }
  return values;
}

// The columns of a table read: (names, codes, categories (arrays of str), weights or None).
py::tuple frame_columns(const TableObjects& objects, bool weightField, int threads) {
  const Table* table = objects.table;
  const AttributeSet* set = objects.set;
  // The codes of every column in an array of the narrowest type pandas keeps them in (fewer
  // values than the type's maximum), filled row by row in small pieces (the tuples of a piece
  // stay in the cache for all its columns).
  const auto t = static_cast<std::size_t>(table->count);
  py::list names, codes, categories;
  std::vector<void*> out;
  std::vector<int> sizes;
  for (int c = 0; c < set->count; ++c) {
    const Attribute* att = set->attributes[c];
    names.append(to_str(att->name, static_cast<std::size_t>(att->nameLength)));
    const int v = att->valueCount;
    py::array array = v < INT8_MAX    ? py::array(py::dtype::of<std::int8_t>(), t)
                      : v < INT16_MAX ? py::array(py::dtype::of<std::int16_t>(), t)
                                      : py::array(py::dtype::of<std::int32_t>(), t);
    out.push_back(array.mutable_data());
    sizes.push_back(static_cast<int>(array.itemsize()));
    codes.append(std::move(array));
    categories.append(domain_values(att));
  }
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    for_pieces<std::size_t{1} << 12>(t, [&](std::size_t from, std::size_t to) {
      for (int c = 0; c < set->count; ++c) {
        void* o = out[static_cast<std::size_t>(c)];
        switch (sizes[static_cast<std::size_t>(c)]) {
          case 1: copy_codes<std::int8_t>(table, c, o, from, to); break;
          case 2: copy_codes<std::int16_t>(table, c, o, from, to); break;
          default: copy_codes<std::int32_t>(table, c, o, from, to); break;
        }
      }
    });
  }
  py::object weights = py::none();
  if (weightField) {
    py::array_t<float> w(static_cast<py::ssize_t>(t));
    float* weight = w.mutable_data();
    for (std::size_t i = 0; i < t; ++i) weight[i] = table->tuples[i]->weight;
    weights = std::move(w);
  }
  return py::make_tuple(names, codes, categories, weights);
}

// Reads the table file of the words: the columns of frame_columns and the fields cut as (count,
// file, record, field) or None.
py::tuple read(const Words& words, int threads) {
  Argv args(words);
  CliTableOptions files;
  CliFailure failure;
  CliTableRun run;
  TableObjects objects;
  int r;
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    r = parse_table(args, &files, &failure);
    if (r == 0) r = cli_open_table(files, cli_read_mode(files), &run, &failure);
    objects.set = run.attset;
    objects.table = run.table;
    if (r == 0) r = cli_read_table(&run, run.mode, &failure);
    if (run.reader) trd_delete(run.reader, 1);
  }
  if (r != 0) raise(failure);
  py::object cut = py::none();
  if (run.cutCount > 0)
    cut = py::make_tuple(run.cutCount, to_str(run.cutName, std::strlen(run.cutName)), run.cutRecord,
                         run.cutField);
  py::tuple columns = frame_columns(objects, files.weightField, threads);
  {
    py::gil_scoped_release unlocked;
    objects.free();
  }
  return py::make_tuple(std::move(columns), cut);
}

// Reads the records of data, a block of a table file (whole records, read as the reader reads
// them with the options of the words), named name in messages. With names the columns are
// named so and every record holds values; without, the block is read as a file is (its first
// record names the columns unless the words say -d). Returns the columns of frame_columns.
py::tuple read_block(const Words& words, std::string_view data, const std::string& name,
                     const std::optional<Names>& names, int threads) {
  Argv args(words);
  CliTableOptions files;
  CliFailure failure;
  TableObjects objects;
  TableReader* reader = nullptr;
  int r;
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    r = parse_table(args, &files, &failure);
    ReadMode mode = cli_read_mode(files);
    att_setnamemax(MaxTextLength);
    if (r == 0 && names) {
      mode &= ~(ReadMode::Header | ReadMode::DefaultHeader);
      r = make_table(*names, nullptr, 0, nullptr, false, &objects, &failure);
    } else if (r == 0) {
      objects.set = as_create("domains", att_delete);
      objects.table = objects.set ? tab_create("table", objects.set, tpl_delete) : nullptr;
      if (!objects.table) r = cli_fail(&failure, {}, CliNoMemory);
    }
    if (r == 0 && !(reader = trd_create())) r = cli_fail(&failure, {}, CliNoMemory);
    if (r == 0) r = cli_setup_reader(reader, files, &failure);
    // fmemopen needs at least one byte: an empty block is one byte read before the records.
    static char empty[1] = "";
    std::FILE* stream = nullptr;
    if (r == 0) {
      stream = data.empty() ? fmemopen(empty, 1, "r")
                            : fmemopen(const_cast<char*>(data.data()), data.size(), "r");
      if (!stream) r = cli_fail(&failure, {}, CliNoMemory);
    }
    if (r == 0) {
      if (data.empty()) std::fgetc(stream);
      static_cast<void>(trd_open(reader, stream, name.c_str()));  // given a stream it cannot fail
      r = tab_readall(objects.table, reader, mode);
      if (r == CliNoMemory)
        r = cli_fail(&failure, {}, CliNoMemory);
      else if (r < 0)
        r = cli_pass(&failure, -r, as_errmsg(objects.set, nullptr, 0));
    }
    if (reader) trd_delete(reader, 1);
  }
  if (r != 0) raise(failure);
  py::tuple columns = frame_columns(objects, files.weightField, threads);
  {
    py::gil_scoped_release unlocked;
    objects.free();
  }
  return columns;
}

// Writes the columns (and weights, as the weight field) to the output file of the words.
void write(const Words& words, const Columns& columns, const std::optional<Weights>& weights,
           std::size_t t, int threads) {
  Argv args(words);
  ReweighOptions options;  // the table options and those of the weight field (--digits ...)
  const CliTableOptions& files = options.table;
  CliFailure failure;
  TableObjects objects;
  int r;
  {
    py::gil_scoped_release unlocked;
    Work work(threads);
    r = reweigh_parse(args.argc(), args.argv(), &options, &failure);
    if (r == 0)
      r = make_table(columns.names, &columns, t, weights ? weights->data() : nullptr, false,
                     &objects, &failure);
    if (r == 0) {  // the weight field as reweigh writes it
      if (options.digits > 0) objects.set->weightPrecision = static_cast<int>(options.digits);
      objects.set->weightName = options.weightName;
    }
    WriteMode mode = cli_write_mode(files);
    if (weights) mode |= WriteMode::WeightField;
    std::clock_t start;
    if (r == 0) r = cli_write_table(files, objects.table, mode, &start, &failure);
    objects.free();
  }
  if (r != 0) raise(failure);
}

}  // namespace

void define_frames(py::module_& m) {
  m.def("text", &text_of, py::arg("value"));
  m.def("read", &read, py::arg("words"), py::arg("threads"));
  m.def("read_block", &read_block, py::arg("words"), py::arg("data"), py::arg("name"),
        py::arg("names"), py::arg("threads"));
  m.def(
      "write",
      [](const Words& words, const Names& names, const std::vector<py::array>& codes,
         const std::vector<py::object>& categories, const std::optional<Weights>& weights,
         std::size_t t, int threads) {
        Columns columns{names, codes, category_texts(categories)};
        check_columns(columns, t, weights ? &*weights : nullptr);
        write(words, columns, weights, t, threads);
      },
      py::arg("words"), py::arg("names"), py::arg("codes"), py::arg("categories"),
      py::arg("weights"), py::arg("rows"), py::arg("threads"));
}

}  // namespace tabkit::binding
