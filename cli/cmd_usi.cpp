// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 usi: the engine as a USI engine on standard input and output.
// Standard output carries the protocol alone. The engine's console goes
// nowhere unless asked for: to a file named by TOVIK55_CONSOLE or the
// ConsoleLog option, to standard error only with TOVIK55_CONSOLE=stderr (a
// GUI that pipes standard error and never reads it would otherwise block
// the engine once the pipe is full).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "usi/usi.h"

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

constexpr const char* COMMAND = "tovik55 usi";

}  // namespace

int commandUsi(int argc, char** argv) {
    const std::string usage =
        "usage: tovik55 [usi]\n"
        "Runs the engine as a USI engine: commands on standard input, answers on\n"
        "standard output. Without BookFile's book in the working directory, the book\n"
        "shipped beside the program is read. The console goes nowhere unless\n"
        "ConsoleLog, or TOVIK55_CONSOLE (stderr or a path), names a place.\n"
        "Options (setoption name NAME value VALUE):\n" +
        usiOptionHelp();
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        COMMAND, usage.c_str(), argc, argv, "", {}, [](int, const char*) { return true; }, operands);
    if (const int status = noOperandsStatus(COMMAND, parsed, operands); status >= 0) return status;
    // A GUI that goes away must not kill the engine mid-write.
    ignoreBrokenPipe();
    const char* target = std::getenv("TOVIK55_CONSOLE");
    if (!target || !*target || std::strcmp(target, "stdout") == 0) consoleConfigure("off", false);
    else consoleConfigure(target, utf8Console());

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
