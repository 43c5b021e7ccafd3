// Allocation failure: every operation that promises to leave its object as it was when memory
// runs out is run with its k-th allocation failing, k = 1, 2, ... until it succeeds; after each
// failure the result must be the failure value and the object unchanged (counts, capacities,
// contents). The loops of att_create, att_valadd (growing domain), tpl_create, tab_create,
// tab_tpladd, tab_tpladdm and tab_read live in the tests of their modules; these are the rest.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/run_program.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// A set of n nominal attributes a0, a1, ...
SetPtr set_of(int n) {
  SetPtr set = make_set();
  for (int i = 0; i < n; ++i)
    as_attadd(set.get(), att_create(("a" + std::to_string(i)).c_str(), AttributeType::Nominal));
  return set;
}

// A table of one nominal column c with tuples whose values are v0, v1, ... and weights 1, 2, ...
TablePtr table_of(int tuples) {
  TablePtr t = make_table({"c"}, {AttributeType::Nominal});
  AttributeSet* set = t->set;
  Attribute* att = set->attributes[0];
  for (int i = 0; i < tuples; ++i) {
    att_valadd(att, ("v" + std::to_string(i % 3)).c_str(), nullptr);
    set->weight = static_cast<float>(i + 1);
    tab_tpladd(t.get(), nullptr);
  }
  return t;
}

