#include "interface/engine.h"

int moveRequest(int, const unsigned char*, int*, int*, int*) { return 0; }
