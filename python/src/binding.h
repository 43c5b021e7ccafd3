// binding: what the parts of the Python extension module share.
//
// Every function of the module takes the command line words of the program whose options it
// understands (built by the Python layer from its keyword arguments), so that the programs' own
// option scanner checks them and sets up readers and writers: the same dialects, defaults and
// messages. The library work runs with the interpreter lock released and under one process-wide
// lock: the thread count (thr_setcount), the random source of holepunch and the message buffers
// of the library are process-wide, so calls from several Python threads run one at a time, each
// on its own thread count. Failures become a C++ Failure, which the module turns into
// tabkit.Error; nothing else is thrown by the library.

#ifndef PYTHON_SRC_BINDING_H_
#define PYTHON_SRC_BINDING_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "reweigh/reweigh.h"
#include "table/attset.h"
#include "table/table.h"
#include "util/threads.h"

namespace tabkit::binding {

namespace py = pybind11;

using Words = std::vector<std::string>;
using Names = std::vector<std::string>;

// A failure with the programs' exit status and message (without the program name).
struct Failure {
  int status;
  std::string text;
};

// Throws the failure as a Failure. REQUIRES: failure.code is not 0.
[[noreturn]] void raise(const CliFailure& failure);
// Throws a Failure with status and text.
[[noreturn]] void raise(int status, const std::string& text);

// Command line words as the argv of a program: argv[0] is the program name; --quiet follows it.
// The strings stay alive (the options refer into them) as long as the object.
class Argv {
 public:
  explicit Argv(const Words& words);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  Words words_;
  std::vector<char*> pointers_;
};

// The process-wide lock of the library work and the thread count of one call (0: the default),
// restored when the call ends. Take it with the interpreter lock released.
class Work {
 public:
  explicit Work(int threads);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The attribute set and table of a call, freed with it.
struct TableObjects {
  AttributeSet* set = nullptr;
  Table* table = nullptr;
  void* records = nullptr;  // the tuples of make_table (mem_free)
  TableObjects() = default;
  TableObjects(const TableObjects&) = delete;
  TableObjects& operator=(const TableObjects&) = delete;
  ~TableObjects() { free(); }
  // Frees them now (a table of many distinct values takes a while: call it with the
  // interpreter lock released).
  void free();
};

// Columns of a DataFrame as the Python layer hands them over: per column its name, its codes
// (a one-dimensional array of signed integers, -1 or any negative code for null) and its
// category names (code k names categories[k]).
struct Columns {
  Names names;
  std::vector<py::array> codes;
  std::vector<Names> categories;
  // Filled by check_columns (with the interpreter lock), for the work without it.
  std::vector<const void*> data = {};
  std::vector<int> itemsizes = {};
};

// Throws a Python TypeError or ValueError unless every column has a name, a category list and
// a C-contiguous one-dimensional array of t signed integers, and weights (if given) t floats;
// notes where the codes are and their size.
void check_columns(Columns& columns, std::size_t t, const py::array* weights);

// Creates a set of nominal attributes named names, with the categories of columns (if given)
// as their domains, and a table of t tuples over it; the cells with codes are filled (others
// are null), weights (if given, t floats) become the tuple weights, each 1 else. The weight
// total is summed in tuple order, as the reader sums it. With mark, each tuple's mark is its
// row. The domains are made a column each, the tuples in pieces of rows, on the library's
// threads (thr_count; the calling thread among them). Needs the interpreter lock only for
// nothing: call it with the lock released, inside Work. Returns 0, or the failure code with
// failure filled (a duplicate name, memory exhausted, a code out of range; of several, the
// first column's).
int make_table(const Names& names, const Columns* columns, std::size_t t, const float* weights,
               bool mark, TableObjects* objects, CliFailure* failure);

// Reads the value/frequency pairs of the class attribute from the file of the options (with the
// options' classes), or from text (records of a quoted value and a number, read with the
// default classes and '"' as quote character), into frqs and the class order into order, and
// makes the frequencies ready for balancing (reweigh_fill_frequencies). 0 or the failure code.
int read_frequencies(const ReweighOptions& options, const std::optional<std::string>& text,
                     const ReweighClasses& classes, const Attribute* att, double* frqs, int* order,
                     CliFailure* failure);

// Text of a library string as Python str (UTF-8, undecodable bytes kept as surrogates).
py::str to_str(const char* text, std::size_t length);
// The same as a new reference, nullptr with the Python error set.
PyObject* new_str(const char* text, std::size_t length);

// The texts of values (a numpy array of objects, read in place, or any sequence) as the
// library's bytes: a str as UTF-8 with surrogate escapes back to their bytes, bytes as they
// are, anything else as the text str() gives it. Throws py::error_already_set with Python's
// error (a str with a surrogate that encodes no byte, a failing __str__).
Names to_texts(const py::handle& values);
// The text of a value that to_texts gives, as str (bytes decoded as to_str decodes).
py::str text_of(const py::handle& value);
// to_texts of the category values of each column.
std::vector<Names> category_texts(const std::vector<py::object>& categories);

// Calls f(codes) with the codes of a column as the signed type of their size.
template <class F>
decltype(auto) with_codes(const void* data, int itemsize, F&& f) {
  switch (itemsize) {
    case 1: return f(static_cast<const std::int8_t*>(data));
    case 2: return f(static_cast<const std::int16_t*>(data));
    case 4: return f(static_cast<const std::int32_t*>(data));
    default: return f(static_cast<const std::int64_t*>(data));
  }
}

// Calls f(from, to) for pieces of [0, n) on the library's threads.
template <std::size_t kPiece = std::size_t{1} << 16, class F>
void for_pieces(std::size_t n, F&& f) {
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  thr_for(static_cast<int>(pieces), thr_count(), [&](int k) {
    const std::size_t from = static_cast<std::size_t>(k) * kPiece;
    f(from, from + kPiece < n ? from + kPiece : n);
  });
}

// The module's functions, by part.
void define_frames(py::module_& m);
void define_jobs(py::module_& m);
void define_partitions(py::module_& m);  // the cluster runner's steps on partitions

}  // namespace tabkit::binding

#endif  // PYTHON_SRC_BINDING_H_
