// Tests of the attribute value operations and the attribute set rearrangement of attset1.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"
#include "util/memory.h"

using namespace tabkit;

namespace {

using Names = std::vector<std::string>;

// Takes over a free attribute, so it is deleted when the test's scope ends. An attribute handed to
// as_attadd must not be wrapped as well, since it would then have two owners.
AttPtr own(Attribute* att) { return AttPtr(att); }

// A free attribute of the type with the given value names (nominal) or texts (numeric).
Attribute* make(const char* name, Names values = {}, AttributeType type = AttributeType::Nominal) {
  Attribute* att = att_create(name, type);
  // For numeric types each text widens the range and the last one stays behind as the instance:
  // {"-5", "120"} gives -5 to 120 with instance 120. Several tests below rely on this.
  for (const std::string& v : values) att_valadd(att, v.c_str(), nullptr);
  return att;
}

Names digits(int n) {
  Names names;
  for (int i = 0; i < n; ++i) names.push_back(std::to_string(i));
  return names;
}

// The value names in identifier order. Checks that every identifier is the value's position,
// that every value is found by name and that the hash chains hold each value exactly once.
Names values_of(const Attribute* att) {
  Names names;
  for (int i = 0; i < att->valueCount; ++i) {
    EXPECT_EQ(att->values[i]->id, i);
    EXPECT_EQ(att->values[i]->length, static_cast<int>(std::strlen(att->values[i]->name)));
    // The lookup goes through the hash table, so a value that was renumbered but linked into the
    // wrong chain fails here even though the array looks right.
    EXPECT_EQ(att_valid(att, att->values[i]->name), i);
    names.push_back(att->values[i]->name);
  }
  // Counting the chain entries finds what the lookups cannot: a removed value that is still linked
  // makes the sum larger than valueCount. With a capacity of 0 the loop does not run and the
  // bucket array is never read.
  int linked = 0;
  for (std::size_t b = 0; b < att->valueCapacity; ++b)
    for (const DomainValue* v = att->valueBuckets[b]; v; v = v->next) ++linked;
  EXPECT_EQ(linked, att->valueCount);
  return names;
}

// The attribute names in index order, with the same checks for the set.
Names names_of(const AttributeSet* set) {
  Names names;
  for (int i = 0; i < set->count; ++i) {
    EXPECT_EQ(set->attributes[i]->index, i);
    // An attribute moved in from another set must point to its new owner, and one that changed
    // places must carry its new index.
    EXPECT_EQ(set->attributes[i]->set, set);
    EXPECT_EQ(as_attid(set, set->attributes[i]->name), i);
    names.push_back(set->attributes[i]->name);
  }
  int linked = 0;
  for (std::size_t b = 0; b < set->capacity; ++b)
    for (const Attribute* a = set->buckets[b]; a; a = a->nextInBucket) ++linked;
  EXPECT_EQ(linked, set->count);
  return names;
}

// Deleter that records the names it deletes.
Names g_deleted;
void record_delete(Attribute* att) {
  // The name is copied before the deletion because it goes away with the attribute. The list is
  // global and keeps growing, so a test has to clear it before the operation it wants to observe.
  g_deleted.push_back(att->name);
  att_delete(att);
}

// A set "s" of attributes of the given names, each with one value v<name>.
SetPtr set_of(Names names, AttributeDeleter deleteFn = &att_delete) {
  SetPtr set = make_set(deleteFn, "s");
  // The set owns the attributes from here on and disposes of them through deleteFn, which is how
  // record_delete gets to see them.
  for (const std::string& n : names) as_attadd(set.get(), make(n.c_str(), {"v" + n}));
  return set;
}

// Gives the set a column map from field numbers to attribute indices. The set must not have a map
// yet, as the pointer is simply replaced, and the map may hold at most 16 entries, because that is
// the size allocated.
void give_map(AttributeSet* set, std::vector<int> map) {
  set->columnMap = static_cast<int*>(mem_malloc(16 * sizeof(int)));
  std::copy(map.begin(), map.end(), set->columnMap);
  set->mapCapacity = 16;
  set->fieldCount = static_cast<int>(map.size());
}

// Everything an operation that runs out of memory must leave as it was.
struct AttState {
  std::string name;
  AttributeType type;
  int count;
  std::size_t capacity;
  Names values;
  // Kept as ints for real attributes too. A null real is a NaN, which as a float would differ from
  // itself and make two equal snapshots compare as different.
  int instance, min, max, width;
  bool operator==(const AttState&) const = default;
};
// Taking a snapshot runs the checks of values_of too, so comparing states after a failed operation
// also shows that identifiers and hash chains are still intact.
AttState state(const Attribute* att) {
  return {att->name,       att->type,  att->valueCount, att->valueCapacity, values_of(att),
          att->instance.n, att->min.n, att->max.n,      att->valueWidth};
}
struct SetState {
  int count;
  std::size_t capacity;
  std::vector<AttState> atts;
  bool operator==(const SetState&) const = default;
};
SetState state(const AttributeSet* set) {
  SetState s{set->count, set->capacity, {}};
  // Called only for its checks of indices, owner and chains; the names themselves are already part
  // of each AttState.
  names_of(set);
  for (int i = 0; i < set->count; ++i) s.atts.push_back(state(set->attributes[i]));
  return s;
}

// Comparison function for att_valsort, which passes the value names themselves. The third argument
// is not needed here.
int by_name(const void* a, const void* b, void*) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// ---------------------------------------------------------------------------------------------
// Attribute value operations

TEST(AttRename, OwnNameClashAndNewName) {
  SetPtr set = set_of({"p", "q"});
  Attribute* p = set->attributes[0];
  // An attribute's own name is found in the set too, but it must count as success and not as a
  // clash, which would give -2.
  EXPECT_EQ(att_rename(p, "p"), 0);
  EXPECT_EQ(att_rename(p, "q"), -2);
  EXPECT_STREQ(p->name, "p");
  EXPECT_EQ(att_rename(p, "a b"), 0);
  EXPECT_EQ(p->nameLength, 3);
  EXPECT_EQ(p->nameWidth, 5);  // quoted
  // The old name must leave the hash table, while names_of checks that the new one can be found at
  // the same index.
  EXPECT_EQ(as_attid(set.get(), "p"), -1);
  EXPECT_EQ(names_of(set.get()), (Names{"a b", "q"}));

  AttPtr free = own(make("x"));  // no set: any name goes
  EXPECT_EQ(att_rename(free.get(), "q"), 0);
  EXPECT_STREQ(free->name, "q");

  // Repeats the call with one allocation after another failing until the call succeeds, and
  // returns how many were made to fail. The second function tells success from failure and the
  // third checks the state after each failure. The effect of the final, successful call remains,
  // which is why the name is "r" afterwards.
  std::size_t sites =
      alloc_failure_loop([&] { return att_rename(p, "r"); }, [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           EXPECT_EQ(names_of(set.get()), (Names{"a b", "q"}));
                         });
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(names_of(set.get()), (Names{"r", "q"}));
}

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
  // With target -1 the conversion picks integer if the names allow it, else real, and refuses if a
  // name is no number or there are no values. In {"-3", "nan"} the second name becomes a null real
  // and stays out of the range, so min and max are both -3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size() > 1 ? c.values[1] : "empty");
    AttPtr att = own(make("a", c.values));
    // One element more than needed, so that data() is a real address for the empty case too; a
    // null pointer would mean that no map is wanted.
    std::vector<Instance> map(c.values.size() + 1);
    EXPECT_EQ(att_convert(att.get(), -1, map.data()), c.result);
    ASSERT_EQ(att->type, c.type);
    if (c.type == AttributeType::Nominal) {
      EXPECT_EQ(values_of(att.get()), c.values);
      // The range of a nominal attribute is that of its identifiers, so max is the value count
      // less one: 1 for two values and -1 for none.
      EXPECT_EQ(att->max.n, c.max);
      continue;
    }
    // The numeric attribute has no use for value names, so the domain and its table must be gone.
    EXPECT_EQ(att->valueCount, 0);
    EXPECT_EQ(att->valueCapacity, 0u);
    for (std::size_t i = 0; i < c.map.size(); ++i) {
      bool integer = c.type == AttributeType::Integer;
      float got = integer ? static_cast<float>(map[i].n) : map[i].f;
      // A NaN is not equal to itself, so a null has to be tested with isnan.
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
  // An explicit target, here 4 for integer, converts even if some names are no numbers, whereas -1
  // would refuse this domain because of x. The instance changes from the identifier 1 to the
  // number that value stood for, 7.
  ASSERT_EQ(att_convert(att.get(), 4, map.data()), 0);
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
    // This attribute has only two values, so the case of a name that is no number uses x at
    // position 1 instead of 2.
    r->instance.n = instance == 2 ? 1 : -1;
    ASSERT_EQ(att_convert(r.get(), 8, nullptr), 0);
    EXPECT_TRUE(std::isnan(r->instance.f));
  }

