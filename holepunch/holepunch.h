// holepunch: the null inserter program, callable in-process.

#ifndef HOLEPUNCH_HOLEPUNCH_H_
#define HOLEPUNCH_HOLEPUNCH_H_

// Runs the program with the given command line; returns the exit status.
int holepunch_main(int argc, char** argv);

#endif  // HOLEPUNCH_HOLEPUNCH_H_
