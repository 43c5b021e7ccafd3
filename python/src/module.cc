// module: the extension module tabkit._tabkit: failures as tabkit.Error, the work lock, the
// shared table building.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "python/src/binding.h"
#include "table/escape.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit::binding {

namespace {

std::mutex g_work;

// Fills the cells of one column of the tuples from .. to - 1 from codes of type T; false if a
// code is out of range (its cell is null then).
template <class T>
bool fill_range(Tuple* const* rows, int column, const T* codes, const std::vector<int>& ids,
                std::size_t from, std::size_t to) {
  bool ok = true;
  const auto k = static_cast<T>(ids.size());
  for (std::size_t r = from; r < to; ++r) {
    const T code = codes[r];
    Instance& v = rows[r]->values[column];
    if (code >= 0 && code < k) {
      v.n = ids[static_cast<std::size_t>(code)];
    } else {
      ok = ok && code < 0;
      v.n = NullNominal;
    }
  }
  return ok;
}

bool fill_codes(Tuple* const* rows, int column, const void* codes, int itemsize,
                const std::vector<int>& ids, std::size_t from, std::size_t to) {
  return with_codes(codes, itemsize, [&](const auto* typed) {
    return fill_range(rows, column, typed, ids, from, to);
  });
}

}  // namespace

void raise(const CliFailure& failure) { raise(std::abs(failure.code), failure.text); }

void raise(int status, const std::string& text) { throw Failure{status, text}; }

