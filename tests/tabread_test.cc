#include "table/tabread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/failing_alloc.h"
#include "tests/support/run_program.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

using R = ReadResult;

// A temporary file holding text, positioned at its start.
std::FILE* file_with(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// A reader on a temporary file holding text (closed with the reader).
ReaderPtr reader_on(const std::string& text) {
  ReaderPtr reader(trd_create());
  EXPECT_EQ(trd_open(reader.get(), file_with(text), "test"), 0);
  return reader;
}

// One field as trd_read delivered it, with the record its messages name and its number.
struct Field {
  std::string text;
  ReadResult result;
  std::size_t record;
  std::size_t field;
  bool operator==(const Field&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Field& f) {
  return os << "{\"" << f.text << "\", " << static_cast<int>(f.result) << ", " << f.record << ", "
            << f.field << "}";
}

// Reads fields until the end of the input or a read error, that last call included.
std::vector<Field> read_all(TableReader* reader) {
  std::vector<Field> fields;
  for (;;) {
    ReadResult r = trd_read(reader);
    EXPECT_EQ(reader->fieldText[reader->fieldLength], '\0');
    fields.push_back({std::string(reader->fieldText, reader->fieldLength), r, trd_msgrecord(reader),
                      reader->fieldNumber});
    if (r == R::EndOfFile || r == R::ReadError || r == R::FormatError) return fields;
  }
}

// The fields of text read with the quote characters quotes and the null texts nulls, each as
// its text in brackets if it was quoted, and the last result.
std::string quoted_fields(const std::string& text, const char* quotes,
                          std::vector<const char*> nulls = {}) {
  ReaderPtr reader = reader_on(text);
  trd_chars(reader.get(), CharClass::Quote, quotes);
  EXPECT_EQ(trd_nulltexts(reader.get(), nulls.data(), static_cast<int>(nulls.size())), 0);
  std::string out;
  for (;;) {
    ReadResult r = trd_read(reader.get());
    if (r == R::EndOfFile) return out + "$";
    if (r == R::FormatError) return out + "!" + std::to_string(reader->lastChar);
    std::string field(reader->fieldText, reader->fieldLength);
    out += reader->fieldQuoted ? "[" + field + "]" : field;
    out += r == R::EndOfField ? "|" : "/";
  }
}

TEST(TableReader, Fields) {
  struct Case {
    std::string input;
    void (*setup)(TableReader*);  // changes the default classes, or null
    std::vector<Field> fields;
  };
  const std::string cut(FieldBufferSize, 'a');
  const Case cases[] = {
      {"a b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a   b  \n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a , b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a\t,b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a,,b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1},
        {"", R::EndOfField, 1, 2},
        {"b", R::EndOfRecord, 1, 3},
        {"", R::EndOfFile, 2, 1}}},
      // Blanks after an empty field's separator are not merged with it.
      {"a, ,b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1},
        {"", R::EndOfField, 1, 2},
        {"b", R::EndOfRecord, 1, 3},
        {"", R::EndOfFile, 2, 1}}},
      {"a,\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a\r\n", nullptr, {{"a", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"?\n", nullptr, {{"", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"*?\n", nullptr, {{"", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {" ? \n", nullptr, {{"", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"a? *b\n",
       nullptr,
       {{"a?", R::EndOfField, 1, 1}, {"*b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {std::string("a\0#b\n", 5),
       nullptr,
       {{std::string("a\0#b", 4), R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"\n", nullptr, {{"", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {" \t \n", nullptr, {{"", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"", nullptr, {{"", R::EndOfFile, 1, 1}}},
      // Comment records count; a comment character after blanks or inside a record is text.
      {"# note\nx\n", nullptr, {{"x", R::EndOfRecord, 2, 1}, {"", R::EndOfFile, 3, 1}}},
      {"#a\n#\n#b\nx y\n",
       nullptr,
       {{"x", R::EndOfField, 4, 1}, {"y", R::EndOfRecord, 4, 2}, {"", R::EndOfFile, 5, 1}}},
      {"  #x\n", nullptr, {{"#x", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"a #b\n",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"#b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a\n# last", nullptr, {{"a", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      // Without a final record separator.
      {"a b",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a b  ",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {"a,", nullptr, {{"a", R::EndOfField, 1, 1}, {"", R::EndOfFile, 1, 2}}},
      {"a,  ",
       nullptr,
       {{"a", R::EndOfField, 1, 1}, {"", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      // Over-long fields keep their first FieldBufferSize characters; blanks at the cut go too.
      {std::string(2000, 'a') + " b\n",
       nullptr,
       {{cut, R::EndOfField, 1, 1}, {"b", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {cut + "\n", nullptr, {{cut, R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      {"x" + std::string(FieldBufferSize - 1, '\r') + "y\n",
       nullptr,
       {{"x", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      // An empty field separator class: every line is one field.
      {"a b\n",
       [](TableReader* r) { trd_allchs(r, nullptr, "", nullptr, nullptr, nullptr); },
       {{"a b", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      // A class string names the tab as backslash and t.
      {"a b\tc\n",
       [](TableReader* r) { trd_allchs(r, nullptr, "\\t", nullptr, nullptr, nullptr); },
       {{"a b", R::EndOfField, 1, 1}, {"c", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      // A byte that separates fields and records: after a field the record separator wins.
      {"a\n\n",
       [](TableReader* r) { trd_chars(r, CharClass::FieldSeparator | CharClass::Append, "\\n"); },
       {{"a", R::EndOfRecord, 1, 1}, {"", R::EndOfField, 2, 1}, {"", R::EndOfFile, 2, 2}}},
      // A comment character that also ends records is a comment record by itself.
      {";;x\n",
       [](TableReader* r) { trd_allchs(r, "\\n;", nullptr, nullptr, nullptr, ";"); },
       {{"x", R::EndOfRecord, 3, 1}, {"", R::EndOfFile, 4, 1}}},
  };
  for (const Case& c : cases) {
    ReaderPtr reader = reader_on(c.input);
    if (c.setup) c.setup(reader.get());
    EXPECT_EQ(read_all(reader.get()), c.fields) << '"' << c.input.substr(0, 40) << '"';
  }
}

TEST(TableReader, QuotedFields) {
  struct Case {
    std::string input;
    const char* quotes;
    std::string fields;
  };
  const Case cases[] = {
      // Without quote characters a quote is text.
      {"\"a b\"\n", "", "\"a|b\"/$"},
      {"\"a b\",c\n", "\"", "[a b]|c/$"},
      // Separators, record separators, blanks, comment and null characters inside are text.
      {"\"x,\ny #\" \" ? \"\n", "\"", "[x,\ny #]|[ ? ]/$"},
      {"\"#a\" b\n", "\"", "[#a]|b/$"},                        // never a comment
      {"\"\"\n\"?\"\n\"\",\"*\"\n", "\"", "[]/[?]/[]|[*]/$"},  // never null, even when empty
      // A doubled quote is one quote, also at either end.
      {"\"a\"\"b\",\"\"\"\"\"\",\"\"\"\"\n", "\"", "[a\"b]|[\"\"]|[\"]/$"},
      // Blanks before the opening and after the closing quote; separators merge as usual.
      {"  \"a\"  ,  \"b\"\r\n", "\"", "[a]|[b]/$"},
      {"\"a\"\t\tb\n", "\"", "[a]|b/$"},
      {"\"a\"", "\"", "[a]/$"},
      // A quote inside a plain field is text.
      {"a\"b\" c\n", "\"", "a\"b\"|c/$"},
      // Each quote character closes only itself.
      {"'a\"b' \"c'd\"\n", "'\"", "[a\"b]|[c'd]/$"},
      // Text after the closing quote, and a quote not closed.
      {"\"a\"b,c\n", "\"", "!98"},
      {"x,\"a b\n", "\"", "x|!-1"},
      {"\"a\n", "\"", "!-1"},
      // A quote character that is also a comment character starts a quoted field.
      {"#a#,b\n", "#", "[a]|b/$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_fields(c.input, c.quotes), c.fields) << c.input;
  }
  // "x" b: the error names the character after the closing quote; TextAfterQuote for it.
  ReaderPtr reader = reader_on("\"x\"b\n");
  trd_chars(reader.get(), CharClass::Quote, "\"");
  EXPECT_EQ(trd_read(reader.get()), R::FormatError);
  EXPECT_STREQ(reader->fieldText, "x");
  EXPECT_EQ(trd_msgrecord(reader.get()), 1u);
}

TEST(TableReader, QuotedFieldsAcrossBlocksAndCut) {
  const std::string pad(ReadBufferSize - 5, ' ');
  // The quoted text, a doubled quote and the closing quote cross the block edge.
  EXPECT_EQ(quoted_fields(pad + "\"abc\"\"def\" g\n", "\""), "[abc\"def]|g/$");
  EXPECT_EQ(quoted_fields(pad + "\"abc\" g\n", "\""), "[abc]|g/$");
  EXPECT_EQ(quoted_fields(pad + "\"abcd\"", "\""), "[abcd]/$");
  // Over-long quoted fields keep their first FieldBufferSize characters.
  const std::string longText(3000, 'q');
  EXPECT_EQ(quoted_fields(pad + "\"" + longText + "\",z\n", "\""),
            "[" + longText.substr(0, FieldBufferSize) + "]|z/$");
}

TEST(TableReader, NullTexts) {
  struct Case {
    std::string input;
    std::vector<const char*> nulls;
    std::string fields;
  };
  const Case cases[] = {
      {"NA,na,NAN, NA ,\"NA\"\n", {"NA"}, "|na|NAN||[NA]/$"},
      {"NA -- x\n", {"--", "NA"}, "||x/$"},
      {"NA NAN\n", {}, "NA|NAN/$"},
      {"? \"\"\n", {""}, "|[]/$"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_fields(c.input, "\"", c.nulls), c.fields) << c.input;

  // count 0 removes the texts; memory exhaustion leaves the reader as it was.
  ReaderPtr reader = reader_on("NA");
  const char* texts[] = {"NA"};
  ASSERT_EQ(trd_nulltexts(reader.get(), texts, 1), 0);
  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(trd_nulltexts(reader.get(), texts, 1), -1);
  alloc_fail_after(0);
  EXPECT_EQ(reader->nullTextCount, 1);
  EXPECT_EQ(trd_read(reader.get()), R::EndOfRecord);
  EXPECT_EQ(reader->fieldLength, 0u);
  EXPECT_EQ(trd_nulltexts(reader.get(), nullptr, 0), 0);
  EXPECT_EQ(reader->nullTextCount, 0);
}

// A clone reads with the classes, null texts and name of its original, owns its list of null
// texts (the original may go first) and starts fresh; memory exhaustion gives none.
TEST(TableReader, Clone) {
  const char* texts[] = {"NA"};
  const auto set_up = [&](TableReader* reader) {
    trd_chars(reader, CharClass::FieldSeparator, ";");
    ASSERT_EQ(trd_nulltexts(reader, texts, 1), 0);
  };
  const std::string text = "a;NA;b c\nNA\n";
  ReaderPtr original = reader_on(text);
  set_up(original.get());
  const std::vector<Field> expected = read_all(original.get());
  ASSERT_EQ(expected[1].text, "");  // the null text
  original->blockHook = [](TableReader*, void*) {};
  ReaderPtr clone(trd_clone(original.get()));
  ASSERT_NE(clone, nullptr);
  original.reset();
  EXPECT_STREQ(clone->name, "test");
  EXPECT_EQ(clone->file, nullptr);
  EXPECT_EQ(clone->blockHook, nullptr);
  EXPECT_EQ(clone->recordNumber, 1u);
  ASSERT_EQ(trd_open(clone.get(), file_with(text), "clone"), 0);
  EXPECT_EQ(read_all(clone.get()), expected);

  ReaderPtr source = reader_on("");
  set_up(source.get());
  for (std::size_t k : {1u, 2u}) {
    alloc_reset();
    alloc_fail_after(k);
    EXPECT_EQ(trd_clone(source.get()), nullptr) << k;
    alloc_fail_after(0);
  }
}

TEST(TableReader, ByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string input;
    std::string fields;
  };
  const Case cases[] = {
      {bom + "a b\n", "a|b/$"},
      {bom, "$"},
      {bom + bom + "a\n", bom + "a/$"},  // only at the very start
      {"a " + bom + "\n", "a|" + bom + "/$"},
      {"\xEF\xBB", "\xEF\xBB/$"},
      {bom + "#c\nx\n", "x/$"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_fields(c.input, ""), c.fields) << c.input;
  ReaderPtr reader = reader_on(bom + "xy");
  EXPECT_EQ(trd_getc(reader.get()), 'x');
  // A file of only the mark ends at once, and stays at its end.
  reader = reader_on(bom);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(trd_read(reader.get()), R::EndOfFile);
    EXPECT_EQ(reader->fieldLength, 0u);
  }
}

TEST(TableReader, BlockHook) {
  ReaderPtr reader = reader_on(std::string(ReadBufferSize + 10, 'a'));
  std::vector<std::uint64_t> seen;
  reader->blockData = &seen;
  reader->blockHook = [](TableReader* r, void* data) {
    static_cast<std::vector<std::uint64_t>*>(data)->push_back(r->bytesRead);
  };
  EXPECT_EQ(reader->bytesRead, 0u);
  while (trd_read(reader.get()) != R::EndOfFile) {
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{ReadBufferSize, ReadBufferSize + 10}));
}

TEST(TableReader, CutFieldsAreCounted) {
  const std::string longText(FieldBufferSize + 1, 'a');
  const std::string exact(FieldBufferSize, 'b');
  struct Case {
    std::string input;
    std::size_t count, record, field;
  };
  const Case cases[] = {
      {"x " + exact + "\n" + exact + "\n", 0, 0, 0},  // at the limit nothing is cut
      {"x\ny " + longText + " " + longText + "\n" + longText + "\n", 3, 2, 2},
      {"\"" + longText + "\" x\n" + longText, 2, 1, 1},  // quoted fields too
  };
  for (const Case& c : cases) {
    ReaderPtr reader = reader_on(c.input);
    trd_chars(reader.get(), CharClass::Quote, "\"");
    read_all(reader.get());
    EXPECT_EQ(reader->cutCount, c.count);
    EXPECT_EQ(reader->cutRecord, c.record);
    EXPECT_EQ(reader->cutField, c.field);
  }
}

TEST(TableReader, LimitAboveTheBuffer) {
  // Plain and quoted fields of several blocks, doubled quotes and null texts beyond the buffer
  // are read whole up to the limit; the rest of a longer field is cut and counted.
  const std::string plain(3 * ReadBufferSize + 7, 'p');
  std::string quoted, unquoted;  // a quoted text and what it reads as
  for (int i = 0; i < 2000; ++i) {
    quoted += "q\"\"";
    unquoted += "q\"";
  }
  const std::string nullText(1500, 'N');
  const std::string input =
      plain + "  \"" + quoted + "\"\n" + nullText + ",x " + plain + "\n" + nullText + "N\n";
  for (const std::size_t max : {MaxTextLength, std::size_t{3000}}) {
    SCOPED_TRACE(max);
    ReaderPtr reader = reader_on(input);
    trd_chars(reader.get(), CharClass::Quote, "\"");
    const char* nulls[] = {nullText.c_str()};
    ASSERT_EQ(trd_nulltexts(reader.get(), nulls, 1), 0);
    trd_setmax(reader.get(), max);
    const auto kept = [max](const std::string& text) { return text.substr(0, max); };
    const std::vector<Field> expected = {{kept(plain), R::EndOfField, 1, 1},
                                         {kept(unquoted), R::EndOfRecord, 1, 2},
                                         {"", R::EndOfField, 2, 1},
                                         {"x", R::EndOfField, 2, 2},
                                         {kept(plain), R::EndOfRecord, 2, 3},
                                         {nullText + "N", R::EndOfRecord, 3, 1},
                                         {"", R::EndOfFile, 4, 1}};
    const std::vector<Field> fields = read_all(reader.get());
    ASSERT_EQ(fields.size(), expected.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(fields[i].text.size(), expected[i].text.size()) << i;
      EXPECT_TRUE(fields[i] == expected[i]) << i;
    }
    EXPECT_EQ(reader->cutCount, max == MaxTextLength ? 0u : 3u);
  }
  // The limit stays within its range.
  ReaderPtr reader = reader_on("");
  trd_setmax(reader.get(), 0);
  EXPECT_EQ(reader->fieldMax, FieldBufferSize);
  trd_setmax(reader.get(), SIZE_MAX);
  EXPECT_EQ(reader->fieldMax, MaxTextLength);
}

TEST(TableReader, FieldTextThatCannotGrow) {
  // A field beyond the buffer that finds no memory ends the read with NoMemory, plain or quoted.
  const std::string longText(FieldBufferSize + 1, 'a');
  for (const std::string& input : {longText + " b\n", "\"" + longText + "\" b\n"}) {
    ReaderPtr reader = reader_on(input);
    trd_chars(reader.get(), CharClass::Quote, "\"");
    trd_setmax(reader.get(), MaxTextLength);
    alloc_reset();
    alloc_fail_after(1);
    EXPECT_EQ(trd_read(reader.get()), R::NoMemory) << input.substr(0, 2);
    alloc_fail_after(0);
    EXPECT_EQ(reader->cutCount, 0u);
  }
}

TEST(TableReader, ZeroBytesAreNoted) {
  struct Case {
    std::string input;
    const char* blanks;
    std::vector<int> zero;  // fieldZero of each field read
  };
  const Case cases[] = {
      {std::string("x\0y z \0\n", 8), nullptr, {1, 0, 1, 0}},
      {std::string("\"a\0\" b\n", 7), nullptr, {1, 0, 0}},
      {std::string("a\0 b\n", 5), "\\0", {0, 0, 0}},  // a trailing blank, trimmed
  };
  for (const Case& c : cases) {
    ReaderPtr reader = reader_on(c.input);
    trd_chars(reader.get(), CharClass::Quote, "\"");
    if (c.blanks) trd_chars(reader.get(), CharClass::Blank, c.blanks);
    std::vector<int> zero;
    for (;;) {
      const ReadResult r = trd_read(reader.get());
      zero.push_back(reader->fieldZero);
      if (r == R::EndOfFile) break;
    }
    EXPECT_EQ(zero, c.zero) << c.input;
  }
}

TEST(TableReader, LastChar) {
  ReaderPtr reader = reader_on("a \t,b c");
  EXPECT_EQ(trd_read(reader.get()), R::EndOfField);
  EXPECT_EQ(reader->lastChar, ',');  // the blanks and the separator form one separator
  EXPECT_EQ(trd_read(reader.get()), R::EndOfField);
  EXPECT_EQ(reader->lastChar, ' ');  // 'c' was pushed back
  EXPECT_EQ(trd_read(reader.get()), R::EndOfRecord);
  EXPECT_EQ(reader->lastChar, -1);
  EXPECT_STREQ(reader->fieldText, "c");
}

// Fields, blanks and comment records that cross the edge of a read block.
TEST(TableReader, BlockEdges) {
  struct Case {
    std::string input;
    std::size_t count;        // number of trd_read calls
    std::vector<Field> last;  // the last results
  };
  std::string pairs;  // 32766 fields "a " that end 4 bytes before the block edge
  for (int i = 0; i < 32766; ++i) pairs += "a ";
  const Case cases[] = {
      {pairs + "abcdefgh\n",
       32768,
       {{"abcdefgh", R::EndOfRecord, 1, 32767}, {"", R::EndOfFile, 2, 1}}},
      {"#" + std::string(ReadBufferSize, 'c') + "\nx\n",
       2,
       {{"x", R::EndOfRecord, 2, 1}, {"", R::EndOfFile, 3, 1}}},
      {"x" + std::string(ReadBufferSize, ' ') + "y",
       3,
       {{"x", R::EndOfField, 1, 1}, {"y", R::EndOfRecord, 1, 2}, {"", R::EndOfFile, 2, 1}}},
      {std::string(ReadBufferSize + 10, ' ') + "x\n",
       2,
       {{"x", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      // A field that ends with the block, its separator opening the next one.
      {std::string(ReadBufferSize - 3, ' ') + "abc\n",
       2,
       {{"abc", R::EndOfRecord, 1, 1}, {"", R::EndOfFile, 2, 1}}},
      // The dropped part of an over-long field crosses the edge.
      {std::string(ReadBufferSize - 1500, ' ') + std::string(2000, 'z') + ",y\n",
       3,
       {{std::string(FieldBufferSize, 'z'), R::EndOfField, 1, 1},
        {"y", R::EndOfRecord, 1, 2},
        {"", R::EndOfFile, 2, 1}}},
      // The stored part crosses it, and the field ends exactly at the cap.
      {std::string(ReadBufferSize - 100, ' ') + std::string(FieldBufferSize, 'z') + ",y\n",
       3,
       {{std::string(FieldBufferSize, 'z'), R::EndOfField, 1, 1},
        {"y", R::EndOfRecord, 1, 2},
        {"", R::EndOfFile, 2, 1}}},
  };
  for (const Case& c : cases) {
    ReaderPtr reader = reader_on(c.input);
    std::vector<Field> fields = read_all(reader.get());
    ASSERT_EQ(fields.size(), c.count);
    const auto last = fields.end() - static_cast<std::ptrdiff_t>(c.last.size());
    EXPECT_EQ(std::vector<Field>(last, fields.end()), c.last);
  }
}

TEST(TableReader, ReadError) {
  // A directory opens as a file, but reading it fails.
  TempDir dir;
  ReaderPtr reader(trd_create());
  ASSERT_EQ(trd_open(reader.get(), nullptr, dir.path().c_str()), 0);
  EXPECT_EQ(trd_read(reader.get()), R::ReadError);
  EXPECT_EQ(reader->lastResult, R::ReadError);
  EXPECT_EQ(reader->lastChar, -1);
  EXPECT_EQ(reader->fieldLength, 0u);
  EXPECT_EQ(trd_getc(reader.get()), -2);
  EXPECT_NE(trd_close(reader.get()), 0);  // the error indicator
}

TEST(TableReader, GetcUngetc) {
  ReaderPtr reader = reader_on("ab");
  EXPECT_EQ(trd_ungetc(reader.get(), 'x'), -1);  // nothing read yet
  EXPECT_EQ(trd_getc(reader.get()), 'a');
  EXPECT_EQ(trd_ungetc(reader.get(), 0x1e9), 0xe9);
  EXPECT_EQ(trd_getc(reader.get()), 0xe9);
  EXPECT_EQ(trd_getc(reader.get()), 'b');
  EXPECT_EQ(trd_getc(reader.get()), -1);
  EXPECT_EQ(trd_getc(reader.get()), -1);
  // The end of the input leaves the buffer as it was.
  EXPECT_EQ(trd_ungetc(reader.get(), 'c'), 'c');
  EXPECT_EQ(trd_read(reader.get()), R::EndOfRecord);
  EXPECT_STREQ(reader->fieldText, "c");
}

TEST(TableReader, OpenClose) {
  ReaderPtr reader(trd_create());
  TableReader* r = reader.get();
  EXPECT_EQ(r->file, nullptr);
  EXPECT_EQ(trd_read(r), R::EndOfFile);  // no stream: no input

  EXPECT_EQ(trd_open(r, nullptr, nullptr), 0);
  EXPECT_EQ(r->file, stdin);
  EXPECT_STREQ(r->name, "<stdin>");
  EXPECT_EQ(trd_open(r, nullptr, ""), 0);
  EXPECT_EQ(r->file, stdin);
  EXPECT_EQ(trd_close(r), 0);  // the standard input stays open
  EXPECT_EQ(r->file, nullptr);
  EXPECT_NE(fileno(stdin), -1);

  EXPECT_EQ(trd_open(r, stdin, nullptr), 0);
  EXPECT_STREQ(r->name, "<stdin>");
  std::FILE* f = file_with("a b\nc\n");
  EXPECT_EQ(trd_open(r, f, nullptr), 0);
  EXPECT_STREQ(r->name, "<unknown>");
  EXPECT_EQ(trd_open(r, f, "given"), 0);
  EXPECT_STREQ(r->name, "given");
  EXPECT_EQ(trd_read(r), R::EndOfField);
  EXPECT_EQ(trd_read(r), R::EndOfRecord);
  EXPECT_EQ(trd_close(r), 0);

  // "-" is an ordinary file name here.
  TempDir dir;
  const std::string missing = dir.file("-");
  EXPECT_EQ(trd_open(r, nullptr, missing.c_str()), -2);
  EXPECT_EQ(r->name, missing);
  EXPECT_EQ(r->file, nullptr);

  // Opening starts the counters and the buffer afresh and keeps the classes.
  trd_allchs(r, nullptr, ";", nullptr, nullptr, nullptr);
  const std::string path = dir.write("t", "x;y\n");
  ASSERT_EQ(trd_open(r, nullptr, path.c_str()), 0);
  EXPECT_EQ(r->recordNumber, 1u);
  EXPECT_EQ(r->fieldNumber, 0u);
  EXPECT_EQ(r->lastResult, R::EndOfFile);
  EXPECT_EQ(read_all(r), (std::vector<Field>{{"x", R::EndOfField, 1, 1},
                                             {"y", R::EndOfRecord, 1, 2},
                                             {"", R::EndOfFile, 2, 1}}));
  EXPECT_EQ(trd_close(r), 0);
  EXPECT_EQ(trd_close(r), 0);  // nothing open

  ASSERT_EQ(trd_open(r, nullptr, path.c_str()), 0);
  EXPECT_EQ(trd_delete(reader.release(), 1), 0);
}

TEST(TableReader, Classes) {
  ReaderPtr reader(trd_create());
  TableReader* r = reader.get();
  const CharClass none = CharClass::None;
  EXPECT_EQ(trd_class(r, '\n'), CharClass::RecordSeparator);
  EXPECT_EQ(trd_class(r, ' '), CharClass::FieldSeparator | CharClass::Blank);
  EXPECT_EQ(trd_class(r, '\t'), CharClass::FieldSeparator | CharClass::Blank);
  EXPECT_EQ(trd_class(r, ','), CharClass::FieldSeparator);
  EXPECT_EQ(trd_class(r, '\r'), CharClass::Blank);
  EXPECT_EQ(trd_class(r, '?'), CharClass::NullValue);
  EXPECT_EQ(trd_class(r, '*'), CharClass::NullValue);
  EXPECT_EQ(trd_class(r, '#'), CharClass::Comment);
  EXPECT_EQ(trd_class(r, 'a'), none);
  EXPECT_EQ(trd_class(r, 0xe9), none);

  trd_chars(r, CharClass::FieldSeparator, "\\x3b|");  // replaces the members
  EXPECT_EQ(trd_class(r, ';'), CharClass::FieldSeparator);
  EXPECT_EQ(trd_class(r, '|'), CharClass::FieldSeparator);
  EXPECT_EQ(trd_class(r, ' '), CharClass::Blank);
  EXPECT_EQ(trd_class(r, ','), none);
  trd_chars(r, CharClass::FieldSeparator | CharClass::Append, ",");
  EXPECT_EQ(trd_class(r, ','), CharClass::FieldSeparator);
  EXPECT_EQ(trd_class(r, ';'), CharClass::FieldSeparator);
  trd_chars(r, CharClass::Blank, nullptr);  // no-op
  EXPECT_EQ(trd_class(r, '\r'), CharClass::Blank);

  trd_allchs(r, "\\r\\n", nullptr, "", "-", nullptr);
  EXPECT_EQ(trd_class(r, '\r'), CharClass::RecordSeparator);
  EXPECT_EQ(trd_class(r, ' '), none);
  EXPECT_EQ(trd_class(r, '-'), CharClass::NullValue);
  EXPECT_EQ(trd_class(r, '?'), none);
  EXPECT_EQ(trd_class(r, ';'), CharClass::FieldSeparator);
  EXPECT_EQ(trd_class(r, '#'), CharClass::Comment);
}

TEST(TableReader, CreateFails) {
  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(trd_create(), nullptr);
  alloc_fail_after(0);
}

}  // namespace
