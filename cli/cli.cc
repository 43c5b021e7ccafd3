// cli: messages, option scanning, timing and table steps shared by the table programs.

#include "cli/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/output.h"
#include "cli/progress.h"
#include "table/compress.h"
#include "table/escape.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

constexpr const char* kVersion = "version 2.1 (2014.10.24)  free software, no warranty";

// Usage lines of the table options; "%s" is the default field separators.
constexpr const char* kTableHelp =
    "-w       do not write attribute names to output file\n"
    "-r#      record     separators                  (default: \"\\n\")\n"
    "-f#      field      separators                  (default: \"%s\")\n"
    "-b#      blank      characters                  (default: \" \\t\\r\")\n"
    "-u#      null value characters                  (default: \"?*\")\n"
    "-C#      comment    characters                  (default: \"#\")\n"
    "-n       number of tuple occurrences in last field\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n";

// Lines of the long options both programs take, after the program's own (--help).
constexpr const char* kLongHelp =
    "--csv         comma-separated values: fields separated by \",\" only, records by\n"
    "              \"\\n\" (a \"\\r\" before it dropped), quote character '\"', no comment\n"
    "              characters, an empty field is a null value and null values are\n"
    "              written as empty fields; option letters after it change it further\n"
    "              (--csv -C#: records starting with # are comments)\n"
    "--tsv         the same with a tab as field separator\n"
    "--null TEXT   a field of this text is a null value (option may be repeated);\n"
    "              the first is written for null values (it may be empty)\n"
    "--threads N   number of threads to use               (default: all processors)\n"
    "--quiet       no banner and no progress messages (errors are printed)\n"
    "--help        print this text and exit\n"
    "--version     print the version line and exit\n"
    "--            end of options: later words are file names\n";

// Blanks of the dialects: only a carriage return (before the newline of a record); the writer
// does not pad aligned columns with it.
constexpr const char* kDialectBlanks = "\r";

bool g_quiet = false;  // --quiet: no banner, no progress messages

// Messages of the codes 0 to -8, the same in both programs: those shared with the library, then
// those of the command line.
static_assert(err_sharedcount == -CliUnknownOption);
constexpr const char* kCommonMessages[CliFirstOwnCode] = {
    /*  0 .. -5 */ err_shared[0],
    err_shared[1],
    err_shared[2],
    err_shared[3],
    err_shared[4],
    err_shared[5],
    /* -6 */ "unknown option -%c",
    /* -7 */ "missing option argument",
    /* -8 */ "wrong number of arguments",
};

// The lowest code of the table: its last entry, which also serves all lower codes.
int lowest_code(const CliMessages& messages) { return -(CliFirstOwnCode + messages.count - 1); }

const CliOption* find_option(const CliOption* options, std::size_t count, char letter) {
  for (std::size_t i = 0; i < count; ++i)
    if (options[i].letter == letter) return &options[i];
  return nullptr;
}

// Number of option letters of the table options.
constexpr std::size_t kTableOptionCount = 10;

// Fills failure with code and a message formatted here (messages outside the tables).
__attribute__((format(printf, 3, 4))) int fail_text(CliFailure* failure, int code,
                                                    const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(failure->text, sizeof failure->text, format, args);
  va_end(args);
  return failure->code = code;
}

// Stores the argument of a Text, Name or Count option.
int store_text(const CliOption& option, const char* text, int argc, CliFailure* failure) {
  if (option.kind == CliArg::Count) {
    char* end;
    const long n = std::strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || n < 1 || n > CliMaxCount)
      return fail_text(failure, CliMissingArgument,
                       "invalid argument '%s' of option --%s (a whole number from 1 to %ld)", text,
                       option.name, CliMaxCount);
    *static_cast<long*>(option.target) = n;
    return 0;
  }
  if (option.kind == CliArg::Text) {
    *static_cast<const char**>(option.target) = text;
    return 0;
  }
  auto* list = static_cast<CliNameList*>(option.target);
  if (!list->names) {  // room for a name per word of the command line
    list->names = mem_alloc_n<const char*>(static_cast<std::size_t>(argc));
    if (!list->names) return cli_fail(failure, {}, CliNoMemory);
  }
  list->names[list->count++] = text;
  return 0;
}

// The fixed argument of a word: "-" and the empty word name the standard stream.
const char* fixed_name(const char* word) { return std::strcmp(word, "-") == 0 ? "" : word; }

