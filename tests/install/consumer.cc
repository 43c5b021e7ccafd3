// consumer: a program built against the installed table library, as a user of the package would
// build one. It reads the table file named on the command line (column names in the first
// record) and writes it to standard output with the writer's defaults.

#include <cstdio>

#include "table/attset.h"
#include "table/table.h"
#include "table/tabread.h"
#include "table/tabwrite.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s tabfile\n", argv[0]);
    return 2;
  }
  AttributeSet* set = as_create("domains", att_delete);
  TableReader* reader = trd_create();
  Table* table = set ? tab_create("table", set, tpl_delete) : nullptr;
  if (!reader || !table) {
    std::fprintf(stderr, "%s: not enough memory\n", argv[0]);
    return 1;
  }
  if (trd_open(reader, nullptr, argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot open file %s\n", argv[0], reader->name);
    return 1;
  }
  if (tab_read(table, reader, ReadMode::Header) < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], as_errmsg(set, nullptr, 0));
    return 1;
  }
  trd_delete(reader, 1);

  TableWriter* writer = twr_create();
  if (!writer || twr_open(writer, nullptr, "") != 0) {
    std::fprintf(stderr, "%s: cannot open the standard output\n", argv[0]);
    return 1;
  }
  int failed = tab_write(table, writer, WriteMode::Header);
  failed |= twr_delete(writer, 1);
  tab_delete(table, 1);
  if (failed) {
    std::fprintf(stderr, "%s: write error on the standard output\n", argv[0]);
    return 1;
  }
  return 0;
}
