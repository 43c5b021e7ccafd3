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

#include "cli/cli.h"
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
};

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
// tuples (unless tuples is null) and their weight, summed in tuple order.
void reweigh_class_sums(const Table* table, int column, int v, int* tuples, double* weights);
// Makes the frequencies read (v entries, -1 where the file gives none) ready for tab_balance:
// values not given get frequency 1, and all are scaled by the same power of two.
void reweigh_fill_frequencies(double* frqs, int v);
// Combines equal tuples (-R). Returns 0, or the failure code with failure filled (a combined
// weight out of range: nothing combined).
int reweigh_reduce(Table* table, CliFailure* failure);
// Balances the classes of the column as -s weightSum asks, with the frequencies of
// reweigh_fill_frequencies or null; *total receives the new total weight. Returns 0, or the
// failure code with failure filled (a weight out of range or memory exhausted: no weight
// changed).
int reweigh_balance(Table* table, int column, const double* frqs, double weightSum, double* total,
                    CliFailure* failure);
// Reads, balances and writes the table with progress messages on the standard error stream.
// Returns 0, or the failure code with failure filled.
int reweigh_run(const ReweighOptions& options, CliFailure* failure);
// Runs the program with the given command line; returns the exit status (failures end the
// process).
int reweigh_main(int argc, char** argv);

}  // namespace tabkit

#endif  // REWEIGH_REWEIGH_H_
