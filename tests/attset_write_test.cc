// Tests of writing headers and records from attribute sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/tabread.h"
#include "table/tabwrite.h"
#include "tests/support/attset_io_fixtures.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {
// A writer with the default characters whose output is collected in a string.
struct Output {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file;
  TableWriter* writer;
  Output() : file(open_memstream(&data, &size)), writer(twr_create()) {
    EXPECT_EQ(twr_open(writer, file, "out"), 0);
  }
  ~Output() {
    twr_delete(writer, 0);
    std::fclose(file);
    std::free(data);
  }
  std::string text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

// ---------------------------------------------------------------------------------------------
// Writing

// The set of the writing tests: a (Nominal: x, long) and b (Integer: 42).
SetPtr sample() {
  SetPtr set = make_set();
  Attribute* a = add(set.get(), "a");
  att_valadd(a, "long", nullptr);
  att_valadd(a, "x", nullptr);
  Attribute* b = add(set.get(), "b", AttributeType::Integer);
  att_valadd(b, "42", nullptr);
  set->weight = 2.0f;
  return set;
}

std::string write_line(AttributeSet* set, WriteMode mode, const WriteArgs& args = {}) {
  Output out;
  EXPECT_EQ(as_write(set, out.writer, mode, args), 0);
  return out.text();
}

void extra_field(AttributeSet*, TableWriter* writer, WriteMode mode) {
  std::fputs(has(mode, WriteMode::Header) ? "E" : "e", writer->file);
}

TEST(AsWrite, Lines) {
  using W = WriteMode;
  SetPtr set = sample();
  SetPtr wide = make_set();  // an eleven-character name over short values
  att_valadd(add(wide.get(), "abcdefghijk"), "v", nullptr);
  att_valadd(add(wide.get(), "z"), "w", nullptr);
  struct Case {
    AttributeSet* set;
    WriteMode mode;
    WriteArgs args;
    const char* line;
  } cases[] = {
      {set.get(), W::Header, {}, "a b\n"},
      {set.get(), W::None, {}, "x 42\n"},
      {set.get(), W::Align, {}, "x    42\n"},  // the last column is not padded
      {set.get(), W::Align | W::WeightField, {}, "x    42 2\n"},
      {set.get(), W::Header | W::Align | W::WeightField, {}, "a    b  #\n"},
      {set.get(), W::Header | W::WeightField, {}, "a b #\n"},
      {set.get(), W::AttributeRange | W::WeightField, {1, 5}, "42 2\n"},
      {set.get(), W::AttributeRange | W::WeightField, {2, 1}, "2\n"},  // the weight alone
      {set.get(), W::Header | W::AttributeRange | W::WeightField, {0, 0}, "#\n"},
      {set.get(),
       W::ExtraFieldsBefore | W::WeightField | W::ExtraFieldsAfter,
       {0, 0, &extra_field},
       "x 42 e 2 e\n"},
      {set.get(), W::Header | W::ExtraFieldsAfter, {0, 0, &extra_field}, "a b E\n"},
      {set.get(), W::Align | W::ExtraFieldsBefore, {0, 0, &extra_field}, "x    42 e\n"},
      {wide.get(), W::Header | W::Align | W::AlignToNames, {}, "abcdefghijk z\n"},
      {wide.get(), W::Align | W::AlignToNames, {}, "v           w\n"},
      {wide.get(), W::AlignToNames | W::WeightField, {}, "v           w 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(write_line(c.set, c.mode, c.args), c.line);
  }
}

TEST(AsWrite, NullsNumbersAndMarks) {
  using W = WriteMode;
  SetPtr set = sample();
  Attribute* r = add(set.get(), "r", AttributeType::Real);
  att_valadd(r, "0.1", nullptr);
  EXPECT_EQ(write_line(set.get(), W::WeightField), "x 42 0.1 2\n");
  r->instance.f = 1234567.0f;
  set->weight = 0.5f;
  EXPECT_EQ(write_line(set.get(), W::WeightField), "x 42 1.23457e+06 0.5\n");
  r->precision = 2;
  set->weightPrecision = 1;
  set->weight = 16.0f;
  EXPECT_EQ(write_line(set.get(), W::WeightField), "x 42 1.2e+06 16\n");  // whole: all digits

  for (int i = 0; i < 3; ++i) set->attributes[i]->instance = att_null(set->attributes[i]->type);
  EXPECT_EQ(write_line(set.get(), W::None), "? ? ?\n");
  EXPECT_EQ(write_line(set.get(), W::Align), "?    ?  ?\n");  // nulls pad like other texts

  // Negative marks are left out; when the last positions are skipped, the last field written
  // is still padded.
  set->attributes[2]->mark = -1;
  EXPECT_EQ(write_line(set.get(), W::UseMarks | W::Align), "?    ? \n");
  set->attributes[0]->mark = -1;
  EXPECT_EQ(write_line(set.get(), W::UseMarks | W::Header), "b\n");
}

// Reals as printf's %.*g; weights too, but a whole-number weight below 2^53 with all its digits,
// so that a count reads back as itself.
TEST(AsWrite, RealsAndWeightsAsPrintf) {
  SetPtr set = make_set();
  Attribute* r = add(set.get(), "r", AttributeType::Real);
  const float values[] = {0.1f,      1234567.0f, -2.5f,   0.0f,    -0.0f,    1e-5f,
                          123456.0f, 999999.5f,  3.4e38f, 1e-30f,  1.0f / 3, 16777216.0f,
                          -3e7f,     0x1p52f,    0x1p53f, -0x1p53f};
  const int precisions[] = {-1, 0, 1, 2, 6, 9, 17, 80};  // 80: longer than the 64-char buffer
  for (float v : values) {
    for (int p : precisions) {
      r->instance.f = set->weight = v;
      r->precision = set->weightPrecision = p;
      char expected[64], weight[64];
      std::snprintf(expected, sizeof expected, "%.*g", p, static_cast<double>(v));
      const bool whole = std::fabs(v) < 0x1p53f && std::trunc(v) == v;
      std::snprintf(weight, sizeof weight, whole ? "%.*f" : "%.*g", whole ? 0 : p,
                    static_cast<double>(v));
      EXPECT_EQ(write_line(set.get(), WriteMode::WeightField),
                std::string(expected) + " " + weight + "\n")
          << v << " " << p;
    }
  }
}

TEST(AsWrite, ColumnOrderFollowsTheHeader) {
  SetPtr set = sample();
  Input in("b x a\n");
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader | ReadMode::NoNewAttributes), 0);
  ASSERT_EQ(map_of(set.get()), (std::vector<int>{1, -1, 0}));
  EXPECT_EQ(write_line(set.get(), WriteMode::Header | WriteMode::ColumnOrder), "b a\n");
  EXPECT_EQ(write_line(set.get(), WriteMode::ColumnOrder | WriteMode::Align), "42 x\n");
  EXPECT_EQ(write_line(set.get(), WriteMode::ColumnOrder | WriteMode::AttributeRange, {1, 1}),
            "42\n");
}