// The state of an attribute set that a failed call must not change.
struct SetState {
  int count;
  std::size_t capacity;
  std::vector<Attribute*> attributes;
  explicit SetState(const AttributeSet* set)
      : count(set->count),
        capacity(set->capacity),
        attributes(set->attributes, set->attributes + set->count) {}
  void expect_same(const AttributeSet* set) const {
    EXPECT_EQ(set->count, count);
    EXPECT_EQ(set->capacity, capacity);
    ASSERT_EQ(std::vector<Attribute*>(set->attributes, set->attributes + set->count), attributes);
    for (int i = 0; i < count; ++i) {
      const Attribute* att = attributes[static_cast<size_t>(i)];
      EXPECT_EQ(att->index, i);
      EXPECT_EQ(att->set, set);
      EXPECT_EQ(as_attid(set, att->name), i);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Objects that are created: none on failure, nothing left allocated (the leak checker of the
// sanitizer run sees anything left behind).

TEST(AllocFailure, Create) {
  EXPECT_EQ(alloc_failure_loop([] { return trd_create(); },
                               [](TableReader* r) { return r && (trd_delete(r, 0), true); },
                               [](TableReader* r) { EXPECT_EQ(r, nullptr); }),
            1u);
  EXPECT_EQ(alloc_failure_loop([] { return twr_create(); },
                               [](TableWriter* w) { return w && (twr_delete(w, 0), true); },
                               [](TableWriter* w) { EXPECT_EQ(w, nullptr); }),
            1u);
  // The name, then the set.
  EXPECT_EQ(alloc_failure_loop([] { return as_create("domains", att_delete); },
                               [](AttributeSet* s) { return s && (as_delete(s), true); },
                               [](AttributeSet* s) { EXPECT_EQ(s, nullptr); }),
            2u);
}

// ---------------------------------------------------------------------------------------------
// Attributes and sets

TEST(AllocFailure, FirstValueOfADomain) {
  // The value table and the value record; a table that has grown stays (unused).
  Attribute* att = att_create("c", AttributeType::Nominal);
  std::size_t sites = alloc_failure_loop([&] { return att_valadd(att, "x", nullptr); },
                                         [](int r) { return r == 0; },
                                         [&](int r) {
                                           EXPECT_EQ(r, -1);
                                           EXPECT_EQ(att->valueCount, 0);
                                           EXPECT_EQ(att->instance.n, NullNominal);
                                           EXPECT_EQ(att_valid(att, "x"), -1);
                                         });
  EXPECT_EQ(sites, 2u);
  EXPECT_EQ(att_valid(att, "x"), 0);
  att_delete(att);
}

TEST(AllocFailure, AttributeAdd) {
  // Into an empty set and into a full one (16 attributes): the attribute table grows.
  for (int before : {0, 16}) {
    SetPtr set = set_of(before);
    Attribute* extra = att_create("extra", AttributeType::Nominal);
    SetState state(set.get());
    std::size_t sites = alloc_failure_loop([&] { return as_attadd(set.get(), extra); },
                                           [](int r) { return r == 0; },
                                           [&](int r) {
                                             EXPECT_EQ(r, -1);
                                             state.expect_same(set.get());
                                             EXPECT_EQ(extra->set, nullptr);
                                             EXPECT_EQ(extra->index, -1);
                                           });
    EXPECT_EQ(sites, 1u) << before;
    EXPECT_EQ(as_attid(set.get(), "extra"), before);
  }
  // Moving an attribute from another set: the other set keeps it when the add fails.
  SetPtr from = set_of(3), to = set_of(16);
  Attribute* moved = from->attributes[1];
  SetState fromState(from.get()), toState(to.get());
  alloc_fail_after(1);
  EXPECT_EQ(as_attadd(to.get(), moved), -1);
  fromState.expect_same(from.get());
  toState.expect_same(to.get());
}

TEST(AllocFailure, AttributeAddMany) {
  for (int before : {0, 10}) {
    SetPtr set = set_of(before);
    std::vector<Attribute*> atts;
    for (int i = 0; i < 20; ++i)
      atts.push_back(att_create(("b" + std::to_string(i)).c_str(), AttributeType::Nominal));
    SetState state(set.get());
    std::size_t sites = alloc_failure_loop([&] { return as_attaddm(set.get(), atts.data(), 20); },
                                           [](int r) { return r == 0; },
                                           [&](int r) {
                                             EXPECT_EQ(r, -1);
                                             state.expect_same(set.get());
                                             for (Attribute* a : atts) EXPECT_EQ(a->set, nullptr);
                                           });
    EXPECT_EQ(sites, 1u) << before;
    EXPECT_EQ(set->count, before + 20);
  }
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(AllocFailure, Resize) {
  // Growing a full array, and shrinking one that is more than twice too large.
  TablePtr t = table_of(256);
  Snapshot full(t.get());
  EXPECT_EQ(
      alloc_failure_loop([&] { return tab_resize(t.get(), 257); }, [](int r) { return r == 1; },
                         [&](int r) {
                           EXPECT_EQ(r, -1);
                           full.expect_same(t.get());
                         }),
      1u);
  EXPECT_EQ(t->capacity, 512);
  t = table_of(100);
  ASSERT_EQ(tab_resize(t.get(), 1000), 1);
  Snapshot large(t.get());
  EXPECT_EQ(alloc_failure_loop([&] { return tab_resize(t.get(), 0); }, [](int r) { return r == 1; },
                               [&](int r) {
                                 EXPECT_EQ(r, -1);
                                 large.expect_same(t.get());
                               }),
            1u);
  EXPECT_EQ(t->capacity, 256);
}

TEST(AllocFailure, BlankTuples) {
  // expand through tab_tpladdm: the array grows, then each new tuple is made. Every failure
  // leaves the tuples as they were; only the array may have grown. A fresh table per attempt
  // makes the count of allocation sites exact.
  for (int n : {300, -300}) {
    TablePtr t = table_of(10);
    Snapshot state(t.get());
    std::size_t sites = alloc_failure_loop([&] { return tab_tpladdm(t.get(), nullptr, n); },
                                           [](int r) { return r == 0; },
                                           [&](int r) {
                                             EXPECT_EQ(r, -1);
                                             state.expect_same(t.get(), {.capacityMayGrow = true});
                                             t = table_of(10);
                                             state = Snapshot(t.get());
                                           });
    EXPECT_EQ(sites, 3u) << n;  // the array, then record blocks of 4 and 8 KiB for 300 tuples
    EXPECT_EQ(t->count, 310);
    EXPECT_EQ(t->totalWeight, 55 + 300);
  }
}

TEST(AllocFailure, Balance) {
  TablePtr t = table_of(7);
  Snapshot state(t.get());
  std::size_t sites = alloc_failure_loop([&] { return tab_balance(t.get(), 0, nullptr, 0, 30); },
                                         [](double w) { return w > 0; },
                                         [&](double w) {
                                           EXPECT_EQ(w, -1);
                                           state.expect_same(t.get());
                                         });
  EXPECT_EQ(sites, 1u);
  EXPECT_NEAR(t->totalWeight, 30, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// The writer's stream buffer: without memory for it a file keeps the stream's default buffer,
// and the output is the same.

TEST(AllocFailure, WriterBufferFallsBack) {
  TablePtr t = table_of(5);
  TempDir dir;
  std::string expected;
  for (int fail : {0, 1}) {
    TableWriter* w = twr_create();
    alloc_fail_after(static_cast<std::size_t>(fail));
    ASSERT_EQ(twr_open(w, nullptr, dir.file("out").c_str()), 0);
    EXPECT_EQ(alloc_failed(), fail == 1);
    alloc_fail_after(0);
    EXPECT_EQ(w->fileBuffer == nullptr, fail == 1);
    EXPECT_EQ(tab_write(t.get(), w, WriteMode::Header | WriteMode::WeightField), 0);
    EXPECT_EQ(twr_delete(w, 1), 0);
    if (fail == 0)
      expected = read_file(dir.file("out"));
    else
      EXPECT_EQ(read_file(dir.file("out")), expected);
  }
  EXPECT_EQ(expected, "c #\nv0 1\nv1 2\nv2 3\nv0 4\nv1 5\n");
}

}  // namespace
