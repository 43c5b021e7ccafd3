// roundtrip_fuzz: reading a table in the programs' modes, writing it, and reading it again.
//
// Input: a selector byte, the class strings (fuzz_input.h), a header file text (used only when
// the selector asks for one), then the table text. Selector bits:
//   1 DefaultHeader (-d)    2 WeightField (-n)    4 header file (-h)    8 NoNegativeWeights
//   16 write the weight field (reweigh; holepunch writes none)    32 Align (-a)
//   64 write no header record (-w); the header line is then written apart and read back as a
//      header file
//   128 quoting: the reader also has the quote character '"' and the null text NA, and the
//      writer is matched to it (twr_match), as the programs' CSV dialect does
//
// The table is read twice, as holepunch does (one tab_read) and as reweigh does (the header
// record alone with FirstRecordOnly, then the records): both must give the same result, message
// and tuples. A table read without error is written with the writer settings the programs
// derive from the class strings (twr_xchars), read again in Header mode (with WeightField if
// weights were written), and written again in the same way. Then:
//   - the second read succeeds and gives the same columns and tuples: the same value names and
//     null cells, and the weights as written, that is whole numbers with all their digits and
//     others rounded to 6 significant digits (weight 1 when no weight field was written);
//   - the two written texts are the same.
// unless the table holds a text the format cannot carry. Names and value names are written as
// stored, without quotes or escapes, so a text is carried only if it reads back as one field
// with the same characters, first in a record and after a separator; the null text and the
// padding must read back as a null field and as blanks. This excludes, among others:
//   - a name or value that begins with a comment character (written first in a record, the
//     record is skipped) or that holds a character the writer uses as a separator;
//   - a field with a zero byte: the value name stops at the zero byte, so "a \0b" becomes
//     "a " (whose blank is trimmed when read back) and "\0b" the empty name (read back as null);
//   - class strings that leave the writer's characters outside their class: an empty record or
//     field separator class (the writer keeps newline and space), an empty null value class
//     (null values are still written as "?"), a record separator that is also a field separator
//     or a blank (-r "\t" leaves the tab both), a pad character (first blank) that is no blank,
//     a null text (first null value character) that is also a separator or a comment character;
//   - a table without columns, whose header line is empty (or "#"), if that line does not read
//     back as a header without columns (a record separator that is also a field separator).
// With quoting, the writer quotes every name and value that would not read back plain, so only
// the class strings can keep a table from being carried: the quote character must be usable
// (no separator or blank), and the null text, the padding and the separators must read back
// as above. With quoting the table also gets the first fields that are easy to lose before it
// is written: the first column's name behind a byte-order mark (the first bytes written), and
// records whose first field is a value behind a byte-order mark, the null text, and a value
// starting with a comment character.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/scanner.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// What a table holds: column names, then per tuple the value names (none for null) and weight.
struct Content {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> cells;
  std::vector<float> weights;
  bool operator==(const Content&) const = default;
};

Content content_of(const Table* table) {
  Content c;
  const AttributeSet* set = table->set;
  for (int i = 0; i < set->count; ++i) c.columns.push_back(set->attributes[i]->name);
  for (int k = 0; k < table->count; ++k) {
    const Tuple* t = table->tuples[k];
    auto& row = c.cells.emplace_back();
    for (int i = 0; i < set->count; ++i) {
      const Attribute* att = set->attributes[i];
      FUZZ_CHECK(att->type == AttributeType::Nominal);
      const int id = t->values[i].n;
      FUZZ_CHECK(id < att->valueCount);
      if (id >= 0)
        row.emplace_back(att->values[id]->name);
      else
        row.emplace_back();
    }
    c.weights.push_back(t->weight);
  }
  return c;
}

bool quoting = false;  // the quoting bit of the selector of the current input
const char* const kNullTexts[] = {"NA"};