// The classes of --csv and --tsv: fields by sep only, records by newline, no comments, empty
// fields as null values, '"' as quote character.
void set_dialect(CliTableOptions* table, const char* sep) {
  table->recordSeps = "\n";
  table->fieldSeps = sep;
  table->blanks = kDialectBlanks;
  table->nullValues = "";
  table->comments = "";
  table->quotes = "\"";
  table->dialect = true;
  table->dialectNull = "";
}

// The long option entry named by the length characters at name, or null.
const CliOption* find_long(const CliOption* options, std::size_t count, const char* name,
                           std::size_t length) {
  for (std::size_t i = 0; i < count; ++i)
    if (options[i].name && std::strlen(options[i].name) == length &&
        std::strncmp(options[i].name, name, length) == 0)
      return &options[i];
  return nullptr;
}

// Scans the long option word "--<spec>" ("name" or "name=value"). An option that takes its
// argument from the next word is left in *pending. 0 or the failure code.
// tableOptions are the long options of the table options (--null, --threads, --quiet).
int scan_long(const char* spec, const CliOption* options, std::size_t count,
              const CliOption* tableOptions, std::size_t tableCount, CliTableOptions* table,
              int argc, const CliOption** pending, CliFailure* failure) {
  const char* equals = std::strchr(spec, '=');
  const std::size_t length = equals ? static_cast<std::size_t>(equals - spec) : std::strlen(spec);
  if (!equals) {
    if (std::strcmp(spec, "csv") == 0) return set_dialect(table, ","), 0;
    if (std::strcmp(spec, "tsv") == 0) return set_dialect(table, "\t"), 0;
    if (std::strcmp(spec, "help") == 0) return table->request = CliRequest::Help, 0;
    if (std::strcmp(spec, "version") == 0) return table->request = CliRequest::Version, 0;
  }
  const CliOption* option = find_long(options, count, spec, length);
  if (!option) option = find_long(tableOptions, tableCount, spec, length);
  if (!option) return fail_text(failure, CliUnknownOption, "unknown option --%s", spec);
  if (option->kind == CliArg::Flag) {
    if (equals)
      return fail_text(failure, CliUnknownOption, "option --%s takes no argument", option->name);
    *static_cast<bool*>(option->target) = true;
    return 0;
  }
  if (equals) return store_text(*option, equals + 1, argc, failure);
  *pending = option;
  return 0;
}

// The writer takes the classes of reader, set up here as for the input, so that what it
// writes reads back the same: quoted where needed with a dialect, else a first field that
// starts with a comment character behind a blank. With a dialect or --null it also takes the
// null text of the options. The writer refers to the reader's null texts: the caller frees
// the reader after writing. 0 or the failure code.
int match_reader(TableWriter* writer, TableReader* reader, const CliTableOptions& table,
                 CliFailure* failure) {
  if (int r = cli_setup_reader(reader, table, failure)) return r;
  twr_match(writer, reader);
  const char* text = cli_null_text(table);
  if (text && twr_nulltext(writer, text) != 0) return cli_fail(failure, {}, CliNoMemory);
  return 0;
}

// Reads the reader's open stream through a decompressing stream if it starts like gzip, zstd or
// xz data. 0 or the failure code.
int open_compressed(TableReader* reader, CliFailure* failure) {
  int error = 0;
  std::FILE* stream = cmp_openr(reader->file, &error);
  if (!stream) {
    return error == -1 ? cli_fail(failure, {}, CliNoMemory)
                       : cli_fail(failure, {}, CliReadError, reader->name);
  }
  reader->file = stream;
  return 0;
}

// After a failed read, appends " (<cause>)" to the message if the reader's stream is a
// decompressing one that failed. Returns the failure code.
int with_cause(CliFailure* failure, const TableReader* reader) {
  const char* cause = reader->file ? cmp_error(reader->file) : nullptr;
  if (cause) {
    const std::size_t n = std::strlen(failure->text);
    std::snprintf(failure->text + n, sizeof failure->text - n, " (%s)", cause);
  }
  return failure->code;
}

