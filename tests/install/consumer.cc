// consumer: a program built against the installed table library, as a user of the package would
// build one. It reads the table file named on the command line (column names in the first
// record) and writes it to standard output with the writer's defaults.

#include <tabkit/table/attset.h>
#include <tabkit/table/table.h>
#include <tabkit/table/tabread.h>
#include <tabkit/table/tabwrite.h>

#include <cstdio>

// A type of the program's own that shares a name with one of the library's.
struct Table {
  int rows = 0;
};

int main(int argc, char** argv) {
  Table own;  // the program's own Table, beside the library's
  (void)own.rows;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s tabfile\n", argv[0]);
    return 2;
  }
  tabkit::AttributeSet* set = tabkit::as_create("domains", tabkit::att_delete);
  tabkit::TableReader* reader = tabkit::trd_create();
  tabkit::Table* table = set ? tabkit::tab_create("table", set, tabkit::tpl_delete) : nullptr;
  if (!reader || !table) {
    std::fprintf(stderr, "%s: not enough memory\n", argv[0]);
    return 1;
  }
  if (tabkit::trd_open(reader, nullptr, argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot open file %s\n", argv[0], reader->name);
    return 1;
  }
  if (tabkit::tab_read(table, reader, tabkit::ReadMode::Header) < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0], tabkit::as_errmsg(set, nullptr, 0));
    return 1;
  }
  tabkit::trd_delete(reader, 1);

  tabkit::TableWriter* writer = tabkit::twr_create();
  if (!writer || tabkit::twr_open(writer, nullptr, "") != 0) {
    std::fprintf(stderr, "%s: cannot open the standard output\n", argv[0]);
    return 1;
  }
  int failed = tabkit::tab_write(table, writer, tabkit::WriteMode::Header);
  failed |= tabkit::twr_delete(writer, 1);
  tabkit::tab_delete(table, 1);
  if (failed) {
    std::fprintf(stderr, "%s: write error on the standard output\n", argv[0]);
    return 1;
  }
  return 0;
}
