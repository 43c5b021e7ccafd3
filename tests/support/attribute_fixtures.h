// attribute_fixtures: attributes and sets made from value names, and checked reads of them, for
// the tests of the attribute value operations and of the set rearrangement.
//
// The names and values read back are checked against the hash chains and the identifiers on the
// way, so that an operation that leaves a chain or an index stale fails where it is read. The
// state of an attribute is everything an operation that runs out of memory must leave as it was.

#ifndef TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H_
#define TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "table/attset.h"
#include "tests/support/table_fixtures.h"

namespace tabkit {

using Names = std::vector<std::string>;

// A free attribute of the type with the given value names (nominal) or texts (numeric).
Attribute* make(const char* name, Names values = {}, AttributeType type = AttributeType::Nominal);

// The texts "0" .. "n-1".
Names digits(int n);

// The value names in identifier order. Checks that every identifier is the value's position,
// that every value is found by name and that the hash chains hold each value exactly once.
Names values_of(const Attribute* att);

// The attribute names in index order, with the same checks for the set.
Names names_of(const AttributeSet* set);

// A set "s" of attributes of the given names, each with one value v<name>.
SetPtr set_of(Names names, AttributeDeleter deleteFn = &att_delete);

// Everything an operation that runs out of memory must leave as it was.
struct AttState {
  std::string name;
  AttributeType type;
  int count;
  std::size_t capacity;
  Names values;
  int instance, min, max, width;
  bool operator==(const AttState&) const = default;
};
AttState state(const Attribute* att);

// Moves on ten entries named 0 .. 9: (offset, count, position) and the resulting order.
struct MoveCase {
  int offset, count, position;
  Names order;
};
extern const MoveCase kMoves[6];

}  // namespace tabkit

#endif  // TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H_
