// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55.exe: the engine as a USI engine, as Windows GUIs start it (no
// arguments); `--version` and `--help` as the tovik55 program answers them.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "tovik55_version.h"

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::fputs("tovik55 " TOVIK55_VERSION "\n" TOVIK55_VERSION_NOTICE, stdout);
        return 0;
    }
    return commandUsi(argc - 1, argv + 1);
}
