// Tests of tuples: making, copying and weights, comparison, distance and hash.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "table/table.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {
// ---------------------------------------------------------------------------------------------
// Tuples

// Every way a tuple is made leaves its mark at 0 (selected), never undefined.
TEST(Tuple, NewTuplesHaveMarkZero) {
  TablePtr t = make_table({AttributeType::Nominal});
  Tuple* blank = tpl_create(t->set, 0);
  Tuple* init = tpl_create(t->set, 1);
  EXPECT_EQ(blank->mark, 0);
  EXPECT_EQ(init->mark, 0);
  tpl_delete(blank);
  tpl_delete(init);
  ASSERT_EQ(tab_tpladdm(t.get(), nullptr, -2), 0);
  ASSERT_EQ(tab_tpladd(t.get(), nullptr), 0);
  TableReader* reader = trd_create();
  std::FILE* in = fmemopen(const_cast<char*>("x\ny\n"), 4, "rb");
  ASSERT_EQ(trd_open(reader, in, "in"), 0);
  ASSERT_EQ(tab_read(t.get(), reader, ReadMode::None), 0);
  trd_delete(reader, 1);
  ASSERT_EQ(t->count, 5);
  for (int i = 0; i < t->count; ++i) EXPECT_EQ(t->tuples[i]->mark, 0) << i;
}

// The records of a large table, past the point where its blocks become huge pages, keep their
// values, and tuples taken out of it outlive the table.
TEST(Tuple, RecordsOfALargeTable) {
  constexpr int kColumns = 64, kRows = 200000;  // 288-byte records, 57 MB
  TablePtr t = make_table(std::vector<AttributeType>(kColumns, AttributeType::Integer));
  ASSERT_EQ(tab_tpladdm(t.get(), nullptr, kRows), 0);
  for (int i = 0; i < kRows; ++i)
    for (int c = 0; c < kColumns; ++c) t->tuples[i]->values[c].n = i ^ c;
  std::vector<Tuple*> taken;
  for (int index : {kRows - 1, kRows / 2, 0}) taken.push_back(tab_tplrem(t.get(), index));
  ASSERT_EQ(t->count, kRows - 3);
  for (int i = 0; i < t->count; ++i) {
    const int row = i < kRows / 2 - 1 ? i + 1 : i + 2;
    ASSERT_EQ(t->tuples[i]->values[kColumns - 1].n, row ^ (kColumns - 1)) << i;
  }
  t.reset();
  const int rows[] = {kRows - 1, kRows / 2, 0};
  for (std::size_t k = 0; k < taken.size(); ++k) {
    for (int c = 0; c < kColumns; ++c) ASSERT_EQ(taken[k]->values[c].n, rows[k] ^ c) << k;
    tpl_delete(taken[k]);
  }
}

