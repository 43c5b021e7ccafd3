// Tests of reading headers and records into attribute sets, and of the read error messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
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

std::vector<std::string> names_of(const AttributeSet* set) {
  std::vector<std::string> names;
  for (int i = 0; i < set->count; ++i) names.push_back(set->attributes[i]->name);
  return names;
}

constexpr ReadMode kWeight = ReadMode::WeightField;

// ---------------------------------------------------------------------------------------------
// Reading

TEST(AsRead, HeaderAndRecords) {
  SetPtr set = make_set();
  Input in("a b c\nx y z\nu y x\n");
  EXPECT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(set->attributes[2]->type, AttributeType::Nominal);
  EXPECT_EQ(map_of(set.get()), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(set->reader, in.reader);
  set->weight = 5.0f;
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"x", "y", "z"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set->attributes[i]->instance.n, 0);
  EXPECT_EQ(set->weight, 1.0f);  // no weight field: every record weighs 1
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"u", "y", "x"}));
  EXPECT_EQ(set->attributes[2]->instance.n, 1);
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), err_code(ErrorCode::EndOfInput));
  EXPECT_EQ(set->lastError, err_code(ErrorCode::EndOfInput));
  EXPECT_EQ(message(set.get()), "no error");

  // The clean-up call drops the map and keeps the last result.
  EXPECT_EQ(as_read(set.get(), nullptr, ReadMode::None), 0);
  EXPECT_EQ(set->columnMap, nullptr);
  EXPECT_EQ(set->mapCapacity, 0);
  EXPECT_EQ(set->fieldCount, 0);
  EXPECT_EQ(set->lastError, err_code(ErrorCode::EndOfInput));
}

TEST(AsRead, EndOfInput) {
  struct Case {
    const char* text;
    std::vector<std::string> last;  // values of the last record
  } cases[] = {
      {"a b\nx y\n", {"x", "y"}},
      {"a b\nx y", {"x", "y"}},  // no final record separator
      {"a b\nx,", {"x", "?"}},   // a field separator before the end: an empty last field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPtr set = make_set();
    Input in(c.text);
    ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
    EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
    EXPECT_EQ(values_of(set.get()), c.last);
    EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), err_code(ErrorCode::EndOfInput));
  }
}

TEST(AsRead, EmptyHeaderRecord) {
  SetPtr set = make_set();
  add(set.get(), "p");
  add(set.get(), "q", AttributeType::Integer);
  Input in("\nx 7\n");
  EXPECT_EQ(as_read(set.get(), in.reader, kHeader), err_code(ErrorCode::MissingAttribute));
  EXPECT_EQ(message(set.get()), "t.tab:1(1): missing attribute 'p'");

  // Without required attributes, each record has one field per attribute.
  Input in2("\nx 7\n");
  EXPECT_EQ(as_read(set.get(), in2.reader, kHeader | ReadMode::UseMarks), 0);
  EXPECT_EQ(set->fieldCount, 0);
  for (int i = 0; i < 2; ++i) set->attributes[i]->mark = 0;  // (both were excluded)
  EXPECT_EQ(as_read(set.get(), in2.reader, ReadMode::None), 0);
  EXPECT_STREQ(set->attributes[0]->values[0]->name, "x");
  EXPECT_EQ(set->attributes[1]->instance.n, 7);
}

TEST(AsRead, DefaultHeader) {
  SetPtr set = make_set();
  Input in("3 7\n4 8\n");
  set->weight = 5.0f;
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::DefaultHeader), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(set->fieldCount, 2);
  EXPECT_EQ(set->weight, 1.0f);  // the first record is data, of weight 1 without a weight field
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"4", "8"}));
}

