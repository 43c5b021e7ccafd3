// keyed_selection: exact, reproducible choice of the units (cells or rows) of a table to null,
// by keys that depend only on the seed, the column and the row number.
//
// Every unit gets a 64-bit key from a counter-based generator, and a selection of z units takes
// the z units with the smallest keys, ties broken by position (row, then column). As a unit's key
// does not depend on any other unit, the same units are chosen however the table is cut into
// parts and on any number of threads.
//
// The keys, from the counter-based generator of util/keys.h:
//   mix(x)         = the SplitMix64 finalizer: x ^= x >> 30; x *= 0xbf58476d1ce4e5b9;
//                    x ^= x >> 27; x *= 0x94d049bb133111eb; x ^= x >> 31
//   start(s, k)    = mix(mix(s ^ 0x9e3779b97f4a7c15) ^ k)   for seed s and stream k
//   raw(s, k, r)   = mix(start(s, k) + (r + 1) * 0x9e3779b97f4a7c15)   (64-bit wrap-around)
// with r the global row number (0 for the first row of the whole table). The stream k of the
// cells of a column is the column's index in the table (cells of one column, all rows); a row
// selection (a pattern) names its stream itself. Then the key of a unit is
//   unweighted: raw, or KeyNone - 1 if raw is KeyNone;
//   weighted by w > 0: the bit pattern of the double e = -log(u) / w, where
//                    u = ((raw >> 11) + 0.5) * 2^-53 lies in (0, 1): the exponential key of
//                    weighted sampling without replacement (e is positive and finite, so its
//                    bits order as its values);
//   not eligible (a null cell, weight 0, e not finite): KeyNone, never chosen.
// Weighted keys use the C library's log: parts processed on machines with different C
// libraries might, in very rare cases, disagree on a key in its last bit.
//
// A selection over parts, combining only counts:
//   1. KeySearch search; keyed_search_start(&search, z).
//   2. While !search.done: every part calls keyed_histogram(part, offset, units, search.prefix,
//      search.bits, counts) with its own counts array of KeyBuckets zeros; the caller adds the
//      arrays bucket by bucket and calls keyed_search_step(&search, sum). A step fails (returns
//      KeyTooFew) when fewer than z units are eligible (search.eligible says how many); at most
//      four rounds.
//   3. search.threshold is {key, ties}: every unit with a key below key is chosen, and the first
//      ties units with a key equal to key in position order. If ties is 0 every part calls
//      keyed_apply with {key, 0}. Else every part counts its units equal to key (keyed_count),
//      and part i (in row order) takes min(its equal count, ties - the equal counts of the parts
//      before it) as its own ties.
//   4. keyed_apply(part, offset, ...) sets the chosen units of all selections to null (after every
//      search is done, as it decides on the values the part has before it).
// keyed_select chooses the same units for a whole table on threads of its own, faster: from a
// sample of keys it guesses a window of keys around each selection's z-th, one pass over the
// rows counts the keys below each window (marking their cells, a bit per cell) and keeps the
// units inside it (16 bytes each, a few per thousand units), the z-th is found among those, and
// the marked cells are nulled; only a selection whose window missed goes through the rounds of
// counts above. Weighted keys far from a window or threshold are decided without their log.
//
// Threads: the functions taking a part run on the calling thread and only read the table
// (keyed_apply writes the chosen cells of its part), so disjoint parts may be processed at once.
// keyed_select runs its passes on `threads` threads (0: thr_count()) and returns when all are
// done; the result is the same for every thread count.

#ifndef HOLEPUNCH_KEYED_SELECTION_H_
#define HOLEPUNCH_KEYED_SELECTION_H_

#include <cstddef>
#include <cstdint>

#include "../table/table.h"
#include "../util/keys.h"

