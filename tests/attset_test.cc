/*
 * Checks the life of an attribute set through its C-style functions: creation, renaming, adding
 * and moving attributes, lookup by name, removal, resizing, comparison and iteration. An attribute
 * added successfully belongs to its set, while a refused or removed one has no set and stays with
 * the test, which holds it in an AttPtr where it must be freed. Order checks go through names_of,
 * which also verifies the links from attributes back to their set. Failing allocations are set up
 * just before the call under test.
 */
#include "table/attset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// A nominal attribute with the given values (identifiers in order).
Attribute* nominal(const char* name, std::vector<const char*> values) {
  Attribute* att = att_create(name, AttributeType::Nominal);
  for (const char* v : values) att_valadd(att, v, nullptr);
  return att;
}
// Besides collecting the names, this checks that each attribute's stored index and set pointer
// agree with its actual position, so every order check made with it also catches stale back links
// after a move or removal.
std::vector<std::string> names_of(const AttributeSet* set) {
  std::vector<std::string> names;
  for (int i = 0; i < set->count; ++i) {
    EXPECT_EQ(set->attributes[i]->index, i);
    EXPECT_EQ(set->attributes[i]->set, set);
    names.push_back(set->attributes[i]->name);
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Attribute sets

std::vector<std::string> g_deleted;
// Passed to make_set as the set's delete function. The name is copied before att_delete, as the
// attribute must not be read afterwards. The list is global because a plain function pointer
// carries no state, so tests clear it before the step they observe.
void recording_delete(Attribute* att) {
  g_deleted.push_back(att->name);
  att_delete(att);
}

TEST(AttributeSet, CreateAndRename) {
  SetPtr set = make_set();
  EXPECT_STREQ(set->name, "domains");
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(set->capacity, 0u);
  EXPECT_EQ(set->weight, 1.0f);
  EXPECT_EQ(set->weightPrecision, 6);
  EXPECT_EQ(set->fieldCount, 0);
  EXPECT_EQ(set->columnMap, nullptr);
  EXPECT_EQ(set->lastError, 0);
  EXPECT_EQ(as_attid(set.get(), "a"), -1);  // no table yet

  EXPECT_EQ(as_rename(set.get(), "other"), 0);
  EXPECT_STREQ(set->name, "other");
  alloc_fail_after(1);
  // The failed rename must leave the old name in place, so the set stays usable.
  EXPECT_EQ(as_rename(set.get(), "third"), -1);
  EXPECT_STREQ(set->name, "other");
}

TEST(AttributeSet, AddFindAndDuplicates) {
  SetPtr set = make_set();
  Attribute* a = att_create("a", AttributeType::Nominal);
  Attribute* b = att_create("b", AttributeType::Integer);
  EXPECT_EQ(as_attadd(set.get(), a), 0);
  EXPECT_EQ(as_attadd(set.get(), b), 0);
  EXPECT_EQ(as_attid(set.get(), "b"), 1);
  EXPECT_EQ(as_attid(set.get(), "c"), -1);

  // The AttPtr keeps ownership because the set refuses the duplicate: result 1, with no set and
  // index -1 afterwards.
  AttPtr dup = make_att("a");
  EXPECT_EQ(as_attadd(set.get(), dup.get()), 1);
  EXPECT_EQ(dup->set, nullptr);
  EXPECT_EQ(dup->index, -1);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"a", "b"}));

  // as_attaddm checks all names first: nothing is added on a clash.
  Attribute* more[] = {att_create("c", AttributeType::Nominal), dup.get()};
  // Only the second entry clashes, yet "c" stays out as well and still belongs to the test, which
  // adds it again below.
  EXPECT_EQ(as_attaddm(set.get(), more, 2), -2);
  EXPECT_EQ(set->count, 2);
  EXPECT_EQ(more[0]->set, nullptr);
  more[1] = att_create("d", AttributeType::Nominal);
  EXPECT_EQ(as_attaddm(set.get(), more, 2), 0);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(as_attid(set.get(), "d"), 3);
}

