// reweigh: balances or adapts the class frequencies of a table by rescaling tuple weights.

#include "reweigh/reweigh.h"

int main(int argc, char** argv) { return tabkit::reweigh_main(argc, argv); }
