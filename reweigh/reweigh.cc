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
    /* -11 */ "%s: wrong number of fields/columns",
    /* -12 */ "%s: attribute value expected",
    /* -13 */ "%s: unknown attribute value '%s'",
    /* -14 */ "%s: duplicate attribute value '%s'",
    /* -15 */ "%s: number expected",
    /* -16 */ "%s: invalid number %s",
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
    "              before and after balancing\n"
    "              (--classes=csv, --classes=json: the same table for scripts)\n"
    "-c# -c#       several class columns (or -c a,b): the combinations of their\n"
    "              values are the classes, and a frqfile record gives one value per\n"
    "              class column, then the frequency    (-c label -c site)\n"
    "--resample M  write rows instead of weights, each a whole number of times, so\n"
    "              that every class gets exactly its number of rows; M: lower (drop\n"
    "              rows), raise (repeat rows), total (keep the total) or a number of\n"
    "              rows; no weight field         (--resample lower)\n"
    "-S#, --seed N seed of the rows --resample and --whole-weights choose\n"
    "              (default: a new one, shown in the progress message)   (-S42)\n"
    "--whole-weights\n"
    "              whole-number weights whose class totals are exactly the targets\n"
    "              of -s (-2, -1, 0 or a whole number; largest remainder)\n"
    "              (--whole-weights -s-1)\n"
    "--digits N    significant digits of the weights written, 1 to 9; 9 read back\n"
    "              as the same float       (default: 6)   (--digits 9)\n"
    "--weight-name NAME\n"
    "              name of the weight field in the header  (default: #)\n"
    "              (--weight-name w; -n reads a weight field of any name)\n",
};

// Fails with a frequency file message positioned at the field just read.
template <class... Args>
int fail_at(CliFailure* failure, const TableReader* reader, int code, Args... args) {
  char at[sizeof CliFailure::text];
  err_position(at, sizeof at, reader->name, trd_msgrecord(reader), reader->fieldNumber);
  return cli_fail(failure, kProgram.messages, code, at, args...);
}

// Fails with the record reader's message for a quoted field that does not read: the input ends
// inside the quotes, or other text follows the closing quote. As for the table, the status is
// the negated error code.
int fail_quoted(CliFailure* failure, const TableReader* reader) {
  const ErrorCode code =
      reader->lastChar < 0 ? ErrorCode::QuoteNotClosed : ErrorCode::TextAfterQuote;
  char text[sizeof CliFailure::text];
  err_format(text, sizeof text, err_code(code), reader->fieldText, reader->name,
             trd_msgrecord(reader), reader->fieldNumber);
  return cli_pass(failure, err_code(code), text);
}

