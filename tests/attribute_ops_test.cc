// Tests of the attribute value operations: renaming, conversion, comparison, the value range
// operations and cloning.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "tests/support/attribute_fixtures.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// Puts a raw attribute from make or att_clone into an AttPtr, so the tests need no att_delete of
// their own, even when an ASSERT leaves them early.
AttPtr own(Attribute* att) { return AttPtr(att); }

// The sort passes the value names themselves as the two pointers, not pointers to table elements,
// so a plain cast is enough. The third argument is ignored.
int by_name(const void* a, const void* b, void*) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// ---------------------------------------------------------------------------------------------
// Attribute value operations

TEST(AttRename, OwnNameClashAndNewName) {
  SetPtr set = set_of({"p", "q"});
  Attribute* p = set->attributes[0];
  // An attribute does not clash with itself, so its own name gives 0 and not -2.
  EXPECT_EQ(att_rename(p, "p"), 0);
  // -2 stands for a name held by another attribute of the set, and -1 for a failed allocation as
  // checked below. In both cases the old name stays.
  EXPECT_EQ(att_rename(p, "q"), -2);
  EXPECT_STREQ(p->name, "p");
  EXPECT_EQ(att_rename(p, "a b"), 0);
  // The length counts the bare characters of a b, which is 3. The blank makes quotes necessary,
  // and these two add up to a width of 5.
  EXPECT_EQ(p->nameLength, 3);
  EXPECT_EQ(p->nameWidth, 5);  // quoted
  // The set must forget the old name as well, otherwise a lookup of p would still lead to the
  // renamed attribute.
  EXPECT_EQ(as_attid(set.get(), "p"), -1);
  EXPECT_EQ(names_of(set.get()), (Names{"a b", "q"}));

  AttPtr free = own(make("x"));  // no set: any name goes
  EXPECT_EQ(att_rename(free.get(), "q"), 0);
  EXPECT_STREQ(free->name, "q");

  // The first lambda makes the call, the second recognises success and the third checks what a
  // failed call left behind. The result counts the allocations that were made to fail before the
  // call went through.
  std::size_t sites =
      alloc_failure_loop([&] { return att_rename(p, "r"); }, [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           EXPECT_EQ(names_of(set.get()), (Names{"a b", "q"}));
                         });
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(names_of(set.get()), (Names{"r", "q"}));
}

// With -1 the conversion picks the type itself: Integer if each name is a whole number, Real if a
// fraction or nan occurs, and failure if a name is no number or there are no names. In the case of
// -3 and nan, the null forces Real but stays out of the range, so min and max are both -3.
TEST(AttConvert, NominalToTheNarrowestType) {
  struct Case {
    Names values;
    int result;
    AttributeType type;
    std::vector<float> map;  // numbers of the values; NaN for null
    float min, max;
  } cases[] = {
      {{"1", "2", "10"}, 0, AttributeType::Integer, {1, 2, 10}, 1, 10},
      {{"1", "2.5"}, 0, AttributeType::Real, {1, 2.5f}, 1, 2.5f},
      {{"-3", "nan"}, 0, AttributeType::Real, {-3, NAN}, -3, -3},
      {{"1", "x"}, -1, AttributeType::Nominal, {}, 0, 1},
      {{}, -1, AttributeType::Nominal, {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size() > 1 ? c.values[1] : "empty");
    AttPtr att = own(make("a", c.values));
    // The spare element gives map.data() real storage even for the empty list.
    std::vector<Instance> map(c.values.size() + 1);
    EXPECT_EQ(att_convert(att.get(), -1, map.data()), c.result);
    ASSERT_EQ(att->type, c.type);
    // A refused conversion must leave the names in place, and max stays the number of the last
    // value: 1 for two values, -1 for none.
    if (c.type == AttributeType::Nominal) {
      EXPECT_EQ(values_of(att.get()), c.values);
      EXPECT_EQ(att->max.n, c.max);
      continue;
    }
    // After a conversion the value table is gone. What an old value number stood for can then be
    // read from the map alone, which is indexed by that old number.
    EXPECT_EQ(att->valueCount, 0);
    EXPECT_EQ(att->valueCapacity, 0u);
    for (std::size_t i = 0; i < c.map.size(); ++i) {
      bool integer = c.type == AttributeType::Integer;
      float got = integer ? static_cast<float>(map[i].n) : map[i].f;
      // NaN is unequal even to itself, so EXPECT_EQ cannot check a null.
      if (std::isnan(c.map[i]))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, c.map[i]);
    }
    if (c.type == AttributeType::Integer) {
      EXPECT_EQ(att->min.n, c.min);
      EXPECT_EQ(att->max.n, c.max);
    } else {
      EXPECT_EQ(att->min.f, c.min);
      EXPECT_EQ(att->max.f, c.max);
    }
  }
}