  // Widths left unknown by a removal are those of the names that were there.
  AttPtr w = own(make("w", {"1", "22", "4444"}));
  att_valrem(w.get(), 2);
  // A width of 0 means unknown: the widest name may have been the one removed, and it is worked
  // out again only when needed. Here the conversion must arrive at 2 from "22" and not at 4 from
  // the removed "4444".
  ASSERT_EQ(w->valueWidth, 0);
  ASSERT_EQ(att_convert(w.get(), -1, nullptr), 0);
  EXPECT_EQ(att_valwd(w.get(), 0), 2);
  EXPECT_EQ(att_valwd(w.get(), 1), 2);
}

TEST(AttConvert, NumericTypes) {
  AttPtr n = own(make("n", {"1", "10"}, AttributeType::Integer));
  // The null of the integer type has to become the null of the real type, a NaN, and not the
  // number that NullInteger happens to be.
  n->instance.n = NullInteger;
  ASSERT_EQ(att_convert(n.get(), 8, nullptr), 0);
  EXPECT_EQ(n->type, AttributeType::Real);
  EXPECT_EQ(n->min.f, 1.0f);
  EXPECT_EQ(n->max.f, 10.0f);
  EXPECT_TRUE(std::isnan(n->instance.f));

  // Halves are rounded away from zero, so the range -2.5 to 2.5 becomes -3 to 3. The instance is
  // 2.5, the last value added, and becomes 3.
  AttPtr r = own(make("r", {"-2.5", "2.5"}, AttributeType::Real));
  ASSERT_EQ(att_convert(r.get(), 4, nullptr), 0);
  EXPECT_EQ(r->type, AttributeType::Integer);
  EXPECT_EQ(r->min.n, -3);
  EXPECT_EQ(r->max.n, 3);
  EXPECT_EQ(r->instance.n, 3);

  // Numbers have no value names to carry over, so target 1 leaves a nominal attribute with an
  // empty domain: null instance and the empty range 0 to -1.
  ASSERT_EQ(att_convert(r.get(), 1, nullptr), 0);
  EXPECT_EQ(r->type, AttributeType::Nominal);
  EXPECT_EQ(r->instance.n, -1);
  EXPECT_EQ(r->min.n, 0);
  EXPECT_EQ(r->max.n, -1);
  EXPECT_EQ(r->valueWidth, 0);
  EXPECT_EQ(r->valueCount, 0);

  struct Case {
    AttributeType from;
    int to;
  } impossible[] = {{AttributeType::Integer, 4}, {AttributeType::Integer, -1},
                    {AttributeType::Real, 8},    {AttributeType::Real, 3},
                    {AttributeType::Nominal, 1}, {AttributeType::Nominal, 3}};
  // Refused are a conversion to the type the attribute already has, the target 3, and the search
  // for the narrowest type on an integer attribute. The snapshot shows that a refusal changes
  // nothing.
  for (const Case& c : impossible) {
    SCOPED_TRACE(c.to);
    AttPtr a = own(make("a", {"5"}, c.from));
    AttState before = state(a.get());
    EXPECT_EQ(att_convert(a.get(), c.to, nullptr), -1);
    EXPECT_EQ(state(a.get()), before);
  }
}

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
  // The result is 0 for equal attributes, -1 if the types or the nominal domains differ, and 1 if
  // two numeric attributes of one type differ in their range. Attribute names and instances play
  // no part: {"1", "5"} and {"5", "1"} are equal as integers, though their instances are 5 and 1.
  // For nominal values the order counts.
  for (const Case& c : cases) {
    EXPECT_EQ(att_cmp(c.a, c.b), c.result);
    // The table holds plain pointers, so each pair is deleted once it has been compared.
    att_delete(c.a);
    att_delete(c.b);
  }
}