TEST(AttributeSet, AddMovesFromAnotherSet) {
  SetPtr first = make_set();
  SetPtr second = make_set();
  for (const char* n : {"p", "q", "r"})
    as_attadd(first.get(), att_create(n, AttributeType::Nominal));
  Attribute* q = first->attributes[1];
  // Adding an attribute that already sits in another set takes it out there first. The old set
  // closes the gap, so "r" drops from index 2 to 1 and both its array and its name lookup must
  // follow.
  EXPECT_EQ(as_attadd(second.get(), q), 0);
  EXPECT_EQ(names_of(first.get()), (std::vector<std::string>{"p", "r"}));
  EXPECT_EQ(as_attid(first.get(), "q"), -1);
  EXPECT_EQ(as_attid(first.get(), "r"), 1);
  EXPECT_EQ(names_of(second.get()), (std::vector<std::string>{"q"}));

  Attribute* moved[] = {first->attributes[0]};
  EXPECT_EQ(as_attaddm(second.get(), moved, 1), 0);
  EXPECT_EQ(names_of(first.get()), (std::vector<std::string>{"r"}));
  EXPECT_EQ(names_of(second.get()), (std::vector<std::string>{"q", "p"}));
}

TEST(AttributeSet, RemoveOne) {
  SetPtr set = make_set();
  for (const char* n : {"p", "q", "r"}) as_attadd(set.get(), att_create(n, AttributeType::Nominal));
  // Stands in for the map a header read would leave. Only its presence matters, so the entries
  // stay unset. A map holds attribute indices, which a removal shifts, so as_attrem has to discard
  // it together with its capacity and field count.
  set->columnMap = static_cast<int*>(std::malloc(3 * sizeof(int)));
  set->mapCapacity = 3;
  set->fieldCount = 3;
  AttPtr q(as_attrem(set.get(), 1));
  ASSERT_TRUE(q);
  EXPECT_STREQ(q->name, "q");
  EXPECT_EQ(q->index, -1);
  EXPECT_EQ(q->set, nullptr);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"p", "r"}));
  EXPECT_EQ(as_attid(set.get(), "q"), -1);
  EXPECT_EQ(as_attid(set.get(), "r"), 1);
  EXPECT_EQ(set->columnMap, nullptr);
  EXPECT_EQ(set->mapCapacity, 0);
  EXPECT_EQ(set->fieldCount, 0);

  // att_delete of an attribute in a set takes it out first.
  att_delete(set->attributes[0]);
  EXPECT_EQ(names_of(set.get()), (std::vector<std::string>{"r"}));
}

TEST(AttributeSet, RemoveAllAndDeleteInReverseOrder) {
  SetPtr set = make_set(&recording_delete);
  for (const char* n : {"p", "q", "r"}) as_attadd(set.get(), att_create(n, AttributeType::Nominal));
  g_deleted.clear();
  // With -1 the attributes go to the set's delete function, last one first, and nothing is
  // returned. A single removal instead hands the attribute to the caller.
  EXPECT_EQ(as_attrem(set.get(), -1), nullptr);
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"r", "q", "p"}));
  EXPECT_EQ(set->count, 0);
  EXPECT_EQ(set->capacity, 0u);
  EXPECT_EQ(set->attributes, nullptr);
  EXPECT_EQ(as_attrem(set.get(), -1), nullptr);  // no array: nothing to do

  for (const char* n : {"x", "y"}) as_attadd(set.get(), att_create(n, AttributeType::Nominal));
  g_deleted.clear();
  set.reset();
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"y", "x"}));
}

TEST(AttributeSet, GrowsAndShrinks) {
  SetPtr set = make_set();
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(
        as_attadd(set.get(), att_create(("a" + std::to_string(i)).c_str(), AttributeType::Nominal)),
        0);
    // The first add allocates 16 slots, and the 17th (i = 16) finds them full and raises the
    // capacity to 32.
    EXPECT_EQ(set->capacity, i < 16 ? 16u : 32u);
  }
  // Removing one at a time: capacity after each removal.
  const std::size_t expected[] = {32, 22, 22, 22, 22, 22, 16, 16, 16,
                                  16, 16, 16, 16, 16, 16, 16, 16};
  // Shrinking lags behind the count: 16 attributes left still keep 32 slots, 15 left give 22, and
  // 10 left give 16. That is the floor for single removals, even once the set is empty, whereas
  // removing all at once drops the capacity to 0.
  for (int k = 0; k < 17; ++k) {
    AttPtr gone(as_attrem(set.get(), 0));
    EXPECT_EQ(set->capacity, expected[k]) << "after removal " << k + 1;
    // The hash buckets start right behind the attribute slots, so this pointer has to be reset
    // whenever the capacity changes.
    EXPECT_EQ(set->buckets, set->attributes + set->capacity);
    // Removing the front attribute shifts the rest down: after the first removal "a1" is found at
    // 0, after the second "a2" is.
    for (int i = 0; i < set->count; ++i)
      EXPECT_EQ(as_attid(set.get(), ("a" + std::to_string(k + 1 + i)).c_str()), i);
  }
}

