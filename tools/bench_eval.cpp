/*
 * Prints a one-line notice in place of evaluation figures.
 */
#include <cstdio>

#include "tools/bench.h"

void benchEval() { std::puts("(not built yet)"); }