TEST(AttValrem, OneValueAndTheInstance) {
  struct Case {
    int instance, after;
  } cases[] = {{0, 0}, {1, -1}, {2, 1}, {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    AttPtr att = own(make("a", {"a", "b", "c"}));
    // Removing value 1 leaves an instance below it alone, sets one equal to it to null (-1), and
    // lowers one above it by one, so that 2 becomes 1 and still means "c". A null instance stays
    // null.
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
  // Each removal at the front renumbers the values behind it. Ten values are left in the end and
  // the table must have given back memory, from 48 to 16, without losing any value from its
  // chains.
  for (int i = 0; i < 30; ++i) att_valrem(att.get(), 0);
  EXPECT_EQ(att->valueCapacity, 16u);
  EXPECT_EQ(values_of(att.get()),
            (Names{"30", "31", "32", "33", "34", "35", "36", "37", "38", "39"}));
  // A position of -1 removes the whole domain together with its table.
  att_valrem(att.get(), -1);
  EXPECT_EQ(att->valueCount, 0);
  EXPECT_EQ(att->valueCapacity, 0u);
  EXPECT_EQ(att->values, nullptr);
  EXPECT_EQ(att->instance.n, -1);
  EXPECT_EQ(att->min.n, 0);
  EXPECT_EQ(att->max.n, -1);
  // The table was released, so this addition has to create it anew.
  EXPECT_EQ(att_valadd(att.get(), "new", nullptr), 0);  // usable again
  EXPECT_EQ(values_of(att.get()), Names{"new"});
}

TEST(AttValexg, ExchangesValuesAndInstance) {
  AttPtr att = own(make("a", {"a", "b", "c"}));
  att->instance.n = 0;
  // The instance follows its value and not its position: "a" goes from 0 to 2, and the next
  // exchange takes it from 2 to 1.
  att_valexg(att.get(), 0, 2);
  EXPECT_EQ(values_of(att.get()), (Names{"c", "b", "a"}));
  EXPECT_EQ(att->instance.n, 2);
  att_valexg(att.get(), 1, 2);
  EXPECT_EQ(values_of(att.get()), (Names{"c", "a", "b"}));
  EXPECT_EQ(att->instance.n, 1);
}

// Moves on ten entries named 0 .. 9: (offset, count, position) and the resulting order.
struct MoveCase {
  int offset, count, position;
  Names order;
};
// Shared by the tests for values and for attributes. A block moving towards the front starts at
// the position, one moving towards the end finishes there: entries 1 to 3 moved to 8 end up at 6
// to 8. A position past the end means the last place, a count that is too large is cut (8 and 5
// move only entries 8 and 9), and an offset past the end moves nothing.
const MoveCase kMoves[] = {
    {5, 3, 1, {"0", "5", "6", "7", "1", "2", "3", "4", "8", "9"}},
    {1, 3, 8, {"0", "4", "5", "6", "7", "8", "1", "2", "3", "9"}},
    {1, 3, 2, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},  // inside the block
    {2, 2, 100, {"0", "1", "4", "5", "6", "7", "8", "9", "2", "3"}},
    {8, 5, 0, {"8", "9", "0", "1", "2", "3", "4", "5", "6", "7"}},
    {12, 2, 0, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
};

TEST(AttValmove, BlocksAndTheInstance) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.count << " " << c.position);
    AttPtr att = own(make("a", digits(10)));
    // Depending on the case, value 5 is part of the moved block, is shifted by it or stays where
    // it is. Comparing by name checks the instance without a separate expected identifier for each
    // case.
    att->instance.n = 5;
    att_valmove(att.get(), c.offset, c.count, c.position);
    EXPECT_EQ(values_of(att.get()), c.order);
    EXPECT_STREQ(att->values[att->instance.n]->name, "5");
  }
  AttPtr empty = own(make("e"));
  // A domain without values has no value array either, so the move must return before touching it.
  att_valmove(empty.get(), 0, 3, 0);
  EXPECT_EQ(empty->valueCount, 0);
}

