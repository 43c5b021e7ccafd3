// table: weighted tuples over an attribute set, tables of tuples, and the operations on them.
//
// A Tuple is one row: one Instance per attribute of its set, in attribute order, and a weight
// (its number of occurrences). A Table is a named, ordered array of tuples over one attribute
// set with the sum of their weights kept up to date. The table destroys its tuples through its
// delete function; it is given its attribute set and deletes it only when tab_delete is told to.
//
// Invariants: for every position i below count, tuples[i]->table is the table and
// tuples[i]->index is i; a tuple is in at most one table; a tuple in no table has table null and
// index -1; totalWeight is the sum of the tuple weights.
//
// Tuple records that a table makes in bulk (tab_read, blank tuples, widened tuples) come from
// large blocks that the table shares out; a tuple's record is freed by tpl_delete (directly or
// as the deleteFn) whichever way it was made, also after its table is gone.
//
// The tuple array grows by 256 slots while it has at most 256 and by half its size beyond, and
// shrinks to one and a half times its count (at least 256) once its capacity exceeds twice the
// count. The sources are table.cc, tuple.cc, reduce.cc, balance.cc, table_ops.cc,
// tuple_ranges.cc, columns.cc, join.cc, table_io.cc and tuple_arena.cc (the record blocks).
//
// Threads: every function runs on the calling thread alone, except those with a parallel
// path, which take the number of threads of the call as their last argument (0, the default,
// takes the process-wide thr_count() of util/threads.h; 1 runs the sequential code):
// - tab_readall: worker threads read the chunks of the input, each through a reader and a set
//   of its own: of a regular file over pread (the caller's descriptor offset is not used; in a
//   quoted dialect the workers count the quote bytes first); of any other stream (a pipe, a
//   decompressing or memory stream) from blocks that the calling thread reads from the stream
//   (its functions run there only). The calling thread reads chunks too, makes every call of
//   the reader's block hook, and joins the chunks.
// - tab_writeall: worker threads format the records, each with a writer and a set of its own,
//   and write the formatted chunks to the caller's stream in table order, one thread at a time:
//   the stream is written from worker threads (a cookie stream's functions run there).
// - tab_reduce, tab_balance and tab_balancex: worker threads make the sort keys, fetch weights and
// classes
//   and rescale the weights; the sums are formed in tuple order on the calling thread.
// Each returns when its workers are done and keeps no state between calls; the result is the
// same, byte for byte, for every thread count. Calls on different tables (with their own sets,
// readers, writers and streams) may run on several threads at once, each with its own count;
// the objects of a call must not be touched by another thread until it returns.

#ifndef TABLE_TABLE_H_
#define TABLE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../util/arrays.h"
#include "attset.h"
#include "tabread.h"
#include "tabwrite.h"

