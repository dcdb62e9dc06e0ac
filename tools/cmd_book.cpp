/*
 * Answers the book command with a notice on standard error and exit code 2.
 */
#include <cstdio>

#include "tools/commands.h"

int commandBook(int, char**) {
    std::fputs("tovik55 book: not built yet\n", stderr);
    return 2;
}