TEST(AttConvert, NominalInstanceBadNamesAndWidths) {
  AttPtr att = own(make("a", {"3", "7", "x"}));
  att->instance.n = 1;
  std::vector<Instance> map(3);
  // Asking for a type outright is more lenient than -1: the name x, which makes -1 fail, is turned
  // into null here.
  ASSERT_EQ(att_convert(att.get(), 4, map.data()), 0);
  // Before the call the instance was value number 1; afterwards it is the number that value 1
  // spelled, 7.
  EXPECT_EQ(att->instance.n, 7);
  EXPECT_EQ(map[2].n, NullInteger);  // x is no number and stays out of the range
  EXPECT_EQ(att->min.n, 3);
  EXPECT_EQ(att->max.n, 7);

  for (int instance : {-1, 2}) {  // null, or a name that is no number
    AttPtr b = own(make("b", {"3", "x", "ab"}));
    b->instance.n = instance;
    ASSERT_EQ(att_convert(b.get(), 4, nullptr), 0);
    EXPECT_EQ(b->instance.n, NullInteger);
    AttPtr r = own(make("r", {"3", "x"}));
    // This attribute has two values, so its bad name x is number 1 where b has ab at number 2. The
    // null case stays -1.
    r->instance.n = instance == 2 ? 1 : -1;
    ASSERT_EQ(att_convert(r.get(), 8, nullptr), 0);
    EXPECT_TRUE(std::isnan(r->instance.f));
  }

  // Widths left unknown by a removal are those of the names that were there.
  AttPtr w = own(make("w", {"1", "22", "4444"}));
  att_valrem(w.get(), 2);
  // A width of 0 means not known. The conversion has to measure the remaining names 1 and 22,
  // which gives 2; counting the removed 4444 would give 4.
  ASSERT_EQ(w->valueWidth, 0);
  ASSERT_EQ(att_convert(w.get(), -1, nullptr), 0);
  EXPECT_EQ(att_valwd(w.get(), 0), 2);
  EXPECT_EQ(att_valwd(w.get(), 1), 2);
}

// The target codes used here yield Integer for 4, Real for 8 and Nominal for 1. Null has to
// survive the change of type, so NullInteger must become NaN and not a large negative or positive
// number.
TEST(AttConvert, NumericTypes) {
  AttPtr n = own(make("n", {"1", "10"}, AttributeType::Integer));
  n->instance.n = NullInteger;
  ASSERT_EQ(att_convert(n.get(), 8, nullptr), 0);
  EXPECT_EQ(n->type, AttributeType::Real);
  EXPECT_EQ(n->min.f, 1.0f);
  EXPECT_EQ(n->max.f, 10.0f);
  EXPECT_TRUE(std::isnan(n->instance.f));

  AttPtr r = own(make("r", {"-2.5", "2.5"}, AttributeType::Real));
  ASSERT_EQ(att_convert(r.get(), 4, nullptr), 0);
  EXPECT_EQ(r->type, AttributeType::Integer);
  // Halves go away from zero: -2.5 becomes -3 and 2.5 becomes 3, where truncation would give -2
  // and 2.
  EXPECT_EQ(r->min.n, -3);
  EXPECT_EQ(r->max.n, 3);
  EXPECT_EQ(r->instance.n, 3);

  // Numbers are not turned into names. The nominal attribute starts with no values, so its
  // instance is null and its range is the empty 0 to -1.
  ASSERT_EQ(att_convert(r.get(), 1, nullptr), 0);
  EXPECT_EQ(r->type, AttributeType::Nominal);
  EXPECT_EQ(r->instance.n, -1);
  EXPECT_EQ(r->min.n, 0);
  EXPECT_EQ(r->max.n, -1);
  EXPECT_EQ(r->valueWidth, 0);
  EXPECT_EQ(r->valueCount, 0);

  // Refused are the type the attribute already has, the code 3, and -1 for an Integer. The value 5
  // is a proper number, so the refusal comes from the target code and not from the name.
  struct Case {
    AttributeType from;
    int to;
  } impossible[] = {{AttributeType::Integer, 4}, {AttributeType::Integer, -1},
                    {AttributeType::Real, 8},    {AttributeType::Real, 3},
                    {AttributeType::Nominal, 1}, {AttributeType::Nominal, 3}};
  for (const Case& c : impossible) {
    SCOPED_TRACE(c.to);
    AttPtr a = own(make("a", {"5"}, c.from));
    AttState before = state(a.get());
    EXPECT_EQ(att_convert(a.get(), c.to, nullptr), -1);
    EXPECT_EQ(state(a.get()), before);
  }
}

