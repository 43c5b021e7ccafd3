// reweigh: balances or adapts the class frequencies of a table by rescaling tuple weights.

#include "reweigh/reweigh.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
};

// Fails with a frequency file message positioned at the field just read.
template <class... Args>
int fail_at(CliFailure* failure, const TableReader* reader, int code, Args... args) {
  return cli_fail(failure, kProgram.messages, code, reader->name,
                  static_cast<int>(trd_msgrecord(reader)), static_cast<int>(reader->fieldNumber),
                  args...);
}

// Reads the class column: its index, named by -c or else the last column. 0 or the failure code.
int find_class(const AttributeSet* set, const char* name, int* column, CliFailure* failure) {
  *column = name ? as_attid(set, name) : set->count - 1;
  if (*column >= 0) return 0;
  if (name) return cli_fail(failure, kProgram.messages, UnknownClassAttribute, name);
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

// The weight of each of the k classes of the column.
void class_weights(const Table* table, int column, int k, double* weights) {
  for (int c = 0; c < k; ++c) weights[c] = 0;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* tuple = table->tuples[i];
    const std::int32_t c = tuple->values[column].n;
    if (c >= 0) weights[c] += tuple->weight;
  }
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

int reweigh_read_frequencies(TableReader* reader, const Attribute* att, double* frqs,
                             CliFailure* failure) {
  int pairs = 0;
  for (;;) {
    ReadResult r = trd_read(reader);
    if (r == ReadResult::ReadError)
      return cli_fail(failure, kProgram.messages, CliReadError, reader->name);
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
    if (r != ReadResult::EndOfRecord) return fail_at(failure, reader, FieldCount);
    char* end;
    const double frequency = std::strtod(reader->fieldText, &end);
    // Not a number, a negative one, or one without a finite ratio to the others.
    if (*end != '\0' || !(frequency >= 0) || !std::isfinite(frequency))
      return fail_at(failure, reader, InvalidNumber, reader->fieldText);
    frqs[k] = frequency;
    ++pairs;
  }
}

int reweigh_parse(int argc, char** argv, ReweighOptions* options, CliFailure* failure) {
  const CliOption letters[] = {
      {'c', CliArg::Text, &options->classColumn},
      {'q', CliArg::Text, &options->frequencyFile},
      {'s', CliArg::Real, &options->weightSum},
      {'R', CliArg::Flag, &options->reduce},
  };
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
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
  std::clock_t start;
  if (options.frequencyFile) {
    start = std::clock();
    if (trd_open(reader, nullptr, options.frequencyFile) != 0)
      return cli_fail(failure, kProgram.messages, CliCannotOpen, reader->name);
    std::fprintf(stderr, "reading %s ... ", reader->name);
    frqs = mem_alloc_slots<double>(v);
    if (!frqs) return cli_fail(failure, kProgram.messages, CliNoMemory);
    for (int k = 0; k < v; ++k) frqs[k] = -1;
    const int pairs = reweigh_read_frequencies(reader, att, frqs, failure);
    if (pairs < 0) return pairs;
    std::fprintf(stderr, "[%d class(es)]", pairs);
    cli_done(start);
    for (int k = 0; k < v; ++k)
      if (frqs[k] < 0) frqs[k] = 1;  // values not given
    scale_frequencies(frqs, v);
  }
  trd_delete(reader, 1);
  run.reader = nullptr;

  start = std::clock();
  std::fputs("balancing class frequencies ... ", stderr);
  if (options.reduce) {
    t = tab_reduce(table);
    if (t == WeightOutOfRange)
      return cli_pass(failure, ReweighWeightOutOfRange, "combined weight out of range");
  }
  const double s = options.weightSum;
  const int wholeFactors = s < 0 && std::floor(s) != s;
  double* before = nullptr;  // class weights before balancing, for the whole-factor warning
  if (wholeFactors) {
    before = mem_alloc_slots<double>(2 * v);
    if (!before) return cli_fail(failure, kProgram.messages, CliNoMemory);
    class_weights(table, column, v, before);
  }
  const double w = tab_balance(table, column, frqs, wholeFactors, s);
  if (w == WeightOutOfRange) {
    mem_free(before);
    return cli_pass(failure, ReweighWeightOutOfRange, "balanced weight out of range");
  }
  if (w < 0) {
    mem_free(before);
    return cli_fail(failure, kProgram.messages, CliNoMemory);
  }
  std::fprintf(stderr, "[%d class(es)]", v);
  cli_done(start);
  if (before) {
    class_weights(table, column, v, before + v);
    warn_zero_factors(att, frqs, before, before + v);
    mem_free(before);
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
