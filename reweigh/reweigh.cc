// reweigh: balances or adapts the class frequencies of a table by rescaling tuple weights.

#include "reweigh/reweigh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "cli/cli.h"
#include "table/attset.h"
#include "table/escape.h"
#include "table/table.h"
#include "table/tabread.h"
#include "util/memory.h"

namespace tabkit {

namespace {

enum ReweighCode : int {
  NoClassAttribute = -9,
  UnknownClassAttribute = -10,
  FieldCount = -11,
  ValueExpected = -12,
  UnknownValue = -13,
  DuplicateValue = -14,
  InvalidNumber = -16,
};

constexpr const char* kMessages[] = {
    /*  -9 */ "no (class) attribute found",
    /* -10 */ "unknown class attribute '%s'",
    /* -11 */ "%s:%d(%d): wrong number of fields/columns",
    /* -12 */ "%s:%d(%d): attribute value expected",
    /* -13 */ "%s:%d(%d): unknown attribute value '%s'",
    /* -14 */ "%s:%d(%d): duplicate attribute value '%s'",
    /* -15 */ "%s:%d(%d): number expected",
    /* -16 */ "%s:%d(%d): invalid number %s",
    /* -17 */ "unknown error",
};

constexpr CliProgram kProgram = {
    "balance or adapt class frequencies",
    "usage: %s [options] [-q frqfile] [-d|-h hdrfile] tabfile outfile",
    "-c#      name of class attribute                (default: last attribute)\n"
    "-s#      sum of tuple weights in output table   (default: as in input)\n"
    "         (-2: lower, -1: boost, 0: shift weights)\n"
    "-q       adjust to relative frequencies in frqfile\n"
    "frqfile  file containing value/relative frequency pairs\n"
    "-R       reduce by combining equal tuples       (default: do not reduce)\n"
    "-a       align fields of output table           (default: single separator)\n",
    0,
    " \\t,",
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write output table to\n",
    {kMessages, static_cast<int>(std::size(kMessages))},
    "--classes     print per class value its tuples, weight and share of the total\n"
    "              before and after balancing\n",
};

// Fails with a frequency file message positioned at the field just read.
template <class... Args>
int fail_at(CliFailure* failure, const TableReader* reader, int code, Args... args) {
  return cli_fail(failure, kProgram.messages, code, reader->name,
                  static_cast<int>(trd_msgrecord(reader)), static_cast<int>(reader->fieldNumber),
                  args...);
}

// Fails with the record reader's message for a quoted field that does not read: the input ends
// inside the quotes, or other text follows the closing quote. As for the table, the status is
// the negated error code.
int fail_quoted(CliFailure* failure, const TableReader* reader) {
  const bool open = reader->lastChar < 0;
  const ErrorCode code = open ? ErrorCode::QuoteNotClosed : ErrorCode::TextAfterQuote;
  char text[2 * FieldBufferSize + 256];
  if (open)
    std::snprintf(text, sizeof text, "%s:%d(%d): quote not closed before the end of the input",
                  reader->name, static_cast<int>(trd_msgrecord(reader)),
                  static_cast<int>(reader->fieldNumber));
  else
    std::snprintf(text, sizeof text, "%s:%d(%d): text after the closing quote of '%s'",
                  reader->name, static_cast<int>(trd_msgrecord(reader)),
                  static_cast<int>(reader->fieldNumber), reader->fieldText);
  return cli_pass(failure, err_code(code), text);
}

// Reads the class column: its index, named by -c or else the last column. 0 or the failure code.
int find_class(const AttributeSet* set, const char* name, int* column, CliFailure* failure) {
  *column = name ? as_attid(set, name) : set->count - 1;
  if (*column >= 0) return 0;
  if (name) return cli_unknown_column(failure, kProgram.messages, UnknownClassAttribute, name, set);
  return cli_fail(failure, kProgram.messages, NoClassAttribute);
}

// Only the ratios of the frequencies count: they are scaled by a power of two that brings the
// largest into [0.5, 1), which changes no result, so that their sum cannot overflow (1e308 and
// 1e308) and its reciprocal cannot either (denormal frequencies such as 1e-320).
void scale_frequencies(double* frqs, int v) {
  double largest = 0;
  for (int k = 0; k < v; ++k) largest = std::fmax(largest, frqs[k]);
  if (largest <= 0) return;
  int exponent;
  std::frexp(largest, &exponent);
  for (int k = 0; k < v; ++k) frqs[k] = std::ldexp(frqs[k], -exponent);
}

// One warning line naming the classes that had weight and a frequency above 0 but lost all
// their weight: their factor was rounded to the whole number 0.
void warn_zero_factors(const Attribute* att, const double* frqs, const double* before,
                       const double* after) {
  const char* separator = "warning: whole class factor 0 (all weights 0) for class(es) ";
  for (int c = 0; c < att->valueCount; ++c) {
    if (!(before[c] > 0) || after[c] != 0 || (frqs && !(frqs[c] > 0))) continue;
    char name[4 * MaxNameLength + 1];
    std::snprintf(name, sizeof name, "%s", att->values[c]->name);
    esc_showctl(name, sizeof name);
    std::fprintf(stderr, "%s%s", separator, name);
    separator = ", ";
  }
  if (separator[0] == ',') std::fputc('\n', stderr);
}

}  // namespace

void reweigh_class_sums(const Table* table, int column, int v, int* tuples, double* weights) {
  for (int k = 0; k <= v; ++k) weights[k] = 0;
  if (tuples)
    for (int k = 0; k <= v; ++k) tuples[k] = 0;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* tuple = table->tuples[i];
    const int c = tuple->values[column].n;
    const int k = c >= 0 && c < v ? c : v;
    weights[k] += tuple->weight;
    if (tuples) ++tuples[k];
  }
}