// 0 means equal, -1 a different type or different nominal values, and 1 numeric attributes whose
// ranges differ. Order counts for nominal values, but 1, 5 and 5, 1 both give the numeric range 1
// to 5.
TEST(AttCmp, TypesValuesAndRanges) {
  struct Case {
    Attribute* a;
    Attribute* b;
    int result;
  } cases[] = {
      {make("a", {"x", "y"}), make("b", {"x", "y"}), 0},
      {make("a", {"x", "y"}), make("b", {"x"}), -1},
      {make("a", {"x", "y"}), make("b", {"y", "x"}), -1},
      {make("a", {"1"}), make("b", {"1"}, AttributeType::Integer), -1},
      {make("a", {"1", "5"}, AttributeType::Integer), make("b", {"5", "1"}, AttributeType::Integer),
       0},
      {make("a", {"1", "5"}, AttributeType::Integer), make("b", {"1", "6"}, AttributeType::Integer),
       1},
      {make("a", {"0.5"}, AttributeType::Real), make("b", {"0.5"}, AttributeType::Real), 0},
      {make("a", {"0.5"}, AttributeType::Real), make("b", {"0.25"}, AttributeType::Real), 1},
  };
  for (const Case& c : cases) {
    // The cases hold raw pointers that are deleted by hand below, so this must be an EXPECT: an
    // ASSERT would return and leak the rest.
    EXPECT_EQ(att_cmp(c.a, c.b), c.result);
    att_delete(c.a);
    att_delete(c.b);
  }
}