TEST(AsWrite, WriterWithoutStream) {
  SetPtr set = sample();
  set->attributes[0]->valueWidth = 0;  // unknown widths are still computed
  TableWriter* writer = twr_create();
  static int calls;
  calls = 0;
  FieldWriter count = [](AttributeSet*, TableWriter*, WriteMode) { ++calls; };
  EXPECT_EQ(as_write(set.get(), writer,
                     WriteMode::Align | WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter,
                     {0, 0, count}),
            0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(set->attributes[0]->valueWidth, 4);
  twr_delete(writer, 0);
}

TEST(AsWrite, ReportsWriteErrors) {
  SetPtr set = sample();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_TRUE(full);
  std::setvbuf(full, nullptr, _IONBF, 0);
  TableWriter* writer = twr_create();
  EXPECT_EQ(twr_open(writer, full, "full"), 0);
  EXPECT_NE(as_write(set.get(), writer, WriteMode::None), 0);
  twr_delete(writer, 1);
}

// A set of one nominal column per name, each at its first value, the value names given.
SetPtr values_set(const std::vector<const char*>& values) {
  SetPtr set = make_set();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "c" + std::to_string(i);
    att_valadd(add(set.get(), name.c_str()), values[i], nullptr);
  }
  return set;
}

TEST(AsWrite, MatchedToAReader) {
  struct Case {
    std::vector<const char*> values;
    const char* quotes;  // quote characters of the reader
    const char* blanks;  // its blanks (null: the default ones)
    std::string line;
  };
  const Case cases[] = {
      // With a quote character, exactly the fields that would not read back are quoted.
      {{"a", "b c", "d,e", "f\"g", "h\ni", "-"},
       "\"",
       nullptr,
       "a \"b c\" \"d,e\" \"f\"\"g\" \"h\ni\" -\n"},
      {{"#x", "#y", "?", "*?", "a?", "", "NA"},
       "\"",
       nullptr,
       "\"#x\" #y \"?\" \"*?\" a? \"\" \"NA\"\n"},
      {{" a", "b\r", "c\rd"}, "\"", nullptr, "\" a\" \"b\r\" c\rd\n"},
      {{"'q'", "x\"y"}, "'\"", nullptr, "\"'q'\" \"x\"\"y\"\n"},  // one quote character
      // Without one, a first field that starts with a comment character goes behind a blank.
      {{"#x", "#y"}, "", nullptr, " #x #y\n"},
      {{"#x", "#y"}, "", "\r", "\r#x #y\n"},
      {{"x1", "-2.5e+06", "\xC3\xA9", "a?b", "#"}, "", nullptr, "x1 -2.5e+06 \xC3\xA9 a?b #\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetPtr set = values_set(c.values);
    Input model("");
    trd_chars(model.reader, CharClass::Quote, c.quotes);
    if (c.blanks) trd_chars(model.reader, CharClass::Blank, c.blanks);
    const char* nulls[] = {"NA"};
    EXPECT_EQ(trd_nulltexts(model.reader, nulls, 1), 0);
    Output out;
    EXPECT_EQ(twr_match(out.writer, model.reader), 0);
    EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::None), 0);
    EXPECT_EQ(out.text(), c.line);
    // And it reads back as the same values.
    Input back(out.text());
    std::memcpy(back.reader->classes, model.reader->classes, sizeof model.reader->classes);
    EXPECT_EQ(trd_nulltexts(back.reader, nulls, 1), 0);
    SetPtr read = values_set(c.values);
    ASSERT_EQ(as_read(read.get(), back.reader, ReadMode::None), 0) << message(read.get());
    EXPECT_EQ(values_of(read.get()), values_of(set.get()));
  }
}