ReaderPtr make_reader(const FuzzClasses& classes) {
  ReaderPtr reader(trd_create());
  FUZZ_CHECK(reader);
  classes.apply(reader.get());
  if (quoting) {
    trd_chars(reader.get(), CharClass::Quote, "\"");
    FUZZ_CHECK(trd_nulltexts(reader.get(), kNullTexts, 1) == 0);
  }
  return reader;
}

// A writer with the programs' settings, matched to the reader when quoting.
TableWriter* make_writer(const FuzzClasses& classes) {
  TableWriter* writer = twr_create();
  FUZZ_CHECK(writer);
  twr_xchars(writer, classes.get(0), classes.get(1), classes.get(2), classes.get(3));
  if (quoting) FUZZ_CHECK(twr_match(writer, make_reader(classes).get()) == 0);
  return writer;
}

// The result of reading a table: the code of the failing call (0 if none), its message, and
// the table with the tuples read so far.
struct ReadOutcome {
  int code = 0;
  std::string message;
  TablePtr table;
};

// Reads as the programs do: the header file first if given, then the table file in one call
// (holepunch) or with the header record first (reweigh).
ReadOutcome read_table(const FuzzClasses& classes, const std::string* header, std::string text,
                       ReadMode mode, bool headerFirst) {
  ReadOutcome out;
  AttributeSet* set = as_create("domains", att_delete);
  FUZZ_CHECK(set);
  out.table.reset(tab_create("table", set, tpl_delete));
  FUZZ_CHECK(out.table);
  ReaderPtr reader = make_reader(classes);
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  auto fail = [&](int code) {
    out.code = code;
    out.message = as_errmsg(set, nullptr, 0);
    return std::move(out);
  };
  if (header) {
    std::string names = *header;
    FUZZ_CHECK(trd_open(reader.get(), fuzz_stream(names), "header") == 0);
    if (int r = as_read(set, reader.get(), (mode & ~headers) | ReadMode::Header); r < 0)
      return fail(r);
    FUZZ_CHECK(trd_close(reader.get()) == 0);
    mode &= ~headers;
  }
  FUZZ_CHECK(trd_open(reader.get(), fuzz_stream(text), "table") == 0);
  if (headerFirst && has(mode, headers)) {
    if (int r = tab_read(out.table.get(), reader.get(), mode | ReadMode::FirstRecordOnly); r < 0)
      return fail(r);
    mode &= ~headers;
  }
  if (int r = tab_read(out.table.get(), reader.get(), mode); r < 0) return fail(r);
  FUZZ_CHECK(set->lastError == err_code(ErrorCode::EndOfInput));
  return out;
}

// Whether a null value written first in a record needs a blank before it: its text, or for an
// empty text the separator after it, is a comment character of the matched writer.
bool null_first_is_comment(const TableWriter* w) {
  const auto comment = [w](int c) { return w->fieldClasses[c & 0xff] & WriteComment; };
  return w->nullText[0] ? comment(w->nullText[0]) : comment(w->fieldSep) || comment(w->recordSep);
}

// Adds the first fields that are easy to lose (see above) to a table of nominal columns.
void add_first_fields(Table* table, const FuzzClasses& classes) {
  AttributeSet* set = table->set;
  if (set->count == 0) return;
  const std::string bom = ByteOrderMark;
  Attribute* first = set->attributes[0];
  FUZZ_CHECK(att_rename(first, (bom + first->name).c_str()) != -1);
  std::vector<std::string> values = {bom + "v", ""};
  ReaderPtr reader = make_reader(classes);
  for (int c = 1; c < 256; ++c)
    if (has(trd_class(reader.get(), c), CharClass::Comment)) {
      values.push_back(std::string(1, static_cast<char>(c)) + "c");
      break;
    }
  set->weight = 1;
  for (const std::string& value : values) {
    for (int i = 0; i < set->count; ++i)
      set->attributes[i]->instance = att_null(AttributeType::Nominal);
    if (!value.empty()) FUZZ_CHECK(att_valadd(first, value.c_str(), nullptr) >= 0);
    FUZZ_CHECK(tab_tpladd(table, nullptr) == 0);
  }
}

