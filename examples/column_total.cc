// column_total: the weighted total of one column of a table file, written as a table.
//
// Reads a table whose first record names the columns and whose records end with their weight
// (like examples/harvest.tab), reads the named column as numbers, sums value x weight over the
// records (null values count 0) and writes a one-record table: the column name, then the total.
//
//   $ column_total examples/harvest.tab price
//   price
//   142.75
//
// Build it against the installed library, with pkg-config or with CMake (Tabkit::table):
//   g++ -o column_total column_total.cc $(pkg-config --cflags --libs tabkit)

#include <tabkit/table/attset.h>
#include <tabkit/table/table.h>
#include <tabkit/table/tabread.h>
#include <tabkit/table/tabwrite.h>

#include <cstdio>

using namespace tabkit;

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "column_total: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: column_total tabfile column\n");
    return 2;
  }

  // Read the table: the attribute set holds the columns, the table owns the set (deleted with
  // it) and its tuples.
  AttributeSet* set = as_create("columns", att_delete);
  Table* table = set ? tab_create("table", set, tpl_delete) : nullptr;
  TableReader* reader = trd_create();
  if (!table || !reader) return fail("not enough memory");
  if (trd_open(reader, nullptr, argv[1]) != 0) return fail("cannot open the table file");
  const int read = tab_read(table, reader, ReadMode::Header | ReadMode::WeightField);
  trd_delete(reader, 1);
  if (read < 0) return fail(as_errmsg(set, nullptr, 0));

  // Columns are read as nominal values; convert the chosen one to real numbers.
  const int column = as_attid(set, argv[2]);
  if (column < 0) return fail("no such column");
  if (tab_colconv(table, column, static_cast<int>(AttributeType::Real)) != 0)
    return fail("the column does not hold numbers");

  double total = 0;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* tuple = table->tuples[i];
    const Instance value = tuple->values[column];
    if (!att_isnull(AttributeType::Real, value))
      total += static_cast<double>(value.f) * static_cast<double>(tuple->weight);
  }
  tab_delete(table, 1);

  // The result as a table of its own: one real column named like the input column, one tuple
  // made from the set's current values.
  AttributeSet* resultSet = as_create("result", att_delete);
  Table* result = resultSet ? tab_create("result", resultSet, tpl_delete) : nullptr;
  Attribute* sum = att_create(argv[2], static_cast<int>(AttributeType::Real));
  if (!result || !sum || as_attadd(resultSet, sum) != 0) return fail("not enough memory");
  sum->instance.f = static_cast<float>(total);
  if (tab_tpladd(result, nullptr) != 0) return fail("not enough memory");

  TableWriter* writer = twr_create();
  if (!writer || twr_open(writer, nullptr, "") != 0) return fail("cannot open the standard output");
  int failed = tab_write(result, writer, WriteMode::Header);
  failed |= twr_delete(writer, 1);
  tab_delete(result, 1);
  return failed ? fail("write error on the standard output") : 0;
}