TEST(AsWrite, UnwritableFirstField) {
  SetPtr set = values_set({"#x", "y"});
  Input model("");
  trd_chars(model.reader, CharClass::Blank, "");
  Output out;
  EXPECT_EQ(twr_match(out.writer, model.reader), 0);
  EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::None), err_code(ErrorCode::Unwritable));
  EXPECT_EQ(out.text(), "");  // nothing of the line
  EXPECT_EQ(message(set.get()),
            "a field of the first column 'c0' would read back as a comment: no blank or quote "
            "character to write it");
  // The header line, a later field, or a writer not matched are no trouble.
  EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::Header), 0);
  SetPtr later = values_set({"y", "#x"});
  EXPECT_EQ(as_write(later.get(), out.writer, WriteMode::None), 0);
  EXPECT_EQ(out.text(), "c0 c1\ny #x\n");
  EXPECT_EQ(write_line(set.get(), WriteMode::None), "#x y\n");
}

// Without a quote character, a field that would not read back plain in any place makes the
// record unwritable: nothing of its line is written, and the message names the column.
TEST(AsWrite, UnwritableWithoutQuotes) {
  struct Case {
    const char* value;       // of column c1, after an ordinary c0
    const char* separators;  // field separators of the reader (null: the default ones)
  };
  // The last has an ordinary byte that is a separator: ordinary values are looked at too.
  const Case cases[] = {
      {"a b", nullptr}, {"a\tb", nullptr}, {"a\nb", nullptr}, {" a", nullptr}, {"a\r", nullptr},
      {"?", nullptr},   {"??", nullptr},   {"", nullptr},     {"NA", nullptr}, {"axb", "x"},
  };
  const char* nulls[] = {"NA"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (bool withNulls : {false, true}) {
      if (!withNulls && std::string(c.value) == "NA") continue;
      SetPtr set = values_set({"y", c.value});
      Input model("");
      if (c.separators) trd_chars(model.reader, CharClass::FieldSeparator, c.separators);
      if (withNulls) {
        EXPECT_EQ(trd_nulltexts(model.reader, nulls, 1), 0);
      }
      Output out;
      EXPECT_EQ(twr_match(out.writer, model.reader), 0);
      EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::None), err_code(ErrorCode::Unwritable));
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(message(set.get()),
                "a field of column 'c1' would not read back as the same value: no quote character "
                "to write it");
    }
  }
  // A column name is checked as a value is.
  SetPtr set = make_set();
  add(set.get(), "a b");
  Output out;
  Input model("");
  EXPECT_EQ(twr_match(out.writer, model.reader), 0);
  EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::Header), err_code(ErrorCode::Unwritable));
  EXPECT_EQ(out.text(), "");
}

