// field_counts: what a "wrong number of fields/columns" failure adds to its message, and the
// warning for a table whose records are one field each while its header holds another
// dialect's separators.
//
// The file is read again from its start, through the same decompression, with the reader's
// classes of the options and with those of the other dialects, up to the failing record: the
// counts are exact for every dialect, whichever path (sequential or chunked) found the failure.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "table/compress.h"

namespace tabkit {

namespace {

// Records read again at most: a failure further into the file is explained by its counts
// under the options only.
constexpr std::size_t kMaxRecords = 1000000;

struct Dialect {
  const char* option;     // as the message names it; null: the options' own classes
  const char* fieldSeps;  // null: the default classes
};
constexpr Dialect kOwn{nullptr, nullptr};
constexpr Dialect kDialects[] = {
    {"--csv", ","}, {"--tsv", "\t"}, {"the default separators (no --csv or --tsv)", nullptr}};

// The fields of the header (record 1, unless the names come from a header file) and of record
// `record` of the file under a dialect; 0 where they could not be read.
struct Counts {
  int header = 0;
  int record = 0;
};

Counts count_fields(const CliTableOptions& table, const Dialect& dialect, std::size_t record) {
  Counts counts;
  TableReader* reader = trd_create();
  if (!reader) return counts;
  CliFailure ignored;
  if (!dialect.option) {
    cli_setup_reader(reader, table, &ignored);
  } else if (dialect.fieldSeps) {
    trd_allchs(reader, "\n", dialect.fieldSeps, kDialectBlanks, "", "");
    trd_chars(reader, CharClass::Quote, "\"");
  }  // else the default classes
  std::FILE* raw = std::fopen(table.input, "rb");
  int error = 0;
  std::FILE* in = raw ? cmp_openr(raw, &error) : nullptr;
  if (!in) {
    if (raw) std::fclose(raw);
    trd_delete(reader, 0);
    return counts;
  }
  static_cast<void>(trd_open(reader, in, table.input));  // a given stream always opens
  const bool named = !table.header && !table.defaultHeader;
  for (std::size_t n = 1, fields = 0; n <= record;) {
    const ReadResult r = trd_read(reader);
    if (r < ReadResult::EndOfFile) break;
    if (r == ReadResult::EndOfFile) {
      if (n == record && fields > 0) counts.record = static_cast<int>(fields);
      break;
    }
    ++fields;
    if (r == ReadResult::EndOfRecord) {
      if (n == 1 && named) counts.header = static_cast<int>(fields);
      if (n == record) counts.record = static_cast<int>(fields);
      fields = 0;
      ++n;
    }
  }
  trd_delete(reader, 1);
  return counts;
}

__attribute__((format(printf, 2, 3))) void append(CliFailure* failure, const char* format, ...) {
  const std::size_t n = std::strlen(failure->text);
  va_list args;
  va_start(args, format);
  std::vsnprintf(failure->text + n, sizeof failure->text - n, format, args);
  va_end(args);
}

}  // namespace

void cli_explain_field_count(const CliTableOptions& table, const AttributeSet* set,
                             std::size_t record, CliFailure* failure) {
  if (table.input[0] == '\0' || record == 0 || record > kMaxRecords) return;  // standard input
  const int expected = set->fieldCount + (table.weightField ? 1 : 0);
  const Counts own = count_fields(table, kOwn, record);
  if (own.record == 0 || own.record == expected) return;
  append(failure, " (%d fields expected, %d found", expected, own.record);
  // Another dialect under which the header and the record agree, with more than one field.
  for (const Dialect& d : kDialects) {
    if (table.header) break;  // the names come from elsewhere
    const bool same = table.dialect ? d.fieldSeps && table.fieldSeps &&
                                          std::strcmp(d.fieldSeps, table.fieldSeps) == 0
                                    : !d.fieldSeps;
    if (same) continue;
    const Counts other = count_fields(table, d, record);
    if (other.header > 1 && other.header == other.record) {
      append(failure, "; %d and %d with %s", other.header, other.record, d.option);
      break;
    }
  }
  append(failure, ")");
}

void cli_warn_one_field(const CliTableOptions& table, const AttributeSet* set) {
  if (!table.dialect || set->count != 1 || !table.fieldSeps) return;
  const bool tabs = std::strcmp(table.fieldSeps, "\t") != 0;  // the other dialect's separator
  if (!std::strchr(set->attributes[0]->name, tabs ? '\t' : ',')) return;
  cli_print(
      "warning: every record is one field, but the header holds %s: is the file "
      "%s-separated (%s)?\n",
      tabs ? "tabs" : "commas", tabs ? "tab" : "comma", tabs ? "--tsv" : "--csv");
}

}  // namespace tabkit
