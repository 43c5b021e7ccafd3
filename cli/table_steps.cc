// table_steps: the programs' timing messages and their steps of reading and writing tables.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/cli.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "table/compress.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// The writer takes the classes of reader, set up here as for the input, so that what it
// writes reads back the same: quoted where needed with a dialect, else a first field that
// starts with a comment character behind a blank. With a dialect or --null it also takes the
// null text of the options. twr_match copies the reader's list of null texts; the texts
// themselves are the command line's. 0 or the failure code.
int match_reader(TableWriter* writer, TableReader* reader, const CliTableOptions& table,
                 CliFailure* failure) {
  if (int r = cli_setup_reader(reader, table, failure)) return r;
  if (twr_match(writer, reader) != 0) return cli_fail(failure, {}, CliNoMemory);
  const char* text = cli_null_text(table);
  if (text && twr_nulltext(writer, text) != 0) return cli_fail(failure, {}, CliNoMemory);
  return 0;
}

// Reads the reader's open stream through a decompressing stream if it starts like compressed
// data or a zip archive; a format the library does not read fails as a file that cannot be
// opened. 0 or the failure code.
int open_compressed(TableReader* reader, CliFailure* failure) {
  int error = 0;
  char why[256];
  std::FILE* stream = cmp_openr(reader->file, &error, why, sizeof why);
  if (stream) {
    reader->file = stream;
    return 0;
  }
  if (error == CliNoMemory) return cli_fail(failure, {}, CliNoMemory);
  if (error == CliCannotOpen) {
    char text[sizeof why + 64 + FILENAME_MAX];
    std::snprintf(text, sizeof text, "unsupported file format: %s (%s)", why, reader->name);
    return cli_pass(failure, CliCannotOpen, text);
  }
  cli_fail(failure, {}, CliReadError, reader->name);
  char text[sizeof failure->text];
  if (why[0] == '\0' || std::snprintf(text, sizeof text, "%s (%s)", failure->text, why) < 0)
    return failure->code;
  return cli_pass(failure, failure->code, text);
}

// Decoded bytes read on after a parse failure in compressed input, for the decoder to reach a
// checksum: a damaged input is told from a bad table without reading all of a large file.
constexpr std::size_t kVerifyLimit = std::size_t{64} << 20;