TEST(TableWriter, NullText) {
  Output out;
  TableWriter* w = out.writer;
  const std::string longText(100, 'n');
  struct Case {
    const char* text;
  } cases[] = {{"NA"}, {""}, {longText.c_str()}, {"-"}};
  SetPtr set = make_set();
  add(set.get(), "a");
  set->attributes[0]->instance.n = -1;
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_EQ(twr_nulltext(w, c.text), 0);
    EXPECT_STREQ(w->nullText, c.text);
    as_write(set.get(), w, WriteMode::None);
    expected += std::string(c.text) + "\n";
  }
  EXPECT_EQ(twr_nulltext(w, w->nullText), 0);  // its own text
  EXPECT_STREQ(w->nullText, "-");
  ASSERT_EQ(twr_nulltext(w, longText.c_str()), 0);
  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(twr_nulltext(w, (longText + "x").c_str()), -1);
  alloc_fail_after(0);
  EXPECT_EQ(w->nullText, longText);
  twr_xchars(w, nullptr, nullptr, nullptr, "*");  // the null character rule stays
  EXPECT_STREQ(w->nullText, "*");
  EXPECT_EQ(out.text(), expected);
}

TEST(AsReadWrite, RoundTrip) {
  const std::string text = "a b c\nx 1 y\nz 2 w\nx 3 w\n";
  SetPtr set = make_set();
  Input in(text);
  Output out;
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  as_write(set.get(), out.writer, WriteMode::Header);
  int r;
  while ((r = as_read(set.get(), in.reader, ReadMode::None)) == 0)
    as_write(set.get(), out.writer, WriteMode::None);
  EXPECT_EQ(r, err_code(ErrorCode::EndOfInput));
  EXPECT_EQ(out.text(), text);
}

