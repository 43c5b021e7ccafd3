// table_fixtures: owners, small tables, tuple makers and table checks shared by the tests and
// the fuzz targets.
//
// Owners that delete attributes, sets, readers, writers, tables and tuples at the end of a test
// (header-only: the fuzz targets use them without GoogleTest), a table maker over numbered or
// named columns, tuple appenders, texts of cells and rows, the invariants every table keeps, and
// a snapshot of a table that a failed call must leave as it was. The tables made here own their
// attribute sets (TablePtr deletes both).

#ifndef TESTS_SUPPORT_TABLE_FIXTURES_H_
#define TESTS_SUPPORT_TABLE_FIXTURES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"

namespace tabkit {

// ---------------------------------------------------------------------------------------------
// Owners

// An attribute in no set.
struct AttributeFree {
  void operator()(Attribute* att) const { att_delete(att); }
};
using AttPtr = std::unique_ptr<Attribute, AttributeFree>;

// An attribute set with its attributes (deleted with the set's attribute deleter).
struct SetDeleter {
  void operator()(AttributeSet* set) const { as_delete(set); }
};
using SetPtr = std::unique_ptr<AttributeSet, SetDeleter>;

// A reader or writer, closing its stream.
struct ReaderDeleter {
  void operator()(TableReader* reader) const { trd_delete(reader, 1); }
};
using ReaderPtr = std::unique_ptr<TableReader, ReaderDeleter>;
struct WriterDeleter {
  void operator()(TableWriter* writer) const { twr_delete(writer, 1); }
};
using WriterPtr = std::unique_ptr<TableWriter, WriterDeleter>;

// A table deleted with its attribute set.
struct TableDeleter {
  void operator()(Table* t) const { tab_delete(t, 1); }
};
using TablePtr = std::unique_ptr<Table, TableDeleter>;

// A table over a set that another table owns: deleted without the set.
struct SharingDeleter {
  void operator()(Table* t) const { tab_delete(t, 0); }
};
using SharingTablePtr = std::unique_ptr<Table, SharingDeleter>;

// A tuple of the test's own (in no table, or taken out of its table by tpl_delete).
struct TupleFree {
  void operator()(Tuple* t) const { tpl_delete(t); }
};
using TuplePtr = std::unique_ptr<Tuple, TupleFree>;

// ---------------------------------------------------------------------------------------------
// Making attributes, sets, tables and tuples

// att_create with the type by name (the library takes it as a number): a free attribute, owned
// by the caller until added to a set; null if memory is exhausted.
inline Attribute* att_create(const char* name, AttributeType type) {
  return att_create(name, static_cast<int>(type));
}

// A free attribute of the type, owned.
inline AttPtr make_att(const char* name, AttributeType type = AttributeType::Nominal) {
  return AttPtr(att_create(name, type));
}

// An empty attribute set that deletes its attributes with deleteFn.
inline SetPtr make_set(AttributeDeleter deleteFn = att_delete, const char* name = "domains") {
  return SetPtr(as_create(name, deleteFn));
}

// A table named name over attributes c0, c1, ... of the given types, in a set "set" that the
// table owns; the table destroys its tuples with deleteFn.
TablePtr make_table(const std::vector<AttributeType>& types, const char* name = "table",
                    TupleDeleter deleteFn = tpl_delete);
// The same over attributes of the given names and types.
// REQUIRES: names.size() == types.size().
TablePtr make_table(const std::vector<std::string>& names, const std::vector<AttributeType>& types,
                    const char* name = "table", TupleDeleter deleteFn = tpl_delete);

// An instance holding an integer (or nominal identifier), and one holding a float.
Instance I(int32_t n);
Instance R(float f);

// Appends a tuple with the given values, weight and mark, entered through the set's current
// values (an add that fails is reported as a test failure). Returns the new tuple.
// REQUIRES: values.size() <= t->set->count.
Tuple* add(Table* t, const std::vector<Instance>& values, float weight = 1, int mark = 0);

// Short names of the attribute types, for the type lists of tables made in tests.
inline constexpr AttributeType N = AttributeType::Nominal, Z = AttributeType::Integer,
                               F = AttributeType::Real;

// Appends a tuple from value texts ("?" is null), entered as a reader would enter them.
void row(Table* t, const std::vector<std::string>& texts, float weight = 1);

// A one-column Integer table whose tuples hold 0 .. n-1 with weights 1, 2, ..., n.
TablePtr numbered(int n, const char* name = "table");

// A tuple deleter that checks the tuple is out of its table and counts it in g_destroyed.
extern int g_destroyed;
void counting_delete(Tuple* tuple);
// A table over columns c0, c1, ... of the given types whose dropped tuples are counted.
TablePtr counted_table(const std::vector<AttributeType>& types);

// ---------------------------------------------------------------------------------------------
// Reading a table back

// The first value of every tuple (read as an integer), in table order.
std::vector<int> first_values(const Table* t);
// The names of the attributes of set, in order.
std::vector<std::string> names(const AttributeSet* set);
// Text of cell (row, column): the value name, the number ("%g" for reals), or "?" for null.
std::string cell(const Table* t, int row, int column);
// Every tuple as the texts of its cells joined by blanks ("v1 v2 ..."); weighted_rows appends
// the weight ("v1 v2 ... :w").
// REQUIRES (both): every tuple has a value per attribute of the table's set.
std::vector<std::string> rows(const Table* t);
std::vector<std::string> weighted_rows(const Table* t);

// ---------------------------------------------------------------------------------------------
// Checks

// Whose tuples a table may hold: only tuples over its own set, or also tuples moved in from a
// table over another set of the same width.
enum class TupleSets : int { Own, Any };

// Checks what every table keeps: 0 <= count <= capacity; the tuple in slot i belongs to the
// table, has index i and (with TupleSets::Own) is over the table's set; totalWeight is the sum
// of the weights.
void expect_invariants(const Table* t, TupleSets sets = TupleSets::Own);

// What may differ after a failed call in a table that is otherwise as it was.
struct Leeway {
  bool capacityMayGrow = false;  // an array grown before the failure may stay larger
  bool tuplesMayMove = false;    // tuples reallocated and restored may sit at new addresses
};

// The state of a table before a call: the attribute names, count, capacity and total weight,
// the tuple pointers, their weights, every value (bit for bit) and the texts of all cells.
// expect_same checks that a table is in that state again and keeps its invariants.
// REQUIRES: every tuple has a value per attribute of the table's set.
class Snapshot {
 public:
  explicit Snapshot(const Table* t);
  void expect_same(const Table* t, Leeway leeway = {}) const;

 private:
  std::vector<std::string> columns_;
  int count_, capacity_;
  double totalWeight_;
  std::vector<Tuple*> tuples_;
  std::vector<float> weights_;
  std::vector<int32_t> values_;
  std::vector<std::string> cells_;
};

}  // namespace tabkit

#endif  // TESTS_SUPPORT_TABLE_FIXTURES_H_
