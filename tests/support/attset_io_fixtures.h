// attset_io_fixtures: readers over texts and checked reads of what a set holds, for the tests of
// reading and writing headers and records through attribute sets.

#ifndef TESTS_SUPPORT_ATTSET_IO_FIXTURES_H_
#define TESTS_SUPPORT_ATTSET_IO_FIXTURES_H_

#include <string>
#include <vector>

#include "table/attset.h"
#include "table/tabread.h"

namespace tabkit {

// A reader named "t.tab" over the given text (closed with the reader).
struct Input {
  TableReader* reader;
  explicit Input(const std::string& text, const char* name = "t.tab");
  ~Input();
};

// The message of the set's last read error.
std::string message(AttributeSet* set);

// The column map of the set: for every field read, the attribute it goes to.
std::vector<int> map_of(const AttributeSet* set);
// The value names (or "?" for nulls) of the current instances of nominal attributes.
std::vector<std::string> values_of(const AttributeSet* set);
// Adds a new attribute of the type to the set and returns it.
Attribute* add(AttributeSet* set, const char* name, AttributeType type = AttributeType::Nominal);

constexpr ReadMode kHeader = ReadMode::Header;

}  // namespace tabkit

#endif  // TESTS_SUPPORT_ATTSET_IO_FIXTURES_H_