TEST(AttValsort, BothMapDirections) {
  for (int mapdir : {1, -1}) {
    AttPtr att = own(make("a", {"c", "a", "b"}));
    att->instance.n = 0;  // c
    int map[3];
    att_valsort(att.get(), 1, by_name, map, mapdir);
    EXPECT_EQ(values_of(att.get()), (Names{"a", "b", "c"}));
    // The instance must be renumbered along with the values: c was identifier 0 and is 2 after
    // sorting.
    EXPECT_EQ(att->instance.n, 2);
    if (mapdir >= 0)
      EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{2, 0, 1}));  // old → new
    else
      EXPECT_EQ(std::vector<int>(map, map + 3), (std::vector<int>{1, 2, 0}));  // new → old
  }
  AttPtr att = own(make("a", {"c", "a", "b"}));
  // A null instance has no new position to look up and must stay -1. The direction -1 sorts in
  // descending order, and a null map asks for none.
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
  // Cutting moves the values to the end of the destination. The b that it already has is not added
  // twice, and the source loses its own b all the same. The destination's old identifiers stay
  // valid, so its instance needs no change.
  ASSERT_EQ(att_valcut(dst.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "z", "a", "c"}));
  EXPECT_EQ(dst->instance.n, 1);
  EXPECT_EQ(dst->max.n, 3);
  // The widths are not compared while moving, so the destination's width becomes unknown (0).
  EXPECT_EQ(dst->valueWidth, 0);
  EXPECT_EQ(src->valueCount, 0);
  EXPECT_EQ(src->instance.n, -1);
  EXPECT_EQ(src->max.n, -1);
}

TEST(AttValcut, RangeWithoutDestination) {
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
    // Without a destination the values in the range are deleted. The instance is adjusted as for
    // single removals: cutting positions 1 and 2 takes d from 3 to 1, and cutting d itself leaves
    // null.
    ASSERT_EQ(att_valcut(nullptr, src.get(), CopyMode::AttributeRange, c.first, c.count), 0);
    EXPECT_EQ(values_of(src.get()), c.left);
    EXPECT_EQ(src->instance.n, c.instance);
    EXPECT_EQ(src->max.n, src->valueCount - 1);
  }
}

