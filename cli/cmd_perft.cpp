// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 perft: counts the leaf nodes of the legal-move tree from the
// position after the given moves, divided by root move.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "notation/notation.h"
#include "notation/perft.h"
#include "platform/console.h"
#include "position/hashkey.h"

namespace {

// Parses DEPTH and the optional moves, replays the moves and counts the leaves under each legal
// root move. Bad usage ends the command before a position is built, and a replay error ends it
// before a count is printed. Each root move is played on a child set up from the replayed
// position; its subtree count is printed at once and added to the total.
constexpr const char* COMMAND = "tovik55 perft";
constexpr const char* USAGE =
    "usage: tovik55 perft DEPTH [--] [MOVE ...]\n"
    "Replays the USI moves from the starting position and counts the leaf nodes\n"
    "of the legal-move tree of DEPTH plies (1..20): one line per root move in the\n"
    "generator's order, then the total as \"Nodes searched: N\".\n"
    "Exit status: 0 counted, 2 bad usage or a move that is not legal.\n";

}  // namespace

int commandPerft(int argc, char** argv) {
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        COMMAND, USAGE, argc, argv, "", {}, [](int, const char*) { return true; }, operands);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    if (operands.empty()) return usageError(COMMAND, "missing DEPTH");
    const char* depthText = operands[0].c_str();
    long long depth = 0;
    // The range keeps the later cast to int exact and makes depth - 1 at least 0: DEPTH 1 asks
    // perft for 0 plies below each root move.
    if (!numberInRange(depthText, 1, 20, depth))
        return usageError(COMMAND, std::string("DEPTH must be a whole number from 1 to 20, not '") + depthText + "'");
    // The constructor's console line is no part of the counts.
    if (std::getenv("TOVIK55_CONSOLE") == nullptr) consoleConfigure("off", false);
    initHashKeys();
    // operands[0] is DEPTH, so the moves start one later; with DEPTH alone the list is empty.
    Replay replay = replayUsi(std::vector<std::string>(operands.begin() + 1, operands.end()));
    consoleFlush();
    if (!replay.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", COMMAND, replay.error.c_str());
        return 2;
    }
    Te moves[MAX_MOVES];
    const int count = replay.position.generateMoves(replay.side, moves);
    uint64_t total = 0;
    // One child serves the whole loop. It is set from the replayed position before each move, so
    // no move has to be taken back.
    Kyokumen child;
    for (int i = 0; i < count; ++i) {
        child.copyBaseFrom(replay.position);
        child.makeMove(replay.side, moves[i]);
        const uint64_t nodes = perft(child, opponent(replay.side), static_cast<int>(depth) - 1);
        total += nodes;
        std::printf("%s: %" PRIu64 "\n", usiOf(moves[i]).c_str(), nodes);
    }
    std::printf("\nNodes searched: %" PRIu64 "\n", total);
    return 0;
}
