// tovik55 perft: counts the leaf nodes of the legal-move tree from the
// position after the given moves, divided by root move.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "position/hashkey.h"
#include "tools/commands.h"
#include "tools/notation.h"
#include "tools/perft.h"

int commandPerft(int argc, char** argv) {
    // Help is looked for in every argument, so it wins before DEPTH is checked or a move replayed.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: tovik55 perft DEPTH [MOVE ...]\n"
                      "Replays the USI moves from the starting position and counts the leaf nodes\n"
                      "of the legal-move tree of DEPTH plies: one line per root move in the\n"
                      "generator's order, then the total as \"Nodes searched: N\".");
            return 0;
        }
    }
    if (argc < 1) {
        std::fputs("tovik55 perft: missing DEPTH\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long depth = std::strtol(argv[0], &end, 10);
    // strtol leaves end at the start when it finds no digits, and at the 'x' of "5x". A number too
    // large for long comes back as the largest or smallest long and fails the range test.
    if (end == argv[0] || *end != '\0' || depth < 1 || depth > 20) {
        std::fprintf(stderr, "tovik55 perft: DEPTH must be a whole number from 1 to 20, not '%s'\n", argv[0]);
        return 2;
    }
    // The constructor's console line is no part of the counts.
    if (std::getenv("TOVIK55_CONSOLE") == nullptr) consoleConfigure("off", false);
    initHashKeys();
    Replay replay = replayUsi(std::vector<std::string>(argv + 1, argv + argc));
    // Flushed before either outcome, so that console text from the replay does not land among the
    // counts.
    consoleFlush();
    if (!replay.error.empty()) {
        std::fprintf(stderr, "tovik55 perft: %s\n", replay.error.c_str());
        return 2;
    }
    Te moves[MAX_MOVES];
    const int count = replay.position.generateMoves(replay.side, moves);
    uint64_t total = 0;
    // One child serves all root moves: copyBaseFrom sets it up afresh each time, so no move has to
    // be taken back.
    Kyokumen child;
    for (int i = 0; i < count; ++i) {
        child.copyBaseFrom(replay.position);
        child.makeMove(replay.side, moves[i]);
        // The root move uses up one ply. At DEPTH 1 perft gets 0 and returns 1, so each line shows
        // 1 and the total is the number of root moves.
        const uint64_t nodes = perft(child, opponent(replay.side), static_cast<int>(depth) - 1);
        total += nodes;
        std::printf("%s: %" PRIu64 "\n", usiOf(moves[i]).c_str(), nodes);
    }
    std::printf("\nNodes searched: %" PRIu64 "\n", total);
    return 0;
}
