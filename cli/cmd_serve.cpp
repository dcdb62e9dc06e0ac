// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 serve: runs the web server program beside tovik55 (tovik55-serve)
// with the same arguments, so that every other tovik55 process starts
// without the HTTP library and the libraries it loads.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "paths/paths.h"

int commandServe(int argc, char** argv) {
    std::string program = programDirectory() + "/tovik55-serve";
    std::vector<char*> words{program.data()};
    words.insert(words.end(), argv, argv + argc);
    words.push_back(nullptr);
    std::fflush(stdout);
    execv(program.c_str(), words.data());
    std::fprintf(stderr, "tovik55 serve: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return 2;
}
