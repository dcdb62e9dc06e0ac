/*
 * Prints a one-line notice in place of mate figures.
 */
#include <cstdio>

#include "tools/bench.h"

void benchMate() { std::puts("(not built yet)"); }