// Fails with the message of a reader result below EndOfFile: a read error, a quoted field that
// does not read, or a field text that could not grow.
int fail_read(CliFailure* failure, const TableReader* reader, ReadResult r) {
  if (r == ReadResult::FormatError) return fail_quoted(failure, reader);
  if (r == ReadResult::NoMemory) return cli_fail(failure, kProgram.messages, CliNoMemory);
  return cli_fail(failure, kProgram.messages, CliReadError, reader->name);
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
void warn_zero_factors(const ReweighClasses& classes, const double* frqs, const double* before,
                       const double* after) {
  const char* separator = "warning: whole class factor 0 (all weights 0) for class(es) ";
  for (int c = 0; c < classes.count; ++c) {
    if (!(before[c] > 0) || after[c] != 0 || (frqs && !(frqs[c] > 0))) continue;
    char name[4 * MaxNameLength + 64];
    reweigh_class_name(classes, c, name, sizeof name);
    cli_print("%s%s", separator, name);
    separator = ", ";
  }
  if (separator[0] == ',') cli_print("\n");
}

// After a failure with code in the first record of a frequency file of `fields` value fields,
// whose last result was r: reads on to the end of the record and, if it has the fields of a
// pair and looks like a header line (its first field empty, or a word for its number, as in
// "label,count"), adds that to the message.
void hint_header_line(CliFailure* failure, TableReader* reader, ReadResult r, int code, int fields,
                      bool firstEmpty) {
  if (code != ValueExpected && code != UnknownValue && code != InvalidNumber) return;
  int n = static_cast<int>(reader->fieldNumber);
  for (; r == ReadResult::EndOfField; ++n) r = trd_read(reader);
  if (r != ReadResult::EndOfRecord || n != fields + 1) return;
  char* end;
  std::strtod(reader->fieldText, &end);
  if (!firstEmpty && end != reader->fieldText) return;
  const std::size_t length = std::strlen(failure->text);
  std::snprintf(failure->text + length, sizeof failure->text - length,
                " (the first line looks like a header line: a frequency file holds value and "
                "frequency pairs only; remove it, e.g. with tail -n +2)");
}

// Reads the records of a frequency file: `fields` value fields, then the frequency. value(j,
// text) gives the identifier of the j-th field's value (negative: unknown), combination(values,
// text) the class of the record's identifiers (negative: none, with its text written to text).
// A record with a wrong number of fields fails with FieldCount; with one value field, a record
// without a frequency fails with ValueExpected. The number of records read, or the failure
// code. With frqs null only the form of the records is checked (fields, numbers), as before the
// table is read, when the values are not known yet: value and combination are not called.
template <class Value, class Combination>
int read_records(TableReader* reader, int fields, Value value, Combination combination,
                 double* frqs, CliFailure* failure, int* order) {
  std::int32_t values[64];
  if (fields > 64) return cli_fail(failure, kProgram.messages, CliNoMemory);
  char text[FieldBufferSize];
  int pairs = 0;
  const auto next = [&](ReadResult* r) {
    *r = trd_read(reader);
    return *r < ReadResult::EndOfFile ? fail_read(failure, reader, *r) : 0;
  };
  bool firstRecord = true;
  bool firstEmpty = false;  // the first record's first field is empty
  ReadResult r;
  // A failure in the first record of a file whose first line looks like a header line (as
  // pandas writes one: "label,count" or ",count") says so.
  const auto fail = [&](int code, const char* shown) {
    const int e = shown ? fail_at(failure, reader, code, shown) : fail_at(failure, reader, code);
    if (firstRecord) hint_header_line(failure, reader, r, code, fields, firstEmpty);
    return e;
  };
  for (;;) {
    if (int e = next(&r)) return e;
    if (r == ReadResult::EndOfFile) return pairs;
    if (reader->fieldLength == 0 && r == ReadResult::EndOfRecord) continue;  // empty record
    firstEmpty = firstRecord && reader->fieldLength == 0;
    int k = 0;
    for (int j = 0; j < fields; ++j) {
      if (reader->fieldLength == 0 || (r == ReadResult::EndOfRecord && fields == 1))
        return fail(ValueExpected, nullptr);
      if (r != ReadResult::EndOfField) return fail(FieldCount, nullptr);
      if (frqs) {
        values[j] = value(j, reader->fieldText);
        if (values[j] < 0) return fail(UnknownValue, reader->fieldText);
      }
      if (frqs && j == fields - 1) {
        k = combination(values, text);
        if (k < 0) return fail(UnknownValue, text);
        if (frqs[k] >= 0) return fail(DuplicateValue, reader->fieldText);
      }
      if (int e = next(&r)) return e;
    }
    if (r != ReadResult::EndOfRecord) return fail(FieldCount, nullptr);
    char* end;
    const double frequency = std::strtod(reader->fieldText, &end);
    // Not a number, a negative one, or one without a finite ratio to the others.
    if (*end != '\0' || !(frequency >= 0) || !std::isfinite(frequency))
      return fail(InvalidNumber, reader->fieldText);
    if (frqs) frqs[k] = frequency;
    if (order) order[pairs] = k;
    ++pairs;
    firstRecord = false;
  }
}

// The form of a named frequency file (fields value fields and a number), checked after the
// header, before the records are read:
// a file that cannot be used fails before the reading time is spent. Its values are checked
// against the classes when it is read after the table. 0 or the failure code.
int check_frequency_file(const ReweighOptions& options, int fields, CliFailure* failure) {
  const char* name = options.frequencyFile;
  if (!name || name[0] == '\0') return 0;  // standard input is read once, after the table
  TableReader* reader = trd_create();
  if (!reader) return cli_fail(failure, kProgram.messages, CliNoMemory);
  int r = cli_setup_reader(reader, options.table, failure);
  if (r == 0 && trd_open(reader, nullptr, name) != 0) r = cli_cannot_open(failure, name);
  if (r == 0) {
    const auto none = [](auto...) { return 0; };
    r = std::min(read_records(reader, fields, none, none, nullptr, failure, nullptr), 0);
    // A read error shows when the file is read for its values, as for the table.
    if (r == CliReadError || r == CliNoMemory) r = cli_pass(failure, 0, nullptr);
  }
  trd_delete(reader, 1);
  return r;
}

// A header with two fields of the weight field's name, read without -n, is most likely a table
// this program wrote: the message says that -n reads the weight field.
int explain_weight_name(const ReweighOptions& options, const TableReader* reader, int code,
                        CliFailure* failure) {
  const char* name = options.weightName ? options.weightName : "#";
  if (std::abs(code) == -err_code(ErrorCode::DuplicateAttribute) && !options.table.weightField &&
      reader && std::strcmp(reader->fieldText, name) == 0) {
    char text[sizeof failure->text];
    if (std::snprintf(text, sizeof text,
                      "%s (the weight field? -n reads the last field as the weight)",
                      failure->text) >= 0)
      cli_pass(failure, failure->code, text);
  }
  return code;
}

// The --classes table in the format asked for.
void print_classes(const ReweighOptions& options, const ReweighClasses& classes, const int* order,
                   const int* tuples, const double* before, const double* after) {
  const char* f = options.classesFormat ? options.classesFormat : "";
  const ReweighTableFormat format = std::strcmp(f, "csv") == 0    ? ReweighTableFormat::Csv
                                    : std::strcmp(f, "json") == 0 ? ReweighTableFormat::Json
                                                                  : ReweighTableFormat::Text;
  reweigh_print_class_table(classes, format, order, tuples, before, after);
}

}  // namespace

