// mechanisms: the weights that make a null depend on values: per value of a nominal driver
// column, or by a shape over the ranks of a numeric one.
//
// A weight text is either a list "VALUE=WEIGHT,VALUE=WEIGHT,..." (the last "=" of an item ends
// its value name; a weight is a finite number of at least 0; values not listed weigh 1), or the
// name of a shape: "rising", "falling", "middle" or "tails". A shape weighs the numeric value x
// of a driver by its mid-rank share r = (cells with a smaller value + half the cells equal to
// x) / (non-null cells), which lies in (0, 1): rising r, falling 1 - r, middle 1 - |2r - 1|,
// tails |2r - 1|. Ranks make the shapes independent of the scale and skew of the values.
//
// For a table processed in parts, the shapes need the counts of the whole table: every part
// gives the counts of its values (mech_value_counts), the caller merges them (mech_merge_counts)
// and weighs them once (mech_rank_weights); every part then maps its own value identifiers to
// weights (mech_weights_by_id). The functions run on the calling thread and only read tables.

#ifndef HOLEPUNCH_MECHANISMS_H_
#define HOLEPUNCH_MECHANISMS_H_

#include <cstddef>
#include <cstdint>

#include "../table/table.h"

namespace tabkit {

enum class WeightShape : int { Values, Rising, Falling, Middle, Tails };

// One listed value: its name (not NUL-terminated, it points into the weight text) and weight.
struct ValueWeight {
  const char* name;
  std::size_t length;
  double weight;
};

// A parsed weight text. values is owned (mech_free_weights).
struct DriverWeights {
  WeightShape shape = WeightShape::Values;
  ValueWeight* values = nullptr;
  int count = 0;
};

// Results of the functions below besides 0 and -1 (memory exhausted).
inline constexpr int MechBadWeight = -2;     // an item without "=" or with a bad weight
inline constexpr int MechNotNumber = -3;     // a driver value that is no number, for a shape
inline constexpr int MechUnknownValue = -4;  // a listed value the driver column does not hold

// Parses a weight text (kept: the names point into it). Returns 0, -1, or MechBadWeight with
// *bad set to the bad item (start and length).
struct WeightItem {
  const char* start = nullptr;
  std::size_t length = 0;
};
int mech_parse_weights(const char* text, DriverWeights* weights, WeightItem* bad);
void mech_free_weights(DriverWeights* weights);

// A numeric value of a driver column and the number of its non-null cells.
struct ValueCount {
  double value;
  std::uint64_t count;
};
// The distinct numeric values of a column of the part, ascending, with their counts (null cells
// left out): the value names of a nominal column are read as numbers (strtod, the whole name,
// not NaN). *counts (owned by the caller, mem_free) receives the array and *n its length.
// Returns 0, -1, or MechNotNumber with *bad the value name that is no number.
int mech_value_counts(const Table* part, int column, ValueCount** counts, int* n, const char** bad);
// Merges two ascending count arrays into a new one (*merged, mem_free), adding the counts of
// equal values. Returns 0 or -1.
int mech_merge_counts(const ValueCount* a, int na, const ValueCount* b, int nb, ValueCount** merged,
                      int* n);
// The weight of each of the n distinct values by the shape (not Values).
void mech_rank_weights(WeightShape shape, const ValueCount* counts, int n, double* weights);
// The weight of every value identifier of a nominal driver column (weights[0 ..
// driver->valueCount - 1]): for Values the listed weight (values not listed weigh 1), for a
// shape the weight of the value in counts (n entries with their rank weights; a value not among
// them weighs 0). Returns 0, MechUnknownValue with *missing the first listed value the column
// does not hold (the weights are filled all the same), or MechNotNumber with *missing the value
// name that is no number (shapes).
int mech_weights_by_id(const Attribute* driver, const DriverWeights& weights,
                       const ValueCount* counts, const double* rankWeights, int n, double* byId,
                       const ValueWeight** missing, const char** notNumber);

}  // namespace tabkit

#endif  // HOLEPUNCH_MECHANISMS_H_