// Value 1 is removed. An instance before it keeps its number, the removed one becomes null, a
// later one moves down from 2 to 1, and null stays null.
TEST(AttValrem, OneValueAndTheInstance) {
  struct Case {
    int instance, after;
  } cases[] = {{0, 0}, {1, -1}, {2, 1}, {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    AttPtr att = own(make("a", {"a", "b", "c"}));
    att->instance.n = c.instance;
    att_valrem(att.get(), 1);
    EXPECT_EQ(values_of(att.get()), (Names{"a", "c"}));
    EXPECT_EQ(att->instance.n, c.after);
    EXPECT_EQ(att->max.n, 1);
    EXPECT_EQ(att->valueWidth, 0);
  }
}

TEST(AttValrem, ShrinksAndRemovesAll) {
  AttPtr att = own(make("a", digits(40)));
  EXPECT_EQ(att->valueCapacity, 48u);
  // Position 0 is removed over and over, so the names 0 to 29 go and the later ones move up.
  for (int i = 0; i < 30; ++i) att_valrem(att.get(), 0);
  // Ten values are left, and the table must have given back memory, from 48 slots down to 16.
  EXPECT_EQ(att->valueCapacity, 16u);
  EXPECT_EQ(values_of(att.get()),
            (Names{"30", "31", "32", "33", "34", "35", "36", "37", "38", "39"}));
  // -1 removes all values and the table with them. The null table must still accept a new value
  // afterwards.
  att_valrem(att.get(), -1);
  EXPECT_EQ(att->valueCount, 0);
  EXPECT_EQ(att->valueCapacity, 0u);
  EXPECT_EQ(att->values, nullptr);
  EXPECT_EQ(att->instance.n, -1);
  EXPECT_EQ(att->min.n, 0);
  EXPECT_EQ(att->max.n, -1);
  EXPECT_EQ(att_valadd(att.get(), "new", nullptr), 0);  // usable again
  EXPECT_EQ(values_of(att.get()), Names{"new"});
}

// The instance follows its value and not its position: a moves from 0 to 2 and then to 1, and the
// instance number goes with it.
TEST(AttValexg, ExchangesValuesAndInstance) {
  AttPtr att = own(make("a", {"a", "b", "c"}));
  att->instance.n = 0;
  att_valexg(att.get(), 0, 2);
  EXPECT_EQ(values_of(att.get()), (Names{"c", "b", "a"}));
  EXPECT_EQ(att->instance.n, 2);
  att_valexg(att.get(), 1, 2);
  EXPECT_EQ(values_of(att.get()), (Names{"c", "a", "b"}));
  EXPECT_EQ(att->instance.n, 1);
}

TEST(AttValmove, BlocksAndTheInstance) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.count << " " << c.position);
    AttPtr att = own(make("a", digits(10)));
    att->instance.n = 5;
    att_valmove(att.get(), c.offset, c.count, c.position);
    EXPECT_EQ(values_of(att.get()), c.order);
    // In digits(10) value 5 is named 5. Comparing by name checks that the instance still points to
    // the same value, wherever the block move put it.
    EXPECT_STREQ(att->values[att->instance.n]->name, "5");
  }
  AttPtr empty = own(make("e"));
  // The count of 3 exceeds the empty domain, so the call has to clip it and not touch a table.
  att_valmove(empty.get(), 0, 3, 0);
  EXPECT_EQ(empty->valueCount, 0);
}

TEST(AttValsort, BothMapDirections) {
  for (int mapdir : {1, -1}) {
    // This order is chosen because its permutation is not its own inverse, so a swapped map
    // direction shows. Indexed by old number, c goes to 2, a to 0 and b to 1; indexed by new
    // number, the sources are 1, 2 and 0.
    AttPtr att = own(make("a", {"c", "a", "b"}));
    att->instance.n = 0;  // c
    int map[3];
    att_valsort(att.get(), 1, by_name, map, mapdir);
    EXPECT_EQ(values_of(att.get()), (Names{"a", "b", "c"}));
    EXPECT_EQ(att->instance.n, 2);
    if (mapdir >= 0)
      EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{2, 0, 1}));  // old → new
    else
      EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{1, 2, 0}));  // new → old
  }
  AttPtr att = own(make("a", {"c", "a", "b"}));
  // A null instance must not be looked up in the permutation. The call also shows that -1 sorts in
  // descending order and that the map may be left out.
  att->instance.n = -1;
  att_valsort(att.get(), -1, by_name, nullptr, 0);
  EXPECT_EQ(values_of(att.get()), (Names{"c", "b", "a"}));
  EXPECT_EQ(att->instance.n, -1);
}

TEST(AttValcut, IntoAttributeThatHasOneOfTheNames) {
  AttPtr dst = own(make("d", {"b", "z"}));
  dst->instance.n = 1;
  AttPtr src = own(make("s", {"a", "b", "c"}));
  src->instance.n = 1;
  // The name b is already in the destination and is not doubled, yet it leaves the source too. New
  // values go to the end, so the existing numbers, and with them the instance z, remain valid.
  ASSERT_EQ(att_valcut(dst.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "z", "a", "c"}));
  EXPECT_EQ(dst->instance.n, 1);
  EXPECT_EQ(dst->max.n, 3);
  EXPECT_EQ(dst->valueWidth, 0);
  EXPECT_EQ(src->valueCount, 0);
  EXPECT_EQ(src->instance.n, -1);
  EXPECT_EQ(src->max.n, -1);
}