TEST(Tuple, CreateCopyAndWeights) {
  TablePtr t = make_table({AttributeType::Integer, AttributeType::Real});
  AttributeSet* set = t->set;
  set->attributes[0]->instance = I(7);
  set->attributes[1]->instance = R(2.5f);
  set->weight = 3;

  Tuple* blank = tpl_create(set, 0);
  EXPECT_EQ(blank->set, set);
  EXPECT_EQ(blank->table, nullptr);
  EXPECT_EQ(blank->index, -1);
  EXPECT_EQ(blank->weight, 1.0f);

  Tuple* init = tpl_create(set, 1);
  EXPECT_EQ(init->values[0].n, 7);
  EXPECT_EQ(init->values[1].f, 2.5f);
  EXPECT_EQ(init->weight, 3.0f);

  // A free tuple's weight changes alone.
  tpl_setwgt(init, 5);
  tpl_incwgt(init, 0.5f);
  EXPECT_EQ(init->weight, 5.5f);

  // Round trip through the set's current values.
  set->attributes[0]->instance = I(0);
  set->weight = 0;
  tpl_toas(init);
  EXPECT_EQ(set->attributes[0]->instance.n, 7);
  EXPECT_EQ(set->weight, 5.5f);
  tpl_fromas(blank);
  EXPECT_EQ(blank->values[0].n, 7);
  EXPECT_EQ(blank->values[1].f, 2.5f);
  EXPECT_EQ(blank->weight, 5.5f);

  // In a table the total follows every change; tpl_fromas leaves it alone.
  ASSERT_EQ(tab_tpladd(t.get(), init), 0);
  ASSERT_EQ(tab_tpladd(t.get(), blank), 0);
  EXPECT_EQ(t->totalWeight, 11.0);
  tpl_setwgt(init, 1.25f);
  tpl_incwgt(blank, -0.5f);
  EXPECT_EQ(t->totalWeight, 6.25);
  set->weight = 100;
  tpl_fromas(blank);
  EXPECT_EQ(blank->weight, 100.0f);
  EXPECT_EQ(t->totalWeight, 6.25);
  blank->weight = 5;
  expect_invariants(t.get());

  // Deleting a tuple that is in a table takes it out first.
  tpl_delete(init);
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->tuples[0], blank);
  expect_invariants(t.get());
}

TEST(Tuple, CreateFailsCleanly) {
  TablePtr t = make_table({AttributeType::Integer});
  Tuple* created = nullptr;
  size_t sites = alloc_failure_loop([&] { return created = tpl_create(t->set, 1); },
                                    [](Tuple* p) { return p != nullptr; },
                                    [](Tuple* p) { EXPECT_EQ(p, nullptr); });
  EXPECT_EQ(sites, 1u);
  tpl_delete(created);
}

// ---------------------------------------------------------------------------------------------
// Comparisons

TEST(TupleCompare, ColumnsByType) {
  const float nan = NullReal;
  struct Case {
    AttributeType type;
    Instance x, y;
    int cmp, cmpx;  // tpl_cmp, tpl_cmpx
  };
  const Case cases[] = {
      {AttributeType::Real, R(1), R(2), -1, -1},
      {AttributeType::Real, R(2), R(1), 1, 1},
      {AttributeType::Real, R(-0.0f), R(0.0f), 0, 0},
      {AttributeType::Real, R(nan), R(5), -1, 0},  // null first; tpl_cmpx: any NaN is equal
      {AttributeType::Real, R(5), R(nan), 1, 0},
      {AttributeType::Real, R(nan), R(-INFINITY), -1, 0},
      {AttributeType::Real, R(nan), R(-nan), 0, 0},
      {AttributeType::Integer, I(NullInteger), I(INT32_MIN + 1), -1, -1},
      {AttributeType::Integer, I(3), I(-3), 1, 1},
      {AttributeType::Nominal, I(NullNominal), I(0), -1, -1},
      {AttributeType::Nominal, I(4), I(4), 0, 0},
  };
  int column0[] = {0, -1};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.x.n << " " << c.y.n);
    TablePtr t = counted_table({c.type});
    Tuple* a = add(t.get(), {c.x});
    Tuple* b = add(t.get(), {c.y});
    EXPECT_EQ(tpl_cmp(a, b, nullptr), c.cmp);
    EXPECT_EQ(tpl_cmp(b, a, nullptr), -c.cmp);
    EXPECT_EQ(tpl_cmpx(a, b, column0), c.cmpx);
  }
}

