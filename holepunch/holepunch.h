// holepunch: the null inserter program, callable in-process.
//
// The program reads a table, sets a percentage of the cells of chosen columns to null at random
// positions (reproducibly for a seed) and writes the table. holepunch_parse checks a command
// line without printing or ending the process; holepunch_run does the work; holepunch_main is
// the whole program with its banner, messages and exit status.

#ifndef HOLEPUNCH_HOLEPUNCH_H_
#define HOLEPUNCH_HOLEPUNCH_H_

#include <cstddef>
#include <cstdint>

#include "cli/cli.h"
#include "holepunch/mechanism_options.h"
#include "table/table.h"

namespace tabkit {

// The settings of a command line.
struct HolepunchOptions {
  CliTableOptions table;           // files, character classes, -a -w -n -d
  CliNameList columns;             // names of -i (selection +1) or -x (selection -1)
  double percentage = 10;          // -p
  long seed = 0;                   // -s; the time at parsing by default
  bool conserveMemory = false;     // -m
  HolepunchMechanisms mechanisms;  // the keyed mechanisms, mask, report, kept weights
};

// Reads the command line into options. Returns 0, or a negative code with failure filled
// (the message without the program name).
int holepunch_parse(int argc, char** argv, HolepunchOptions* options, CliFailure* failure);
// Reads, changes and writes the table with progress messages on the standard error stream.
// Returns 0, or the failure code with failure filled.
int holepunch_run(const HolepunchOptions& options, CliFailure* failure);
// The two ways of inserting null values: each sets z of the f x t cells of the columns
// map[0] .. map[f - 1] (ascending column indices) of the table to NullNominal, drawing from drand.
//
// holepunch_shuffled nulls the cells that the first z references of an array of references to
// all of them would name after ptr_shuffle(array, f x t, drand), the array filled from the last
// tuple to the first and within a tuple from column map[f - 1] down to map[0]; a cell that is
// null already counts again. It draws z values and needs memory for O(z) positions (at most
// one position per cell when z is a large share) and one bit per cell, and no array of all
// cells. z >= f x t nulls every cell without a draw. Returns the number of cells set (z cut to
// f x t), or -1 if memory is exhausted (nothing has changed then).
std::int64_t holepunch_shuffled(Table* table, const int* map, int f, std::size_t z);
// holepunch_drawn draws a column position and then a tuple until z cells that were not null
// have been set, or, if fewer than z cells are not null, nulls all of them without a draw. It
// needs one bit per cell. Returns the number of cells set, or -1 if memory is exhausted
// (nothing has changed then).
std::int64_t holepunch_drawn(Table* table, const int* map, int f, std::size_t z);
// Threads: both draw on the calling thread (drand is process-wide); they clear their bit arrays
// and position tables and null the marked cells on thr_count() threads, each thread a range of
// its own. They return when those threads are done; the result does not depend on the count.
// The table must not be used by another thread meanwhile.
// Sets the cells of the columns that options chooses (-i, -x; all without either) to null as
// the program does (-p, -s, -m): seeds the process-wide random source and draws from it, so
// calls must not run at the same time. With the keyed mechanisms of options.mechanisms (--rate,
// --mar, --mnar, --pattern, --keyed) it chooses by keys instead (holepunch/mechanism_run.h),
// draws nothing from the process-wide source, and calls on different tables may run at once.
// *nulled receives the number of cells set. Returns 0, or the failure code with failure filled
// (an unknown column, no columns, bad weights, too few cells, memory exhausted; the table is
// unchanged then).
int holepunch_insert(Table* table, const HolepunchOptions& options, std::int64_t* nulled,
                     CliFailure* failure);
// Runs the program with the given command line; returns the exit status (failures end the
// process).
int holepunch_main(int argc, char** argv);

}  // namespace tabkit

#endif  // HOLEPUNCH_HOLEPUNCH_H_