Argv::Argv(const Words& words) : words_(words) {
  // The programs' steps print progress messages unless quiet.
  words_.insert(words_.begin() + (words_.empty() ? 0 : 1), "--quiet");
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

Work::Work(int threads) : lock_(g_work) { thr_setcount(threads); }

Work::~Work() { thr_setcount(0); }

void TableObjects::free() {
  if (table)
    tab_delete(table, 1);
  else if (set)
    as_delete(set);
  mem_free(records);
  set = nullptr;
  table = nullptr;
  records = nullptr;
}

void check_columns(Columns& columns, std::size_t t, const py::array* weights) {
  const std::size_t n = columns.names.size();
  if (columns.codes.size() != n || columns.categories.size() != n)
    throw py::value_error("one array of codes and one list of categories per column");
  for (const py::array& codes : columns.codes) {
    const int itemsize = static_cast<int>(codes.itemsize());
    if (codes.dtype().kind() != 'i' ||
        !(itemsize == 1 || itemsize == 2 || itemsize == 4 || itemsize == 8))
      throw py::type_error("codes must be signed integers");
    if (codes.ndim() != 1 || static_cast<std::size_t>(codes.shape(0)) != t ||
        !(codes.flags() & py::array::c_style))
      throw py::value_error("codes must be contiguous arrays of one entry per row");
    columns.data.push_back(codes.data());
    columns.itemsizes.push_back(itemsize);
  }
  if (weights && (weights->ndim() != 1 || static_cast<std::size_t>(weights->shape(0)) != t))
    throw py::value_error("weights must have one entry per row");
}

int make_table(const Names& names, const Columns* columns, std::size_t t, const float* weights,
               bool mark, TableObjects* objects, CliFailure* failure) {
  const auto no_memory = [failure] { return cli_fail(failure, {}, CliNoMemory); };
  AttributeSet* set = objects->set = as_create("domains", att_delete);
  if (!set) return no_memory();
  // The library's message of code for the text arg (control bytes shown), as the reader gives it.
  const auto library_failure = [failure](ErrorCode code, const std::string& arg) {
    char text[sizeof failure->text];
    err_format(text, sizeof text, err_code(code), arg.c_str(), nullptr, 0, 0);
    return cli_pass(failure, err_code(code), text);
  };
  // A zero byte would cut a text short (two names or values made one), as the reader refuses
  // it in a field.
  const auto zero_byte = [&library_failure](const std::string& text) {
    return library_failure(ErrorCode::InvalidValue, std::string(text.c_str()) + "\\x00...");
  };
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) return zero_byte(name);
    Attribute* att = att_create(name.c_str(), static_cast<int>(AttributeType::Nominal));
    if (!att) return no_memory();
    const int r = as_attadd(set, att);
    if (r != 0) {
      att_delete(att);
      if (r < 0) return no_memory();
      return library_failure(ErrorCode::DuplicateAttribute, name);
    }
  }
  // The identifier of each category: its position, unless cutting long names made two equal.
  // The domains are made a column each on the library's threads (a domain belongs to its
  // column alone); the failure is that of the first column that fails, as column by column.
  std::vector<std::vector<int>> ids(names.size());
  if (columns) {
    const std::size_t n = names.size();
    for (std::size_t c = 0; c < n; ++c) ids[c].resize(columns->categories[c].size());
    constexpr std::size_t kNoFault = SIZE_MAX, kNoMemory = SIZE_MAX - 1;
    std::vector<std::size_t> fault(n, kNoFault);  // else the category with a zero byte
    thr_for(static_cast<int>(n), thr_count(), [&](int k) {
      const auto c = static_cast<std::size_t>(k);
      Attribute* att = set->attributes[c];
      const Names& categories = columns->categories[c];
      for (std::size_t i = 0; i < categories.size(); ++i) {
        if (categories[i].find('\0') != std::string::npos) {
          fault[c] = i;
          return;
        }
        if (att_valadd(att, categories[i].c_str(), nullptr) < 0) {
          fault[c] = kNoMemory;
          return;
        }
        ids[c][i] = att->instance.n;
      }
    });
    for (std::size_t c = 0; c < n; ++c) {
      if (fault[c] == kNoMemory) return no_memory();
      if (fault[c] != kNoFault) return zero_byte(columns->categories[c][fault[c]]);
    }
  }
  // The tuples live in one block of the objects' (filled on all threads, where its pages are
  // first touched), the table's delete function leaves them there.
  Table* table = objects->table = tab_create("table", set, [](Tuple*) {});
  if (!table || t > static_cast<std::size_t>(INT32_MAX) - 1) return no_memory();
  const std::size_t n = names.size();
  const std::size_t size = (tpl_size(n) + alignof(Tuple) - 1) / alignof(Tuple) * alignof(Tuple);
  auto* block = static_cast<unsigned char*>(mem_alloc_n<unsigned char>(size * t + 1));
  Tuple** rows = block ? mem_alloc_n<Tuple*>(t + 1) : nullptr;
  objects->records = block;
  if (!rows) return no_memory();
  // Row by row in small pieces: the tuples of a piece stay in the cache for all its columns.
  std::atomic<bool> valid{true};
  for_pieces<std::size_t{1} << 12>(t, [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
      Tuple* tuple = rows[r] = reinterpret_cast<Tuple*>(block + r * size);
      *tuple =
          Tuple{set, nullptr, -1, mark ? static_cast<int>(r) : 0, weights ? weights[r] : 1.0f, 0};
      for (std::size_t c = 0; c < n; ++c) tuple->values[c].n = NullNominal;
    }
    if (!columns) return;
    for (std::size_t c = 0; c < n; ++c)
      if (!fill_codes(rows, static_cast<int>(c), columns->data[c], columns->itemsizes[c], ids[c],
                      from, to))
        valid.store(false, std::memory_order_relaxed);
  });
  // Attached in row order, the weights are summed as the reader sums them.
  const int attached = valid.load() ? tab_tpladdm(table, rows, static_cast<int>(t)) : 0;
  mem_free(rows);
  if (!valid.load())
    return cli_pass(failure, err_code(ErrorCode::InvalidValue), "category code out of range");
  if (attached != 0) return no_memory();
  return 0;
}

PyObject* new_str(const char* text, std::size_t length) {
  // Most texts are ASCII: those are copied into a string made for them, without the decoder.
  unsigned char bits = 0;
  for (std::size_t i = 0; i < length; ++i) bits |= static_cast<unsigned char>(text[i]);
  if (bits < 0x80) {
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (s) std::memcpy(PyUnicode_DATA(s), text, length);
    return s;
  }
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
}

