// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 show: replays moves and prints the position on the engine's console.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "notation/notation.h"
#include "platform/console.h"

namespace {

// Replays the moves given as operands and has the position print itself to the console. The
// console's encoding is chosen before the replay, and its buffer is flushed on both ways out after
// it, so nothing is left unwritten when the command returns.
constexpr const char* COMMAND = "tovik55 show";
constexpr const char* USAGE =
    "usage: tovik55 show [--utf8] [--] [MOVE ...]\n"
    "Replays the USI moves from the starting position and prints the position\n"
    "(keys, hands, board) on the engine's console, in Shift-JIS; on a terminal\n"
    "with a UTF-8 locale, and with --utf8 anywhere, in UTF-8.\n"
    "Exit status: 0 printed, 2 bad usage or a move that is not legal.\n";

// The code that --utf8 reports to the callback below.
constexpr int UTF8 = 'u';

}  // namespace

int commandShow(int argc, char** argv) {
    bool utf8 = false;
    std::vector<std::string> moves;
    const Parsed parsed = parseCommandLine(
        COMMAND, USAGE, argc, argv, "", {{"utf8", no_argument, nullptr, UTF8}},
        [&](int code, const char*) {
            if (code == UTF8) utf8 = true;
            return true;
        },
        moves);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (utf8 || consoleOnUtf8Terminal()) consoleConfigure(nullptr, true);
    initHashKeys();
    Replay replay = replayUsi(moves);
    if (!replay.error.empty()) {
        // Flushed first so that console text comes out ahead of the error line.
        consoleFlush();
        std::fprintf(stderr, "%s: %s\n", COMMAND, replay.error.c_str());
        return 2;
    }
    replay.position.print(console());
    consoleFlush();
    return 0;
}
