/*
 * Answers the move command with a notice on standard error and exit code 2.
 */
#include <cstdio>

#include "tools/commands.h"

int commandMove(int, char**) {
    std::fputs("tovik55 move: not built yet\n", stderr);
    return 2;
}