py::str to_str(const char* text, std::size_t length) {
  PyObject* s = new_str(text, length);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

namespace {

// The text of value as bytes or str (a new reference): bytes and a str as they are, anything
// else as the str() it gives. nullptr with the Python error set.
PyObject* text_object(PyObject* value) {
  if (PyBytes_Check(value) || PyUnicode_CheckExact(value)) {
    Py_INCREF(value);
    return value;
  }
  return PyObject_Str(value);
}

// The text of one value as to_texts gives it, appended to texts. False with the Python error
// set.
bool add_text(PyObject* value, Names* texts) {
  const auto held = py::reinterpret_steal<py::object>(text_object(value));
  if (!held) return false;
  value = held.ptr();
  if (PyBytes_Check(value)) {
    texts->emplace_back(PyBytes_AS_STRING(value),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    return true;
  }
  Py_ssize_t length;
  // The UTF-8 form a str keeps (ASCII: its own characters), else the encoder for surrogates.
  if (const char* text = PyUnicode_AsUTF8AndSize(value, &length)) {
    texts->emplace_back(text, static_cast<std::size_t>(length));
    return true;
  }
  PyErr_Clear();
  auto bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape"));
  if (!bytes) return false;
  texts->emplace_back(PyBytes_AS_STRING(bytes.ptr()),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  return true;
}

}  // namespace

Names to_texts(const py::handle& values) {
  Names texts;
  // An array of objects is read in place; any other sequence through the sequence protocol.
  if (py::isinstance<py::array>(values)) {
    const auto array = py::reinterpret_borrow<py::array>(values);
    if (array.dtype().kind() == 'O' && array.ndim() == 1 && (array.flags() & py::array::c_style)) {
      const auto n = static_cast<std::size_t>(array.shape(0));
      auto* const* items = static_cast<PyObject* const*>(array.data());
      texts.reserve(n);
      for (std::size_t k = 0; k < n; ++k)
        if (!add_text(items[k] ? items[k] : Py_None, &texts)) throw py::error_already_set();
      return texts;
    }
  }
  const auto sequence =
      py::reinterpret_steal<py::object>(PySequence_Fast(values.ptr(), "values must be a sequence"));
  if (!sequence) throw py::error_already_set();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.ptr());
  PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
  texts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k)
    if (!add_text(items[k], &texts)) throw py::error_already_set();
  return texts;
}

py::str text_of(const py::handle& value) {
  const auto text = py::reinterpret_steal<py::object>(text_object(value.ptr()));
  if (!text) throw py::error_already_set();
  if (PyBytes_Check(text.ptr()))
    return to_str(PyBytes_AS_STRING(text.ptr()),
                  static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
  return py::reinterpret_borrow<py::str>(text);
}

std::vector<Names> category_texts(const std::vector<py::object>& categories) {
  std::vector<Names> texts;
  texts.reserve(categories.size());
  for (const py::object& values : categories) texts.push_back(to_texts(values));
  return texts;
}

}  // namespace tabkit::binding

namespace {

namespace py = pybind11;

// tabkit.Error, imported from the pure Python part once; kept for the life of the process.
PyObject* g_error = nullptr;

}  // namespace

PYBIND11_MODULE(_tabkit, m) {
  using namespace tabkit::binding;
  m.doc() = "The table library under the tabkit package (use tabkit, not this module).";
  m.attr("__version__") = TABKIT_VERSION;
  m.attr("max_text_length") = tabkit::MaxTextLength;
  tabkit::cli_set_quiet(true);  // the programs' steps print no progress messages
  tabkit::att_setnamemax(
      tabkit::MaxTextLength);  // names and values whole, as the programs keep them
  g_error = py::object(py::module_::import("tabkit._errors").attr("Error")).release().ptr();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& failure) {
      py::object error = py::reinterpret_borrow<py::object>(g_error)(
          to_str(failure.text.data(), failure.text.size()), failure.status);
      PyErr_SetObject(g_error, error.ptr());
    }
  });
  define_frames(m);
  define_jobs(m);
  define_partitions(m);
}
