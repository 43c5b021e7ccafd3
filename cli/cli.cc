// cli: messages, option scanning, timing and table steps shared by the table programs.

#include "cli/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli/output.h"
#include "table/escape.h"
#include "util/memory.h"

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

// Stores the string argument of a Text or Name option.
int store_text(const CliOption& option, const char* text, int argc, CliFailure* failure) {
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
  if (failure.code < 0 || failure.text[0] != '\0')
    std::fprintf(stderr, "\n%s: %s\n", prgname, failure.text);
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
  const char** fixed[2] = {&table->input, &table->output};
  int fixedCount = 0;
  const CliOption* pending = nullptr;  // string option waiting for the next word
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (pending) {
      if (int r = store_text(*pending, word, argc, failure)) return r;
      pending = nullptr;
      continue;
    }
    if (word[0] != '-' || word[1] == '\0') {
      if (fixedCount >= 2) return cli_fail(failure, messages, CliArgumentCount);
      *fixed[fixedCount++] = fixed_name(word);
      continue;
    }
    for (const char* s = word + 1; *s != '\0';) {
      const CliOption* option = find_option(options, count, *s);
      if (!option) option = find_option(tableOptions, kTableOptionCount, *s);
      if (!option) return cli_fail(failure, messages, CliUnknownOption, *s);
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

void cli_done(std::clock_t start) { std::fprintf(stderr, " done [%.2fs].\n", cli_seconds(start)); }

void cli_summary(int attributes, int tuples, double weight, bool showWeight, std::clock_t start) {
  std::fprintf(stderr, "[%d attribute(s), %d", attributes, tuples);
  if (showWeight) std::fprintf(stderr, "/%g", weight);
  std::fputs(" tuple(s)]", stderr);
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

int cli_open_table(const CliTableOptions& table, ReadMode mode, CliTableRun* run,
                   CliFailure* failure) {
  run->attset = as_create("domains", att_delete);
  run->reader = run->attset ? trd_create() : nullptr;
  if (!run->reader) return cli_fail(failure, {}, CliNoMemory);
  TableReader* reader = run->reader;
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (table.header) {
    std::clock_t start = std::clock();
    if (trd_open(reader, nullptr, table.header) != 0)
      return cli_fail(failure, {}, CliCannotOpen, reader->name);
    std::fprintf(stderr, "reading %s ... ", reader->name);
    int r = as_read(run->attset, reader, (mode & ~headers) | ReadMode::Header);
    if (r < 0) return cli_pass(failure, -r, as_errmsg(run->attset, nullptr, 0));
    trd_close(reader);
    std::fprintf(stderr, "[%d attribute(s)]", run->attset->count);
    cli_done(start);
    mode &= ~headers;
  }
  run->mode = mode;
  run->table = tab_create("table", run->attset, tpl_delete);
  if (!run->table) return cli_fail(failure, {}, CliNoMemory);
  run->start = std::clock();
  if (trd_open(reader, nullptr, table.input) != 0)
    return cli_fail(failure, {}, CliCannotOpen, reader->name);
  std::fprintf(stderr, "reading %s ... ", reader->name);
  return 0;
}

int cli_read_table(CliTableRun* run, ReadMode mode, CliFailure* failure) {
  int r = tab_readall(run->table, run->reader, mode);
  // The tuple array itself may fail to grow; only record reader errors have a positioned
  // message.
  if (r == CliNoMemory) return cli_fail(failure, {}, CliNoMemory);
  if (r < 0) return cli_pass(failure, -r, as_errmsg(run->table->set, nullptr, 0));
  return 0;
}

void cli_read_summary(const CliTableRun& run) {
  const Table* table = run.table;
  cli_summary(run.attset->count, table->count, table->totalWeight,
              table->totalWeight != table->count, run.start);
}

int cli_write_table(const CliTableOptions& table, Table* data, WriteMode mode, std::clock_t* start,
                    CliFailure* failure) {
  TableWriter* writer = twr_create();
  if (!writer) return cli_fail(failure, {}, CliNoMemory);
  twr_xchars(writer, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues);
  if (table.nullChar != 0) {  // the character that reads back as null, not just the first one
    const char text[2] = {static_cast<char>(table.nullChar), '\0'};
    twr_xchars(writer, nullptr, nullptr, nullptr, text);
  }
  *start = std::clock();
  CliOutput output;
  std::FILE* stream = cli_output_open(&output, table.output);
  if (!stream) return cli_fail(failure, {}, CliCannotOpen, table.output);
  twr_open(writer, stream, table.output);
  const char* name = writer->name;
  std::fprintf(stderr, "writing %s ... ", name);
  const bool failed = tab_writeall(data, writer, mode) != 0;
  twr_delete(writer, 0);  // the stream is closed by the commit
  if (cli_output_commit(&output, stream, failed) != 0)
    return cli_fail(failure, {}, CliWriteError, name);
  return 0;
}

}  // namespace tabkit