// After a failed read, appends " (<cause>)" to the message if the reader's stream is a
// decompressing one that failed. A parse failure inside compressed input is checked by reading
// on: damage the decoder finds turns it into that read error; where the data could not be
// checked to its end, the message says that the input is compressed and may be damaged.
// Returns the failure code.
int with_cause(CliFailure* failure, const TableReader* reader) {
  std::FILE* file = reader->file;
  const Codec codec = file ? cmp_streamcodec(file) : Codec::None;
  int verified = 1;
  if (codec != Codec::None && failure->code != CliNoMemory) {
    if (!cmp_error(file)) verified = cmp_verify(file, kVerifyLimit);
    // The decoder's failure, also one found after the parse failed on what it delivered.
    if (cmp_error(file)) cli_fail(failure, {}, CliReadError, reader->name);
  }
  const char* cause = file ? cmp_error(file) : nullptr;
  char text[sizeof failure->text];
  int n = -1;
  if (cause) {
    n = std::snprintf(text, sizeof text, "%s (%s)", failure->text, cause);
  } else if (verified == 0) {
    n = std::snprintf(text, sizeof text, "%s (the input is %s-compressed and may be damaged)",
                      failure->text, cmp_codecname(codec));
  }
  return n < 0 ? failure->code : cli_pass(failure, failure->code, text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Timing and table steps

double cli_seconds(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / 1000000.0;
}

void cli_done(std::clock_t start) {
  cli_progress_end();
  cli_note(" done [%.2fs].\n", cli_seconds(start));
}

void cli_summary(int attributes, int tuples, double weight, bool showWeight, std::clock_t start) {
  cli_progress_end();
  cli_note("[%d attribute(s), %d", attributes, tuples);
  if (showWeight) cli_note("/%g", weight);
  cli_note(" tuple(s)]");
  cli_done(start);
}

ReadMode cli_read_mode(const CliTableOptions& table) {
  ReadMode mode = ReadMode::Header;
  if (table.defaultHeader) mode |= ReadMode::DefaultHeader;
  if (table.weightField) mode |= ReadMode::WeightField;
  if (table.dialect) mode |= ReadMode::EmptyNames;  // pandas' index, R's row names
  if (table.rowNames) mode |= ReadMode::RowNames;
  return mode;
}

WriteMode cli_write_mode(const CliTableOptions& table) {
  WriteMode mode = table.noHeader ? WriteMode::None : WriteMode::Header;
  if (table.align) mode |= WriteMode::Align;
  if (has(mode, WriteMode::Header) && has(mode, WriteMode::Align)) mode |= WriteMode::AlignToNames;
  if (table.rowNames) mode |= WriteMode::RowNames;
  return mode;
}

int cli_setup_reader(TableReader* reader, const CliTableOptions& table, CliFailure* failure) {
  trd_setmax(reader, MaxTextLength);
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  if (table.quotes) trd_chars(reader, CharClass::Quote, table.quotes);
  trd_quoteescape(reader, table.escapeQuotes);
  const CliNameList& texts = table.nullTexts;
  if (texts.count > 0 && trd_nulltexts(reader, texts.names, texts.count) != 0)
    return cli_fail(failure, {}, CliNoMemory);
  return 0;
}

int cli_open_table(const CliTableOptions& table, ReadMode mode, CliTableRun* run,
                   CliFailure* failure) {
  if (table.threads > 0) thr_setcount(static_cast<int>(table.threads));
  cli_set_quiet(table.quiet);
  if (const int errnum = table.output ? cli_output_folder(table.output) : 0) {
    errno = errnum;
    return cli_cannot_open(failure, table.output);
  }
  att_setnamemax(MaxTextLength);
  run->options = &table;
  run->attset = as_create("domains", att_delete);
  run->reader = run->attset ? trd_create() : nullptr;
  if (!run->reader) return cli_fail(failure, {}, CliNoMemory);
  TableReader* reader = run->reader;
  if (int r = cli_setup_reader(reader, table, failure)) return r;
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (table.header) {
    std::clock_t start = std::clock();
    if (trd_open(reader, nullptr, table.header) != 0) return cli_cannot_open(failure, reader->name);
    cli_note("reading %s ... ", reader->name);
    if (int r = open_compressed(reader, failure)) return r;
    int r = as_read(run->attset, reader, (mode & ~headers) | ReadMode::Header);
    if (r < 0) {
      cli_pass(failure, -r, as_errmsg(run->attset, nullptr, 0));
      return with_cause(failure, reader);
    }
    trd_close(reader);
    cli_note("[%d attribute(s)]", run->attset->count);
    cli_done(start);
    mode &= ~headers;
  }
  run->mode = mode;
  run->table = tab_create("table", run->attset, tpl_delete);
  if (!run->table) return cli_fail(failure, {}, CliNoMemory);
  run->start = std::clock();
  if (trd_open(reader, nullptr, table.input) != 0) return cli_cannot_open(failure, reader->name);
  std::FILE* raw = reader->file;
  cli_note("reading %s ... ", reader->name);
  if (int r = open_compressed(reader, failure)) return r;
  if (!cli_quiet() && cli_progress_terminal())
    cli_progress_read(reader, fileno(raw), reader->file != raw);
  return 0;
}

int cli_read_table(CliTableRun* run, ReadMode mode, CliFailure* failure) {
  int r = tab_readall(run->table, run->reader, mode);
  const TableReader* reader = run->reader;
  run->cutCount = reader->cutCount;
  run->cutName = reader->name;
  run->cutRecord = reader->cutRecord;
  run->cutField = reader->cutField;
  // The tuple array itself may fail to grow; only record reader errors have a positioned
  // message.
  if (r == CliNoMemory) return cli_fail(failure, {}, CliNoMemory);
  if (r < 0) {
    cli_pass(failure, -r, as_errmsg(run->table->set, nullptr, 0));
    if (r == err_code(ErrorCode::FieldCount) && run->options)
      cli_explain_field_count(*run->options, run->table->set, trd_msgrecord(reader), failure);
    return with_cause(failure, run->reader);
  }
  return 0;
}

void cli_read_summary(const CliTableRun& run) {
  const Table* table = run.table;
  cli_summary(run.attset->count, table->count, table->totalWeight,
              table->totalWeight != table->count, run.start);
  if (run.options) cli_warn_one_field(*run.options, run.attset);
  if (run.cutCount > 0) {
    char at[sizeof CliFailure::text];
    err_position(at, sizeof at, run.cutName, run.cutRecord, run.cutField);
    cli_print("warning: %zu field(s) cut to %zu characters, the first at %s\n", run.cutCount,
              MaxTextLength, at);
  }
}

namespace {

// Sets up writer and reader for the output and writes it to the output named outputName. 0 or
// the failure code.
int write_matched(const CliTableOptions& table, const char* outputName, Table* data, WriteMode mode,
                  TableWriter* writer, TableReader* reader, std::clock_t* start,
                  CliFailure* failure) {
  // The dialects' carriage return is no padding character.
  const char* pads = table.blanks == kDialectBlanks ? nullptr : table.blanks;
  twr_xchars(writer, table.recordSeps, table.fieldSeps, pads, table.nullValues);
  if (table.nullChar != 0) {  // the character that reads back as null, not just the first one
    const char text[2] = {static_cast<char>(table.nullChar), '\0'};
    twr_xchars(writer, nullptr, nullptr, nullptr, text);
  }
  if (int r = match_reader(writer, reader, table, failure)) return r;
  *start = std::clock();
  CliOutput output;
  std::FILE* stream = cli_output_open(&output, outputName);
  if (!stream) return cli_cannot_open(failure, outputName);
  // Progress, but not onto the terminal that shows the table itself.
  const bool progress =
      !cli_quiet() && cli_progress_terminal() && !cli_progress_shares(fileno(stream));
  if (cmp_codec(outputName) != Codec::None) {  // compressed by the name's ending
    std::FILE* packed = cmp_openw(stream, outputName);
    if (!packed) {
      cli_output_commit(&output, stream, true);
      return cli_fail(failure, {}, CliNoMemory);
    }
    stream = packed;
  }
  if (progress) stream = cli_progress_write(stream);
  // The name as twr_open gives it for the standard output, also under the streams put on it.
  // Given a stream, twr_open cannot fail.
  static_cast<void>(twr_open(writer, stream, outputName[0] != '\0' ? outputName : "<stdout>"));
  const char* name = writer->name;
  cli_note("writing %s ... ", name);
  const int r = tab_writeall(data, writer, mode);
  const int committed = cli_output_commit(&output, stream, r != 0);
  // A negative result is a record the reader would not read back (Unwritable).
  if (r < 0) return cli_pass(failure, -r, as_errmsg(data->set, nullptr, 0));
  if (committed != 0) return cli_fail(failure, {}, CliWriteError, name);
  return 0;
}

}  // namespace

int cli_write_table(const CliTableOptions& table, Table* data, WriteMode mode, std::clock_t* start,
                    CliFailure* failure) {
  return cli_write_table_to(table, table.output, data, mode, start, failure);
}

int cli_write_table_to(const CliTableOptions& table, const char* output, Table* data,
                       WriteMode mode, std::clock_t* start, CliFailure* failure) {
  TableWriter* writer = twr_create();
  TableReader* reader = writer ? trd_create() : nullptr;  // what the output must read back with
  if (!reader) {
    if (writer) twr_delete(writer, 0);
    return cli_fail(failure, {}, CliNoMemory);
  }
  const int r = write_matched(table, output, data, mode, writer, reader, start, failure);
  twr_delete(writer, 0);  // the stream is closed by the commit
  trd_delete(reader, 0);
  return r;
}

}  // namespace tabkit