TEST(AttValcut, NumericRangeMovesAndResetsTheSource) {
  AttPtr dst = own(make("d", {"1", "10"}, AttributeType::Integer));
  AttPtr src = own(make("s", {"20", "5"}, AttributeType::Integer));
  // A numeric attribute has no values to move, so the source's range is merged into the
  // destination's: 1 to 10 and 5 to 20 give 1 to 20.
  ASSERT_EQ(att_valcut(dst.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(dst->min.n, 1);
  EXPECT_EQ(dst->max.n, 20);
  EXPECT_EQ(dst->valueWidth, 2);
  EXPECT_EQ(src->instance.n, NullInteger);
  // The empty range has its bounds reversed, the largest number as min and the lowest as max, so
  // that the first value added later sets both.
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
  // Sixteen values fill the table, so the cut has to enlarge it. The range takes a, 1 and b from
  // the source, and 1 is already known here.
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
  // The values themselves are moved and not copied, so only the larger table needs memory. It has
  // to be obtained before either attribute is changed, or a failure could not leave both as they
  // were.
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(values_of(src.get()), Names{"c"});
  EXPECT_EQ(src->instance.n, -1);
  // The 16 old values plus a and b. The source's "1" is gone as well, and so is its instance b.
  EXPECT_EQ(dst->valueCount, 18);
  EXPECT_EQ(dst->valueCapacity, 32u);
}

TEST(AttValcopy, RangeSkipsKnownNamesAndLeavesTheInstance) {
  AttPtr dst = own(make("d", {"b"}));
  AttPtr src = own(make("s", {"a", "b", "c", "d"}));
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, 0, 3), 0);
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "a", "c"}));
  // Unlike adding a value by hand, copying is not meant to set a new instance, so it still refers
  // to b.
  EXPECT_EQ(dst->instance.n, 0);
  EXPECT_EQ(dst->max.n, 2);
  EXPECT_EQ(values_of(src.get()), (Names{"a", "b", "c", "d"}));
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, 1, 2), 0);  // none new
  EXPECT_EQ(dst->valueCount, 3);
  ASSERT_EQ(att_valcopy(dst.get(), src.get(), CopyMode::AttributeRange, -3, 7), 0);  // 0 .. 3
  EXPECT_EQ(values_of(dst.get()), (Names{"b", "a", "c", "d"}));

  AttPtr r = own(make("r", {"1.5"}, AttributeType::Real));
  AttPtr rs = own(make("rs", {"-2", "0.25"}, AttributeType::Real));
  // The ranges 1.5 to 1.5 and -2 to 0.25 merge to -2 to 1.5, and the width of 4 comes from the
  // source's "0.25".
  ASSERT_EQ(att_valcopy(r.get(), rs.get(), CopyMode::None), 0);
  EXPECT_EQ(r->min.f, -2.0f);
  EXPECT_EQ(r->max.f, 1.5f);
  EXPECT_EQ(r->valueWidth, 4);
  EXPECT_EQ(rs->min.f, -2.0f);  // the source keeps its range
}

TEST(AttValcopy, OutOfMemoryLeavesTheDestination) {
  AttPtr dst = own(make("d", {"7", "x"}));
  // Only "7" is already in the destination, so 19 values are copied, and 21 in total no longer fit
  // into the first table. A failure at any of these allocations has to undo the copies made before
  // it.
  AttPtr src = own(make("s", digits(20)));
  AttState before = state(dst.get()), srcBefore = state(src.get());
  std::size_t sites =
      alloc_failure_loop([&] { return att_valcopy(dst.get(), src.get(), CopyMode::None); },
                         [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           EXPECT_EQ(state(dst.get()), before);
                           EXPECT_EQ(state(src.get()), srcBefore);
                         });
  EXPECT_EQ(sites, 20u);  // 19 new values and the table
  EXPECT_EQ(dst->valueCount, 21);
  // Copies come after the two values that were there, in the order of the source.
  EXPECT_EQ(values_of(dst.get())[2], "0");
}

TEST(AttClone, CopiesDomainRangeAndSettings) {
  AttPtr att = own(make("a", {"x", "y z"}));
  // The settings get values that differ from one another, so that one that is mixed up or not
  // copied is noticed.
  att->direction = 0;
  att->weight = 2.5f;
  att->mark = -1;
  att->precision = 3;
  att->instance.n = 1;
  AttPtr clone = own(att_clone(att.get()));
  ASSERT_TRUE(clone);
  EXPECT_STREQ(clone->name, "a");
  EXPECT_EQ(values_of(clone.get()), (Names{"x", "y z"}));
  // The clone must have value records of its own, or deleting one attribute would break the other.
  EXPECT_NE(clone->values[0], att->values[0]);
  EXPECT_EQ(att_cmp(clone.get(), att.get()), 0);
  EXPECT_EQ(att_valwd(clone.get(), 0), 5);
  EXPECT_EQ(clone->direction, 0);
  EXPECT_EQ(clone->weight, 2.5f);
  EXPECT_EQ(clone->mark, -1);
  EXPECT_EQ(clone->precision, 3);
  EXPECT_EQ(clone->instance.n, 1);
  // A clone of an attribute is free, whatever the original belongs to, and so has no index.
  EXPECT_EQ(clone->set, nullptr);
  EXPECT_EQ(clone->index, -1);

  AttPtr n = own(make("n", {"-5", "120"}, AttributeType::Integer));
  AttPtr nc = own(att_clone(n.get()));
  EXPECT_EQ(nc->type, AttributeType::Integer);
  EXPECT_EQ(att_cmp(nc.get(), n.get()), 0);
  EXPECT_EQ(nc->instance.n, 120);
  EXPECT_EQ(nc->valueWidth, 3);

  // The success test also deletes the finished clone, which would otherwise have no owner.
  std::size_t sites = alloc_failure_loop([&] { return att_clone(att.get()); },
                                         [](Attribute* c) { return c && (att_delete(c), true); },
                                         [](Attribute* c) { EXPECT_EQ(c, nullptr); });
  EXPECT_EQ(sites, 5u);  // name, record, two values, table
}

