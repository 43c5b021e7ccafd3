// reweigh: the class balancer program, callable in-process.
//
// The program reads a table, optionally combines equal tuples, rescales the tuple weights so
// that the values of a class column reach equal totals or totals in proportion to relative
// frequencies read from a file, and writes the table with the weights in the last field.
// reweigh_parse checks a command line without printing or ending the process; reweigh_run does
// the work; reweigh_main is the whole program with its banner, messages and exit status.

#ifndef REWEIGH_REWEIGH_H_
#define REWEIGH_REWEIGH_H_

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cli/cli.h"
#include "table/strata.h"
#include "table/table.h"

namespace tabkit {

// Exit status of a weight sum (-s) that is not finite or too large for a weight: no entry of
// the message table and no reading error of the library has it.
inline constexpr int ReweighInvalidWeightSum = 22;
// Exit status of a combined or balanced weight that cannot be stored as a finite float
// (tab_reduce or tab_balance returned WeightOutOfRange); nothing is written.
inline constexpr int ReweighWeightOutOfRange = -err_code(ErrorCode::WeightOutOfRange);

// The settings of a command line.
struct ReweighOptions {
  CliTableOptions table;                // files, character classes, -a -w -n -d
  const char* classColumn = nullptr;    // -c; null: the last column
  const char* frequencyFile = nullptr;  // -q; taken as given ("" is standard input)
  double weightSum = 0;                 // -s
  bool reduce = false;                  // -R
  bool classes = false;                 // --classes
  // Options of several class columns, resampled rows and the weight field.
  CliNameList classColumns;             // -c, repeated or comma lists: strata of several columns
  const char* classesFormat = nullptr;  // --classes[=text|csv|json]
  const char* resample = nullptr;       // --resample lower|raise|total|N
  double resampleSum = 0;               // its target as a weight sum of tab_resample
  bool wholeWeights = false;            // --whole-weights
  const char* seedText = nullptr;       // -S, --seed
  std::uint64_t seed = 0;               // the seed given, else one made when parsing
  long digits = 0;                      // --digits; 0: the writer's 6
  const char* weightName = nullptr;     // --weight-name; null: "#"
};

// Exit status of an argument of a long option that is not one it takes (also that of a missing
// argument).
inline constexpr int ReweighInvalidArgument = CliMissingArgument;

// The classes of a run: the values of one class column, or the strata of several (the
// combinations of their values that occur).
struct ReweighClasses {
  const AttributeSet* set = nullptr;
  const int* columns = nullptr;  // the class columns
  int columnCount = 0;
  const Strata* strata = nullptr;  // with several columns, else null
  int count = 0;                   // number of classes
};

// How --classes prints its table.
enum class ReweighTableFormat : int { Text, Csv, Json };

// Reads the command line into options. Returns 0, a negative code, or ReweighInvalidWeightSum,
// with failure filled (the message without the program name).
int reweigh_parse(int argc, char** argv, ReweighOptions* options, CliFailure* failure);
// Reads the value/frequency records of a frequency file into frqs (indexed by the value
// identifiers of att); empty and comment records are skipped. Returns the number of pairs read,
// or a negative code with failure filled (frequency file errors with the position
// "name:record(field): " of the field concerned). With order given, order[i] receives the value
// identifier of the i-th pair.
// REQUIRES: frqs (and order) have att->valueCount entries, frqs each -1 (not given yet); reader
// is open.
int reweigh_read_frequencies(TableReader* reader, const Attribute* att, double* frqs,
                             CliFailure* failure, int* order = nullptr);
// The --classes table to stderr (also with --quiet, which drops only the progress messages): per
// class value in the order given (v identifiers), then for tuples of a null class if there are any,
// its number of tuples, its weight before and after (before[k], after[k], tuples[k]; entry v: the
// null class) and its share of the total before and after, in aligned columns, with the totals
// last.
void reweigh_print_classes(const Attribute* att, const int* order, const int* tuples,
                           const double* before, const double* after);
// Whether the class factors of a weight sum (-s) are rounded to whole numbers: -s-1.5, -s-2.5.
inline bool reweigh_whole_factors(double weightSum) {
  return weightSum < 0 && std::floor(weightSum) != weightSum;
}
// Per class value of the column (v values; entry v: tuples of a null class), the number of
// tuples (unless tuples is null) and their weight, summed in tuple order. With ids, the class
// of tuple i is ids[i] (strata) instead of its value of the column.
void reweigh_class_sums(const Table* table, int column, int v, int* tuples, double* weights,
                        const std::int32_t* ids = nullptr);
// Makes the frequencies read (v entries, -1 where the file gives none) ready for tab_balance:
// values not given get frequency 1, and all are scaled by the same power of two.
void reweigh_fill_frequencies(double* frqs, int v);
// Combines equal tuples (-R). Returns 0, or the failure code with failure filled (a combined
// weight out of range: nothing combined).
int reweigh_reduce(Table* table, CliFailure* failure);
// Balances the classes of the column as -s weightSum asks, with the frequencies of
// reweigh_fill_frequencies or null; *total receives the new total weight. Returns 0, or the
// failure code with failure filled (a weight out of range or memory exhausted: no weight
// changed). With ids, the classes are ids[i] (k of them, strata) instead of the column's values.
int reweigh_balance(Table* table, int column, const double* frqs, double weightSum, double* total,
                    CliFailure* failure, const std::int32_t* ids = nullptr, int k = 0);
// The class factors reweigh_balance gives the classes, from their weights summed elsewhere
// (sums: k classes; total: the whole table's weight; largest: each class's largest weight
// magnitude), as tab_balance_factors forms them for -s weightSum; *formed tells whether they
// were formed (not for a total <= 0: no weight changes). 0, or the failure code with failure
// filled (a balanced weight out of range).
int reweigh_factors(const double* sums, const double* largest, int k, double total,
                    const double* frqs, double weightSum, double* factors, bool* formed,
                    CliFailure* failure);
// The value of class column j (0 .. columnCount - 1) in class k, as it is.
const char* reweigh_class_value(const ReweighClasses& classes, int k, int j);
// The name of class k into text (size bytes with the NUL): its values joined by blanks, with the
// bytes below 32 and the byte 127 shown as "\xNN".
void reweigh_class_name(const ReweighClasses& classes, int k, char* text, std::size_t size);
// The --classes table to stderr as reweigh_print_classes describes it, for any classes: as text
// aligned by characters (UTF-8), as CSV (a field per class column, then the numbers; no totals
// row) or as JSON (an object with the columns, the classes and the totals). Weights and shares
// in CSV and JSON are the shortest texts that read back as the same doubles.
void reweigh_print_class_table(const ReweighClasses& classes, ReweighTableFormat format,
                               const int* order, const int* tuples, const double* before,
                               const double* after);
// Resolves the class columns of the options in the set: each -c name that is a column, else the
// columns named by its comma-separated parts; with no -c the last column. 0 or the failure code
// (unknown class attribute, no class attribute, memory); *columns is owned by the caller
// (mem_free).
int reweigh_find_classes(const AttributeSet* set, const ReweighOptions& options, int** columns,
                         int* count, CliFailure* failure);
// Reads a frequency file whose records name a combination (one field per class column) and its
// frequency, into frqs (indexed by stratum); otherwise as reweigh_read_frequencies. A record
// with a combination that is not a stratum fails as an unknown value.
int reweigh_read_strata_frequencies(TableReader* reader, const ReweighClasses& classes,
                                    double* frqs, CliFailure* failure, int* order = nullptr);
// Checks the options of resampling, seeds, digits and the weight name after scanning and fills
// resampleSum and seed. 0 or the failure code.
int reweigh_check_extensions(ReweighOptions* options, CliFailure* failure);
// The row counts of --resample or --whole-weights: tab_resample over the classes (ids, or with
// ids null the values of column; k classes) with the options' target and seed; with
// --whole-weights they become the tuple weights (and the table's total). *counts receives them
// (owned by the caller: mem_free), *rows their sum, after (k + 1 entries, the last the null
// class; optional) the class totals reached. 0 or the failure code.
int reweigh_resample(const ReweighOptions& options, Table* table, const std::int32_t* ids,
                     int column, int k, const double* frqs, std::int64_t** counts,
                     std::int64_t* rows, double* after, CliFailure* failure);
// The failure of a negative result r of tab_resample or rsp_targets: -1 memory exhausted,
// else the target total out of range. Returns the failure code.
int reweigh_resample_failure(std::int64_t r, CliFailure* failure);
// Writes tuple i counts[i] times (rows in all), without the weight field, with the progress
// messages of writing; takes counts and frees it (mem_free) before the rows are written. 0 or
// the failure code.
int reweigh_write_rows(const CliTableOptions& files, Table* table, std::int64_t* counts,
                       std::int64_t rows, int attributes, CliFailure* failure);

// Reads, balances and writes the table with progress messages on the standard error stream.
// Returns 0, or the failure code with failure filled.
int reweigh_run(const ReweighOptions& options, CliFailure* failure);
// Runs the program with the given command line; returns the exit status (failures end the
// process).
int reweigh_main(int argc, char** argv);

}  // namespace tabkit

#endif  // REWEIGH_REWEIGH_H_