namespace tabkit {

inline constexpr std::uint64_t KeyNone = UINT64_MAX;
// The unweighted key and the weighted key of a raw key (KeyNone if weight is not above 0).
inline constexpr std::uint64_t key_plain(std::uint64_t raw) {
  return raw == KeyNone ? KeyNone - 1 : raw;
}
std::uint64_t key_weighted(std::uint64_t raw, double weight);

// What a selection chooses from: the cells of columns (Cells) or the rows (Rows), and how they
// are weighted.
enum class KeyUnit : int { Cells, Rows };
struct KeyedUnits {
  std::uint64_t seed = 0;
  KeyUnit unit = KeyUnit::Cells;
  // Cells: the columns whose cells are the units (ascending indices; the stream of a cell is its
  // column's index). Rows: the columns that go null together; a row is eligible only if none of
  // them is null.
  const int* columns = nullptr;
  int columnCount = 0;
  std::uint64_t stream = 0;  // Rows: the stream of the row keys
  // The weights: driver -1 for unweighted keys; else the column whose value in the unit's row
  // gives the weight: for a nominal driver weights[value id] (ids from valueCount on, and null
  // values, weigh 0); for an Integer or Real driver the weight of the value equal to it in
  // values[0 .. valueCount - 1] (ascending; a value not listed, and a null one, weighs 0).
  int driver = -1;
  const double* weights = nullptr;
  const double* values = nullptr;
  int valueCount = 0;
};

// A threshold: the units with a key below key, and the first ties units with a key equal to it.
struct KeyThreshold {
  std::uint64_t key = 0;
  std::uint64_t ties = 0;
};

// The search for the threshold of z units: the keys below bits are fixed to prefix (the top bits
// bits of the key), the next round counts the keys by their next 16 bits.
inline constexpr int KeyBucketBits = 16;
inline constexpr std::size_t KeyBuckets = std::size_t{1} << KeyBucketBits;
inline constexpr int KeyTooFew = -2;
struct KeySearch {
  std::uint64_t need = 0;      // units still to choose among the keys of prefix
  std::uint64_t prefix = 0;    // top bits of the keys still open
  int bits = 0;                // 0, 16, 32 or 48
  bool done = false;           // threshold is final
  std::uint64_t eligible = 0;  // eligible units (known after the first round)
  KeyThreshold threshold;
};
void keyed_search_start(KeySearch* search, std::uint64_t z);
// One round: counts are the summed histograms of all parts for search->prefix and bits.
// Returns 0, or KeyTooFew (after the first round) if fewer than z units are eligible.
int keyed_search_step(KeySearch* search, const std::uint64_t* counts);

// The functions on a part: the rows 0 .. part->count - 1 of the table are the global rows
// rowOffset, rowOffset + 1, ...
//
// Adds to counts[b] (KeyBuckets entries) the eligible units whose key has prefix as its top
// bits bits and b as its next 16 bits.
void keyed_histogram(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                     std::uint64_t prefix, int bits, std::uint64_t* counts);
// The eligible units with a key below key and equal to it.
struct KeyCount {
  std::uint64_t below = 0;
  std::uint64_t equal = 0;
};
KeyCount keyed_count(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                     std::uint64_t key);
// Sets to null the units that n selections choose in the part (a row: every column of its
// units.columns), each as its threshold says: the units with a key below thresholds[s].key and
// the first thresholds[s].ties units with a key equal to it, in position order. All choices are
// made on the values the part had before the call, so a selection whose driver or columns
// another one nulls chooses as it would alone. set[s] (if set is not null) receives the number
// of units selection s chose. Returns the number of cells that became null (a cell chosen twice
// counts once), or -1 if memory is exhausted (nothing changed).
std::int64_t keyed_apply(Table* part, std::uint64_t rowOffset, const KeyedUnits* units,
                         const KeyThreshold* thresholds, int n, std::uint64_t* set);
// The key of one unit (column: the cell's column for Cells, ignored for Rows), KeyNone if it is
// not eligible.
std::uint64_t keyed_key(const Table* part, std::uint64_t rowOffset, const KeyedUnits& units,
                        int row, int column);

// The whole table on threads threads (0: thr_count()): chooses z[s] units for each of n
// selections on the table as it is and sets them to null (as keyed_apply). Returns the number of
// cells that became null; KeyTooFew if some selection has fewer eligible units than it needs:
// nothing has changed then, and *failed is that selection (the first such); or -1 if memory is
// exhausted (nothing changed). eligible[s] and set[s] (arrays that may be null) receive the
// eligible units of each selection (for z[s] = 0: 0, not counted) and the units it chose.
std::int64_t keyed_select(Table* table, const KeyedUnits* units, const std::uint64_t* z, int n,
                          int threads, std::uint64_t* eligible, std::uint64_t* set, int* failed);

}  // namespace tabkit

#endif  // HOLEPUNCH_KEYED_SELECTION_H_