// Fails with CliNoNullText if the text written for null values (--null) would not read back as
// a null value: the writer writes it as it is, never quoted (a quoted field is a value). So it
// must hold no separator, must not start with a blank, quote or comment character nor end with
// a blank, and may be empty only where fields are separated by a character that is no blank.
// 0 or the failure code.
int check_null_text(const CliTableOptions& table, CliFailure* failure) {
  const char* text = cli_null_text(table);
  if (!text) return 0;
  TableReader* reader = trd_create();
  if (!reader) return cli_fail(failure, {}, CliNoMemory);
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  if (table.quotes) trd_chars(reader, CharClass::Quote, table.quotes);
  const auto is = [reader](char c, CharClass classes) {
    return has(trd_class(reader, static_cast<unsigned char>(c)), classes);
  };
  const std::size_t n = std::strlen(text);
  bool writable;
  if (n == 0) {
    const int sep =
        table.fieldSeps && *table.fieldSeps ? esc_decode(table.fieldSeps, nullptr) : ' ';
    writable = sep > 0 && !has(trd_class(reader, sep), CharClass::Blank);
  } else {
    writable = !is(text[0], CharClass::Blank | CharClass::Quote | CharClass::Comment) &&
               !is(text[n - 1], CharClass::Blank);
    for (std::size_t i = 0; i < n && writable; ++i)
      writable = !is(text[i], CharClass::RecordSeparator | CharClass::FieldSeparator);
  }
  trd_delete(reader, 0);
  if (writable) return 0;
  char message[512];
  std::snprintf(message, sizeof message,
                "null text '%s' cannot be written: it would not read back as a null value", text);
  return cli_pass(failure, CliNoNullText, message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages and failures

const char* cli_message(const CliMessages& messages, int code) {
  if (code > -CliFirstOwnCode) return kCommonMessages[-code];
  if (code < lowest_code(messages)) code = lowest_code(messages);
  return messages.formats[-code - CliFirstOwnCode];
}

int cli_fail(CliFailure* failure, const CliMessages& messages, int code, ...) {
  if (code <= -CliFirstOwnCode && code < lowest_code(messages)) code = lowest_code(messages);
  va_list args;
  va_start(args, code);
  std::vsnprintf(failure->text, sizeof failure->text, cli_message(messages, code), args);
  va_end(args);
  // The formats hold no control bytes; those of names and texts from the input are shown.
  esc_showctl(failure->text, sizeof failure->text);
  return failure->code = code;
}

int cli_pass(CliFailure* failure, int code, const char* text) {
  std::snprintf(failure->text, sizeof failure->text, "%s", text ? text : "");
  esc_showctl(failure->text, sizeof failure->text);
  return failure->code = code;
}

void cli_exit(const char* prgname, const CliFailure& failure) {
  cli_progress_end();
  if (failure.code < 0 || failure.text[0] != '\0')
    std::fprintf(stderr, g_quiet ? "%s: %s\n" : "\n%s: %s\n", prgname, failure.text);
  std::exit(std::abs(failure.code));
}

void cli_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so the lowest free one is fd itself.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Banner and usage

void cli_banner(const CliProgram& program, const char* prgname) {
  if (g_quiet) return;
  std::fprintf(stderr, "%s - %s\n", prgname, program.description);
  std::fputs(kVersion, stderr);
}

void cli_usage(const CliProgram& program, const char* prgname) {
  std::printf(program.synopsis, prgname);
  std::printf("\n%s\n%s\n", program.description, kVersion);
  std::printf(program.help, program.helpValue);
  std::printf(kTableHelp, program.fieldSeps);
  std::fputs(program.arguments, stdout);
}

void cli_help(const CliProgram& program, const char* prgname) {
  cli_usage(program, prgname);
  if (program.longHelp) std::fputs(program.longHelp, stdout);
  std::fputs(kLongHelp, stdout);
}

void cli_version() { std::printf("%s\n", kVersion); }

void cli_set_quiet(bool quiet) { g_quiet = quiet; }

void cli_note(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

const char* cli_null_text(const CliTableOptions& table) {
  return table.nullTexts.count > 0 ? table.nullTexts.names[0] : table.dialectNull;
}

// ---------------------------------------------------------------------------------------------
// Command line scanning

CliNameList::~CliNameList() { mem_free(names); }

int cli_scan(int argc, char** argv, const CliOption* options, std::size_t count,
             const CliMessages& messages, CliTableOptions* table, CliFailure* failure) {
  const CliOption tableOptions[kTableOptionCount] = {
      {'h', CliArg::Text, &table->header},      {'r', CliArg::Text, &table->recordSeps},
      {'f', CliArg::Text, &table->fieldSeps},   {'b', CliArg::Text, &table->blanks},
      {'u', CliArg::Text, &table->nullValues},  {'C', CliArg::Text, &table->comments},
      {'a', CliArg::Flag, &table->align},       {'w', CliArg::Flag, &table->noHeader},
      {'n', CliArg::Flag, &table->weightField}, {'d', CliArg::Flag, &table->defaultHeader},
  };
  const CliOption tableLongOptions[] = {
      {'\0', CliArg::Name, &table->nullTexts, 0, "null"},
      {'\0', CliArg::Count, &table->threads, 0, "threads"},
      {'\0', CliArg::Flag, &table->quiet, 0, "quiet"},
  };
  const char** fixed[2] = {&table->input, &table->output};
  int fixedCount = 0;
  const CliOption* pending = nullptr;  // string option waiting for the next word
  bool optionsEnded = false;           // after "--"
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (pending) {
      if (int r = store_text(*pending, word, argc, failure)) return r;
      pending = nullptr;
      continue;
    }
    if (optionsEnded || word[0] != '-' || word[1] == '\0') {
      if (fixedCount >= 2) return cli_fail(failure, messages, CliArgumentCount);
      *fixed[fixedCount++] = fixed_name(word);
      continue;
    }
    if (word[1] == '-') {
      if (word[2] == '\0') {
        optionsEnded = true;
      } else if (int r = scan_long(word + 2, options, count, tableLongOptions,
                                   std::size(tableLongOptions), table, argc, &pending, failure)) {
        return r;
      } else if (table->request != CliRequest::Run) {
        return 0;
      }
      continue;
    }
    for (const char* s = word + 1; *s != '\0';) {
      const CliOption* option = find_option(options, count, *s);
      if (!option) option = find_option(tableOptions, kTableOptionCount, *s);
      if (!option) return cli_fail(failure, messages, CliUnknownOption, *s);
      if (option->target == &table->nullValues) table->dialectNull = nullptr;
      ++s;
      char* end;
      switch (option->kind) {
        case CliArg::Flag: *static_cast<bool*>(option->target) = true; break;
        case CliArg::Real:
          *static_cast<double*>(option->target) = std::strtod(s, &end);
          s = end;
          break;
        case CliArg::Integer:
          *static_cast<long*>(option->target) = std::strtol(s, &end, 0);
          s = end;
          break;
        case CliArg::Name: {
          auto* list = static_cast<CliNameList*>(option->target);
          if (list->selection == -option->sign)
            return cli_fail(failure, messages, list->conflictCode);
          list->selection = option->sign;
        }
          [[fallthrough]];
        case CliArg::Count:
        case CliArg::Text:
          if (*s == '\0') {
            pending = option;
          } else if (int r = store_text(*option, s, argc, failure)) {
            return r;
          }
          s = "";  // a string option ends its word
          break;
      }
    }
  }
  if (pending) return cli_fail(failure, messages, CliMissingArgument);
  if (fixedCount < 2) return cli_fail(failure, messages, CliArgumentCount);
  return 0;
}

int cli_check_stdin(CliTableOptions* table, CliFailure* failure) {
  if (!table->header) return 0;
  table->header = fixed_name(table->header);
  if (table->header[0] == '\0' && table->input[0] == '\0')
    return cli_fail(failure, {}, CliStdinTwice);
  return 0;
}

int cli_check_null(CliTableOptions* table, CliFailure* failure) {
  table->nullChar = 0;
  if (int r = check_null_text(*table, failure)) return r;
  const char* text = table->nullValues;
  if (!text || *text == '\0') return 0;
  TableReader* reader = trd_create();
  if (!reader) return cli_fail(failure, {}, CliNoMemory);
  trd_allchs(reader, table->recordSeps, table->fieldSeps, table->blanks, text, table->comments);
  // Such a character ends the field or record, is skipped, or turns the record into a comment.
  const CharClass other = CharClass::RecordSeparator | CharClass::FieldSeparator |
                          CharClass::Blank | CharClass::Comment;
  for (int c; table->nullChar == 0 && (c = esc_decode(text, &text)) >= 0;)
    if (c != 0 && !has(trd_class(reader, c), other)) table->nullChar = c;
  trd_delete(reader, 0);
  if (table->nullChar != 0) return 0;
  char message[512];
  std::snprintf(message, sizeof message, "no null value character of '%s' can be written",
                table->nullValues);
  return cli_pass(failure, CliNoNullText, message);
}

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
  return mode;
}

WriteMode cli_write_mode(const CliTableOptions& table) {
  WriteMode mode = table.noHeader ? WriteMode::None : WriteMode::Header;
  if (table.align) mode |= WriteMode::Align;
  if (has(mode, WriteMode::Header) && has(mode, WriteMode::Align)) mode |= WriteMode::AlignToNames;
  return mode;
}

int cli_setup_reader(TableReader* reader, const CliTableOptions& table, CliFailure* failure) {
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  if (table.quotes) trd_chars(reader, CharClass::Quote, table.quotes);
  const CliNameList& texts = table.nullTexts;
  if (texts.count > 0 && trd_nulltexts(reader, texts.names, texts.count) != 0)
    return cli_fail(failure, {}, CliNoMemory);
  return 0;
}

int cli_open_table(const CliTableOptions& table, ReadMode mode, CliTableRun* run,
                   CliFailure* failure) {
  if (table.threads > 0) thr_setcount(static_cast<int>(table.threads));
  cli_set_quiet(table.quiet);
  run->attset = as_create("domains", att_delete);
  run->reader = run->attset ? trd_create() : nullptr;
  if (!run->reader) return cli_fail(failure, {}, CliNoMemory);
  TableReader* reader = run->reader;
  if (int r = cli_setup_reader(reader, table, failure)) return r;
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (table.header) {
    std::clock_t start = std::clock();
    if (trd_open(reader, nullptr, table.header) != 0)
      return cli_fail(failure, {}, CliCannotOpen, reader->name);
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
  if (trd_open(reader, nullptr, table.input) != 0)
    return cli_fail(failure, {}, CliCannotOpen, reader->name);
  std::FILE* raw = reader->file;
  cli_note("reading %s ... ", reader->name);
  if (int r = open_compressed(reader, failure)) return r;
  if (!g_quiet && cli_progress_terminal())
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
    return with_cause(failure, run->reader);
  }
  return 0;
}

void cli_read_summary(const CliTableRun& run) {
  const Table* table = run.table;
  cli_summary(run.attset->count, table->count, table->totalWeight,
              table->totalWeight != table->count, run.start);
  if (run.cutCount > 0)
    std::fprintf(stderr, "warning: %zu field(s) cut to %zu characters, the first at %s:%zu(%zu)\n",
                 run.cutCount, FieldBufferSize, run.cutName, run.cutRecord, run.cutField);
}

namespace {

// Sets up writer and reader for the output and writes it. 0 or the failure code.
int write_matched(const CliTableOptions& table, Table* data, WriteMode mode, TableWriter* writer,
                  TableReader* reader, std::clock_t* start, CliFailure* failure) {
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
  std::FILE* stream = cli_output_open(&output, table.output);
  if (!stream) return cli_fail(failure, {}, CliCannotOpen, table.output);
  if (cmp_codec(table.output) != Codec::None) {  // compressed by the name's ending
    std::FILE* packed = cmp_openw(stream, table.output);
    if (!packed) {
      cli_output_commit(&output, stream, true);
      return cli_fail(failure, {}, CliNoMemory);
    }
    stream = packed;
  }
  // Progress, but not onto a terminal that shows the table itself.
  if (!g_quiet && cli_progress_terminal() && !(stream == stdout && isatty(STDOUT_FILENO)))
    stream = cli_progress_write(stream);
  // The name as twr_open gives it for the standard output, also under the streams put on it.
  twr_open(writer, stream, table.output[0] != '\0' ? table.output : "<stdout>");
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
  TableWriter* writer = twr_create();
  TableReader* reader = writer ? trd_create() : nullptr;  // what the output must read back with
  if (!reader) {
    if (writer) twr_delete(writer, 0);
    return cli_fail(failure, {}, CliNoMemory);
  }
  const int r = write_matched(table, data, mode, writer, reader, start, failure);
  twr_delete(writer, 0);  // the stream is closed by the commit
  trd_delete(reader, 0);
  return r;
}

}  // namespace tabkit