TEST(AttValcut, RangeWithoutDestination) {
  // Without a destination the cut values are dropped. The range is clipped at both ends, and
  // positions below 0 use up part of the count: first -2 with count 3 covers -2, -1 and 0, so just
  // a goes. Cutting b and c moves the instance d from 3 to 1, and cutting d itself makes it null.
  struct Case {
    int first, count;
    Names left;
    int instance;  // of 3 (d) before
  } cases[] = {
      {1, 2, {"a", "d", "e"}, 1},
      {3, 10, {"a", "b", "c"}, -1},
      {5, 1, {"a", "b", "c", "d", "e"}, 3},
      {1, 0, {"a", "b", "c", "d", "e"}, 3},
      {-2, 3, {"b", "c", "d", "e"}, 2},  // a negative first counts as 0: only position 0
      {-9, 3, {"a", "b", "c", "d", "e"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    AttPtr src = own(make("s", {"a", "b", "c", "d", "e"}));
    src->instance.n = 3;
    ASSERT_EQ(att_valcut(nullptr, src.get(), CopyMode::AttributeRange, c.first, c.count), 0);
    EXPECT_EQ(values_of(src.get()), c.left);
    EXPECT_EQ(src->instance.n, c.instance);
    EXPECT_EQ(src->max.n, src->valueCount - 1);
  }
}

TEST(AttValcut, NumericRangeMovesAndResetsTheSource) {
  AttPtr dst = own(make("d", {"1", "10"}, AttributeType::Integer));
  AttPtr src = own(make("s", {"20", "5"}, AttributeType::Integer));
  ASSERT_EQ(att_valcut(dst.get(), src.get(), CopyMode::None), 0);
  // The ranges are joined: 1 to 10 and 5 to 20 give 1 to 20.
  EXPECT_EQ(dst->min.n, 1);
  EXPECT_EQ(dst->max.n, 20);
  EXPECT_EQ(dst->valueWidth, 2);
  EXPECT_EQ(src->instance.n, NullInteger);
  // An emptied numeric attribute gets a reversed range, min above max, so it cannot be mistaken
  // for one that holds a number.
  EXPECT_EQ(src->min.n, 2147483647);
  EXPECT_EQ(src->max.n, -2147483647);
  EXPECT_EQ(src->valueWidth, 0);

  AttPtr real = own(make("r", {"0.5"}, AttributeType::Real));
  ASSERT_EQ(att_valcut(nullptr, real.get(), CopyMode::None), 0);
  EXPECT_TRUE(std::isnan(real->instance.f));
  EXPECT_EQ(real->min.f, MaxFloat);
  EXPECT_EQ(real->max.f, -MaxFloat);
}

TEST(AttValcut, OutOfMemoryLeavesBoth) {
  // Of the three values cut, 1 is already here, so two are added. 18 values need a larger table,
  // which brings in the allocation that is made to fail.
  AttPtr dst = own(make("d", digits(16)));
  AttPtr src = own(make("s", {"a", "1", "b", "c"}));
  src->instance.n = 2;
  AttState dstBefore = state(dst.get()), srcBefore = state(src.get());
  std::size_t sites = alloc_failure_loop(
      [&] { return att_valcut(dst.get(), src.get(), CopyMode::AttributeRange, 0, 3); },
      [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(state(dst.get()), dstBefore);
        EXPECT_EQ(state(src.get()), srcBefore);
      });
  // Values are handed over and not copied, so growing the table is the single allocation. It must
  // come before the first value moves, or a failure would leave both attributes half changed.
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(values_of(src.get()), Names{"c"});
  // The instance was b, which went with the cut range, so it is null and not moved on to c.
  EXPECT_EQ(src->instance.n, -1);
  EXPECT_EQ(dst->valueCount, 18);
  EXPECT_EQ(dst->valueCapacity, 32u);
}

TEST(AttValcopy, RangeSkipsKnownNamesAndLeavesTheInstance) {
  AttPtr dst = own(make("d", {"b"}));
  AttPtr src = own(make("s", {"a", "b", "c", "d"}));
  // Of a, b and c the destination already has b, so a and c are added behind it and the instance
  // stays at 0.
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, 0, 3), 0);
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "a", "c"}));
  EXPECT_EQ(dst->instance.n, 0);
  EXPECT_EQ(dst->max.n, 2);
  EXPECT_EQ(values_of(src.get()), (Names{"a", "b", "c", "d"}));
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, 1, 2), 0);  // none new
  EXPECT_EQ(dst->valueCount, 3);
  // First -3 with count 7 ends at position 3, so the whole source is covered, and d is the one new
  // name.
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, -3, 7), 0);  // 0 .. 3
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "a", "c", "d"}));

  AttPtr r = own(make("r", {"1.5"}, AttributeType::Real));
  AttPtr rs = own(make("rs", {"-2", "0.25"}, AttributeType::Real));
  ASSERT_EQ(att_valcopy(r.get(), rs.get(), CopyMode::None), 0);
  EXPECT_EQ(r->min.f, -2.0f);
  EXPECT_EQ(r->max.f, 1.5f);
  // The width comes from the text 0.25, although that number changes neither end of the joined
  // range.
  EXPECT_EQ(r->valueWidth, 4);
  EXPECT_EQ(rs->min.f, -2.0f);  // the source keeps its range
}

