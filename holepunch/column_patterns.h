// column_patterns: columns chosen by name, by glob pattern or by a comma list of either, so that
// wide tables (hundreds of columns) can be chosen in one word.
//
// A text names the column of exactly that name if the table has one (so any existing name works
// as it is, commas and glob characters included). Otherwise it is a comma-separated list of
// items, and each item is the column of that name or, if there is none, every column whose name
// matches it as a glob pattern (fnmatch without flags: "*", "?", "[...]"). An item that names
// no column and matches none is an error. Runs on the calling thread; the set is only read.

#ifndef HOLEPUNCH_COLUMN_PATTERNS_H_
#define HOLEPUNCH_COLUMN_PATTERNS_H_

#include <cstddef>

#include "../table/attset.h"

namespace tabkit {

// The item of a text that chose no column: where it starts in the text and its length.
struct ColumnItem {
  const char* start = nullptr;
  std::size_t length = 0;
};

// Calls choose(index, data) for every column the text chooses (an item's columns in ascending
// order, items in text order; a column may come more than once). Returns the number of calls,
// or -1 with *unknown set to the first item that chooses no column.
int cp_choose(const AttributeSet* set, const char* text, void (*choose)(int index, void* data),
              void* data, ColumnItem* unknown);

// The same with any callable f(int index).
template <class F>
int cp_choose(const AttributeSet* set, const char* text, F&& f, ColumnItem* unknown) {
  return cp_choose(
      set, text, [](int index, void* data) { (*static_cast<F*>(data))(index); },
      const_cast<void*>(static_cast<const void*>(&f)), unknown);
}

}  // namespace tabkit

#endif  // HOLEPUNCH_COLUMN_PATTERNS_H_