// ---------------------------------------------------------------------------------------------
// Attribute set rearrangement

TEST(AsMarks, DirectionsMarksSaveAndRestore) {
  SetPtr set = set_of({"p", "q", "r"});
  as_setdir(set.get(), 7);
  as_setmark(set.get(), -1);
  set->attributes[1]->mark = 3;
  int marks[3];
  // Writes one mark per attribute in index order, so the buffer must have room for count entries.
  as_save(set.get(), marks);
  EXPECT_EQ(std::vector<int>(marks, marks + 3), (std::vector<int>{-1, 3, -1}));
  // Overwrites the marks in between, so that the comparison below can succeed only if as_restore
  // really writes them back.
  as_setmark(set.get(), 0);
  EXPECT_EQ(set->attributes[1]->mark, 0);
  as_restore(set.get(), marks);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set->attributes[i]->mark, marks[i]);
    EXPECT_EQ(set->attributes[i]->direction, 7);
  }
}

TEST(AsReorder, ExchangeAndPermutationDiscardTheColumnMap) {
  SetPtr set = set_of({"p", "q", "r"});
  give_map(set.get(), {0, 1, 2});
  as_attexg(set.get(), 0, 2);
  EXPECT_EQ(names_of(set.get()), (Names{"r", "q", "p"}));
  EXPECT_EQ(set->columnMap, nullptr);
  EXPECT_EQ(set->fieldCount, 0);

  SetPtr perm = set_of({"p", "q", "r"});
  give_map(perm.get(), {0, 1, 2});
  // Each entry names the old index of the attribute that goes to that place: {2, 0, 1} puts r
  // first, then p and q. Read the other way round it would give q, r, p.
  const int order[] = {2, 0, 1};
  as_attperm(perm.get(), order);
  EXPECT_EQ(names_of(perm.get()), (Names{"r", "p", "q"}));
  // The map's indices would now name other attributes: it goes like after any reordering.
  EXPECT_EQ(perm->columnMap, nullptr);
  EXPECT_EQ(perm->mapCapacity, 0);
  EXPECT_EQ(perm->fieldCount, 0);
}

TEST(AsReorder, PermutationOfAGrownSet) {
  SetPtr set = set_of(digits(40));
  std::vector<int> order(40);
  // 7 and 40 have no common divisor, so the products modulo 40 hit each index once and form a
  // permutation. Place 6, for example, gets 42 % 40 = 2.
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i * 7 % 40);
  as_attperm(set.get(), order.data());
  Names names = names_of(set.get());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(names[i], std::to_string(order[i]));
}

TEST(AsReorder, Move) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(::testing::Message() << c.offset << " " << c.count << " " << c.position);
    SetPtr set = set_of(digits(10));
    give_map(set.get(), {0});
    as_attmove(set.get(), c.offset, c.count, c.position);
    EXPECT_EQ(names_of(set.get()), c.order);
    // The map is dropped even in the cases where the move leaves the order as it was.
    EXPECT_EQ(set->columnMap, nullptr);
  }
}

TEST(AsAttcut, AllIntoASetThatHasOneOfTheNames) {
  g_deleted.clear();
  SetPtr src = set_of({"p", "q", "r"}, &record_delete);
  SetPtr dst = set_of({"q", "z"});
  Attribute* q = dst->attributes[0];
  give_map(src.get(), {0, 1, 2});
  give_map(dst.get(), {1, 0});
  // The source's q clashes with a name in the destination and is deleted with the source's
  // deleter, which records it. The other two are moved and so not deleted.
  ASSERT_EQ(as_attcut(dst.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(g_deleted, Names{"q"});
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "z", "p", "r"}));
  // The destination keeps its own q as the same object, so pointers to it stay valid.
  EXPECT_EQ(dst->attributes[0], q);
  EXPECT_EQ(values_of(dst->attributes[2]), Names{"vp"});
  EXPECT_EQ(src->count, 0);
  EXPECT_EQ(src->columnMap, nullptr);
  EXPECT_EQ(dst->fieldCount, 2);  // appending keeps the destination's map
}

