// reweigh: the class balancer program, callable in-process.

#ifndef REWEIGH_REWEIGH_H_
#define REWEIGH_REWEIGH_H_

// Runs the program with the given command line; returns the exit status.
int reweigh_main(int argc, char** argv);

#endif  // REWEIGH_REWEIGH_H_