TEST(AsRead, DefaultHeaderReadsTheFirstWeight) {
  SetPtr set = make_set();
  Input in("3 7 2.5\n4 8 1\n");
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::DefaultHeader | kWeight), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"3", "7"}));
  EXPECT_EQ(set->weight, 2.5f);
  EXPECT_EQ(as_read(set.get(), in.reader, kWeight), 0);
  EXPECT_EQ(set->weight, 1.0f);

  struct Case {
    const char* text;
    ReadMode mode;
    const char* message;
  } cases[] = {
      {"3 7 x\n", ReadMode::None, "t.tab:1(3): invalid attribute value 'x'"},
      {"3 7 ?\n", ReadMode::None, "t.tab:1(3): invalid attribute value '?'"},  // as written
      {"3 7 -1\n", ReadMode::NoNegativeWeights, "t.tab:1(3): invalid attribute value '-1'"},
  };
  for (const Case& c : cases) {
    SetPtr s = make_set();
    Input bad(c.text);
    EXPECT_EQ(as_read(s.get(), bad.reader, ReadMode::DefaultHeader | kWeight | c.mode),
              err_code(ErrorCode::InvalidValue));
    EXPECT_EQ(message(s.get()), c.message);
    EXPECT_EQ(s->fieldCount, 0);
  }
}

TEST(AsRead, WeightField) {
  SetPtr set = make_set();
  Input in("a b w\nx y 2.5\nx y -1\n");
  EXPECT_EQ(as_read(set.get(), in.reader, kHeader | kWeight), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(set->fieldCount, 2);
  EXPECT_EQ(as_read(set.get(), in.reader, kWeight), 0);
  EXPECT_EQ(set->weight, 2.5f);
  EXPECT_EQ(as_read(set.get(), in.reader, kWeight), 0);  // negative weights are allowed
  EXPECT_EQ(set->weight, -1.0f);
}

TEST(AsRead, NoNewAttributesSkipsUnknownColumns) {
  SetPtr set = make_set();
  add(set.get(), "b");
  Input in("a b c\n1 2 3\n");
  EXPECT_EQ(as_read(set.get(), in.reader, kHeader | ReadMode::NoNewAttributes), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"b"}));
  EXPECT_EQ(map_of(set.get()), (std::vector<int>{-1, 0, -1}));
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"2"}));
  EXPECT_EQ(set->attributes[0]->valueCount, 1);
}

TEST(AsRead, UseMarksAndRange) {
  SetPtr set = make_set();
  Attribute* opt = add(set.get(), "opt");
  Attribute* skip = add(set.get(), "skip");
  Attribute* out = add(set.get(), "out");
  att_valadd(opt, "kept", nullptr);
  skip->mark = -1;
  Input in("skip a out\n1 2 3\n");
  // Range: opt and skip; out lies outside it and is neither required nor read.
  ReadMode mode = kHeader | ReadMode::UseMarks | ReadMode::AttributeRange;
  EXPECT_EQ(as_read(set.get(), in.reader, mode, {0, 2}), 0);
  EXPECT_EQ(opt->mark, -1);  // optional and missing: excluded from now on
  EXPECT_EQ(skip->mark, -1);
  EXPECT_EQ(out->mark, 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"opt", "skip", "out", "a"}));
  EXPECT_EQ(map_of(set.get()), (std::vector<int>{-1, 3, -1}));  // new attributes: any range
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::UseMarks), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"kept", "?", "?", "2"}));
}

// Record calls apply the marks and the range of their own mode to the columns of the header.
TEST(AsRead, RecordCallsApplyTheirMarksAndRange) {
  SetPtr set = make_set();
  Input in("a b c\nx y z\nu v w\n");
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  set->attributes[1]->mark = -1;
  ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::UseMarks), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"x", "?", "z"}));
  ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::AttributeRange, {1, 2}), 0);
  EXPECT_EQ(values_of(set.get()), (std::vector<std::string>{"x", "v", "w"}));
}

TEST(AsRead, NoNullValues) {
  SetPtr set = make_set();
  Input in("a b\nx ?\n");
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::NoNullValues),
            err_code(ErrorCode::InvalidValue));
  EXPECT_EQ(message(set.get()), "t.tab:2(2): invalid attribute value '?'");  // as written
}

