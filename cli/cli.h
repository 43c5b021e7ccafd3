// cli: what the two table programs share: messages, option scanning, timing and table steps.
//
// Both programs take the same kind of command line (option letters, string options, numbers
// read from the rest of a word, two fixed file names), report failures through one message
// scheme, and read and write tables through the same steps with the same progress messages.
// This module holds all of that once; each program contributes its option table, its own
// messages and the work between reading and writing.
//
// Failures are values: every step returns 0 or an error code and fills a CliFailure with the
// finished message, so that the steps can run in-process (tests, fuzzing). Only cli_exit prints
// a failure and ends the process; the program's main path is the only caller. Objects created by
// the table steps (attribute set, table, reader, writer) are owned by the caller's CliTableRun
// and, as the programs end the process without releasing them, nothing here frees them.

#ifndef CLI_CLI_H_
#define CLI_CLI_H_

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "table/attset.h"
#include "table/errors.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"

namespace tabkit {

// ---------------------------------------------------------------------------------------------
// Messages and failures

// Codes with the same message in both programs: those the programs share with the library
// (their texts are those of table/errors.h) and those of the command line, whose texts follow.
inline constexpr int CliNoMemory = err_code(ErrorCode::NoMemory);
inline constexpr int CliCannotOpen = err_code(ErrorCode::CannotOpen);
inline constexpr int CliReadError = err_code(ErrorCode::ReadFailed);
inline constexpr int CliWriteError = err_code(ErrorCode::WriteFailed);
inline constexpr int CliStdinTwice = err_code(ErrorCode::StdinTwice);
inline constexpr int CliUnknownOption = -6;
inline constexpr int CliMissingArgument = -7;
inline constexpr int CliArgumentCount = -8;
// The texts of the command line codes, from CliUnknownOption down.
inline constexpr const char* cli_texts[] = {
    /* -6 */ "unknown option -%c",
    /* -7 */ "missing option argument",
    /* -8 */ "wrong number of arguments",
};

// A program's own messages: the format of code -(CliFirstOwnCode + i) is formats[i]; the last
// entry ("unknown error") also serves every lower code. A message about a field of a file
// starts with "%s" for its position (err_position, table/errors.h).
inline constexpr int CliFirstOwnCode = 9;
struct CliMessages {
  const char* const* formats;
  int count;
};

// A failure: the code (0: none; positive: pass-through of a finished text; negative: a message
// of the table, already formatted) and the message text without the program name, its bytes
// below 32 and the byte 127 shown as "\xNN". The exit status is the absolute value of the code.
struct CliFailure {
  int code = 0;
  char text[8448] = "";  // room for any message of as_errmsg
};

// Format of code (a negative code, or 0) in the common and the program's messages.
const char* cli_message(const CliMessages& messages, int code);
// Fills failure with code and the formatted message of the table; codes below the table's last
// entry take that entry and its code. Returns the code stored.
int cli_fail(CliFailure* failure, const CliMessages& messages, int code, ...);
// Fills failure with a code (a positive status, or a negative code whose status is its absolute
// value) and a finished text (or none). Returns code.
int cli_pass(CliFailure* failure, int code, const char* text);
// The same with the text formatted from format and the further arguments (messages outside the
// message tables). Returns code.
int cli_fail_text(CliFailure* failure, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Fills failure with "cannot open file <name> (<reason>)", the reason strerror of errno as the
// failed open left it (none when errno is 0). Returns CliCannotOpen.
int cli_cannot_open(CliFailure* failure, const char* name);
// Fills failure with the message of code for the column name that set does not hold, followed
// by " (did you mean 'x'? columns: 'a', 'b', ...)": the nearest name by edit distance where one
// is near enough (at most a third of the name's characters changed, one at least, never all),
// and the set's columns (the first 30). Returns the code stored.
int cli_unknown_column(CliFailure* failure, const CliMessages& messages, int code, const char* name,
                       const AttributeSet* set);
// Prints "\n<prgname>: <text>\n" to the standard error stream (nothing for code 0 or a
// positive code without text) and ends the process with the absolute value of the code.
[[noreturn]] void cli_exit(const char* prgname, const CliFailure& failure);
// fprintf to stderr with every byte below 32 and the byte 127 of the text shown as "\xNN",
// except the line ends that the format itself starts or ends with: the warnings and tables of
// the programs (printed also with --quiet). The text is cut at 8 KiB.
void cli_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Banner and usage

// What identifies a program in its banner, usage text and messages.
// The usage text is the synopsis, the description, the version line, the program's own
// option lines, the lines of the table options (with the program's default field separators)
// and the lines of the fixed arguments.
struct CliProgram {
  const char* description;  // second line of the usage text, also in the banner
  const char* synopsis;     // first usage line, "%s" for the program name, no line end
  const char* help;         // the program's own option lines, each ended by "\n"
  double helpValue;         // number the help lines print (their "%g"), if they have one
  const char* fieldSeps;    // default field separators as the usage text shows them
  const char* arguments;    // lines of the fixed arguments
  CliMessages messages;
  const char* longHelp = nullptr;  // the program's own long option lines (--help), or null
};

// "<prgname> - <description>\n" and the version line without its line end, to stderr.
void cli_banner(const CliProgram& program, const char* prgname);
// The usage text to stdout.
void cli_usage(const CliProgram& program, const char* prgname);
// The usage text and the lines of the long options to stdout (--help).
void cli_help(const CliProgram& program, const char* prgname);
// The version line to stdout (--version).
void cli_version();
// With quiet set, the banner, cli_note and the progress messages of the table steps print
// nothing, and cli_exit prints a failure without the line end that closes a progress line.
void cli_set_quiet(bool quiet);
// Whether --quiet is in force.
bool cli_quiet();
// cli_print unless quiet: the progress messages of the programs.
void cli_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Command line scanning

enum class CliArg : int {
  Flag,     // sets a bool; the next letter of the word is read as a further option
  Text,     // a string: the rest of the word, else the next word (whatever it is)
  Real,     // a double read with strtod from the rest of the word only; empty gives 0
  Integer,  // a long read with strtol base 0 from the rest of the word only; empty gives 0
  Name,     // as Text, appended to a CliNameList with the selection sign of the option
  Count,    // long options: a long from 1 to CliMaxCount written in decimal digits only
  OptText,  // long options: a string after "=", else the empty string (never the next word)
};

inline constexpr long CliMaxCount = 4096;

// Column names of options that include (+1) or exclude (-1) columns. Mixing the two signs
// fails with conflictCode. The names point into the command line; the array is owned.
struct CliNameList {
  const char** names = nullptr;
  int count = 0;
  int selection = 0;  // -1 exclude, 0 none, +1 include
  int conflictCode = 0;
  CliNameList() = default;
  CliNameList(const CliNameList&) = delete;
  CliNameList& operator=(const CliNameList&) = delete;
  ~CliNameList();
};

// One option letter, or a long option ("--name"): what it takes and where the value goes
// (bool*, const char**, double*, long* or CliNameList* by kind); sign is the selection of a
// Name option. A long option has letter '\0' and takes its argument after "=" or as the next
// word; a Flag takes none.
struct CliOption {
  char letter;
  CliArg kind;
  void* target;
  int sign = 0;
  const char* name = nullptr;  // of a long option
};

// What a command line asks for instead of a run.
enum class CliRequest : int { Run, Help, Version };

// Blanks of the dialects (--csv, --tsv): only a carriage return (before the newline of a record);
// the writer does not pad aligned columns with it.
inline constexpr const char* kDialectBlanks = "\r";

// The settings of reading and writing tables that both programs take.
struct CliTableOptions {
  const char* input = nullptr;   // table file; "" is standard input
  const char* output = nullptr;  // output file; "" is standard output
  const char* header = nullptr;  // header file or null; "" is standard input
  const char* recordSeps = nullptr;
  const char* fieldSeps = nullptr;
  const char* blanks = nullptr;
  const char* nullValues = nullptr;
  const char* comments = nullptr;
  bool align = false;          // -a
  bool noHeader = false;       // -w
  bool weightField = false;    // -n
  bool defaultHeader = false;  // -d
  int nullChar = 0;            // character written for null values (cli_check_null); 0: default
  // Long options.
  const char* quotes = nullptr;          // quote characters (--csv, --tsv)
  bool dialect = false;                  // --csv or --tsv given
  const char* dialectNull = nullptr;     // null text of the dialect, unless -u came after it
  CliNameList nullTexts;                 // --null, in the order given
  long threads = 0;                      // --threads; 0: the library's default
  bool quiet = false;                    // --quiet
  bool rowNames = false;                 // --row-names
  bool escapeQuotes = false;             // --escape-quotes
  CliRequest request = CliRequest::Run;  // --help, --version
};

// The text written for null values: the first --null, else the dialect's, else null (the
// writer's null character rule).
const char* cli_null_text(const CliTableOptions& table);

// Walks argv[1 .. argc - 1] letter by letter with the program's own option letters and those of
// the table options (-h -r -f -b -u -C -a -w -n -d, stored into table) and stores the two fixed
// arguments into table->input and table->output ("-" and the empty word become ""). Words
// starting with "--" are long options: the program's own (entries with a name), then --csv,
// --tsv (which set the classes, so that letters after them change them further), --null,
// --threads, --quiet, --help and --version; "--" alone makes every later word a fixed argument.
// --help and --version end the scan at once with table->request set and succeed. Fails at once
// with an unknown letter or long option, a selection conflict, an invalid count or a third
// fixed argument; after the words, with an option still waiting for its argument or fewer than
// two fixed arguments. Returns 0 or the failure code.
int cli_scan(int argc, char** argv, const CliOption* options, std::size_t count,
             const CliMessages& messages, CliTableOptions* table, CliFailure* failure);
// Turns a header file "-" into "" and fails if the header and the table both are standard
// input. Returns 0 or the failure code.
int cli_check_stdin(CliTableOptions* table, CliFailure* failure);

// Exit status of null value characters of which none can be written (after all message table
// entries and reading errors of the library, and reweigh's 22).
inline constexpr int CliNoNullText = 23;
// Chooses table->nullChar, the character written for null values: the first character of the
// -u string that reads back as a null value with the reading classes of the options, that is,
// no record or field separator, blank or comment character and no zero byte. Without a -u
// string, or with an empty one, the writer keeps its default. Fails with CliNoNullText if no
// character of the string fits (or with CliNoMemory). Fails with CliNoNullText too if the text
// written for null values (the first --null) would not read back as a null value, or if -a
// would pad with a character that reading does not trim (the dialects trim none: -a needs a
// blank given with -b there). Returns 0 or the failure code.
int cli_check_null(CliTableOptions* table, CliFailure* failure);

// ---------------------------------------------------------------------------------------------
// Timing and table steps

// Processor time in seconds since start.
double cli_seconds(std::clock_t start);
// " done [%.2fs].\n" with the time since start, to stderr.
void cli_done(std::clock_t start);
// "[%d attribute(s), %d[/%g] tuple(s)] done [%.2fs].\n" to stderr; the weight only if shown.
void cli_summary(int attributes, int tuples, double weight, bool showWeight, std::clock_t start);

// The objects of one program run.
struct CliTableRun {
  const CliTableOptions* options = nullptr;  // those of cli_open_table
  AttributeSet* attset = nullptr;
  TableReader* reader = nullptr;
  Table* table = nullptr;
  ReadMode mode = ReadMode::None;  // what is still to read from the table file
  std::clock_t start = 0;          // when reading the table file began
  // Fields of the table file cut to MaxTextLength (from the reader, kept after it is gone):
  // their number, the file's name and the position of the first.
  std::size_t cutCount = 0;
  const char* cutName = nullptr;
  std::size_t cutRecord = 0, cutField = 0;
};

// Reading modes of the options: Header, plus DefaultHeader and WeightField as set, EmptyNames
// with a dialect, RowNames with --row-names.
ReadMode cli_read_mode(const CliTableOptions& table);
// Writing modes of the options: Header unless -w, Align with -a, AlignToNames with both,
// RowNames with --row-names.
WriteMode cli_write_mode(const CliTableOptions& table);
// Gives the reader the classes, quote characters and null texts of the options, and lifts its
// field limit to MaxTextLength: the programs keep every field whole. 0, or CliNoMemory (failure
// filled).
int cli_setup_reader(TableReader* reader, const CliTableOptions& table, CliFailure* failure);
// Lifts the name limit to MaxTextLength (att_setnamemax: names and values are kept and compared
// whole), creates the attribute set "domains" and the reader with the option classes, reads the
// header file if given (with its progress messages; the mode then loses Header and
// DefaultHeader), creates the table "table", notes the time, opens the table file and writes
// "reading %s ... ". Returns 0 or the failure code.
int cli_open_table(const CliTableOptions& table, ReadMode mode, CliTableRun* run,
                   CliFailure* failure);
// tab_read with mode; a reading error passes the record reader's message on. 0 or its code.
int cli_read_table(CliTableRun* run, ReadMode mode, CliFailure* failure);
// After a "wrong number of fields/columns" failure at record `record` of the table file (a
// named file; not more than 1,000,000 records in): appends " (N fields expected, M found)", read
// again from the file with the options' classes, and where the header and that record split
// into the same number of fields (more than one) under another dialect, that dialect
// ("; 3 and 3 with --csv"). Nothing for standard input.
void cli_explain_field_count(const CliTableOptions& table, const AttributeSet* set,
                             std::size_t record, CliFailure* failure);
// With --csv or --tsv, a table of one column whose name holds the other dialect's separator
// gets a warning line on stderr ("every record is one field, but the header holds commas").
void cli_warn_one_field(const CliTableOptions& table, const AttributeSet* set);
// The summary of the table read, with its total weight if that differs from the tuple count.
void cli_read_summary(const CliTableRun& run);
// Writes the table to the output file with the option characters and the progress message
// "writing %s ... "; *start receives when writing began. A regular output file is replaced only
// by a complete output (see cli/output.h). 0 or the failure code.
int cli_write_table(const CliTableOptions& table, Table* data, WriteMode mode, std::clock_t* start,
                    CliFailure* failure);
// The same to another output file (output: "" is standard output) with the same characters.
int cli_write_table_to(const CliTableOptions& table, const char* output, Table* data,
                       WriteMode mode, std::clock_t* start, CliFailure* failure);

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that no file the program
// opens later becomes a standard stream (progress messages written into the output table).
void cli_standard_descriptors();

// Parses the command line and, if it passes, runs the program: the closed standard descriptors
// opened on /dev/null first, the usage text without arguments, the usage and the long options
// with --help, the version line with --version; else the banner (unless --quiet), "\n" after
// the checks, the run; every failure ends the process through cli_exit. Returns 0 after a run
// without failure.
template <class Options>
int cli_main(const CliProgram& program, int argc, char** argv,
             int (*parse)(int, char**, Options*, CliFailure*),
             int (*run)(const Options&, CliFailure*)) {
  cli_standard_descriptors();
  const char* prgname = argc > 0 ? argv[0] : "";
  if (argc < 2) {
    cli_usage(program, prgname);
    return 0;
  }
  // Parsing prints nothing, so the banner that comes first on stderr can wait for --quiet.
  Options options;
  CliFailure failure;
  const int parsed = parse(argc, argv, &options, &failure);
  if (parsed == 0 && options.table.request == CliRequest::Help) {
    cli_help(program, prgname);
    return 0;
  }
  if (parsed == 0 && options.table.request == CliRequest::Version) {
    cli_version();
    return 0;
  }
  cli_set_quiet(options.table.quiet);  // also for a failure after --quiet
  cli_banner(program, prgname);
  if (parsed == 0) {
    cli_note("\n");
    if (run(options, &failure) == 0) return 0;
  }
  cli_exit(prgname, failure);
}

}  // namespace tabkit

#endif  // CLI_CLI_H_
