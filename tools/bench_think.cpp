/*
 * Prints a one-line notice and returns a node count of zero.
 */
#include <cstdio>

#include "tools/bench.h"

uint64_t benchThink() {
    std::puts("(not built yet)");
    return 0;
}