TEST(AsRead, Errors) {
  struct Case {
    const char* text;
    ReadMode mode;         // of every call; the first call also gets Header
    const char* required;  // an attribute with mark 1 in the set beforehand, if any
    const char* integer;   // an Integer attribute in the set beforehand, if any
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"a b a\n", ReadMode::None, nullptr, nullptr, ErrorCode::DuplicateAttribute,
       "t.tab:1(3): duplicate attribute 'a'"},
      {"a ? c\n", ReadMode::None, nullptr, nullptr, ErrorCode::EmptyField,
       "t.tab:1(2): field/column is empty"},
      {"a b c\nx y\n", ReadMode::None, nullptr, nullptr, ErrorCode::FieldCount,
       "t.tab:2(2): wrong number of fields/columns"},
      {"a b c\nx y z w\n", ReadMode::None, nullptr, nullptr, ErrorCode::FieldCount,
       "t.tab:2(3): wrong number of fields/columns"},
      {"a b w\nx y\n", kWeight, nullptr, nullptr, ErrorCode::FieldCount,
       "t.tab:2(2): wrong number of fields/columns"},
      {"a b w\nx y 1 2\n", kWeight, nullptr, nullptr, ErrorCode::FieldCount,
       "t.tab:2(3): wrong number of fields/columns"},
      {"a b w\nx y ?* \n", kWeight, nullptr, nullptr, ErrorCode::InvalidValue,
       "t.tab:2(3): invalid attribute value '?*'"},
      {"a b w\nx y ,\n", kWeight, nullptr, nullptr, ErrorCode::InvalidValue,
       "t.tab:2(3): invalid attribute value ''"},
      {"a b w\nx y 1e39\n", kWeight, nullptr, nullptr, ErrorCode::InvalidValue,
       "t.tab:2(3): invalid attribute value '1e39'"},
      {"a b w\nx y -1\n", kWeight | ReadMode::NoNegativeWeights, nullptr, nullptr,
       ErrorCode::InvalidValue, "t.tab:2(3): invalid attribute value '-1'"},
      {"a b\n", ReadMode::UseMarks, "m", nullptr, ErrorCode::MissingAttribute,
       "t.tab:1(2): missing attribute 'm'"},
      {"a b\n", ReadMode::None, nullptr, "n", ErrorCode::MissingAttribute,
       "t.tab:1(2): missing attribute 'n'"},
      {"a\nx\n", ReadMode::NoNewValues, nullptr, nullptr, ErrorCode::InvalidValue,
       "t.tab:2(1): invalid attribute value 'x'"},
      {"n\n12.5\n", ReadMode::None, nullptr, "n", ErrorCode::InvalidValue,
       "t.tab:2(1): invalid attribute value '12.5'"},
      // Records of known values first, so that the bad field comes among common ones.
      {"a n b\nx 1 y\nx 2 y\nx z y\n", ReadMode::None, nullptr, "n", ErrorCode::InvalidValue,
       "t.tab:4(2): invalid attribute value 'z'"},
      {"n a\n1 x\n2 x\nz x\n", ReadMode::None, nullptr, "n", ErrorCode::InvalidValue,
       "t.tab:4(1): invalid attribute value 'z'"},
      {"a n\nx 1\nx 2\nx z\n", ReadMode::None, nullptr, "n", ErrorCode::InvalidValue,
       "t.tab:4(2): invalid attribute value 'z'"},
      {"\nx\n", ReadMode::None, nullptr, nullptr, ErrorCode::FieldCount,
       "t.tab:2(1): wrong number of fields/columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPtr set = make_set();
    if (c.required) add(set.get(), c.required)->mark = 1;
    if (c.integer) add(set.get(), c.integer, AttributeType::Integer);
    Input in(c.text);
    int r = as_read(set.get(), in.reader, c.mode | kHeader);
    while (r == 0) r = as_read(set.get(), in.reader, c.mode);
    EXPECT_EQ(r, err_code(c.code));
    EXPECT_EQ(set->lastError, err_code(c.code));
    EXPECT_EQ(message(set.get()), c.message);
  }
}

