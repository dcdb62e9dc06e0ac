#include <cstdio>

#include "tools/commands.h"

int commandUsi(int, char**) {
    std::fputs("tovik55 usi: not built yet\n", stderr);
    return 2;
}
