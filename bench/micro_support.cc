// micro_support: generated tables shared by the micro-benchmarks.

#include "bench/micro_support.h"

#include <map>
#include <utility>

#include "bench/tablegen.h"

namespace tabkit {

// Texts are built on first request and kept in a static map, whose references stay valid as other
// sizes are added; bench_table parses these same texts.
const std::string& bench_text(std::size_t rows, int columns) {
  static std::map<std::pair<std::size_t, int>, std::string> texts;
  std::string& text = texts[{rows, columns}];
  // Even a table of zero rows has its header record, so an empty text can only be a new entry.
  if (text.empty()) {
    TableGenerator gen(columns, 1);
    gen.header(text);
    for (std::size_t i = 0; i < rows; ++i) gen.row(text);
  }
  return text;
}

// The stream reads the buffer of text itself, so text must outlive it unchanged; mode "rb" never
// writes through the cast pointer.
std::FILE* bench_stream(const std::string& text) {
  return fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
}

Table* bench_table(std::size_t rows, int columns, const char** error) {
  static std::map<std::pair<std::size_t, int>, Table*> tables;
  Table*& table = tables[{rows, columns}];
  if (table) return table;
  AttributeSet* set = as_create("domains", att_delete);
  TableReader* reader = trd_create();
  Table* t = set ? tab_create("table", set, tpl_delete) : nullptr;
  std::FILE* stream = bench_stream(bench_text(rows, columns));
  if (!t || !reader || !stream) {
    *error = "out of memory";
    return nullptr;
  }
  static_cast<void>(trd_open(reader, stream, "bench"));  // given a stream it cannot fail
  const int r = tab_read(t, reader, ReadMode::Header);
  if (r < 0) {
    *error = as_errmsg(set, nullptr, 0);
    return nullptr;
  }
  trd_delete(reader, 1);
  // The entry is set only after a successful read, so after a failure it stays null and the next
  // call tries again.
  return table = t;
}

}  // namespace tabkit
