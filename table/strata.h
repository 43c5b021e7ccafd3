// strata: the strata of a table: the combinations of the values of several class columns.
//
// Balancing over several class columns (class by region, label by site) treats every
// combination of their values that occurs as one class. tab_strata numbers the combinations in
// the order in which they first occur in the table, which is the order in which a single
// nominal column holding the combined value would number its values, so that balancing over
// strata and balancing over such a column give the same weights. A tuple with a null in any of
// the class columns belongs to no stratum (like a null class). The Strata object owns its
// arrays; str_free releases them. tab_strata runs on the calling thread only.

#ifndef TABLE_STRATA_H_
#define TABLE_STRATA_H_

#include <cstddef>
#include <cstdint>

#include "table.h"

namespace tabkit {

struct Strata {
  int columns = 0;                 // number of class columns
  int count = 0;                   // number of strata, numbered in order of first occurrence
  int tuples = 0;                  // number of tuples of ids
  std::int32_t* ids = nullptr;     // per tuple position: its stratum, or -1 (a null class value)
  std::int32_t* values = nullptr;  // count x columns value identifiers: stratum s's combination
                                   // is values[s * columns .. s * columns + columns - 1]
  std::int32_t* slots = nullptr;   // private: hash table of the strata (slotCount entries, -1 free)
  std::size_t slotCount = 0;
};

// Numbers the combinations of the values of the n columns (nominal, n >= 1) that occur in the
// table and stores each tuple's stratum. Returns the number of strata, or -1 if memory is
// exhausted (strata then holds nothing). REQUIRES: strata is empty (new or freed).
int tab_strata(const Table* table, const int* columns, int n, Strata* strata);
// The stratum of a combination of value identifiers (columns of them), or -1 if it does not
// occur.
int str_find(const Strata* strata, const std::int32_t* values);
// Gives the tuples of the table, changed since tab_strata (reduced, for instance), the strata of
// their combinations in the numbering made then (-1: a combination not numbered). 0, or -1 if
// memory is exhausted (ids unchanged). REQUIRES: columns are those given to tab_strata.
int str_assign(Strata* strata, const Table* table, const int* columns);
// Frees the arrays and leaves strata empty.
void str_free(Strata* strata);

}  // namespace tabkit

#endif  // TABLE_STRATA_H_