TEST(AsAttcut, RangesAndMarks) {
  struct Case {
    CopyMode mode;
    int first, count;
    Names left, deleted;
  } cases[] = {
      {CopyMode::AttributeRange, 1, 2, {"a", "d", "e"}, {"b", "c"}},
      {CopyMode::AttributeRange, 3, 9, {"a", "b", "c"}, {"d", "e"}},
      {CopyMode::UseMarks, 0, 0, {"b", "d"}, {"a", "c", "e"}},
      {CopyMode::UseMarks | CopyMode::AttributeRange, 2, 2, {"a", "b", "d", "e"}, {"c"}},
      {CopyMode::AttributeRange, 5, 1, {"a", "b", "c", "d", "e"}, {}},
      {CopyMode::AttributeRange, -2, 3, {"b", "c", "d", "e"}, {"a"}},  // negative first: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    g_deleted.clear();
    SetPtr src = set_of({"a", "b", "c", "d", "e"}, &record_delete);
    // Under UseMarks a negative mark protects an attribute, so b and d stay behind. Combined with
    // a range, both conditions must hold: positions 2 and 3 are c and d, and only c is taken.
    // Without UseMarks the marks are ignored, and b is cut although it is marked.
    src->attributes[1]->mark = src->attributes[3]->mark = -1;
    ASSERT_EQ(as_attcut(nullptr, src.get(), c.mode, c.first, c.count), 0);
    EXPECT_EQ(names_of(src.get()), c.left);
    EXPECT_EQ(g_deleted, c.deleted);
  }
}

TEST(AsAttcut, OutOfMemoryLeavesBothSets) {
  SetPtr src = set_of({"p", "q", "r"});
  SetPtr dst = make_set(att_delete, "d");
  SetState srcBefore = state(src.get()), dstBefore = state(dst.get());
  std::size_t sites = alloc_failure_loop(
      [&] { return as_attcut(dst.get(), src.get(), CopyMode::AttributeRange, 1, 5); },
      [](int r) { return r == 0; },
      [&](int r) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(state(src.get()), srcBefore);
        EXPECT_EQ(state(dst.get()), dstBefore);
      });
  // The destination has no table yet and that is the only allocation, as the attributes are moved.
  // The count of 5 is cut to the two attributes that exist from position 1 on.
  EXPECT_EQ(sites, 1u);
  EXPECT_EQ(names_of(src.get()), Names{"p"});
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "r"}));
}

TEST(AsAttcopy, SkipsKnownNamesAndNegativeMarks) {
  SetPtr src = set_of({"p", "q", "r", "s"});
  src->attributes[3]->mark = -1;
  SetPtr dst = set_of({"q"});
  ASSERT_EQ(as_attcopy(dst.get(), src.get(), CopyMode::UseMarks), 0);
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "p", "r"}));
  // A copied attribute is a new object, and the source still has its own.
  EXPECT_NE(dst->attributes[1], src->attributes[0]);
  EXPECT_EQ(values_of(dst->attributes[1]), Names{"vp"});
  EXPECT_EQ(names_of(src.get()), (Names{"p", "q", "r", "s"}));
  // Without UseMarks the negative mark of s no longer holds it back.
  ASSERT_EQ(as_attcopy(dst.get(), src.get(), CopyMode::AttributeRange, 3, 1), 0);
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "p", "r", "s"}));
  SetPtr few = set_of({"x"});
  ASSERT_EQ(as_attcopy(few.get(), src.get(), CopyMode::AttributeRange, -1, 2), 0);  // only p
  EXPECT_EQ(names_of(few.get()), (Names{"x", "p"}));
}

TEST(AsAttcopy, OutOfMemoryLeavesTheDestination) {
  SetPtr src = set_of({"p", "q"});
  // A numeric attribute has neither value records nor a value table, so cloning it takes two
  // allocations where p takes four. If one for n fails, the finished clone of p has to be deleted
  // again.
  as_attadd(src.get(), make("n", {"12"}, AttributeType::Integer));
  SetPtr dst = set_of({"q"});
  SetState srcBefore = state(src.get()), dstBefore = state(dst.get());
  std::size_t sites =
      alloc_failure_loop([&] { return as_attcopy(dst.get(), src.get(), CopyMode::None); },
                         [](int r) { return r == 0; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           EXPECT_EQ(state(src.get()), srcBefore);
                           EXPECT_EQ(state(dst.get()), dstBefore);
                         });
  EXPECT_EQ(sites, 6u);  // p: name, record, value, table; n: name, record
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "p", "n"}));
}