TEST(AttributeSet, AddOutOfMemoryLeavesTheSet) {
  SetPtr set = make_set();
  for (int i = 0; i < 16; ++i)
    as_attadd(set.get(), att_create(("a" + std::to_string(i)).c_str(), AttributeType::Nominal));
  AttPtr extra = make_att("extra");
  // The 16 slots are full, so this add must grow the array, and that allocation fails.
  alloc_fail_after(1);
  EXPECT_EQ(as_attadd(set.get(), extra.get()), -1);
  EXPECT_EQ(set->count, 16);
  EXPECT_EQ(set->capacity, 16u);
  EXPECT_EQ(extra->set, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(as_attid(set.get(), ("a" + std::to_string(i)).c_str()), i);
  // The failure strikes once, so the same add now succeeds. The release passes ownership to the
  // set.
  EXPECT_EQ(as_attadd(set.get(), extra.release()), 0);
}

TEST(AttributeSet, Compare) {
  // Builds a nominal, an integer and a real attribute with known values. The prefix varies only
  // the names, and swap exchanges the first two attributes.
  auto build = [](const char* prefix, bool swap) {
    SetPtr set = make_set();
    Attribute* c = nominal((std::string(prefix) + "c").c_str(), {"x", "y"});
    Attribute* n = att_create((std::string(prefix) + "n").c_str(), 4);
    att_valadd(n, "5", nullptr);
    att_valadd(n, "9", nullptr);
    Attribute* r = att_create((std::string(prefix) + "r").c_str(), 8);
    att_valadd(r, "0.5", nullptr);
    as_attadd(set.get(), swap ? n : c);
    as_attadd(set.get(), swap ? c : n);
    as_attadd(set.get(), r);
    return set;
  };
  SetPtr s1 = build("", false);
  SetPtr s2 = build("other_", false);  // names are not compared
  EXPECT_EQ(as_cmp(s1.get(), s2.get()), 0);
  EXPECT_EQ(as_cmp(s1.get(), build("", true).get()), 1);

  struct Change {
    const char* what;
    void (*apply)(AttributeSet* set);
  } changes[] = {
      {"value name", [](AttributeSet* s) { s->attributes[0]->values[1]->name[0] = 'z'; }},
      {"value count", [](AttributeSet* s) { att_valadd(s->attributes[0], "w", nullptr); }},
      {"integer max", [](AttributeSet* s) { att_valadd(s->attributes[1], "10", nullptr); }},
      {"real min", [](AttributeSet* s) { att_valadd(s->attributes[2], "0.25", nullptr); }},
      {"real NaN bound", [](AttributeSet* s) { s->attributes[2]->min.f = NullReal; }},
      {"count", [](AttributeSet* s) { as_attadd(s, att_create("more", AttributeType::Nominal)); }},
  };
  for (const Change& c : changes) {
    // A fresh set for each change keeps differences from adding up, so each result of 1 comes from
    // that change alone. For example, "10" lifts the integer maximum above 9, and "0.25" lowers
    // the real minimum below 0.5.
    SetPtr changed = build("", false);
    c.apply(changed.get());
    EXPECT_EQ(as_cmp(s1.get(), changed.get()), 1) << c.what;
  }
  // A NaN bound differs even from itself.
  s2->attributes[2]->min.f = NullReal;
  EXPECT_EQ(as_cmp(s2.get(), s2.get()), 1);
}

TEST(AttributeSet, Apply) {
  SetPtr set = make_set();
  for (const char* n : {"p", "q", "r"}) as_attadd(set.get(), att_create(n, AttributeType::Nominal));
  std::string seen;
  // The callback captures nothing and reaches the string through the data pointer. Appending names
  // also shows that attributes are visited in index order.
  as_apply(
      set.get(), [](Attribute* att, void* data) { *static_cast<std::string*>(data) += att->name; },
      &seen);
  EXPECT_EQ(seen, "pqr");
}

}  // namespace
