// Tests of the attribute set rearrangement: directions and marks, exchanging, moving and
// permuting attributes, cutting and copying them between sets, cloning and the target.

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
#include "util/memory.h"

using namespace tabkit;

namespace {

// Deleter that records the names it deletes.
Names g_deleted;
// The name is recorded first because att_delete ends the attribute that holds it. The list is
// shared between tests, so those that read it clear it beforehand.
void record_delete(Attribute* att) {
  g_deleted.push_back(att->name);
  att_delete(att);
}

// Gives a set a column map by hand. The room is 16 entries whatever the map's size, so a map may
// have at most 16; fieldCount tells how many are in use. An old columnMap pointer is overwritten
// without being freed, so the set must not have a map yet.
void give_map(AttributeSet* set, std::vector<int> map) {
  set->columnMap = static_cast<int*>(mem_malloc(16 * sizeof(int)));
  std::copy(map.begin(), map.end(), set->columnMap);
  set->mapCapacity = 16;
  set->fieldCount = static_cast<int>(map.size());
}

// Snapshot for the out-of-memory checks: one taken before a failing call must equal one taken
// after it. It covers count, capacity and attributes; column map and weight are not part of it.
struct SetState {
  int count;
  std::size_t capacity;
  std::vector<AttState> atts;
  bool operator==(const SetState&) const = default;
};
SetState state(const AttributeSet* set) {
  SetState s{set->count, set->capacity, {}};
  names_of(set);
  for (int i = 0; i < set->count; ++i) s.atts.push_back(state(set->attributes[i]));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Attribute set rearrangement

TEST(AsMarks, DirectionsMarksSaveAndRestore) {
  SetPtr set = set_of({"p", "q", "r"});
  as_setdir(set.get(), 7);
  as_setmark(set.get(), -1);
  set->attributes[1]->mark = 3;
  int marks[3];
  as_save(set.get(), marks);
  EXPECT_EQ(std::vector<int>(marks, marks + 3), (std::vector<int>{-1, 3, -1}));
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
  // Entry i is the old index of the attribute that ends up at place i, so {2, 0, 1} turns p, q, r
  // into r, p, q. Read the other way round it would give q, r, p.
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
  // 7 and 40 have no common factor, so i * 7 % 40 hits each index once and the result is a valid
  // permutation: 0, 7, 14 and so on, with place 6 getting 2.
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
  // With mode None the whole source is taken. The destination already has a q, so the source's q
  // goes to the source's own deleter, while p and r are appended in order with their values.
  ASSERT_EQ(as_attcut(dst.get(), src.get(), CopyMode::None), 0);
  EXPECT_EQ(g_deleted, Names{"q"});
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "z", "p", "r"}));
  EXPECT_EQ(dst->attributes[0], q);
  EXPECT_EQ(values_of(dst->attributes[2]), Names{"vp"});
  EXPECT_EQ(src->count, 0);
  EXPECT_EQ(src->columnMap, nullptr);
  EXPECT_EQ(dst->fieldCount, 2);  // appending keeps the destination's map
}

TEST(AsAttcut, RangesAndMarks) {
  // With a null destination the selected attributes are deleted. A range's end is worked out
  // before a negative start is raised to 0: -2 with count 3 ends before index 1, so just a goes,
  // not a, b and c. UseMarks spares b and d for their negative marks; combined with the range 2, 2
  // it takes c but not d. Without it marks are ignored, as b in the first row shows.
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
  // Attributes change sets without being copied, so a single allocation can fail however many are
  // moved. The count of 5 is clipped to the two that follow p.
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
  EXPECT_NE(dst->attributes[1], src->attributes[0]);
  EXPECT_EQ(values_of(dst->attributes[1]), Names{"vp"});
  EXPECT_EQ(names_of(src.get()), (Names{"p", "q", "r", "s"}));
  // Without UseMarks the negative mark of s no longer counts, so this range brings it over.
  ASSERT_EQ(as_attcopy(dst.get(), src.get(), CopyMode::AttributeRange, 3, 1), 0);
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "p", "r", "s"}));
  SetPtr few = set_of({"x"});
  ASSERT_EQ(as_attcopy(few.get(), src.get(), CopyMode::AttributeRange, -1, 2), 0);  // only p
  EXPECT_EQ(names_of(few.get()), (Names{"x", "p"}));
}

TEST(AsAttcopy, OutOfMemoryLeavesTheDestination) {
  SetPtr src = set_of({"p", "q"});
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
  // q costs nothing because its name is known, and the integer attribute needs no value table, so
  // 4 + 2 = 6. When n fails, p has already been copied, and that copy must be gone again for the
  // destination to match its snapshot.
  EXPECT_EQ(sites, 6u);  // p: name, record, value, table; n: name, record
  EXPECT_EQ(names_of(dst.get()), (Names{"q", "p", "n"}));
}

TEST(AsClone, CopiesAttributesSettingsAndColumnMap) {
  SetPtr set = set_of({"p", "q"});
  set->weight = 3.0f;
  set->weightPrecision = 9;
  set->lastError = -18;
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
  // The clone needs a map of its own: with a shared one, reordering either set would discard the
  // map the other still uses.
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
    // A name picks the target whatever its old direction. Without one, mode 1 takes the attribute
    // marked T, or the last if none is; mode -1 takes a marked one but accepts having none; mode 0
    // removes a marked one. Attributes with direction 0 are removed unless named, and so is an old
    // target when another is named. Two marked attributes without a name, or an unknown name, are
    // an error.
    int mode;
    std::vector<int> dirs;  // of p, q, r, s
    // The target's index after the removals. Without a target it is the number of attributes kept,
    // as 3 in the rows ending in -1; a result of -1 reports an error.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.name ? c.name : "none") << " " << c.mode);
    g_deleted.clear();
    SetPtr set = set_of({"p", "q", "r", "s"}, &record_delete);
    for (int i = 0; i < 4; ++i) set->attributes[i]->direction = c.dirs[static_cast<size_t>(i)];
    give_map(set.get(), {0, 1, 2, 3});
    EXPECT_EQ(as_target(set.get(), c.name, c.mode), c.result);
    EXPECT_EQ(names_of(set.get()), c.kept);
    EXPECT_EQ(g_deleted.size(), 4 - c.kept.size());
    // On an error no attribute is deleted and the column map stays, hence the fieldCount of 4.
    if (c.target == -2) {  // nothing changes
      EXPECT_EQ(set->fieldCount, 4);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(set->attributes[i]->direction, c.dirs[static_cast<size_t>(i)]);
      continue;
    }
    // Success discards the map even where all four attributes are kept, as in the first row.
    EXPECT_EQ(set->columnMap, nullptr);
    for (int i = 0; i < set->count; ++i)
      EXPECT_EQ(set->attributes[i]->direction, i == c.target ? T : I);
  }
  SetPtr empty = set_of({});
  // With no attributes, mode 1 has nothing to take and "p" cannot be found; mode 0 without a name
  // needs neither and returns the count, 0.
  EXPECT_EQ(as_target(empty.get(), nullptr, 1), -1);
  EXPECT_EQ(as_target(empty.get(), "p", 0), -1);
  EXPECT_EQ(as_target(empty.get(), nullptr, 0), 0);
}

}  // namespace
