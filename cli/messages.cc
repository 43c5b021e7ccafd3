// messages: the programs' failures and their messages, the banner, usage and help texts,
// and the progress notes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/progress.h"
#include "table/escape.h"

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
    "--row-names   the header names the columns after the first (R's write.table):\n"
    "              the first column is named \"\" and written without its name\n"
    "--escape-quotes\n"
    "              a quote in a quoted field is \\\" (a backslash before a quote, a\n"
    "              backslash or the closing quote doubled), as R's write.table\n"
    "              (qmethod = \"escape\") writes them; read and written\n"
    "--threads N   number of threads to use               (default: all processors)\n"
    "--quiet       no banner and no progress messages (errors are printed)\n"
    "--help        print this text and exit\n"
    "--version     print the version line and exit\n"
    "--            end of options: later words are file names\n"
    "\n"
    "Fields are separated by blanks, tabs and commas unless -f, --csv or --tsv say\n"
    "otherwise. A table compressed with gzip, zstd, xz or bzip2, or a zip archive of\n"
    "one file, is read as it is; an output name ending in .gz, .zst, .xz or .bz2 is\n"
    "written compressed.\n";

bool g_quiet = false;  // --quiet: no banner, no progress messages

// Prints the formatted text to stderr in one write, the line ends at the start and the end of
// the format kept, every other byte below 32 and the byte 127 shown as "\xNN".
void show(const char* format, va_list args) {
  constexpr std::size_t kRoom = 8192;  // of the formatted text
  char text[4 * kRoom];                // of the text shown
  const std::size_t length = std::strlen(format);
  std::size_t lead = 0, trail = 0;
  while (lead < length && format[lead] == '\n') ++lead;
  while (trail < length - lead && format[length - 1 - trail] == '\n') ++trail;
  const int n = std::vsnprintf(text, kRoom, format, args);
  if (n < 0) return;
  // The body between the line ends of the format is shown, then those of its end follow again.
  const std::size_t cut = std::min(static_cast<std::size_t>(n), kRoom - 1);
  text[cut - trail] = '\0';
  std::size_t end = lead + esc_showctl(text + lead, sizeof text - lead - trail);
  for (std::size_t i = 0; i < trail; ++i) text[end++] = '\n';
  std::fwrite(text, 1, end, stderr);
}

// The lowest code of the table: its last entry, which also serves all lower codes.
int lowest_code(const CliMessages& messages) { return -(CliFirstOwnCode + messages.count - 1); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages and failures

const char* cli_message(const CliMessages& messages, int code) {
  if (code > CliUnknownOption) return err_text(code);
  if (code > -CliFirstOwnCode) return cli_texts[CliUnknownOption - code];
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

int cli_fail_text(CliFailure* failure, int code, const char* format, ...) {
  char text[sizeof failure->text];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return cli_pass(failure, code, text);
}

int cli_cannot_open(CliFailure* failure, const char* name) {
  const int errnum = errno;  // before the formatting below may change it
  cli_fail(failure, {}, CliCannotOpen, name);
  char text[sizeof failure->text];
  if (errnum == 0 ||
      std::snprintf(text, sizeof text, "%s (%s)", failure->text, std::strerror(errnum)) < 0)
    return failure->code;
  return cli_pass(failure, failure->code, text);
}

namespace {

// Edit distance between a and b (insertions, deletions, substitutions and swaps of neighbours),
// letters compared without case; capped at 255 characters of each.
std::size_t edit_distance(const char* a, const char* b) {
  const std::size_t n = std::min<std::size_t>(std::strlen(a), 255);
  const std::size_t m = std::min<std::size_t>(std::strlen(b), 255);
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  std::size_t rows[3][256];  // the rows i - 2, i - 1 and i, in turn
  for (std::size_t j = 0; j <= m; ++j) rows[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    std::size_t* row = rows[i % 3];
    const std::size_t* up = rows[(i + 2) % 3];
    const std::size_t* up2 = rows[(i + 1) % 3];
    row[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      row[j] = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        row[j] = std::min(row[j], up2[j - 2] + 1);
    }
  }
  return rows[n % 3][m];
}

}  // namespace

int cli_unknown_column(CliFailure* failure, const CliMessages& messages, int code, const char* name,
                       const AttributeSet* set) {
  cli_fail(failure, messages, code, name);
  std::size_t n = std::strlen(failure->text);
  const auto append = [&](const char* format, const char* text) {
    if (n < sizeof failure->text)
      n += static_cast<std::size_t>(
          std::snprintf(failure->text + n, sizeof failure->text - n, format, text));
  };
  // Near enough: at most a third of the name's characters changed (one at least), and not all.
  const std::size_t length = std::strlen(name);
  const char* nearest = nullptr;
  std::size_t best = std::min(std::max<std::size_t>(1, length / 3), length ? length - 1 : 0) + 1;
  for (int i = 0; i < set->count; ++i) {
    const std::size_t d = edit_distance(name, set->attributes[i]->name);
    if (d < best) {
      best = d;
      nearest = set->attributes[i]->name;
    }
  }
  if (set->count == 0) return failure->code;
  append(" (%s", nearest ? "did you mean '" : "");
  if (nearest) append("%s'? ", nearest);
  constexpr int kListed = 30;
  for (int i = 0; i < set->count && i < kListed; ++i)
    append(i == 0 ? "columns: '%s'" : ", '%s'", set->attributes[i]->name);
  if (set->count > kListed) append(", ... (%s more)", std::to_string(set->count - kListed).c_str());
  append(")%s", "");
  esc_showctl(failure->text, sizeof failure->text);
  return failure->code;
}

void cli_exit(const char* prgname, const CliFailure& failure) {
  cli_progress_end();
  if (failure.code < 0 || failure.text[0] != '\0')
    cli_print(g_quiet ? "%s: %s\n" : "\n%s: %s\n", prgname, failure.text);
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
  cli_print("%s - %s\n", prgname, program.description);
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

void cli_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  show(format, args);
  va_end(args);
}

void cli_note(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  show(format, args);
  va_end(args);
}

bool cli_quiet() { return g_quiet; }

}  // namespace tabkit