TEST(AttValcopy, OutOfMemoryLeavesTheDestination) {
  // The 7 also occurs among the 20 source names, so 19 are copied and the count ends at 2 + 19 =
  // 21.
  AttPtr dst = own(make("d", {"7", "x"}));
  AttPtr src = own(make("s", digits(20)));
  AttState before = state(dst.get()), srcBefore = state(src.get());
  std::size_t sites =
      alloc_failure_loop([&] { return att_valcopy(dst.get(), src.get(), CopyMode::None); },
                         [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           // A copy allocates value by value, so a late failure must undo the
                           // values already made before the call returns.
                           EXPECT_EQ(state(dst.get()), before);
                           EXPECT_EQ(state(src.get()), srcBefore);
                         });
  EXPECT_EQ(sites, 20u);  // 19 new values and the table
  EXPECT_EQ(dst->valueCount, 21);
  EXPECT_EQ(values_of(dst.get())[2], "0");
}

TEST(AttClone, CopiesDomainRangeAndSettings) {
  AttPtr att = own(make("a", {"x", "y z"}));
  att->direction = 0;
  att->weight = 2.5f;
  att->mark = -1;
  att->precision = 3;
  att->instance.n = 1;
  AttPtr clone = own(att_clone(att.get()));
  ASSERT_TRUE(clone);
  EXPECT_STREQ(clone->name, "a");
  EXPECT_EQ(values_of(clone.get()), (Names{"x", "y z"}));
  // The clone needs value records of its own, since both attributes are deleted separately.
  EXPECT_NE(clone->values[0], att->values[0]);
  EXPECT_EQ(att_cmp(clone.get(), att.get()), 0);
  // The name y z has 3 characters, and the quotes its blank requires make 5.
  EXPECT_EQ(att_valwd(clone.get(), 0), 5);
  EXPECT_EQ(clone->direction, 0);
  EXPECT_EQ(clone->weight, 2.5f);
  EXPECT_EQ(clone->mark, -1);
  EXPECT_EQ(clone->precision, 3);
  EXPECT_EQ(clone->instance.n, 1);
  // A clone starts outside any set, so it has no position there either and its index is -1.
  EXPECT_EQ(clone->set, nullptr);
  EXPECT_EQ(clone->index, -1);

  AttPtr n = own(make("n", {"-5", "120"}, AttributeType::Integer));
  AttPtr nc = own(att_clone(n.get()));
  EXPECT_EQ(nc->type, AttributeType::Integer);
  EXPECT_EQ(att_cmp(nc.get(), n.get()), 0);
  // The instance is copied as a number here, not as a value index. The width of 3 is that of 120.
  EXPECT_EQ(nc->instance.n, 120);
  EXPECT_EQ(nc->valueWidth, 3);

  // The success lambda also deletes the finished clone, which nothing else owns; the comma then
  // makes it return true. For null the && stops first and reports failure.
  std::size_t sites = alloc_failure_loop([&] { return att_clone(att.get()); },
                                         [](Attribute* c) { return c && (att_delete(c), true); },
                                         [](Attribute* c) { EXPECT_EQ(c, nullptr); });
  EXPECT_EQ(sites, 5u);  // name, record, two values, table
}

}  // namespace
