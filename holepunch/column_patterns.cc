// column_patterns: names, glob patterns and comma lists of them matched against the columns.

#include "holepunch/column_patterns.h"

#include <fnmatch.h>

#include <cstring>

namespace tabkit {

// Columns are passed to choose as each item resolves, so a -1 for a later item comes after the
// calls for earlier ones.
int cp_choose(const AttributeSet* set, const char* text, void (*choose)(int index, void* data),
              void* data, ColumnItem* unknown) {
  if (const int k = as_attid(set, text); k >= 0) {
    choose(k, data);
    return 1;
  }
  int chosen = 0;
  char item[MaxNameLength + 1];
  for (const char* start = text;;) {
    const char* end = std::strchr(start, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
    int found = 0;
    // A longer item would overflow the buffer; it skips both lookups, leaves found at 0 and is
    // reported as unknown.
    if (length <= MaxNameLength) {
      std::memcpy(item, start, length);
      item[length] = '\0';
      if (const int k = as_attid(set, item); k >= 0) {
        choose(k, data);
        found = 1;
      } else {
        for (int c = 0; c < set->count; ++c)
          if (fnmatch(item, set->attributes[c]->name, 0) == 0) choose(c, data), ++found;
      }
    }
    if (found == 0) {
      // Points into the caller's text, not the local copy, so it outlives this call.
      if (unknown) *unknown = {start, length};
      return -1;
    }
    chosen += found;
    // Tested after the item is handled, so "a," still looks up an empty last item.
    if (!end) return chosen;
    start = end + 1;
  }
}

}  // namespace tabkit