// The record reader reads the common fields itself instead of through trd_read. Whatever it
// meets, every record call must leave the reader (and so the messages) exactly as reading the
// same fields with trd_read does, and the instances must hold the texts of those fields. The
// model reads a second copy of the input field by field as a record call does.
TEST(AsRead, RecordCallsReadFieldsAsTrdRead) {
  std::string big;  // fields of all lengths around the block edges, and one cut field
  for (size_t i = 0; i < 9000; ++i) {
    big += std::string(1 + i % 13, static_cast<char>('a' + i % 7));
    big += i % 5 == 4 ? "\n" : i % 11 == 3 ? "  " : " ";
    if (i == 4000) big += std::string(1500, 'q') + " ";
  }
  const std::string longs = "a b\n" + std::string(1023, 'x') + " " + std::string(1024, 'y') + "\n" +
                            std::string(1025, 'z') + " w\n";
  // Common fields beside every other kind, at every position of the vector scan's 64-byte
  // windows: null value, comment and quote characters in and at the start of texts, zero bytes,
  // carriage returns, separator runs, empty fields, texts longer than a window.
  std::string mixed = "a b c d e\n";
  std::mt19937 rng(27);
  const std::string pieces[] = {"a",         "bc",
                                "def",       "ghij",
                                "klmnopqrs", "?",
                                "*?",        "#x",
                                "x#",        "a?b",
                                "x\r",       std::string("x\0y", 3),
                                "\"q",       std::string(70, 'm'),
                                ""};
  const std::string separators[] = {" ", " ", " ", "\t", ",", "  ", " \t", ", "};
  const std::string ends[] = {"\n", "\n", "\n", "\r\n", " \n", "\n\n"};
  for (int r = 0; r < 4000; ++r) {
    for (std::size_t f = 0, fields = 1 + rng() % 7; f < fields; ++f) {
      if (f > 0) mixed += separators[rng() % std::size(separators)];
      const std::size_t k = rng() % 32;  // half of the fields of the first five pieces
      mixed += pieces[k < 16 ? k % 5 : k % std::size(pieces)];
    }
    mixed += ends[rng() % std::size(ends)];
  }
  struct Case {
    std::string text;
    const char* fieldSeparators;  // null: the default classes
  } cases[] = {
      {"a b c\nx y z\nu y x\n", nullptr},
      {"a  b\t\tc \n x\ty  z\t\n\nu , v,w\nx \ty\t z \tw\n", nullptr},
      {"a b\r\nx y\r\n? *\r\n", nullptr},
      {"a b c\n? ?x **\n*? x? ?\n", nullptr},
      {"# one\na b\n#x y\nc d\n  # e f\n", nullptr},
      {"a,,b\n,,\nx,y\n,\n", nullptr},
      {"a b\nx\nx y z\nu v", nullptr},
      {"a b\nx y 2\nu v 0.5 \nw", nullptr},
      {"a;b c;d\n;x y;z\n", "; "},
      {longs, nullptr},
      {"a b c d e\n" + big, nullptr},
      {mixed, nullptr},
      {mixed, " \t,;:|!@$%^&~="},  // more bytes with a class than the vector scan takes
      {mixed, " \t,0@P`p"},        // more with the same low four bits than its tables take
  };
  for (const Case& c : cases) {
    for (ReadMode mode : {kHeader, kHeader | kWeight, ReadMode::DefaultHeader}) {
      SetPtr set = make_set(), modelSet = make_set();
      Input in(c.text), model(c.text);
      if (c.fieldSeparators) {
        trd_chars(in.reader, CharClass::FieldSeparator, c.fieldSeparators);
        trd_chars(model.reader, CharClass::FieldSeparator, c.fieldSeparators);
      }
      as_read(set.get(), in.reader, mode);
      as_read(modelSet.get(), model.reader, mode);  // header calls always use trd_read
      std::vector<std::string> texts = values_of(modelSet.get());
      // Without a header map column j holds attribute j; without attributes one field is read.
      const bool mapped = modelSet->fieldCount > 0;
      const int n = mapped ? modelSet->fieldCount : std::max(modelSet->count, 1);
      const ReadMode records = mode & kWeight;
      for (int call = 0; call < 20000; ++call) {
        const int r = as_read(set.get(), in.reader, records);
        ReadResult last = ReadResult::EndOfRecord;
        bool invalid = false;
        for (int j = 0; j < n; ++j) {
          last = trd_read(model.reader);
          if (last == ReadResult::EndOfFile) break;
          const int index = mapped ? modelSet->columnMap[j] : j < modelSet->count ? j : -1;
          if (index >= 0)
            texts[static_cast<size_t>(index)] =
                model.reader->fieldLength ? model.reader->fieldText : "?";
          if ((invalid = index >= 0 && model.reader->fieldZero)) break;  // ends the call
          if (last != ReadResult::EndOfField) break;
        }
        if (has(records, kWeight) && last == ReadResult::EndOfField && !invalid)
          trd_read(model.reader);
        const TableReader* a = in.reader;
        const TableReader* b = model.reader;
        SCOPED_TRACE(c.text.substr(0, 40) + " mode " + std::to_string(static_cast<int>(mode)) +
                     " call " + std::to_string(call));
        ASSERT_EQ(std::string(a->fieldText, a->fieldLength),
                  std::string(b->fieldText, b->fieldLength));
        ASSERT_EQ(a->fieldLength, b->fieldLength);
        ASSERT_EQ(a->fieldNumber, b->fieldNumber);
        ASSERT_EQ(a->recordNumber, b->recordNumber);
        ASSERT_EQ(a->lastChar, b->lastChar);
        ASSERT_EQ(a->lastResult, b->lastResult);
        ASSERT_EQ(a->readPos, b->readPos);
        if (r == err_code(ErrorCode::EndOfInput)) break;
        if (r == 0) {
          ASSERT_EQ(values_of(set.get()), texts);
        }
      }
    }
  }
}