void reweigh_fill_frequencies(double* frqs, int v) {
  for (int k = 0; k < v; ++k)
    if (frqs[k] < 0) frqs[k] = 1;  // values not given
  scale_frequencies(frqs, v);
}

int reweigh_reduce(Table* table, CliFailure* failure) {
  if (tab_reduce(table) == WeightOutOfRange)
    return cli_pass(failure, ReweighWeightOutOfRange, "combined weight out of range");
  return 0;
}

int reweigh_balance(Table* table, int column, const double* frqs, double weightSum, double* total,
                    CliFailure* failure) {
  *total = tab_balance(table, column, frqs, reweigh_whole_factors(weightSum), weightSum);
  if (*total == WeightOutOfRange)
    return cli_pass(failure, ReweighWeightOutOfRange, "balanced weight out of range");
  if (*total < 0) return cli_fail(failure, kProgram.messages, CliNoMemory);
  return 0;
}

void reweigh_print_classes(const Attribute* att, const int* order, const int* tuples,
                           const double* before, const double* after) {
  const int v = att->valueCount;
  // Rows: the classes in order, the null class if it has tuples, the totals.
  const int rows = v + (tuples[v] > 0 ? 1 : 0);
  double totalBefore = 0, totalAfter = 0;
  int totalTuples = 0;
  for (int k = 0; k <= v; ++k) {
    totalBefore += before[k];
    totalAfter += after[k];
    totalTuples += tuples[k];
  }
  const auto share = [](double w, double total) { return total > 0 ? 100 * w / total : 0.0; };
  const auto cell_width = [](const char* format, auto value) {
    return std::snprintf(nullptr, 0, format, value);
  };
  // Column widths: the widest of heading and cells; the class column is left aligned.
  int widths[6] = {5, 6, 13, 12, 12, 11};  // "class", "tuples", ... as headed below
  for (int r = 0; r <= rows; ++r) {
    const bool total = r == rows;
    const int k = total ? -1 : r < v ? order[r] : v;
    const char* name = total ? "total" : k < v ? att->values[k]->name : "(null)";
    widths[0] = std::max(widths[0], static_cast<int>(std::strlen(name)));
    widths[1] = std::max(widths[1], cell_width("%d", total ? totalTuples : tuples[k]));
    widths[2] = std::max(widths[2], cell_width("%.7g", total ? totalBefore : before[k]));
    widths[3] = std::max(widths[3], cell_width("%.7g", total ? totalAfter : after[k]));
  }
  std::fprintf(stderr, "%-*s  %*s  %*s  %*s  %*s  %*s\n", widths[0], "class", widths[1], "tuples",
               widths[2], "weight before", widths[3], "weight after", widths[4], "share before",
               widths[5], "share after");
  for (int r = 0; r <= rows; ++r) {
    const bool total = r == rows;
    const int k = total ? -1 : r < v ? order[r] : v;
    const char* name = total ? "total" : k < v ? att->values[k]->name : "(null)";
    const double b = total ? totalBefore : before[k];
    const double a = total ? totalAfter : after[k];
    std::fprintf(stderr, "%-*s  %*d  %*.7g  %*.7g  %*.2f%%  %*.2f%%\n", widths[0], name, widths[1],
                 total ? totalTuples : tuples[k], widths[2], b, widths[3], a, widths[4] - 1,
                 share(b, totalBefore), widths[5] - 1, share(a, totalAfter));
  }
}