TEST(AsClone, CopiesAttributesSettingsAndColumnMap) {
  SetPtr set = set_of({"p", "q"});
  set->weight = 3.0f;
  set->weightPrecision = 9;
  // The error code belongs to the last operation on the original, so the clone has to start with
  // 0.
  set->lastError = -18;
  // Three fields for two attributes: the -1 in the middle names no attribute and has to be copied
  // like the others.
  give_map(set.get(), {1, -1, 0});
  SetPtr clone(as_clone(set.get()));
  ASSERT_TRUE(clone);
  EXPECT_STREQ(clone->name, "s");
  EXPECT_EQ(clone->deleteFn, set->deleteFn);
  EXPECT_EQ(names_of(clone.get()), (Names{"p", "q"}));
  EXPECT_EQ(as_cmp(clone.get(), set.get()), 0);
  EXPECT_EQ(clone->weight, 3.0f);
  EXPECT_EQ(clone->weightPrecision, 9);
  EXPECT_EQ(clone->lastError, 0);
  // The map must be a copy with its full capacity, 16, and not just its three used entries,
  // because each set releases and extends its own.
  ASSERT_NE(clone->columnMap, set->columnMap);
  EXPECT_EQ(clone->mapCapacity, 16);
  EXPECT_EQ(std::vector<int>(clone->columnMap, clone->columnMap + clone->fieldCount),
            (std::vector<int>{1, -1, 0}));

  SetState before = state(set.get());
  std::size_t sites = alloc_failure_loop([&] { return as_clone(set.get()); },
                                         [](AttributeSet* c) { return c && (as_delete(c), true); },
                                         [&](AttributeSet* c) {
                                           EXPECT_EQ(c, nullptr);
                                           EXPECT_EQ(state(set.get()), before);
                                         });
  EXPECT_EQ(sites, 12u);  // name, record; two clones of four; table; map
}

TEST(AsTarget, Modes) {
  constexpr int I = 2, T = 4;
  struct Case {
    const char* name;
    int mode;
    std::vector<int> dirs;  // of p, q, r, s
    int result;
    Names kept;
    int target;  // index of the attribute with direction Target afterwards, or -1
  } cases[] = {
      {"q", 0, {I, I, I, I}, 1, {"p", "q", "r", "s"}, 1},
      {"r", 0, {0, 0, 0, 0}, 0, {"r"}, 0},
      {"q", 1, {T, I, 0, I}, 0, {"q", "s"}, 0},
      {nullptr, 1, {I, I, I, I}, 3, {"p", "q", "r", "s"}, 3},
      {nullptr, 1, {I, T, 0, I}, 1, {"p", "q", "s"}, 1},
      {nullptr, -1, {I, T, I, 0}, 1, {"p", "q", "r"}, 1},
      {nullptr, -1, {I, 0, I, I}, 3, {"p", "r", "s"}, -1},
      {nullptr, 0, {I, T, I, I}, 3, {"p", "r", "s"}, -1},
      {nullptr, 1, {T, I, T, I}, -1, {"p", "q", "r", "s"}, -2},
      {"x", 1, {I, I, I, I}, -1, {"p", "q", "r", "s"}, -2},
  };
  // A named attribute becomes the target. Without a name, mode 1 keeps the one target there is or
  // takes the last attribute, mode -1 keeps a target if there is one, and mode 0 removes it.
  // Attributes with direction 0 and a former target that was replaced are deleted. The result is
  // the target's index, or the attribute count if there is none, as with 3 for p, r and s.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.name ? c.name : "none") << " " << c.mode);
    g_deleted.clear();
    SetPtr set = set_of({"p", "q", "r", "s"}, &record_delete);
    for (int i = 0; i < 4; ++i) set->attributes[i]->direction = c.dirs[static_cast<size_t>(i)];
    give_map(set.get(), {0, 1, 2, 3});
    EXPECT_EQ(as_target(set.get(), c.name, c.mode), c.result);
    EXPECT_EQ(names_of(set.get()), c.kept);
    EXPECT_EQ(g_deleted.size(), 4 - c.kept.size());
    // An unknown name, or two targets where one is needed, is an error. It has to be noticed
    // before the first deletion, as directions, attributes and column map must all be untouched.
    if (c.target == -2) {  // nothing changes
      EXPECT_EQ(set->fieldCount, 4);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(set->attributes[i]->direction, c.dirs[static_cast<size_t>(i)]);
      continue;
    }
    // On success the map is dropped even if no attribute was deleted, as in the first case.
    EXPECT_EQ(set->columnMap, nullptr);
    // Attributes that remain all become inputs except the target; with a target of -1 no index
    // matches, so each must be an input.
    for (int i = 0; i < set->count; ++i)
      EXPECT_EQ(set->attributes[i]->direction, i == c.target ? T : I);
  }
  SetPtr empty = set_of({});
  // An empty set cannot supply the target that mode 1 requires, and no name can be found in it.
  // Mode 0 asks for no target and so succeeds, returning the count 0.
  EXPECT_EQ(as_target(empty.get(), nullptr, 1), -1);
  EXPECT_EQ(as_target(empty.get(), "p", 0), -1);
  EXPECT_EQ(as_target(empty.get(), nullptr, 0), 0);
}

}  // namespace