int by_name(const void* a, const void* b, void*) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// A value read again after its domain changed between records gets its new identifier:
// every change but an addition drops what the record reader remembers of the domain. Short
// and long names, as the reader finds them in different ways.
TEST(AsRead, ValuesReadAfterDomainChangesGetTheirNewIdentifiers) {
  struct Case {
    const char* change;
    void (*apply)(Attribute* att);
  } cases[] = {
      {"sort", [](Attribute* att) { att_valsort(att, -1, by_name, nullptr, 0); }},
      {"remove", [](Attribute* att) { att_valrem(att, 0); }},
      {"remove all", [](Attribute* att) { att_valrem(att, -1); }},
      {"exchange", [](Attribute* att) { att_valexg(att, 0, 2); }},
      {"move", [](Attribute* att) { att_valmove(att, 0, 1, 3); }},
      {"cut", [](Attribute* att) { att_valcut(nullptr, att, CopyMode::AttributeRange, 1, 1); }},
  };
  std::string text = "a\n";
  for (const char* v : {"x", "yy", "z", "w"})
    text += std::string(v) + "\n" + std::string(20, 'l') + v + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    SetPtr set = make_set();
    Input in(text + text.substr(2));
    ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
    Attribute* att = set->attributes[0];
    for (int i = 0; i < 8; ++i) ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
    c.apply(att);
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
      const std::string read = in.reader->fieldText;
      ASSERT_GE(att->instance.n, 0);
      EXPECT_EQ(att->values[att->instance.n]->name, read);
    }
  }
}

TEST(AsRead, ReadFailed) {
  SetPtr set = make_set();
  TableReader* reader = trd_create();
  EXPECT_EQ(trd_open(reader, std::fopen("/dev/null", "w"), "broken"), 0);  // reading it fails
  EXPECT_EQ(as_read(set.get(), reader, kHeader), err_code(ErrorCode::ReadFailed));
  EXPECT_EQ(message(set.get()), "read error on file broken");
  trd_delete(reader, 1);
}

TEST(AsErrmsg, BufferSizes) {
  SetPtr set = make_set();
  Input in("a b a\n");
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), err_code(ErrorCode::DuplicateAttribute));
  char buffer[64];
  struct Case {
    std::size_t size;
    const char* text;
  } cases[] = {
      {1, ""},
      {10, "t.tab:1(3"},            // the prefix is cut, no message
      {13, "t.tab:1(3): "},         // the prefix exactly fits: no room left for the message
      {20, "t.tab:1(3): duplica"},  // the message is cut
      {64, "t.tab:1(3): duplicate attribute 'a'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_errmsg(set.get(), buffer, c.size), buffer);
    EXPECT_STREQ(buffer, c.text) << c.size;
  }
  set->lastError = 0;
  EXPECT_STREQ(as_errmsg(set.get(), buffer, 64), "no error");
  set->lastError = -7;  // an unused code
  EXPECT_STREQ(as_errmsg(set.get(), buffer, 64), "unknown error");
  set->lastError = err_code(ErrorCode::NoMemory);
  EXPECT_STREQ(as_errmsg(set.get(), buffer, 64), "not enough memory");
}

