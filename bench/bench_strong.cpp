// SPDX-License-Identifier: GPL-3.0-or-later
// Strong section of `tovik55 bench`: fixed-depth single-threaded searches
// of the strong search over openings, middle games and endgames, each from
// an empty table. It prints time, nodes, nodes per second, score and move
// per position and returns the total node count, the strong search's
// signature.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "bench/bench.h"
#include "mate/matetable.h"
#include "notation/notation.h"
#include "platform/console.h"
#include "play/game_record.h"
#include "play/strong.h"

namespace {

// One row of the list. The printed depth column shows the depth the search reports back, which
// need not equal the one asked for here.
struct StrongCase {
    const char* name;
    int depth;
    const char* moves;  // USI moves from the start
};

// The returned signature is the sum over these rows, so a changed move, depth or row gives a total
// that can't be compared with earlier ones.
const StrongCase CASES[] = {
    {"start", 14, ""},
    {"opening", 13, "5e4d 1a2b 5d5c"},
    {"middle 1", 12, "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e"},
    {"middle 2", 10, "3e4d 3a4b 5d5c 4b5c 4d5c 5a5c 5e4d S*2d 4d5c 2d1e+ 2e5b P*2d"},
    {"middle 3", 12, "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d 1c1d 3d2e 1d1e+ R*1c 1a2b 1c1e 3a4b 2e3d 4b3a P*1b 3a4b"},
    {"middle 4", 9,
     "2e3d 4a3b 3d2e 3a4b 2e1d 2a2b 3e3d 5a5b 4e4d 1a2a 5d5c 5b5a 1d3b 2b3b 1e2e 2a1a 2e2d 4b5c "
     "4d5c 5a5c 5e4d 5c1c 4d5e G*1d 3d2e"},
    {"endgame 1", 12,
     "5d5c 1b1c 5c5b 4a5b 1e1c 1a2b 1c5c P*3d 2e3d 5b3d 5c5a+ 3d2e+ P*4b 3a3b 4b4a+ 3b4a 5a4a "
     "P*1d P*5b 1d1e+ R*4b 2b1c 4a2a B*3c 4b4d 3c4d 4e4d R*4e 5e4e 2e3e 4e3e S*3d"},
    {"endgame 2", 12,
     "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e "
     "5a2a 4e3e 1b1c 3e4d 2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c "
     "G*3d 3c3d B*2b S*3c 2b3c"},
    {"endgame 3", 12,
     "3e4d 3a4b 5d5c 4b5c 4d5c 5a5c 5e4d S*2d 4d5c 2d1e+ 2e5b P*2d 4e3e R*5e S*5d 5e3e+ 5c4b "
     "4a5b 4b5b B*4a 5b4a"},
};

// Part of the signature: the table's size decides which entries survive, and with them how many
// nodes a search visits.
constexpr size_t BENCH_HASH_MIB = 16;

}  // namespace

uint64_t benchStrong(const NnueWeights* network) {
    consoleFlush();
    consoleConfigure("off", false);
    // New keys come before the emptied mate table and the thinker, so that nothing stored under
    // earlier keys can steer these searches.
    drawFirstKeys();
    mateTable.clear();
    StrongThinker thinker;
    thinker.setHashMiB(BENCH_HASH_MIB);
    // With more threads the node count would depend on their timing and no longer repeat from run
    // to run.
    thinker.setThreads(1);
    thinker.setNetwork(network);
    // Nothing raises this signal, so no search is cut short from outside.
    const StopSignal never;

    std::printf("%-12s %5s %8s %12s %12s %7s  %s\n", "position", "depth", "ms", "nodes", "nodes/s", "score", "answer");
    uint64_t total = 0;
    double totalSeconds = 0;
    for (const auto& c : CASES) {
        Game game;
        std::string error;
        if (!gameAfterUsi(std::string(c.moves), game, error)) {
            std::printf("%-12s (bad record: %s)\n", c.name, error.c_str());
            continue;
        }
        // Emptying the table for each position keeps its node count independent of the rows before
        // it. It happens before the clock starts, so it costs no measured time.
        thinker.clear();
        Limits limits;
        limits.maxDepth = c.depth;
        const auto start = std::chrono::steady_clock::now();
        const Result result = thinker.think(game, limits, never, nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totalSeconds += seconds;
        total += result.info.nodes;
        char score[16];
        std::snprintf(score, sizeof(score), "%s%d", result.info.mate ? "mate " : "", result.info.score);
        std::printf("%-12s %5d %8.1f %12" PRIu64 " %12.0f %7s  %s\n", c.name, result.info.depth, seconds * 1000,
                    result.info.nodes, seconds > 0 ? result.info.nodes / seconds : 0.0, score,
                    result.best.isNull() ? "(none)" : usiOf(result.best).c_str());
    }
    // The overall rate is total nodes over total time, not the mean of the rows: 1,000,000 nodes
    // in 1 s and again in 3 s give 500,000 nodes/s.
    std::printf("%-12s %5s %8.1f %12" PRIu64 " %12.0f\n", "total", "", totalSeconds * 1000, total,
                totalSeconds > 0 ? total / totalSeconds : 0.0);
    consoleConfigure(nullptr, false);
    return total;
}