// Writes the table (or with headerOnly only its header line) with the programs' writer settings;
// none if the matched writer finds no form of a field that reads back (then it has neither a
// usable quote character nor a blank to put before a first field, or it has no quote character
// for a value that would not read back plain, or it is a null value that reads as a comment and
// there is no blank, or a quote character that would make it a value).
std::optional<std::string> write_table(Table* table, const FuzzClasses& classes, WriteMode mode,
                                       bool headerOnly = false) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  FUZZ_CHECK(stream);
  TableWriter* writer = make_writer(classes);
  FUZZ_CHECK(twr_open(writer, stream, "out") == 0);
  const int r = headerOnly ? as_write(table->set, writer, mode) : tab_write(table, writer, mode);
  const bool unwritable = r == err_code(ErrorCode::Unwritable);
  // Without a quote character, a value that holds a separator, blanks at an end or only null
  // value characters has no form either.
  FUZZ_CHECK(r == 0 || (unwritable && ((writer->quoteChar < 0 && writer->leadChar < 0) ||
                                       (writer->quoteChar < 0 && table->set->unwritableValue) ||
                                       (null_first_is_comment(writer) &&
                                        (writer->quoteChar >= 0 || writer->leadChar < 0)))));
  FUZZ_CHECK(twr_delete(writer, 1) == 0);  // closes the stream
  std::string text(buffer, size);
  std::free(buffer);
  if (unwritable) return std::nullopt;
  return text;
}

// Whether text reads back unchanged as one field, first in a record and after a separator
// (padded when aligned), in two records one after the other; a null text must read back as
// empty fields. Texts that are never written first in a record (the weight column) are checked
// after a separator only. Every field must end at the writer's separator, and no record may be
// skipped as a comment.
bool carried(const FuzzClasses& classes, const TableWriter& w, const std::string& text,
             bool aligned, bool isNull, bool first = true) {
  const std::string expected = isNull ? "" : text;
  std::string record = first ? text : "x";
  if (aligned) record.append(2, static_cast<char>(w.padChar));
  record += static_cast<char>(w.fieldSep);
  record += text;
  record += static_cast<char>(w.recordSep);
  std::string line = record + record;
  ReaderPtr reader = make_reader(classes);
  FUZZ_CHECK(trd_open(reader.get(), fuzz_stream(line), "check") == 0);
  for (std::size_t k = 0; k < 2; ++k) {
    for (ReadResult ending : {ReadResult::EndOfField, ReadResult::EndOfRecord}) {
      if (trd_read(reader.get()) != ending) return false;
      const std::string field(reader->fieldText, reader->fieldLength);
      if (field != (first || ending == ReadResult::EndOfRecord ? expected : "x")) return false;
      // Each field ends at the writer's separator, and no record was skipped as a comment.
      const bool last = ending == ReadResult::EndOfRecord;
      if (reader->lastChar != (last ? w.recordSep : w.fieldSep)) return false;
      if (reader->recordNumber != k + (last ? 2 : 1)) return false;
    }
  }
  return trd_read(reader.get()) == ReadResult::EndOfFile;
}

// The written form of a weight (text: 64 characters): a whole number with all its digits, any
// other to 6 significant digits.
void write_weight(char* text, float w) {
  if (scn_fmtwhole(text, static_cast<double>(w)) == 0)
    std::snprintf(text, 64, "%.6g", static_cast<double>(w));
}

// The weight as it reads back from its written form.
float written_weight(float w) {
  char text[64];
  write_weight(text, w);
  return asu_str2wgt(text);
}

// Whether the header line of a table without columns (the record separator alone, or "#"
// before it with the weight field) reads back as a header without columns: one field that ends
// the record (empty, or "#" as the weight column), or a comment record.
bool empty_header_carried(const FuzzClasses& classes, const TableWriter& w, bool weights) {
  std::string line = weights ? "#" : "";
  line += static_cast<char>(w.recordSep);
  ReaderPtr reader = make_reader(classes);
  FUZZ_CHECK(trd_open(reader.get(), fuzz_stream(line), "check") == 0);
  ReadResult r = trd_read(reader.get());
  if (r == ReadResult::EndOfFile) return true;
  const bool weight = weights && std::string(reader->fieldText, reader->fieldLength) == "#";
  if (r != ReadResult::EndOfRecord || !(reader->fieldLength == 0 || weight)) return false;
  return trd_read(reader.get()) == ReadResult::EndOfFile;
}

