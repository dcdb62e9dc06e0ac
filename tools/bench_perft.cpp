/*
 * Prints a one-line notice in place of perft figures.
 */
#include <cstdio>

#include "tools/bench.h"

void benchPerft() { std::puts("(not built yet)"); }