int reweigh_read_frequencies(TableReader* reader, const Attribute* att, double* frqs,
                             CliFailure* failure, int* order) {
  int pairs = 0;
  for (;;) {
    ReadResult r = trd_read(reader);
    if (r == ReadResult::ReadError)
      return cli_fail(failure, kProgram.messages, CliReadError, reader->name);
    if (r == ReadResult::FormatError) return fail_quoted(failure, reader);
    if (r == ReadResult::EndOfFile) return pairs;
    if (reader->fieldLength == 0 && r == ReadResult::EndOfRecord) continue;  // empty record
    if (reader->fieldLength == 0 || r == ReadResult::EndOfRecord)
      return fail_at(failure, reader, ValueExpected);
    const int k = att_valid(att, reader->fieldText);
    if (k < 0) return fail_at(failure, reader, UnknownValue, reader->fieldText);
    if (frqs[k] >= 0) return fail_at(failure, reader, DuplicateValue, reader->fieldText);
    r = trd_read(reader);
    if (r == ReadResult::ReadError)
      return cli_fail(failure, kProgram.messages, CliReadError, reader->name);
    if (r == ReadResult::FormatError) return fail_quoted(failure, reader);
    if (r != ReadResult::EndOfRecord) return fail_at(failure, reader, FieldCount);
    char* end;
    const double frequency = std::strtod(reader->fieldText, &end);
    // Not a number, a negative one, or one without a finite ratio to the others.
    if (*end != '\0' || !(frequency >= 0) || !std::isfinite(frequency))
      return fail_at(failure, reader, InvalidNumber, reader->fieldText);
    frqs[k] = frequency;
    if (order) order[pairs] = k;
    ++pairs;
  }
}

int reweigh_parse(int argc, char** argv, ReweighOptions* options, CliFailure* failure) {
  const CliOption letters[] = {
      {'c', CliArg::Text, &options->classColumn},
      {'q', CliArg::Text, &options->frequencyFile},
      {'s', CliArg::Real, &options->weightSum},
      {'R', CliArg::Flag, &options->reduce},
      {'\0', CliArg::Flag, &options->classes, 0, "classes"},
  };
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
  // A help or version request ends the scan before the file names: nothing further to check.
  if (options->table.request != CliRequest::Run) return 0;
  if (int r = cli_check_stdin(&options->table, failure)) return r;
  // An empty frequency file name is the standard input too, which the table or header file
  // may already be.
  const CliTableOptions& files = options->table;
  if (options->frequencyFile && options->frequencyFile[0] == '\0' &&
      (files.input[0] == '\0' || (files.header && files.header[0] == '\0')))
    return cli_fail(failure, kProgram.messages, CliStdinTwice);
  // A weight sum must be a weight itself: finite and within the range of a float.
  const double s = options->weightSum;
  if (!std::isfinite(s) || std::fabs(s) > MaxFloat) {
    char text[64];
    std::snprintf(text, sizeof text, "invalid weight sum %g", s);
    return cli_pass(failure, ReweighInvalidWeightSum, text);
  }
  return cli_check_null(&options->table, failure);
}