TEST(AsRead, OutOfMemory) {
  // Every allocation of a header call (map, attributes, names, values) in turn fails.
  std::string text = "h0";
  for (int i = 1; i < 20; ++i) text += " h" + std::to_string(i);
  std::size_t k = 1;
  for (;; ++k) {
    SetPtr set = make_set();
    Input in(text + "\n");
    alloc_fail_after(k);
    int r = as_read(set.get(), in.reader, kHeader);
    bool failed = alloc_failed();
    alloc_fail_after(0);
    if (!failed) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(set->count, 20);
      break;
    }
    EXPECT_EQ(r, err_code(ErrorCode::NoMemory)) << k;
    EXPECT_EQ(set->fieldCount, 0);
    EXPECT_EQ(message(set.get()), "not enough memory");
  }
  EXPECT_GT(k, 40u);
}

TEST(AsRead, QuotedFields) {
  SetPtr set = make_set();
  add(set.get(), "n", AttributeType::Integer);
  Input in("\"a b\",\"#\",n\n\"\",\"?\",\"7\"\n\"x,y\",?,NA\n");
  trd_allchs(in.reader, nullptr, ",", "", nullptr, nullptr);
  trd_chars(in.reader, CharClass::Quote, "\"");
  const char* nulls[] = {"NA"};
  EXPECT_EQ(trd_nulltexts(in.reader, nulls, 1), 0);
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"n", "a b", "#"}));
  EXPECT_EQ(map_of(set.get()), (std::vector<int>{1, 2, 0}));
  const auto name = [&](int i) {
    const Attribute* att = set->attributes[i];
    return att->instance.n < 0 ? std::string("?") : std::string(att->values[att->instance.n]->name);
  };
  // A quoted empty field and a quoted "?" are values, "?" and NA unquoted are nulls.
  ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(name(1), "");
  EXPECT_EQ(name(2), "?");
  EXPECT_EQ(set->attributes[0]->instance.n, 7);
  ASSERT_EQ(as_read(set.get(), in.reader, ReadMode::None), 0);
  EXPECT_EQ(name(1), "x,y");
  EXPECT_EQ(set->attributes[2]->instance.n, -1);
  EXPECT_EQ(set->attributes[0]->instance.n, NullInteger);
  EXPECT_EQ(set->attributes[1]->valueCount, 2);  // "" and "x,y"
}

TEST(AsRead, QuoteErrors) {
  struct Case {
    const char* text;
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"a b\n\"x\"y z\n", ErrorCode::TextAfterQuote,
       "t.tab:2(1): text after the closing quote of 'x'"},
      {"a b\nx \"y\n", ErrorCode::QuoteNotClosed,
       "t.tab:2(2): quote not closed before the end of the input"},
      {"a \"b\"c\n", ErrorCode::TextAfterQuote, "t.tab:1(2): text after the closing quote of 'b'"},
      {"a b\nx \"\"\n", ErrorCode::NoError, nullptr},  // a value: NoNullValues accepts it
      // An empty quoted field is a value of a nominal column, but no number, and no name.
      {"\"\" b\n", ErrorCode::EmptyField, "t.tab:1(1): field/column is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPtr set = make_set();
    Input in(c.text);
    trd_chars(in.reader, CharClass::Quote, "\"");
    int r = as_read(set.get(), in.reader, kHeader);
    if (r == 0) r = as_read(set.get(), in.reader, ReadMode::NoNullValues);
    if (!c.message) {
      EXPECT_EQ(r, 0);
      continue;
    }
    EXPECT_EQ(r, err_code(c.code));
    EXPECT_EQ(message(set.get()), c.message);
  }
  SetPtr set = make_set();
  add(set.get(), "n", AttributeType::Integer);
  Input in("n\n\"\"\n");
  trd_chars(in.reader, CharClass::Quote, "\"");
  ASSERT_EQ(as_read(set.get(), in.reader, kHeader), 0);
  EXPECT_EQ(as_read(set.get(), in.reader, ReadMode::None), err_code(ErrorCode::InvalidValue));
}

}  // namespace
