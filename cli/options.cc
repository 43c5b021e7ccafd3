// options: the programs' command line scanner: option letters, long options, the dialects,
// the file arguments and their checks.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/cli.h"
#include "table/escape.h"
#include "util/memory.h"

namespace tabkit {

namespace {

const CliOption* find_option(const CliOption* options, std::size_t count, char letter) {
  for (std::size_t i = 0; i < count; ++i)
    if (options[i].letter == letter) return &options[i];
  return nullptr;
}

// Number of option letters of the table options.
constexpr std::size_t kTableOptionCount = 10;

// Stores the argument of a Text, Name or Count option.
int store_text(const CliOption& option, const char* text, int argc, CliFailure* failure) {
  if (option.kind == CliArg::Count) {
    char* end;
    const long n = std::strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || n < 1 || n > CliMaxCount)
      return cli_fail_text(failure, CliMissingArgument,
                           "invalid argument '%s' of option --%s (a whole number from 1 to %ld)",
                           text, option.name, CliMaxCount);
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

// Fails with CliArgumentCount; where a number option stood alone and the next word was a number
// ("-p 25"), the message says that the number follows the letter.
int fail_count(CliFailure* failure, const CliMessages& messages, char letter, const char* number) {
  cli_fail(failure, messages, CliArgumentCount);
  if (letter != '\0') {
    const std::size_t n = std::strlen(failure->text);
    std::snprintf(failure->text + n, sizeof failure->text - n,
                  " (the number of -%c follows the letter: -%c%s)", letter, letter, number);
    esc_showctl(failure->text, sizeof failure->text);
  }
  return failure->code;
}

// Whether the whole word is a number as strtod reads it.
bool is_number(const char* word) {
  char* end;
  std::strtod(word, &end);
  return end != word && *end == '\0';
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

// Scans a long option: word is what follows its "--", "name" or "name=value". An option that
// takes its argument from the next word is left in *pending. 0 or the failure code.
// tableOptions are the long options of the table options (--null, --threads, --quiet).
int scan_long(const char* word, const CliOption* options, std::size_t count,
              const CliOption* tableOptions, std::size_t tableCount, CliTableOptions* table,
              int argc, const CliOption** pending, CliFailure* failure) {
  const char* equals = std::strchr(word, '=');
  const std::size_t length = equals ? static_cast<std::size_t>(equals - word) : std::strlen(word);
  if (!equals) {
    if (std::strcmp(word, "csv") == 0) return set_dialect(table, ","), 0;
    if (std::strcmp(word, "tsv") == 0) return set_dialect(table, "\t"), 0;
    if (std::strcmp(word, "help") == 0) return table->request = CliRequest::Help, 0;
    if (std::strcmp(word, "version") == 0) return table->request = CliRequest::Version, 0;
  }
  const CliOption* option = find_long(options, count, word, length);
  if (!option) option = find_long(tableOptions, tableCount, word, length);
  if (!option) return cli_fail_text(failure, CliUnknownOption, "unknown option --%s", word);
  if (option->kind == CliArg::OptText) {
    *static_cast<const char**>(option->target) = equals ? equals + 1 : "";
    return 0;
  }
  if (option->kind == CliArg::Flag) {
    if (equals)
      return cli_fail_text(failure, CliUnknownOption, "option --%s takes no argument",
                           option->name);
    *static_cast<bool*>(option->target) = true;
    return 0;
  }
  if (equals) return store_text(*option, equals + 1, argc, failure);
  *pending = option;
  return 0;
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

// Fails with CliNoNullText if -a would pad fields with a character that reading does not trim:
// the padding would read back as part of the values, or as empty fields. The writer pads with
// the first -b character (not the dialects' carriage return), else a space; it must be a blank
// of the reading classes and no record separator or comment character. 0 or the failure code.
int check_pad(const CliTableOptions& table, CliFailure* failure) {
  if (!table.align) return 0;
  const char* pads = table.blanks == kDialectBlanks ? nullptr : table.blanks;
  const int pad = pads && *pads ? esc_decode(pads, nullptr) : ' ';
  TableReader* reader = trd_create();
  if (!reader) return cli_fail(failure, {}, CliNoMemory);
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  const CharClass k = trd_class(reader, pad);
  trd_delete(reader, 0);
  if (has(k, CharClass::Blank) && !has(k, CharClass::RecordSeparator | CharClass::Comment))
    return 0;
  char message[160];
  const char text[2] = {static_cast<char>(pad), '\0'};
  std::snprintf(message, sizeof message,
                "fields cannot be aligned with '%s': reading would not trim it (give a blank "
                "with -b)",
                text);
  return cli_pass(failure, CliNoNullText, message);
}

}  // namespace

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
      {'\0', CliArg::Flag, &table->rowNames, 0, "row-names"},
      {'\0', CliArg::Flag, &table->escapeQuotes, 0, "escape-quotes"},
  };
  const char** fixed[2] = {&table->input, &table->output};
  int fixedCount = 0;
  const CliOption* pending = nullptr;  // string option waiting for the next word
  bool optionsEnded = false;           // after "--"
  char bareLetter = '\0';              // a number option ending its word, a number after it
  const char* bareNumber = "";
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (pending) {
      if (int r = store_text(*pending, word, argc, failure)) return r;
      pending = nullptr;
      continue;
    }
    if (optionsEnded || word[0] != '-' || word[1] == '\0') {
      if (fixedCount >= 2) return fail_count(failure, messages, bareLetter, bareNumber);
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
        case CliArg::Integer:
          if (*s == '\0' && i + 1 < argc && is_number(argv[i + 1]) && bareLetter == '\0') {
            bareLetter = option->letter;
            bareNumber = argv[i + 1];
          }
          if (option->kind == CliArg::Real) {
            *static_cast<double*>(option->target) = std::strtod(s, &end);
          } else {
            *static_cast<long*>(option->target) = std::strtol(s, &end, 0);
          }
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
        case CliArg::OptText:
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
  if (fixedCount < 2) return fail_count(failure, messages, bareLetter, bareNumber);
  // "-p 25 in": the number became the input's name. Where no such file exists, the failed open
  // says where the number goes, before anything is read.
  if (bareLetter != '\0' && table->input == bareNumber && access(bareNumber, F_OK) != 0 &&
      errno == ENOENT) {
    cli_cannot_open(failure, bareNumber);
    return cli_fail_text(failure, failure->code,
                         "%.*s; the number of -%c follows the letter: -%c%s)",
                         static_cast<int>(std::strlen(failure->text) - 1), failure->text,
                         bareLetter, bareLetter, bareNumber);
  }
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
  if (int r = check_pad(*table, failure)) return r;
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

const char* cli_null_text(const CliTableOptions& table) {
  return table.nullTexts.count > 0 ? table.nullTexts.names[0] : table.dialectNull;
}

}  // namespace tabkit