// Empty column names (pandas' index, R's row names) read with EmptyNames, the unnamed first
// column with RowNames, and both written back as they were read, with a comma and a quote.
TEST(AsReadWrite, EmptyNamesAndRowNames) {
  const struct {
    const char* text;
    ReadMode read;
    WriteMode write;
    const char* names;    // joined by '|'
    const char* written;  // the header written back
    ErrorCode code;
  } cases[] = {
      {",a,b\n0,1,2\n", ReadMode::EmptyNames, WriteMode::None, "|a|b", ",a,b\n",
       ErrorCode::NoError},
      {"\"\",a\n", ReadMode::EmptyNames, WriteMode::None, "|a", ",a\n", ErrorCode::NoError},
      {"a,b\nr1,1,2\n", ReadMode::RowNames, WriteMode::RowNames, "|a|b", "a,b\n",
       ErrorCode::NoError},
      {"a,b\n", ReadMode::RowNames, WriteMode::None, "|a|b", ",a,b\n", ErrorCode::NoError},
      {",a,\n", ReadMode::EmptyNames, WriteMode::None, "", "", ErrorCode::DuplicateAttribute},
      {",a\n", ReadMode::RowNames, WriteMode::None, "", "", ErrorCode::DuplicateAttribute},
      {",a\n", ReadMode::None, WriteMode::None, "", "", ErrorCode::EmptyField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetPtr set = make_set();
    Input in(c.text);
    trd_chars(in.reader, CharClass::FieldSeparator, ",");
    trd_chars(in.reader, CharClass::Quote, "\"");
    ASSERT_EQ(as_read(set.get(), in.reader, kHeader | c.read), err_code(c.code));
    if (c.code != ErrorCode::NoError) continue;
    std::string names;
    for (int i = 0; i < set->count; ++i)
      names += (i ? "|" : "") + std::string(set->attributes[i]->name);
    EXPECT_EQ(names, c.names);
    Output out;
    twr_xchars(out.writer, nullptr, ",", nullptr, nullptr);
    ASSERT_EQ(twr_match(out.writer, in.reader), 0);
    EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::Header | c.write), 0);
    EXPECT_EQ(out.text(), c.written);
  }
}

// Backslash escapes in quoted fields, as R reads and writes them: \" is a quote, a backslash
// before anything else stays; written back the same way, and a value whose backslash would
// escape the closing or an inner quote is refused (Unescapable).
TEST(AsReadWrite, BackslashEscapedQuotes) {
  const struct {
    const char* text;
    const char* value;    // read
    const char* written;  // written back
  } cases[] = {
      {"\"say \\\"hi\\\"\"\n", "say \"hi\"", "\"say \\\"hi\\\"\"\n"},
      {"\"C:\\dir x\"\n", "C:\\dir x", "C:\\dir x\n"},
      {"\"a\\\\\"\n", "a\\\\", "a\\\\\n"},  // R's "a\\": both backslashes, then the quote ends it
      {"\"x,\\\\y\"\n", "x,\\\\y", "\"x,\\\\y\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetPtr set = values_set({"v"});
    Input in(c.text);
    trd_chars(in.reader, CharClass::FieldSeparator, ",");
    trd_chars(in.reader, CharClass::Quote, "\"");
    trd_quoteescape(in.reader, 1);
    ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0) << message(set.get());
    EXPECT_EQ(values_of(set.get()), std::vector<std::string>{c.value});
    Output out;
    twr_xchars(out.writer, nullptr, ",", nullptr, nullptr);
    ASSERT_EQ(twr_match(out.writer, in.reader), 0);
    EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::None), 0);
    EXPECT_EQ(out.text(), c.written);
  }
  for (const char* value : {"x,y\\", "a \\\"b\""}) {
    SCOPED_TRACE(value);
    SetPtr set = values_set({value});
    Input model("");
    trd_chars(model.reader, CharClass::Quote, "\"");
    trd_quoteescape(model.reader, 1);
    Output out;
    ASSERT_EQ(twr_match(out.writer, model.reader), 0);
    EXPECT_EQ(as_write(set.get(), out.writer, WriteMode::None), err_code(ErrorCode::Unescapable));
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