TEST(TupleCompare, LexicographicColumnListsAndCurrentValues) {
  TablePtr t = counted_table({AttributeType::Nominal, AttributeType::Real, AttributeType::Integer});
  Tuple* a = add(t.get(), {I(1), R(2), I(9)});
  Tuple* b = add(t.get(), {I(1), R(3), I(0)});
  EXPECT_EQ(tpl_cmp(a, b, nullptr), -1);  // column 1 decides before column 2
  EXPECT_EQ(tpl_cmp(a, a, nullptr), 0);

  int last[] = {2, -1}, reversed[] = {2, 1, 0, -1}, none[] = {-1, 0};
  int firstOnly[] = {0, -1};
  EXPECT_EQ(tpl_cmpx(a, b, last), 1);
  EXPECT_EQ(tpl_cmpx(a, b, reversed), 1);
  EXPECT_EQ(tpl_cmpx(a, b, firstOnly), 0);
  EXPECT_EQ(tpl_cmpx(a, b, none), 0);

  // A null side stands for the set's current values, on either side.
  t->set->attributes[0]->instance = I(1);
  t->set->attributes[1]->instance = R(2.5f);
  t->set->attributes[2]->instance = I(0);
  EXPECT_EQ(tpl_cmp(a, nullptr, nullptr), -1);
  EXPECT_EQ(tpl_cmp(nullptr, a, nullptr), 1);
  EXPECT_EQ(tpl_cmp(b, nullptr, nullptr), 1);
  EXPECT_EQ(tpl_cmp(nullptr, b, nullptr), -1);
  EXPECT_EQ(tpl_cmpx(nullptr, a, last), -1);
  EXPECT_EQ(tpl_cmpx(b, nullptr, last), 0);
  tpl_toas(b);
  EXPECT_EQ(tpl_cmp(nullptr, b, nullptr), 0);
}

TEST(TupleCompare, OneColumnAsIntegers) {
  TablePtr t = counted_table({AttributeType::Real, AttributeType::Integer});
  Tuple* a = add(t.get(), {R(-1), I(5)});
  Tuple* b = add(t.get(), {R(1), I(7)});
  int real = 0, integer = 1;
  // The bit pattern of -1.0f is a negative integer, that of NaN a large positive one.
  EXPECT_EQ(tpl_cmp1(a, b, &real), -1);
  EXPECT_EQ(tpl_cmp1(b, a, &real), 1);
  EXPECT_EQ(tpl_cmp1(a, b, &integer), -1);
  EXPECT_EQ(tpl_cmp1(a, a, &integer), 0);
  a->values[0] = R(NullReal);
  EXPECT_EQ(tpl_cmp1(a, b, &real), 1);
}

// ---------------------------------------------------------------------------------------------
// Tuple utilities

TEST(TupleUtil, CloneAndCopy) {
  TablePtr t = make_table({AttributeType::Integer, AttributeType::Real, AttributeType::Nominal});
  Tuple* src = add(t.get(), {I(7), R(2.5f), I(-1)}, 3, 4);
  TuplePtr clone(tpl_clone(src));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->set, t->set);
  EXPECT_EQ(clone->table, nullptr);
  EXPECT_EQ(clone->index, -1);
  EXPECT_EQ(clone->mark, 4);
  EXPECT_EQ(clone->weight, 3.0f);
  EXPECT_EQ(tpl_cmp(clone.get(), src, nullptr), 0);

  // Between sets of 3 and 5 attributes only 3 values are copied, in either direction; the
  // destination keeps its place and its table's total.
  TablePtr wide =
      make_table({AttributeType::Integer, AttributeType::Integer, AttributeType::Integer,
                  AttributeType::Integer, AttributeType::Integer});
  Tuple* dst = add(wide.get(), {I(10), I(11), I(12), I(13), I(14)}, 1);
  add(wide.get(), {I(0), I(0), I(0), I(0), I(0)}, 1);
  tpl_copy(dst, src);
  EXPECT_EQ(dst->values[0].n, 7);
  EXPECT_EQ(dst->values[1].f, 2.5f);
  EXPECT_EQ(dst->values[2].n, -1);
  EXPECT_EQ(dst->values[3].n, 13);
  EXPECT_EQ(dst->values[4].n, 14);
  EXPECT_EQ(dst->mark, 4);
  EXPECT_EQ(dst->weight, 3.0f);
  EXPECT_EQ(dst->table, wide.get());
  EXPECT_EQ(dst->index, 0);
  EXPECT_EQ(wide->totalWeight, 2.0);  // not adjusted

  Tuple* back = wide->tuples[1];
  clone->values[2] = I(9);
  tpl_copy(clone.get(), back);
  EXPECT_EQ(clone->values[0].n, 0);
  EXPECT_EQ(clone->values[2].n, 0);
}