int reweigh_run(const ReweighOptions& options, CliFailure* failure) {
  const CliTableOptions& files = options.table;
  ReadMode mode = cli_read_mode(files);
  if (files.weightField) mode |= ReadMode::NoNegativeWeights;
  CliTableRun run;
  if (int r = cli_open_table(files, mode, &run, failure)) return r;
  // The header record first: the class column must be known before the records are read.
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (has(run.mode, headers)) {
    if (int r = cli_read_table(&run, run.mode | ReadMode::FirstRecordOnly, failure)) return r;
    run.mode &= ~headers;
  }
  int column;
  if (int r = find_class(run.attset, options.classColumn, &column, failure)) return r;
  if (int r = cli_read_table(&run, run.mode, failure)) return r;
  TableReader* reader = run.reader;
  trd_close(reader);
  cli_read_summary(run);
  Table* table = run.table;
  const int attributes = run.attset->count;
  int t = table->count;
  const Attribute* att = run.attset->attributes[column];
  const int v = att->valueCount;

  double* frqs = nullptr;
  // --classes: the class order (the frequency file's, then the domain's), the tuples and the
  // weights before and after balancing per class; entry v of the sums is the null class.
  int* order = nullptr;
  int* classTuples = nullptr;
  double* before = nullptr;
  double* after = nullptr;
  // The whole-factor warning needs the class weights before and after balancing as well.
  const double s = options.weightSum;
  const bool wholeFactors = reweigh_whole_factors(s);
  if (options.classes || wholeFactors) {
    const auto slots = static_cast<std::size_t>(v) + 1;
    order = mem_alloc_n<int>(slots);
    classTuples = mem_alloc_n<int>(slots);
    before = mem_alloc_n<double>(slots);
    after = mem_alloc_n<double>(slots);
    if (!order || !classTuples || !before || !after)
      return cli_fail(failure, kProgram.messages, CliNoMemory);
    for (int k = 0; k < v; ++k) order[k] = k;
  }
  std::clock_t start;
  if (options.frequencyFile) {
    start = std::clock();
    if (trd_open(reader, nullptr, options.frequencyFile) != 0)
      return cli_cannot_open(failure, reader->name);
    cli_note("reading %s ... ", reader->name);
    frqs = mem_alloc_slots<double>(v);
    if (!frqs) return cli_fail(failure, kProgram.messages, CliNoMemory);
    for (int k = 0; k < v; ++k) frqs[k] = -1;
    const int pairs = reweigh_read_frequencies(reader, att, frqs, failure, order);
    if (pairs < 0) return pairs;
    if (order) {  // the values the file does not give follow in domain order
      int next = pairs;
      for (int k = 0; k < v; ++k)
        if (frqs[k] < 0) order[next++] = k;
    }
    cli_note("[%d class(es)]", pairs);
    cli_done(start);
    reweigh_fill_frequencies(frqs, v);
  }
  trd_delete(reader, 1);
  run.reader = nullptr;

  start = std::clock();
  cli_note("balancing class frequencies ... ");
  if (options.reduce) {
    if (int r = reweigh_reduce(table, failure)) return r;
    t = table->count;
  }
  if (before) reweigh_class_sums(table, column, v, classTuples, before);
  double w;
  if (int r = reweigh_balance(table, column, frqs, s, &w, failure)) return r;
  cli_note("[%d class(es)]", v);
  cli_done(start);
  if (before) reweigh_class_sums(table, column, v, nullptr, after);
  if (wholeFactors) warn_zero_factors(att, frqs, before, after);
  if (options.classes) {
    reweigh_print_classes(att, order, classTuples, before, after);
  }

  const WriteMode writing = cli_write_mode(files) | WriteMode::WeightField;
  if (int r = cli_write_table(files, table, writing, &start, failure)) return r;
  cli_summary(attributes, t, w, std::fabs(1 - w / t) > 1e-6, start);
  return 0;
}

int reweigh_main(int argc, char** argv) {
  return cli_main(kProgram, argc, argv, reweigh_parse, reweigh_run);
}

}  // namespace tabkit
