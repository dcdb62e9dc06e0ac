// SPDX-License-Identifier: GPL-3.0-or-later
// Perft section of `tovik55 bench`: generation and make-move speed as leaf
// nodes per second, on the starting position and a few busier ones.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "notation/notation.h"
#include "notation/perft.h"
#include "notation/tokens.h"
#include "platform/console.h"

namespace {

struct PerftCase {
    const char* name;
    const char* sfen;   // the position, or nullptr for the moves below from the start
    const char* moves;  // USI moves from the start
    int depth;
    uint64_t expected;  // 0 when not known from elsewhere
};

const PerftCase CASES[] = {
    {"start", nullptr, "", 5, 533203},
    {"start", nullptr, "", 6, 8276188},
    {"middle game, rook in hand", nullptr, "1e1b 2a1b P*2c R*1e 2e4c 1b1c 4c2a 1a2a 4e4d 3a4b 4d4c 1c2d", 5, 0},
    {"middle game, drops", nullptr,
     "1e1c 4a2c 1c1e 5a5d 5e5d 2c4e 5d5c P*3c R*5a G*3d 5a4a+ 3a2b 1e1c 3d3e 5c4b 4e3d 1c1e S*3a 4a3a 1b1c", 5, 0},
    {"kings alone, all in hand", "2k2/5/5/5/2K2 b RBGSPrbgsp 1", "", 3, 0},
};

// The position of a case, built with the console silenced (the constructor prints).
bool casePosition(const PerftCase& c, Kyokumen& position, int& side) {
    consoleFlush();
    consoleConfigure("off", false);
    bool ok = true;
    if (c.sfen) {
        Sfen sfen;
        std::string error;
        ok = parseSfen(c.sfen, sfen, error);
        if (ok) {
            position = Kyokumen(0, sfen.board, sfen.hand);
            side = sfen.side;
        }
    } else {
        const std::vector<std::string_view> moves = tokensOf(c.moves, " ");
        Replay replay = replayUsi(std::vector<std::string>(moves.begin(), moves.end()));
        ok = replay.error.empty();
        position = replay.position;
        side = replay.side;
    }
    consoleConfigure(nullptr, false);
    return ok;
}

}  // namespace

// Counts do not depend on the hash keys, so the keys are left as the other
// sections expect them.
void benchPerft() {
    for (const PerftCase& c : CASES) {
        Kyokumen position;
        int side = SENTE;
        if (!casePosition(c, position, side)) {
            std::printf("%-28s  cannot be set up\n", c.name);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        const uint64_t nodes = perft(position, side, c.depth);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const char* verdict = c.expected == 0 ? "" : nodes == c.expected ? "  ok" : "  WRONG";
        std::printf("%-28s perft %d %10" PRIu64 " nodes %8.3f s %7.1f Mnodes/s%s\n", c.name, c.depth, nodes, seconds,
                    seconds > 0 ? nodes / seconds / 1e6 : 0.0, verdict);
    }
}