namespace tabkit {

struct Table;

struct Tuple {
  AttributeSet* set;    // set whose attributes the values belong to (not owned)
  Table* table;         // table holding the tuple, or null
  int index;            // position in that table, -1 while in none
  int mark;             // selection mark of the caller (UseMarks skips negative marks); 0 when made
  float weight;         // number of occurrences
  std::uint32_t block;  // private: where the record's memory comes from (0: its own allocation)
  Instance values[];    // one per attribute of set at allocation time
};
static_assert(std::is_trivially_copyable_v<Tuple>);

using TupleDeleter = void (*)(Tuple* tuple);

// Private to the library: the block of tuple records being carved (null if none) and the size
// of the next one (0: the first size).
struct RecordBlock;
struct TupleArena {
  RecordBlock* block;
  std::size_t nextSize;
};

struct Table {
  char* name;             // owned copy
  AttributeSet* set;      // not owned (see tab_delete)
  int capacity;           // slots of tuples
  int count;              // number of tuples
  Tuple** tuples;         // null while no array has been allocated
  Tuple* buffer;          // scratch tuple of the set's current width
  TupleDeleter deleteFn;  // destroys every tuple the table drops
  double totalWeight;     // sum of the tuple weights
  TupleArena records;     // private: where the table's new tuple records are carved from
};

// Bytes of a tuple record with n values.
inline constexpr std::size_t tpl_size(std::size_t n) {
  return sizeof(Tuple) + n * sizeof(Instance);
}

// ---------------------------------------------------------------------------------------------
// Tables and tuples

// A tuple over set in no table: with init non-zero the set's current values and weight, else
// unset values and weight 1. Null if memory is exhausted.
Tuple* tpl_create(AttributeSet* set, int init);
// Removes the tuple from its table (if any) and frees it.
void tpl_delete(Tuple* tuple);
// Sets/increments the weight, adjusting the table's totalWeight.
void tpl_setwgt(Tuple* tuple, float weight);
void tpl_incwgt(Tuple* tuple, float increment);
// Copies the values and weight into the set's instances and weight, or back.
void tpl_toas(const Tuple* tuple);
void tpl_fromas(Tuple* tuple);

// An empty table over set, or null if memory is exhausted. REQUIRES: deleteFn is not null.
[[nodiscard]] Table* tab_create(const char* name, AttributeSet* set, TupleDeleter deleteFn);
// Destroys all tuples (last to first), the set too if deleteSet is non-zero, then the table.
void tab_delete(Table* table, int deleteSet);
// Grows the array to hold n tuples (n > 0) or shrinks it (n <= 0). 1 reallocated, 0 nothing to
// do, -1 failure (the table is unchanged).
int tab_resize(Table* table, int n);
int tab_rename(Table* table, const char* name);
// Appends a tuple (taken out of its table first), or with null a tuple of the set's current
// values. 0 or -1.
int tab_tpladd(Table* table, Tuple* tuple);
// Appends n given tuples, or with null tuples |n| new tuples (null values if n < 0). 0 or -1.
int tab_tpladdm(Table* table, Tuple** tuples, int n);
// Sets a block of cells to the null values of their columns.
void tab_fill(Table* table, int tupleOffset, int tupleCount, int columnOffset, int columnCount);
// index >= 0: removes and returns that tuple (the caller owns it). index < 0: destroys all
// tuples and returns null.
Tuple* tab_tplrem(Table* table, int index);

// Reads a table (header and records) through the table's set. 0, the negative ErrorCode of the
// record reader, or -1. Tuples read before an error stay in the table.
[[nodiscard]] int tab_vread(Table* table, TableReader* reader, ReadMode mode, const ReadArgs& args);
[[nodiscard]] int tab_read(Table* table, TableReader* reader, ReadMode mode,
                           const ReadArgs& args = {});
// tab_read with the records of the rest of the input read on threads threads (0: thr_count())
// where the input is a regular file large enough to pay off or any other stream, in a dialect
// with at most one quote character (else exactly tab_read): the same result, table, set and
// reader state, and the same first error. Only where a read fails on a stream that cannot seek
// does the stream itself stand further on than after tab_read: past the blocks read ahead
// (about threads + 2 chunks of 2 MiB) instead of past the reader's block. args null: the
// default ReadArgs.
[[nodiscard]] int tab_readall(Table* table, TableReader* reader, ReadMode mode,
                              const ReadArgs* args = nullptr, int threads = 0);
// Writes the table (header if mode has Header, with AlignToNames added to Align). 0, a negative
// code of the record writer, or the stream's non-zero error indicator.
[[nodiscard]] int tab_vwrite(Table* table, TableWriter* writer, WriteMode mode,
                             const WriteArgs& args);
[[nodiscard]] int tab_write(Table* table, TableWriter* writer, WriteMode mode,
                            const WriteArgs& args = {});
// tab_write with the records formatted on threads threads (0: thr_count()) where the table is
// large enough to pay off (else exactly tab_write): the same bytes, result and set state. args
// null: the default WriteArgs.
[[nodiscard]] int tab_writeall(Table* table, TableWriter* writer, WriteMode mode,
                               const WriteArgs* args = nullptr, int threads = 0);

// ---------------------------------------------------------------------------------------------
// Tuple comparison and table reduction
//
// The comparisons have the shape of a CompareFunction over Tuple pointers; a null tuple stands
// for the current values of the other tuple's set. Nulls sort first in every column.

// Full lexicographic comparison over all columns (-1, 0, 1); data is ignored.
int tpl_cmp(const void* a, const void* b, void* data);
// Comparison over the columns listed in columns (an int array ended by a negative entry).
int tpl_cmpx(const void* a, const void* b, void* columns);
// Comparison of one column (column points to its index) as signed 32-bit integers.
int tpl_cmp1(const void* a, const void* b, void* column);
// Result of tab_reduce and tab_balance when a weight they would store cannot be stored as a
// finite float.
inline constexpr int WeightOutOfRange = err_code(ErrorCode::WeightOutOfRange);

// Combines equal tuples into one with the summed weight (added in double, rounded to float
// once); returns the new number of tuples. The sort is stable: of equal tuples the first in the
// table is kept, whatever the number of threads (threads, 0: thr_count()) it runs on and also
// where memory is short for its sort keys. If the sum of
// a group of two or more tuples cannot be stored as a finite float: WeightOutOfRange, with no
// tuple combined or destroyed (the table is left sorted). totalWeight becomes the sum of the
// new weights.
[[nodiscard]] int tab_reduce(Table* table, int threads = 0);
// Sum of the weights of the tuples offset .. offset + n - 1 (cut at the end of the table).
double tab_getwgt(const Table* table, int offset, int n);

// ---------------------------------------------------------------------------------------------
// Class balancing

// Rescales the weights so that the classes of the nominal column reach equal totals or totals in
// proportion to frequencies (k doubles, or null). weightSum: <= -2 lower to the lightest class,
// (-2, -1] boost to the heaviest, (-1, 0] keep the total, > 0 the target total. wholeFactors
// rounds the class factors to whole numbers. Returns the new total, 0 for an empty table or a
// total <= 0, -1 if memory is exhausted (the table is unchanged), WeightOutOfRange if a new
// weight cannot be stored as a finite float (no weight is changed). Runs on threads threads (0:
// thr_count()).
[[nodiscard]] double tab_balance(Table* table, int column, const double* frequencies,
                                 int wholeFactors, double weightSum, int threads = 0);
// Balances as tab_balance does, with the class of tuple i given as classes[i] (k classes,
// negative: no class) instead of a column's values, such as the strata of table/strata.h. The
// same results and failures; with classes holding a column's value identifiers (k its
// valueCount), the weights are exactly those of tab_balance on that column.
[[nodiscard]] double tab_balancex(Table* table, const std::int32_t* classes, int k,
                                  const double* frequencies, int wholeFactors, double weightSum,
                                  int threads = 0);
// The class factors of tab_balance and tab_balancex from the class weights (k doubles, summed
// in tuple order) and the total weight of the table (tuples without a class included), in the
// same double operations, for callers that sum the classes themselves (over the partitions of a
// table): factors[c] times a weight of class c is its new weight (as a float), a tuple without
// a class gets 0. frequencies, wholeFactors and weightSum as tab_balance takes them; largest
// (k doubles, or null: not checked) is the largest weight magnitude of each class. factors may
// be classWeights. Returns 0, 1 for a total <= 0 (no factors formed: balancing leaves every
// weight as it is), or WeightOutOfRange if a class's largest weight times its factor is no
// finite float (balancing changes no weight).
[[nodiscard]] int tab_balance_factors(const double* classWeights, const double* largest, int k,
                                      double total, const double* frequencies, int wholeFactors,
                                      double weightSum, double* factors);

// ---------------------------------------------------------------------------------------------
// Tuple utilities

// A copy in no table (mark, weight and the values the set has now), or null if memory is
// exhausted. The caller owns it.
Tuple* tpl_clone(const Tuple* tuple);
// Copies mark, weight and as many values as both sets have; the destination keeps its place and
// its table's totalWeight is not adjusted.
void tpl_copy(Tuple* destination, const Tuple* source);
// Squared distance over the columns whose attribute mark is not negative (b null: the set's
// current values): squared differences of numbers, 1 per differing nominal value.
double tpl_sqrdist(const Tuple* a, const Tuple* b);
// Hash of the values; tuples that tpl_cmp finds equal hash equal.
std::uint64_t tpl_hash(const Tuple* tuple);

// ---------------------------------------------------------------------------------------------
// Table-level operations (ranges are cut at the end of the table)

using TupleSelector = int (*)(Tuple* tuple, void* data);
using TupleVisitor = void (*)(Tuple* tuple, void* data);

// A copy of the table and its tuples, over a copy of the set if cloneSet is non-zero (then
// delete it with tab_delete(clone, 1)), or null if memory is exhausted.
Table* tab_clone(const Table* table, int cloneSet);
// 0 if the tuples at the positions both tables have compare equal, else -1.
int tab_cmp(const Table* table1, const Table* table2, CompareFunction compare, void* data);
// Random permutation of the range; draws one value per tuple but the last.
void tab_shuffle(Table* table, int offset, int n, RandomFunction random);
void tab_sort(Table* table, int offset, int n, int direction, CompareFunction compare, void* data);
// Position of the first tuple equal to key in the ascending range, or -1.
int tab_search(const Table* table, int offset, int n, const Tuple* key, CompareFunction compare,
               void* data);
// Moves the selected tuples of the range to its front (order not kept); returns their number.
int tab_group(Table* table, int offset, int n, TupleSelector select, void* data);
void tab_apply(Table* table, int offset, int n, TupleVisitor visit, void* data);

// ---------------------------------------------------------------------------------------------
// Column operations

// Every column operation keeps value i of every tuple with attribute i of the set.

// Appends |k| attributes as columns, null-filled for k < 0, unset for k > 0. 0, or -1 (memory
// or a name the set has; nothing changes, the attributes stay the caller's).
int tab_coladdm(Table* table, Attribute** attributes, int k);
// Removes the column and deletes its attribute.
void tab_colrem(Table* table, int column);
// Converts the column to an AttributeType (a nominal one also to -1: the narrowest numeric type
// of its value names). 0 converted, 1 not convertible, -1 failure (nothing changed in either
// case).
int tab_colconv(Table* table, int column, int type);
// Real column: spread >= 0 maps the weighted mean to center and the standard deviation to
// spread; spread < 0 maps min to center and max to center - spread. Nulls stay; factor and
// shift (optional) receive the scale and offset used.
void tab_colnorm(Table* table, int column, double* factor, double* shift, double center,
                 double spread);
// Every non-NaN value v becomes v * factor + shift.
void tab_coltlin(Table* table, int column, double factor, double shift);
void tab_colexg(Table* table, int column1, int column2);
// Moves k columns from offset so that they start (target before) or end (target behind) at
// position; k and position are cut to the set.
void tab_colmove(Table* table, int offset, int k, int position);
// New column i is old column permutation[i].
void tab_colperm(Table* table, const int* permutation);
// Moves the columns of the range (AttributeRange: first, count), only those with a mark >= 0
// with UseMarks, to the end of destination, or deletes them when it is null. A destination with
// fewer tuples gets tuples with the source weights and nulls in its old columns; one with more
// gets nulls in the new columns. 0, or -1 with both tables unchanged.
int tab_colcut(Table* destination, Table* source, CopyMode mode, int first = 0, int count = 0);
// The same with copies of the columns. 0, or -1 with both tables unchanged.
int tab_colcopy(Table* destination, const Table* source, CopyMode mode, int first = 0,
                int count = 0);

// ---------------------------------------------------------------------------------------------
// Tuple range operations

// REQUIRES: both positions below count.
void tab_tplexg(Table* table, int index1, int index2);
// Moves k tuples from offset so that they start (target before) or end (target behind) at
// position; all three are cut to the table.
void tab_tplmove(Table* table, int offset, int k, int position);
// Moves the tuples of the range (AttributeRange: first, count; UseMarks: those with a mark >= 0)
// to the end of destination (which may be the source itself), or destroys them when it is null.
// 0, or -1 with both tables unchanged.
int tab_tplcut(Table* destination, Table* source, CopyMode mode, int first = 0, int count = 0);
// Appends copies of the tuples of the range to destination. 0, or -1 with both tables
// unchanged. REQUIRES: destination is over the source's attribute set.
int tab_tplcopy(Table* destination, const Table* source, CopyMode mode, int first = 0,
                int count = 0);

// ---------------------------------------------------------------------------------------------
// Table join

// Inner join on the c column pairs (columns1[i], columns2[i]), or for c < 0 on the common
// attribute names. 0, -1 out of memory, -2 type clash, k > 0: attribute k of table2 (from 1)
// clashes by name. table1 is unchanged on any failure.
int tab_join(Table* table1, const Table* table2, const int* columns1, const int* columns2, int c);

}  // namespace tabkit

#endif  // TABLE_TABLE_H_
