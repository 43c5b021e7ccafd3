#include "holepunch/holepunch.h"
int holepunch_main(int, char**) { return 0; }
