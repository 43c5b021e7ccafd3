// holepunch: the null inserter program, callable in-process.
//
// The program reads a table, sets a percentage of the cells of chosen columns to null at random
// positions (reproducibly for a seed) and writes the table. holepunch_parse checks a command
// line without printing or ending the process; holepunch_run does the work; holepunch_main is
// the whole program with its banner, messages and exit status.

#ifndef HOLEPUNCH_HOLEPUNCH_H_
#define HOLEPUNCH_HOLEPUNCH_H_

#include "cli/cli.h"

// The settings of a command line.
struct HolepunchOptions {
  CliTableOptions table;        // files, character classes, -a -w -n -d
  CliNameList columns;          // names of -i (selection +1) or -x (selection -1)
  double percentage = 10;       // -p
  long seed = 0;                // -s; the time at parsing by default
  bool conserveMemory = false;  // -m
};

// Reads the command line into options. Returns 0, or a negative code with failure filled
// (the message without the program name).
int holepunch_parse(int argc, char** argv, HolepunchOptions* options, CliFailure* failure);
// Reads, changes and writes the table with progress messages on the standard error stream.
// Returns 0, or the failure code with failure filled.
int holepunch_run(const HolepunchOptions& options, CliFailure* failure);
// Runs the program with the given command line; returns the exit status (failures end the
// process).
int holepunch_main(int argc, char** argv);

#endif  // HOLEPUNCH_HOLEPUNCH_H_