TEST(TupleUtil, SquaredDistance) {
  TablePtr t = make_table({AttributeType::Nominal, AttributeType::Integer, AttributeType::Nominal,
                           AttributeType::Real});
  Tuple* a = add(t.get(), {I(0), I(5), I(1), R(1.5f)});
  Tuple* b = add(t.get(), {I(1), I(2), I(2), R(1.5f)});
  EXPECT_EQ(tpl_sqrdist(a, a), 0.0);
  EXPECT_EQ(tpl_sqrdist(a, b), 11.0);
  // Without a second tuple the set's current values (those of b, added last) are used.
  EXPECT_EQ(tpl_sqrdist(a, nullptr), 11.0);
  t->set->attributes[1]->mark = -1;
  EXPECT_EQ(tpl_sqrdist(a, b), 2.0);
  t->set->attributes[1]->mark = 0;
  // Nulls get no special treatment: a null Real makes the result not a number.
  b->values[3] = R(NullReal);
  EXPECT_TRUE(std::isnan(tpl_sqrdist(a, b)));
  // A null Integer counts as the smallest integer.
  b->values[3] = R(1.5f);
  b->values[1] = I(NullInteger);
  EXPECT_EQ(tpl_sqrdist(a, b), 2.0 + std::pow(5.0 + 2147483648.0, 2));
}

TEST(TupleUtil, Hash) {
  TablePtr none = make_table({});
  TuplePtr empty(tpl_create(none->set, 0));
  EXPECT_EQ(tpl_hash(empty.get()), 0u);

  TablePtr one = make_table({AttributeType::Nominal});
  EXPECT_EQ(tpl_hash(add(one.get(), {I(5)})), 5u);
  EXPECT_EQ(tpl_hash(add(one.get(), {I(-1)})), ~0ull);  // sign-extended

  TablePtr two = make_table({AttributeType::Nominal, AttributeType::Nominal});
  EXPECT_EQ(tpl_hash(add(two.get(), {I(1), I(2)})), 129u);

  // A Real contributes (m - 0.5) * 2147483647 xor e with m * 2^e = value.
  TablePtr real = make_table({AttributeType::Real});
  EXPECT_EQ(tpl_hash(add(real.get(), {R(3.0f)})), 536870911u ^ 2u);  // m = 0.75, e = 2
  // Tuples equal under tpl_cmp hash equal: both zeros, and any two NaNs (nulls).
  Tuple* pz = add(real.get(), {R(0.0f)});
  Tuple* nz = add(real.get(), {R(-0.0f)});
  EXPECT_EQ(tpl_cmp(pz, nz, nullptr), 0);
  EXPECT_EQ(tpl_hash(pz), tpl_hash(nz));
  Tuple* nan1 = add(real.get(), {R(NullReal)});
  Tuple* nan2 = add(real.get(), {R(-std::nanf("7"))});
  EXPECT_EQ(tpl_cmp(nan1, nan2, nullptr), 0);
  EXPECT_EQ(tpl_hash(nan1), tpl_hash(nan2));
  // Infinities have no finite fraction; they hash to fixed values of their own.
  Tuple* pinf = add(real.get(), {R(INFINITY)});
  Tuple* ninf = add(real.get(), {R(-INFINITY)});
  EXPECT_NE(tpl_hash(pinf), tpl_hash(ninf));
  EXPECT_NE(tpl_hash(pinf), tpl_hash(nan1));
}

}  // namespace
