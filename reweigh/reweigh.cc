#include "reweigh/reweigh.h"
int reweigh_main(int, char**) { return 0; }
