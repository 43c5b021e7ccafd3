// attribute_fixtures: attributes and sets made from value names, and checked reads of them.

#include "tests/support/attribute_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tabkit {

Attribute* make(const char* name, Names values, AttributeType type) {
  Attribute* att = att_create(name, type);
  for (const std::string& v : values) att_valadd(att, v.c_str(), nullptr);
  return att;
}

Names digits(int n) {
  Names names;
  for (int i = 0; i < n; ++i) names.push_back(std::to_string(i));
  return names;
}

Names values_of(const Attribute* att) {
  Names names;
  for (int i = 0; i < att->valueCount; ++i) {
    EXPECT_EQ(att->values[i]->id, i);
    EXPECT_EQ(att->values[i]->length, static_cast<int>(std::strlen(att->values[i]->name)));
    EXPECT_EQ(att_valid(att, att->values[i]->name), i);
    names.push_back(att->values[i]->name);
  }
  // Every value was found by name above, so an equal total rules out leftover or doubled links: a
  // removed value still chained would make linked one too high.
  int linked = 0;
  for (std::size_t b = 0; b < att->valueCapacity; ++b)
    for (const DomainValue* v = att->valueBuckets[b]; v; v = v->next) ++linked;
  EXPECT_EQ(linked, att->valueCount);
  return names;
}

Names names_of(const AttributeSet* set) {
  Names names;
  for (int i = 0; i < set->count; ++i) {
    // EXPECT rather than ASSERT, so a stale index is reported and the names are still collected
    // for the caller's comparison.
    EXPECT_EQ(set->attributes[i]->index, i);
    EXPECT_EQ(set->attributes[i]->set, set);
    EXPECT_EQ(as_attid(set, set->attributes[i]->name), i);
    names.push_back(set->attributes[i]->name);
  }
  int linked = 0;
  for (std::size_t b = 0; b < set->capacity; ++b)
    for (const Attribute* a = set->buckets[b]; a; a = a->nextInBucket) ++linked;
  EXPECT_EQ(linked, set->count);
  return names;
}

// The values differ between attributes, so a mixed-up attribute shows in its value too: name "3"
// gets the single value "v3".
SetPtr set_of(Names names, AttributeDeleter deleteFn) {
  SetPtr set = make_set(deleteFn, "s");
  for (const std::string& n : names) as_attadd(set.get(), make(n.c_str(), {"v" + n}));
  return set;
}

// The initializers follow the field order of AttState. Reading the values through values_of also
// checks the identifiers and hash chains each time a state is taken.
AttState state(const Attribute* att) {
  return {att->name,       att->type,  att->valueCount, att->valueCapacity, values_of(att),
          att->instance.n, att->min.n, att->max.n,      att->valueWidth};
}

// The position refers to the order before the move: {1, 3, 8} puts 1, 2, 3 just before the old
// entry 8. A position past the end, as in {2, 2, 100}, appends the block. A count that is too
// large is cut, so {8, 5, 0} moves only 8 and 9, and an offset past the end, as in {12, 2, 0},
// changes nothing.
const MoveCase kMoves[6] = {
    {5, 3, 1, {"0", "5", "6", "7", "1", "2", "3", "4", "8", "9"}},
    {1, 3, 8, {"0", "4", "5", "6", "7", "8", "1", "2", "3", "9"}},
    {1, 3, 2, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},  // inside the block
    {2, 2, 100, {"0", "1", "4", "5", "6", "7", "8", "9", "2", "3"}},
    {8, 5, 0, {"8", "9", "0", "1", "2", "3", "4", "5", "6", "7"}},
    {12, 2, 0, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
};

}  // namespace tabkit
