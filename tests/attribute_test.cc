// Tests of attributes: creation, long names, value domains and the number conversions.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Attributes and value domains

TEST(AttCreate, InitialStateByType) {
  struct Case {
    int type;
    AttributeType expected;
  } cases[] = {{1, AttributeType::Nominal},
               {4, AttributeType::Integer},
               {8, AttributeType::Real},
               {3, AttributeType::Nominal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    AttPtr att(att_create("a b", c.type));
    ASSERT_TRUE(att);
    EXPECT_EQ(att->type, c.expected);
    EXPECT_STREQ(att->name, "a b");
    EXPECT_EQ(att->nameLength, 3);
    EXPECT_EQ(att->nameWidth, 5);  // needs quotes
    EXPECT_EQ(att->direction, 2);
    EXPECT_EQ(att->weight, 1.0f);
    EXPECT_EQ(att->mark, 0);
    EXPECT_EQ(att->precision, 6);
    EXPECT_EQ(att->valueCapacity, 0u);
    EXPECT_EQ(att->valueWidth, 1);
    EXPECT_EQ(att->valueLength, 1);
    EXPECT_EQ(att->index, -1);
    EXPECT_EQ(att->set, nullptr);
    switch (c.expected) {
      case AttributeType::Integer:
        EXPECT_EQ(att->instance.n, NullInteger);
        // The integer range starts inverted, minimum above maximum, so the first value added
        // replaces both ends: after "+7" both are 7. The real range below starts the same way.
        EXPECT_EQ(att->min.n, 2147483647);
        EXPECT_EQ(att->max.n, -2147483647);
        break;
      case AttributeType::Real:
        EXPECT_TRUE(std::isnan(att->instance.f));
        EXPECT_EQ(att->min.f, MaxFloat);
        EXPECT_EQ(att->max.f, -MaxFloat);
        break;
      default:
        // For a nominal attribute these are indices into the domain: -1 is no value, and the range
        // 0 to -1 is empty. Adding two values brings the maximum to 1.
        EXPECT_EQ(att->instance.n, -1);
        EXPECT_EQ(att->min.n, 0);
        EXPECT_EQ(att->max.n, -1);
    }
  }
}

// The second callable doubles as clean-up: its comma expression deletes the attribute of the
// successful run and yields true, so that run leaves nothing for the leak checker to report.
TEST(AttCreate, OutOfMemoryLeavesNothing) {
  // Both allocations (name, record) fail in turn; the leak checker sees anything left behind.
  std::size_t sites = alloc_failure_loop([] { return att_create("x", AttributeType::Nominal); },
                                         [](Attribute* a) { return a && (att_delete(a), true); },
                                         [](Attribute* a) { EXPECT_EQ(a, nullptr); });
  EXPECT_EQ(sites, 2u);
}

TEST(AttNames, LongNamesAreCutTo1024AndFoundByTheFullName) {
  std::string longName(1500, 'n');
  // Index 1023 holds the last character that survives the cut. The 'z' there exposes a cut one
  // character too early, and it is why a search for the first 1023 characters must miss.
  longName[1023] = 'z';
  AttPtr att = make_att(longName.c_str());
  EXPECT_EQ(att->nameLength, 1024);
  EXPECT_EQ(std::string(att->name), longName.substr(0, 1024));
  EXPECT_EQ(att_valadd(att.get(), longName.c_str(), nullptr), 0);
  EXPECT_EQ(att->values[0]->length, 1024);
  EXPECT_EQ(att_valid(att.get(), longName.c_str()), 0);
  // The 1200-character text is cut to the same 1024 characters as the 1500-character one, so it
  // counts as a known value and the result is 1, not 0.
  EXPECT_EQ(att_valadd(att.get(), longName.substr(0, 1200).c_str(), nullptr), 1);

  SetPtr set = make_set();
  ASSERT_EQ(as_attadd(set.get(), att.release()), 0);
  EXPECT_EQ(as_attid(set.get(), longName.c_str()), 0);
  EXPECT_EQ(as_attid(set.get(), longName.substr(0, 1023).c_str()), -1);
}

TEST(AttNames, RaisedLimitKeepsLongNamesWhole) {
  // Under a raised limit, names and values are kept and compared whole; the limit stays within
  // its range and, restored, cuts again.
  att_setnamemax(MaxTextLength);
  const std::string longName(5000, 'n');
  AttPtr att = make_att((longName + "a").c_str());
  EXPECT_EQ(att->nameLength, 5001);
  // This text and the next differ in character 5001 only. A cut at 1024 would make them the same
  // value, and the second addition would return 1.
  EXPECT_EQ(att_valadd(att.get(), (longName + "1").c_str(), nullptr), 0);
  EXPECT_EQ(att_valadd(att.get(), (longName + "2").c_str(), nullptr), 0);
  EXPECT_EQ(att_valid(att.get(), (longName + "1").c_str()), 0);
  EXPECT_EQ(att_valid(att.get(), longName.c_str()), -1);
  SetPtr set = make_set();
  ASSERT_EQ(as_attadd(set.get(), att.release()), 0);
  EXPECT_EQ(as_attid(set.get(), (longName + "a").c_str()), 0);
  EXPECT_EQ(as_attid(set.get(), (longName + "b").c_str()), -1);
  // The limit is set without naming an attribute or set, so it reaches beyond this test. Zero
  // brings MaxNameLength back; left raised, it would break the test that expects a cut at 1024.
  att_setnamemax(0);
  EXPECT_EQ(make_att(longName.c_str())->nameLength, static_cast<int>(MaxNameLength));
}

TEST(AttValadd, IntegerTexts) {
  // The whole text must be a number: a leading blank and a plus sign pass, a trailing blank does
  // not. Values run from -2147483647 to 2147483647; the integer just below is reserved for null,
  // so its text fails as out of range.
  struct Case {
    const char* text;
    int result;
    int error;
  } cases[] = {
      {"12.5", -2, ERANGE},
      {"abc", -2, ERANGE},
      {"", -2, ERANGE},
      {"2147483648", -2, ERANGE},
      {"-2147483648", -2, ERANGE},           // the null value
      {"99999999999999999999", -2, ERANGE},  // strtol's own overflow
      {"42 ", -2, ERANGE},
      {" 42", 0, 0},
      {"-2147483647", 0, 0},
      {"+7", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AttPtr att = make_att("n", AttributeType::Integer);
    // A value that is neither 0 nor ERANGE shows that the call sets errno itself in both outcomes,
    // clearing it on success.
    errno = 12345;
    EXPECT_EQ(att_valadd(att.get(), c.text, nullptr), c.result);
    EXPECT_EQ(errno, c.error);
    if (c.result == 0) {
      EXPECT_EQ(att->instance.n, std::atoi(c.text));
      EXPECT_EQ(att->min.n, att->instance.n);
      EXPECT_EQ(att->max.n, att->instance.n);
    } else {
      EXPECT_EQ(att->instance.n, NullInteger);
      EXPECT_EQ(att->min.n, 2147483647);
    }
  }
}

TEST(AttValadd, RealTexts) {
  // The limits are those of float, not double: 1e39 fits a double but is rejected, while 3.4e38
  // just fits. "nan" gives -2 like malformed text, so errno is what tells a null (0) from an error
  // (ERANGE).
  struct Case {
    const char* text;
    int result;
    int error;
  } cases[] = {
      {"1e39", -2, ERANGE}, {"-1e39", -2, ERANGE}, {"inf", -2, ERANGE}, {"1e-400", -2, ERANGE},
      {"0.5x", -2, ERANGE}, {"", -2, ERANGE},      {"nan", -2, 0},  // a null, errno 0
      {"3.4e38", 0, 0},     {" -0.25", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AttPtr att = make_att("r", AttributeType::Real);
    // A new real attribute holds NaN, which never equals itself, so EXPECT_EQ could not confirm an
    // untouched instance. With 9 it can.
    att->instance.f = 9.0f;
    errno = 12345;
    EXPECT_EQ(att_valadd(att.get(), c.text, nullptr), c.result);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(att->instance.f,
              c.result == 0 ? static_cast<float>(std::strtod(c.text, nullptr)) : 9.0f);
  }
}

TEST(AttValadd, NumericRangesAndWidths) {
  AttPtr n = make_att("n", AttributeType::Integer);
  EXPECT_EQ(att_valadd(n.get(), "12345", nullptr), 0);
  EXPECT_EQ(att_valadd(n.get(), "-3", nullptr), 0);
  EXPECT_EQ(n->min.n, -3);
  EXPECT_EQ(n->max.n, 12345);
  EXPECT_EQ(att_valwd(n.get(), 0), 5);
  EXPECT_EQ(att_valwd(n.get(), 1), 5);

  Instance v;
  v.n = 99999;  // a value without text leaves the widths alone
  EXPECT_EQ(att_valadd(n.get(), nullptr, &v), 0);
  EXPECT_EQ(n->instance.n, 99999);
  EXPECT_EQ(n->max.n, 99999);
  EXPECT_EQ(n->valueWidth, 5);
  // Null is refused with -2 and leaves the instance at 99999. The call with neither text nor value
  // also keeps the instance but widens the range to its full extent, symmetric because -2147483648
  // is the null.
  v.n = NullInteger;
  errno = 0;
  EXPECT_EQ(att_valadd(n.get(), nullptr, &v), -2);
  EXPECT_EQ(n->instance.n, 99999);
  EXPECT_EQ(att_valadd(n.get(), nullptr, nullptr), 0);  // opens the range
  EXPECT_EQ(n->min.n, -2147483647);
  EXPECT_EQ(n->max.n, 2147483647);
  EXPECT_EQ(n->instance.n, 99999);

  AttPtr r = make_att("r", AttributeType::Real);
  v.f = NullReal;
  EXPECT_EQ(att_valadd(r.get(), nullptr, &v), -2);
  v.f = 2.5f;
  EXPECT_EQ(att_valadd(r.get(), nullptr, &v), 0);
  EXPECT_EQ(r->min.f, 2.5f);
  EXPECT_EQ(r->max.f, 2.5f);
  EXPECT_EQ(att_valadd(r.get(), nullptr, nullptr), 0);
  EXPECT_EQ(r->min.f, -MaxFloat);
  EXPECT_EQ(r->max.f, MaxFloat);

  r->valueWidth = 0;  // unknown: a numeric attribute recomputes to 0
  EXPECT_EQ(att_valwd(r.get(), 0), 0);
}

TEST(AttValadd, NominalDomain) {
  AttPtr att = make_att("c");
  EXPECT_EQ(att_valadd(att.get(), "a", nullptr), 0);
  EXPECT_EQ(att_valadd(att.get(), "b", nullptr), 0);
  EXPECT_EQ(att_valadd(att.get(), "a", nullptr), 1);
  EXPECT_EQ(att->instance.n, 0);
  EXPECT_EQ(att->valueCount, 2);
  EXPECT_EQ(att->max.n, 1);
  EXPECT_EQ(att->min.n, 0);
  EXPECT_STREQ(att->values[1]->name, "b");
  EXPECT_EQ(att->values[1]->id, 1);

  // For a nominal attribute the third argument acts as a flag: its content is not used as the
  // value, its presence forbids extending the domain. "b" is found and selected; "c" gets -3 and
  // leaves instance and count as they were.
  Instance forbid{};
  EXPECT_EQ(att_valadd(att.get(), "b", &forbid), 1);
  EXPECT_EQ(att->instance.n, 1);
  EXPECT_EQ(att_valadd(att.get(), "c", &forbid), -3);
  EXPECT_EQ(att->instance.n, 1);
  EXPECT_EQ(att->valueCount, 2);
  EXPECT_EQ(att_valid(att.get(), "c"), -1);
  EXPECT_EQ(att_valid(att.get(), "b"), 1);

  AttPtr empty = make_att("e");
  EXPECT_EQ(att_valid(empty.get(), "a"), -1);
}

TEST(AttValadd, NominalWidths) {
  AttPtr att = make_att("c");
  EXPECT_EQ(att_valwd(att.get(), 0), 1);
  EXPECT_EQ(att_valadd(att.get(), "x y", nullptr), 0);
  EXPECT_EQ(att_valwd(att.get(), 0), 5);
  EXPECT_EQ(att_valwd(att.get(), 1), 3);
  // The two maxima can come from different values: unquoted, "long" leads with 4; quoted, "x y"
  // still leads with 3 + 2 = 5.
  EXPECT_EQ(att_valadd(att.get(), "long", nullptr), 0);
  EXPECT_EQ(att_valwd(att.get(), 1), 4);

  att->valueWidth = 0;  // unknown: recomputed from the names
  EXPECT_EQ(att_valwd(att.get(), 1), 4);
  EXPECT_EQ(att_valwd(att.get(), 0), 5);
  att->valueWidth = -1;  // while unknown, additions do not update the widths
  att_valadd(att.get(), "longest", nullptr);
  // The stored length stays at the stale 4 until att_valwd finds the width unknown and measures
  // the names again, which gives 7 for "longest".
  EXPECT_EQ(att->valueLength, 4);
  EXPECT_EQ(att_valwd(att.get(), 1), 7);
}

TEST(AttValadd, ValueTableGrowth) {
  // Capacities run 16, 32, 48, 72, 108 when values are added one at a time.
  AttPtr att = make_att("c");
  // The capacities fit a growth by 16 or by half, whichever is larger: 32 + 16 = 48, then 48 + 24
  // = 72 and 72 + 36 = 108. The steps sit on both sides of the first limits: 16 values still fit,
  // the 17th grows the table.
  struct Step {
    int values;
    std::size_t capacity;
  } steps[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {49, 72}, {73, 108}};
  int added = 0;
  for (const Step& s : steps) {
    for (; added < s.values; ++added)
      ASSERT_EQ(att_valadd(att.get(), ("v" + std::to_string(added)).c_str(), nullptr), 0);
    EXPECT_EQ(att->valueCapacity, s.capacity) << s.values;
    EXPECT_EQ(att->valueBuckets, att->values + att->valueCapacity);
  }
  for (int i = 0; i < added; ++i) {
    EXPECT_EQ(att_valid(att.get(), ("v" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(att->values[i]->id, i);
  }
}

TEST(AttValadd, OutOfMemoryKeepsTheDomain) {
  AttPtr att = make_att("c");
  for (int i = 0; i < 16; ++i) att_valadd(att.get(), ("v" + std::to_string(i)).c_str(), nullptr);
  att->instance.n = 3;  // (adding a known value would already grow the table)
  // The 17th value needs a larger table and a value record; either may fail.
  std::size_t sites = alloc_failure_loop(
      [&] { return att_valadd(att.get(), "new", nullptr); }, [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(att->valueCount, 16);
        EXPECT_EQ(att->instance.n, 3);
        for (int i = 0; i < 16; ++i)
          EXPECT_EQ(att_valid(att.get(), ("v" + std::to_string(i)).c_str()), i);
      });
  EXPECT_EQ(sites, 2u);
  EXPECT_EQ(att_valid(att.get(), "new"), 16);
}

TEST(Conversions, FloatToInt) {
  // Halves round away from zero. Numbers outside the range are clamped to plus or minus
  // 2147483647, so -2147483648.0f does not turn into the null integer; NullReal does.
  struct Case {
    float x;
    std::int32_t n;
  } cases[] = {{2.5f, 3},
               {-2.5f, -3},
               {2.4f, 2},
               {-0.4f, 0},
               {1e10f, 2147483647},
               {-1e10f, -2147483647},
               {2147483648.0f, 2147483647},
               {-2147483648.0f, -2147483647},
               {NullReal, NullInteger}};
  for (const Case& c : cases) EXPECT_EQ(asu_flt2int(c.x), c.n) << c.x;
  EXPECT_TRUE(std::isnan(asu_int2flt(NullInteger)));
  EXPECT_EQ(asu_int2flt(-7), -7.0f);
}

TEST(Conversions, TextToNumber) {
  errno = 5;
  EXPECT_EQ(asu_str2int(" -17"), -17);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(asu_str2int("17x"), NullInteger);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(asu_str2flt("2.5"), 2.5f);
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(std::isnan(asu_str2flt("1e39")));
  EXPECT_EQ(errno, ERANGE);
  // A null and an empty text both come back as NaN, so a caller has to look at errno to tell them
  // apart.
  EXPECT_TRUE(std::isnan(asu_str2wgt("nan")));
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(std::isnan(asu_str2wgt("")));
  EXPECT_NE(errno, 0);
}

}  // namespace
