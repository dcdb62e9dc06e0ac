// tovik55 usi: the engine as a USI engine on standard input and output.
// Standard output carries the protocol alone; the engine's console goes to
// standard error unless TOVIK55_CONSOLE or the ConsoleLog option moves it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "tools/commands.h"
#include "tools/paths.h"
#include "tools/usi.h"

namespace {

void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool utf8Console() {
    const char* encoding = std::getenv("TOVIK55_CONSOLE_ENCODING");
    return encoding && (std::strcmp(encoding, "utf-8") == 0 || std::strcmp(encoding, "UTF-8") == 0 ||
                        std::strcmp(encoding, "utf8") == 0);
}

} // namespace

int commandUsi(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: tovik55 usi\n"
                      "Runs the engine as a USI engine: commands on standard input, answers on\n"
                      "standard output. Options: Depth (1..16, default 4), BookFile (default\n"
                      "public55.bin; without it in the working directory, the book shipped\n"
                      "beside the program), TimeMargin (ms kept back from each time budget, default 50),\n"
                      "ConsoleLog (a file for the engine's console; standard error by default).");
            return 0;
        }
    }
    // A GUI that goes away must not kill the engine mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    const char* target = std::getenv("TOVIK55_CONSOLE");
    if (!target || !*target || std::strcmp(target, "stdout") == 0) consoleConfigure("stderr", utf8Console());
    else consoleConfigure(nullptr, false);

    UsiEngine engine(writeLine, true);
    // Without a book in the working directory (or TOVIK55_BOOK), the book shipped beside the program.
    if (!workingBookGiven()) {
        const std::string shipped = shippedBook();
        if (!shipped.empty()) engine.useBook(shipped);
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!engine.handleLine(line)) return 0;
    }
    engine.endOfInput();
    return 0;
}