void reweigh_class_sums(const Table* table, int column, int v, int* tuples, double* weights,
                        const std::int32_t* ids) {
  for (int k = 0; k <= v; ++k) weights[k] = 0;
  if (tuples)
    for (int k = 0; k <= v; ++k) tuples[k] = 0;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* tuple = table->tuples[i];
    const int c = ids ? ids[i] : tuple->values[column].n;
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

namespace {

int fail_balanced_out_of_range(CliFailure* failure) {
  return cli_pass(failure, ReweighWeightOutOfRange, "balanced weight out of range");
}

}  // namespace

int reweigh_balance(Table* table, int column, const double* frqs, double weightSum, double* total,
                    CliFailure* failure, const std::int32_t* ids, int k) {
  const int whole = reweigh_whole_factors(weightSum);
  *total = ids ? tab_balancex(table, ids, k, frqs, whole, weightSum)
               : tab_balance(table, column, frqs, whole, weightSum);
  if (*total == WeightOutOfRange) return fail_balanced_out_of_range(failure);
  if (*total < 0) return cli_fail(failure, kProgram.messages, CliNoMemory);
  return 0;
}

int reweigh_factors(const double* sums, const double* largest, int k, double total,
                    const double* frqs, double weightSum, double* factors, bool* formed,
                    CliFailure* failure) {
  const int r = tab_balance_factors(sums, largest, k, total, frqs, reweigh_whole_factors(weightSum),
                                    weightSum, factors);
  *formed = r == 0;
  return r == WeightOutOfRange ? fail_balanced_out_of_range(failure) : 0;
}

void reweigh_print_classes(const Attribute* att, const int* order, const int* tuples,
                           const double* before, const double* after) {
  const int column = att->index;
  const ReweighClasses classes{att->set, &column, 1, nullptr, att->valueCount};
  reweigh_print_class_table(classes, ReweighTableFormat::Text, order, tuples, before, after);
}

int reweigh_find_classes(const AttributeSet* set, const ReweighOptions& options, int** columns,
                         int* count, CliFailure* failure) {
  const CliNameList& list = options.classColumns;
  const char* const* names = list.count > 0 ? list.names : &options.classColumn;
  const int n = list.count > 0 ? list.count : options.classColumn ? 1 : 0;
  // Room for every column named once per name, or the last column.
  std::size_t room = 1;
  for (int i = 0; i < n; ++i)
    for (const char* p = names[i]; p; p = std::strchr(p, ',')) ++room, ++p;
  *columns = mem_alloc_n<int>(room);
  *count = 0;
  if (!*columns) return cli_fail(failure, kProgram.messages, CliNoMemory);
  if (n == 0) {
    if (set->count == 0) return cli_fail(failure, kProgram.messages, NoClassAttribute);
    (*columns)[(*count)++] = set->count - 1;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    const int column = as_attid(set, names[i]);
    if (column >= 0 || !std::strchr(names[i], ',')) {
      if (column < 0)
        return cli_unknown_column(failure, kProgram.messages, UnknownClassAttribute, names[i], set);
      (*columns)[(*count)++] = column;
      continue;
    }
    // A comma list: each part names a column.
    for (const char* part = names[i];;) {
      const char* comma = std::strchr(part, ',');
      const std::size_t length = comma ? static_cast<std::size_t>(comma - part) : std::strlen(part);
      char name[MaxNameLength + 1];
      std::snprintf(name, sizeof name, "%.*s", static_cast<int>(length), part);
      const int c = length <= MaxNameLength ? as_attid(set, name) : -1;
      if (c < 0)
        return cli_unknown_column(failure, kProgram.messages, UnknownClassAttribute, name, set);
      (*columns)[(*count)++] = c;
      if (!comma) break;
      part = comma + 1;
    }
  }
  return 0;
}

int reweigh_read_frequencies(TableReader* reader, const Attribute* att, double* frqs,
                             CliFailure* failure, int* order) {
  const auto value = [att](int, const char* text) { return att_valid(att, text); };
  const auto combination = [](const std::int32_t* values, char*) { return values[0]; };
  return read_records(reader, 1, value, combination, frqs, failure, order);
}

int reweigh_read_strata_frequencies(TableReader* reader, const ReweighClasses& classes,
                                    double* frqs, CliFailure* failure, int* order) {
  const auto value = [&classes](int j, const char* text) {
    return att_valid(classes.set->attributes[classes.columns[j]], text);
  };
  const auto combination = [&classes](const std::int32_t* values, char* text) {
    const int k = str_find(classes.strata, values);
    if (k < 0) {  // the combination's text for the message, its values joined by blanks
      std::size_t used = 0;
      for (int j = 0; j < classes.columnCount; ++j) {
        const char* name = classes.set->attributes[classes.columns[j]]->values[values[j]]->name;
        const int n =
            std::snprintf(text + used, FieldBufferSize - used, "%s%s", j ? " " : "", name);
        used = std::min(FieldBufferSize - 1, used + static_cast<std::size_t>(n > 0 ? n : 0));
      }
    }
    return k;
  };
  return read_records(reader, classes.columnCount, value, combination, frqs, failure, order);
}

int reweigh_parse(int argc, char** argv, ReweighOptions* options, CliFailure* failure) {
  const CliOption letters[] = {
      {'c', CliArg::Name, &options->classColumns, 1},
      {'q', CliArg::Text, &options->frequencyFile},
      {'s', CliArg::Real, &options->weightSum},
      {'R', CliArg::Flag, &options->reduce},
      {'\0', CliArg::OptText, &options->classesFormat, 0, "classes"},
      {'S', CliArg::Text, &options->seedText},
      {'\0', CliArg::Text, &options->seedText, 0, "seed"},
      {'\0', CliArg::Text, &options->resample, 0, "resample"},
      {'\0', CliArg::Flag, &options->wholeWeights, 0, "whole-weights"},
      {'\0', CliArg::Count, &options->digits, 0, "digits"},
      {'\0', CliArg::Text, &options->weightName, 0, "weight-name"},
  };
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
  // A help or version request ends the scan before the file names: nothing further to check.
  if (options->table.request != CliRequest::Run) return 0;
  const CliNameList& classColumns = options->classColumns;
  if (classColumns.count > 0) options->classColumn = classColumns.names[classColumns.count - 1];
  if (options->classesFormat) options->classes = true;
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
  if (int r = cli_check_null(&options->table, failure)) return r;
  return reweigh_check_extensions(options, failure);
}

int reweigh_run(const ReweighOptions& options, CliFailure* failure) {
  const CliTableOptions& files = options.table;
  ReadMode mode = cli_read_mode(files);
  if (files.weightField) mode |= ReadMode::NoNegativeWeights;
  CliTableRun run;
  if (int r = cli_open_table(files, mode, &run, failure)) return r;
  if (options.digits > 0) run.attset->weightPrecision = static_cast<int>(options.digits);
  run.attset->weightName = options.weightName;
  // The header record first: the class column must be known before the records are read.
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (has(run.mode, headers)) {
    if (int r = cli_read_table(&run, run.mode | ReadMode::FirstRecordOnly, failure))
      return explain_weight_name(options, run.reader, r, failure);
    run.mode &= ~headers;
  }
  int* columns;
  int columnCount;
  if (int r = reweigh_find_classes(run.attset, options, &columns, &columnCount, failure)) return r;
  if (int r = check_frequency_file(options, columnCount, failure)) return r;
  const int column = columns[0];
  if (int r = cli_read_table(&run, run.mode, failure)) return r;
  TableReader* reader = run.reader;
  trd_close(reader);
  cli_read_summary(run);
  Table* table = run.table;
  const int attributes = run.attset->count;
  int t = table->count;
  const Attribute* att = run.attset->attributes[column];
  // Several class columns: their strata are the classes.
  Strata strata;
  if (columnCount > 1 && tab_strata(table, columns, columnCount, &strata) < 0)
    return cli_fail(failure, kProgram.messages, CliNoMemory);
  const ReweighClasses classes{run.attset, columns, columnCount,
                               columnCount > 1 ? &strata : nullptr,
                               columnCount > 1 ? strata.count : att->valueCount};
  const int v = classes.count;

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
    const int pairs = classes.strata
                          ? reweigh_read_strata_frequencies(reader, classes, frqs, failure, order)
                          : reweigh_read_frequencies(reader, att, frqs, failure, order);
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
  if (classes.strata && str_assign(&strata, table, columns) < 0)
    return cli_fail(failure, kProgram.messages, CliNoMemory);
  const std::int32_t* ids = classes.strata ? strata.ids : nullptr;
  if (before) reweigh_class_sums(table, column, v, classTuples, before, ids);
  double w;
  if (options.resample || options.wholeWeights) {
    std::int64_t* counts;
    std::int64_t rows;
    if (int r =
            reweigh_resample(options, table, ids, column, v, frqs, &counts, &rows, after, failure))
      return r;
    cli_note("[%d class(es), seed %llu]", v, static_cast<unsigned long long>(options.seed));
    cli_done(start);
    if (options.classes) print_classes(options, classes, order, classTuples, before, after);
    if (options.resample)
      return reweigh_write_rows(files, table, counts, rows, attributes, failure);
    w = table->totalWeight;
  } else {
    if (int r = reweigh_balance(table, column, frqs, s, &w, failure, ids, v)) return r;
    cli_note("[%d class(es)]", v);
    cli_done(start);
    if (before) reweigh_class_sums(table, column, v, nullptr, after, ids);
    if (wholeFactors) warn_zero_factors(classes, frqs, before, after);
    if (options.classes) print_classes(options, classes, order, classTuples, before, after);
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
