// resample: whole numbers of rows per tuple that give every class exactly its target total.
//
// Learners without row weights take a balanced table as rows: every tuple is written a whole
// number of times. tab_resample computes those numbers for the classes of a column or for
// given per-tuple classes (strata, table/strata.h), with the targets of tab_balance made whole:
//
// 1. Class weights: a tuple's weight counts as that many rows (weight 3: three rows; a weight
//    of 0 or less, or a tuple without a class, gives no row). The weights of a class are taken
//    exactly as integers: as they are where all are whole numbers below 2^40, otherwise scaled
//    by the power of two that brings the class's largest weight into [2^39, 2^40) and cut to
//    whole numbers (which drops only digits 2^-40 and more below the largest weight).
// 2. Target total S, chosen by rowSum as tab_balance's weightSum is: <= -2 lower (the number
//    of classes times the weight of the lightest class), (-2, -1] raise (times the heaviest),
//    (-1, 0] the total weight of the tuples with a class, > 0 the total itself (a whole
//    number); the class weight of lower and raise and the total weight are rounded to whole
//    numbers first (halves up).
// 3. Class targets: S split over the classes equally or in proportion to frequencies, made
//    whole by the largest remainder (equal remainders: the lower class first), so that they
//    add up to S exactly. A class of weight 0 gets no row (its target becomes 0).
// 4. Tuple counts: tuple i of class c with scaled weight a_i gets floor(a_i T_c / A_c) rows
//    (T_c the class target, A_c the class's scaled weight); the R_c = T_c - (sum of those)
//    rows still missing go one each to the R_c tuples with a non-zero remainder
//    r_i = (a_i T_c mod A_c) / A_c (the two integers rounded to doubles, then divided) whose
//    keys log(u_i) / r_i are largest (equal keys: the earlier tuple), u_i in (0, 1) being a
//    counter-based uniform number of the seed and the tuple's position i alone. The class totals
//    are exactly the targets; a tuple's count is its share rounded down or up, the larger
//    remainders being the likelier to round up.
//
// Every rule above depends only on per-class sums and maxima (of integers and exponents,
// independent of the order of adding) and on a key per tuple from (seed, position): a
// partitioned table gives the same counts as one piece when each part knows the positions of
// its tuples in the whole table. The part-wise computation is: reduce the class maxima and
// wholeness (step 1), then the class sums A_c (step 2, 3), then the sums of the rounded-down
// counts (R_c), then select per class the R_c largest keys by a distributed k-largest
// selection (counts of keys above candidate thresholds); rsp_key gives the key of a tuple.
//
// Threads: the gathering of classes and weights, the rounded-down counts, the keys and the
// selection per class run on threads threads (tab_resample's last argument; 0: thr_count()) in
// pieces of a fixed size; the sums are of integers and the selection is by key, so the counts
// are the same for every thread count. The table is only read; a caller may read it
// concurrently but not change it.

#ifndef TABLE_RESAMPLE_H_
#define TABLE_RESAMPLE_H_

#include <cmath>
#include <cstdint>

#include "table.h"

namespace tabkit {

// Results of tab_resample besides -1 (memory exhausted): a positive rowSum that is not a whole
// number, or a target total beyond ResampleMaxRows.
inline constexpr std::int64_t ResampleInvalidTarget = -3;
inline constexpr std::int64_t ResampleMaxRows = std::int64_t{1} << 48;

// The uniform number u_i in (0, 1) of the tuple at position of the whole table for seed.
double rsp_uniform(std::uint64_t seed, std::int64_t position);
// The selection key log(u_i) / remainder of a tuple (remainder in (0, 1)); larger keys win.
double rsp_key(std::uint64_t seed, std::int64_t position, double remainder);

// The steps one by one, for a table held in parts (tabkit.dask): each part gathers what its
// tuples give, the parts' results are added, and the steps between run once on the totals.
// Sums of scaled weights are exact 128-bit integers.
__extension__ typedef unsigned __int128 RspSum;

// Whether a tuple of class c (negative: none) and weight w gives rows (step 1).
inline bool rsp_gives_rows(std::int32_t c, float w) { return c >= 0 && w > 0 && std::isfinite(w); }
// The power of two that scales the weights of a class whose largest weight (of a tuple that
// gives rows) is largest and whose weights are all whole numbers (whole) or not (step 1).
int rsp_shift(float largest, bool whole);
// The scaled weight of a weight w that gives rows, in a class of that shift.
std::uint64_t rsp_scaled(float w, int shift);
// Steps 2 and 3: targets[c] of the k classes from their sums of scaled weights and shifts,
// the target total chosen by rowSum. Returns the total number of rows, ResampleInvalidTarget,
// or -1 if memory is exhausted (targets then undefined).
std::int64_t rsp_targets(int k, const RspSum* sums, const int* shifts, const double* frequencies,
                         double rowSum, std::int64_t* targets);
// Step 4 of one tuple of scaled weight a in a class of target t and sum A > 0:
// q = floor(a t / A) and the remainder a t mod A.
void rsp_divide(std::uint64_t a, std::int64_t t, RspSum sum, std::uint64_t* q, RspSum* rem);
// The remainder r_i in (0, 1) of step 4 from the integer remainder and the class sum.
inline double rsp_remainder(RspSum rem, RspSum sum) {
  return static_cast<double>(rem) / static_cast<double>(sum);
}

// Stores in counts[i] the number of rows of tuple i (table->count entries) and in targets[c]
// the target of class c (k entries, optional) by the rules above. The class of tuple i is
// classes[i], or with classes null the value of column (k: its valueCount); negative: none.
// frequencies: k relative frequencies, or null for equal classes. Returns the total number of
// rows (the sum of the counts), -1 if memory is exhausted or ResampleInvalidTarget; counts and
// targets are then undefined. REQUIRES: every class below k.
std::int64_t tab_resample(const Table* table, const std::int32_t* classes, int column, int k,
                          const double* frequencies, double rowSum, std::uint64_t seed,
                          std::int64_t* counts, std::int64_t* targets = nullptr, int threads = 0);

}  // namespace tabkit

#endif  // TABLE_RESAMPLE_H_
