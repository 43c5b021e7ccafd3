// attset_io_fixtures: readers over texts and checked reads of what a set holds.

#include "tests/support/attset_io_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tabkit {

Input::Input(const std::string& text, const char* name) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // Writing left the position at the end of the file; without the rewind the reader would start
  // there and find no text.
  std::rewind(f);
  reader = trd_create();
  EXPECT_EQ(trd_open(reader, f, name), 0);
}

Input::~Input() { trd_delete(reader, 1); }

std::string message(AttributeSet* set) { return as_errmsg(set, nullptr, 0); }

// Returns a copy with one entry per field, so a test can compare it after the set has read
// further.
std::vector<int> map_of(const AttributeSet* set) {
  return std::vector<int>(set->columnMap, set->columnMap + set->fieldCount);
}

std::vector<std::string> values_of(const AttributeSet* set) {
  std::vector<std::string> values;
  for (int i = 0; i < set->count; ++i) {
    const Attribute* att = set->attributes[i];
    // The instance of a nominal attribute is an index into its values, and a negative one means
    // null, so it must be tested before indexing.
    values.push_back(att->instance.n < 0 ? "?" : att->values[att->instance.n]->name);
  }
  return values;
}

Attribute* add(AttributeSet* set, const char* name, AttributeType type) {
  Attribute* att = att_create(name, static_cast<int>(type));
  as_attadd(set, att);
  return att;
}

}  // namespace tabkit
