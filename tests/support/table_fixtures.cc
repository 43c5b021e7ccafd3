// table_fixtures: table makers, readers and checks for the table tests.

#include "tests/support/table_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "table/attset.h"

namespace tabkit {

namespace {

// The rows of t, each followed by its weight if weighted.
std::vector<std::string> row_texts(const Table* t, bool weighted) {
  // A row with cells 3 and x and weight 0.5 gives "3 x", or "3 x :0.5" when weighted.
  std::vector<std::string> out;
  for (int r = 0; r < t->count; ++r) {
    std::string line;
    for (int c = 0; c < t->set->count; ++c) line += (c ? " " : "") + cell(t, r, c);
    if (weighted) {
      char w[32];
      std::snprintf(w, sizeof w, " :%g", static_cast<double>(t->tuples[r]->weight));
      line += w;
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace

// Only makes up the column names, c0 for the first type, and leaves the rest to the overload
// taking names.
TablePtr make_table(const std::vector<AttributeType>& types, const char* name,
                    TupleDeleter deleteFn) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < types.size(); ++i) columns.push_back("c" + std::to_string(i));
  return make_table(columns, types, name, deleteFn);
}

TablePtr make_table(const std::vector<std::string>& names, const std::vector<AttributeType>& types,
                    const char* name, TupleDeleter deleteFn) {
  // The set gets att_delete as its deleter because it takes over the attributes created below; the
  // returned owner later deletes table and set together.
  AttributeSet* set = as_create("set", att_delete);
  for (size_t i = 0; i < names.size(); ++i)
    as_attadd(set, att_create(names[i].c_str(), static_cast<int>(types[i])));
  return TablePtr(tab_create(name, set, deleteFn));
}

Instance I(int32_t n) { return Instance{.n = n}; }

Instance R(float f) {
  Instance v;
  v.f = f;
  return v;
}

// The values pass through the set's current instances, from which tab_tpladd builds a tuple when
// given none. Columns beyond values.size() therefore take whatever instance their attribute held
// before.
Tuple* add(Table* t, const std::vector<Instance>& values, float weight, int mark) {
  for (size_t i = 0; i < values.size(); ++i) t->set->attributes[i]->instance = values[i];
  t->set->weight = weight;
  EXPECT_EQ(tab_tpladd(t, nullptr), 0);
  Tuple* tuple = t->tuples[t->count - 1];
  // The mark is put on the finished tuple, as only the values and the weight go in through the
  // set.
  tuple->mark = mark;
  return tuple;
}

// Unlike add, this returns nothing, so it can use ASSERT: a text that att_valadd rejects ends the
// call before a tuple is appended. The attributes already handled keep their new instances.
void row(Table* t, const std::vector<std::string>& texts, float weight) {
  for (size_t i = 0; i < texts.size(); ++i) {
    Attribute* att = t->set->attributes[i];
    if (texts[i] == "?")
      att->instance = att_null(att->type);
    else
      ASSERT_GE(att_valadd(att, texts[i].c_str(), nullptr), 0) << texts[i];
  }
  t->set->weight = weight;
  ASSERT_EQ(tab_tpladd(t, nullptr), 0);
}

// For n = 3 the values are 0, 1, 2 and the weights 1, 2, 3, so the total weight is 6 and value and
// weight are never equal in a tuple.
TablePtr numbered(int n, const char* name) {
  TablePtr t = make_table({AttributeType::Integer}, name);
  for (int i = 0; i < n; ++i) add(t.get(), {I(i)}, static_cast<float>(i + 1));
  return t;
}

int g_destroyed = 0;
// The table must have detached the tuple before calling its deleter. The counter is global and not
// reset here, so a test has to set it or compare differences.
void counting_delete(Tuple* tuple) {
  EXPECT_EQ(tuple->table, nullptr);
  EXPECT_EQ(tuple->index, -1);
  ++g_destroyed;
  tpl_delete(tuple);
}

TablePtr counted_table(const std::vector<AttributeType>& types) {
  return make_table(types, "table", counting_delete);
}

std::vector<int> first_values(const Table* t) {
  std::vector<int> v;
  for (int i = 0; i < t->count; ++i) v.push_back(t->tuples[i]->values[0].n);
  return v;
}

std::vector<std::string> names(const AttributeSet* set) {
  std::vector<std::string> out;
  for (int i = 0; i < set->count; ++i) out.push_back(set->attributes[i]->name);
  return out;
}

std::string cell(const Table* t, int row, int column) {
  const Attribute* att = t->set->attributes[column];
  const Instance v = t->tuples[row]->values[column];
  // Null is tested before the type, so a null identifier is never used as an index into the value
  // names.
  if (att_isnull(att->type, v)) return "?";
  if (att->type == AttributeType::Nominal) {
    // An identifier outside the domain has no name; show it rather than read past the table.
    if (v.n >= att->valueCount) return "#" + std::to_string(v.n);
    return att->values[v.n]->name;
  }
  if (att->type == AttributeType::Integer) return std::to_string(v.n);
  char buf[32];
  // Six significant digits, so two close floats can share a text; Snapshot compares the raw values
  // as well for this reason.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v.f));
  return buf;
}

std::vector<std::string> rows(const Table* t) { return row_texts(t, false); }

std::vector<std::string> weighted_rows(const Table* t) { return row_texts(t, true); }

void expect_invariants(const Table* t, TupleSets sets) {
  // These two are ASSERTs because the loop below relies on a valid count.
  ASSERT_GE(t->count, 0);
  ASSERT_LE(t->count, t->capacity);
  double sum = 0;
  for (int i = 0; i < t->count; ++i) {
    EXPECT_EQ(t->tuples[i]->table, t) << "tuple " << i;
    EXPECT_EQ(t->tuples[i]->index, i) << "tuple " << i;
    if (sets == TupleSets::Own) {
      EXPECT_EQ(t->tuples[i]->set, t->set) << "tuple " << i;
    }
    sum += t->tuples[i]->weight;
  }
  // Compared with a tolerance of a few units in the last place, since a running total may have
  // added the weights in another order.
  EXPECT_DOUBLE_EQ(t->totalWeight, sum);
}

// The tuple pointers are copied for comparison only; the snapshot owns no tuple and does not keep
// one alive.
Snapshot::Snapshot(const Table* t)
    : columns_(names(t->set)),
      count_(t->count),
      capacity_(t->capacity),
      totalWeight_(t->totalWeight),
      tuples_(t->tuples, t->tuples + t->count),
      cells_(rows(t)) {
  for (int i = 0; i < t->count; ++i) {
    weights_.push_back(t->tuples[i]->weight);
    // Reals are also read through n, so their bits are compared and a NaN matches itself.
    for (int c = 0; c < t->set->count; ++c) values_.push_back(t->tuples[i]->values[c].n);
  }
}

void Snapshot::expect_same(const Table* t, Leeway leeway) const {
  // Taking a second snapshot puts both states in the same form, so they compare member by member.
  const Snapshot now(t);
  EXPECT_EQ(now.columns_, columns_);
  EXPECT_EQ(t->count, count_);
  if (leeway.capacityMayGrow)
    EXPECT_GE(t->capacity, capacity_);
  else
    EXPECT_EQ(t->capacity, capacity_);
  EXPECT_EQ(t->totalWeight, totalWeight_);
  // Even when addresses may change, the weights, values and texts below must still match in order.
  if (!leeway.tuplesMayMove) {
    EXPECT_EQ(now.tuples_, tuples_);
  }
  EXPECT_EQ(now.weights_, weights_);
  EXPECT_EQ(now.values_, values_);
  EXPECT_EQ(now.cells_, cells_);
  // Checked with the default TupleSets::Own, so a table holding tuples over another set fails
  // here.
  expect_invariants(t);
}

}  // namespace tabkit
