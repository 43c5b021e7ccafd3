// holepunch: inserts null values into a table at random, reproducibly for a given seed.

#include "holepunch/holepunch.h"

int main(int argc, char** argv) { return tabkit::holepunch_main(argc, argv); }
