#include <cstdio>

#include "tools/commands.h"

int commandPerft(int, char**) {
    std::fputs("tovik55 perft: not built yet\n", stderr);
    return 2;
}