bool carries_all(const FuzzClasses& classes, const Content& c, bool weights, bool aligned) {
  TableWriter* w = make_writer(classes);
  auto ok = [&](const std::string& text, bool first = true) {
    return !text.empty() && carried(classes, *w, text, aligned, false, first);
  };
  bool all = carried(classes, *w, w->nullText, aligned, true);
  if (c.columns.empty()) all = all && empty_header_carried(classes, *w, weights);
  if (quoting) {
    all = all && w->quoteChar >= 0 && ok("x") && (!weights || ok("1", false));
    twr_delete(w, 0);
    return all;
  }
  for (const auto& name : c.columns) all = all && ok(name);
  if (weights) all = all && ok("#", false);
  for (std::size_t k = 0; all && k < c.cells.size(); ++k) {
    for (const auto& cell : c.cells[k]) all = all && (!cell || ok(*cell));
    char text[64];
    write_weight(text, c.weights[k]);
    if (weights) all = all && ok(text, false);
  }
  twr_delete(w, 0);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t selector = in.byte();
  FuzzClasses classes(in);
  const std::string headerText = in.text();
  const std::string text(in.rest());

  ReadMode mode = ReadMode::Header;
  if (selector & 1) mode |= ReadMode::DefaultHeader;
  if (selector & 2) mode |= ReadMode::WeightField;
  if (selector & 8) mode |= ReadMode::NoNegativeWeights;
  const std::string* header = (selector & 4) ? &headerText : nullptr;
  const bool weights = selector & 16;
  const bool aligned = selector & 32;
  quoting = selector & 128;

  ReadOutcome one = read_table(classes, header, text, mode, false);
  ReadOutcome two = read_table(classes, header, text, mode, true);
  FUZZ_CHECK(one.code == two.code);
  FUZZ_CHECK(one.message == two.message);
  const Content first = content_of(one.table.get());
  FUZZ_CHECK(first == content_of(two.table.get()));
  if (one.code != 0) return 0;
  if (quoting) add_first_fields(one.table.get(), classes);
  const Content toWrite = content_of(one.table.get());

  // Without a header record (-w) the header goes to a header file of its own, written by the
  // record writer, and the written records are read back with it.
  const bool noHeader = selector & 64;
  WriteMode writing = noHeader ? WriteMode::None : WriteMode::Header;
  if (weights) writing |= WriteMode::WeightField;
  if (aligned) writing |= WriteMode::Align;
  const std::optional<std::string> writtenText = write_table(one.table.get(), classes, writing);
  if (!writtenText) return 0;
  const std::string& written = *writtenText;
  std::string names;
  if (noHeader) {
    const WriteMode headerLine = WriteMode::Header | (writing & WriteMode::WeightField);
    const std::optional<std::string> line = write_table(one.table.get(), classes, headerLine, true);
    if (!line) return 0;
    names = *line;
  }

  ReadMode again = ReadMode::Header;
  if (weights) again |= ReadMode::WeightField;
  ReadOutcome back = read_table(classes, noHeader ? &names : nullptr, written, again, false);
  if (!carries_all(classes, toWrite, weights, aligned)) return 0;

  FUZZ_CHECK(back.code == 0);
  Content expected = toWrite;
  for (float& w : expected.weights) w = weights ? written_weight(w) : 1.0f;
  const Content second = content_of(back.table.get());
  FUZZ_CHECK(second.columns == expected.columns);
  FUZZ_CHECK(second.cells == expected.cells);
  FUZZ_CHECK(second.weights == expected.weights);
  FUZZ_CHECK(write_table(back.table.get(), classes, writing) == written);
  return 0;
}
