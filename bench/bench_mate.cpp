// SPDX-License-Identifier: GPL-3.0-or-later
// Mate section of `tovik55 bench`: the mate solver at the search's limit on
// a fixed set of positions (mates of one to five attacking moves, a longer
// one, positions without mate). Each is solved from an empty table, then
// asked again with the table as the first solve left it.
//
// The section keeps the rest of the bench undisturbed: it draws its own hash
// keys and puts the previous ones back, and leaves the mate table empty.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "mate/matesearch.h"
#include "mate/matetable.h"
#include "notation/notation.h"
#include "platform/console.h"
#include "position/kyokumen.h"
#include "search/observer.h"

namespace {

struct MatePosition {
    const char* label;
    const char* sfen;  // SENTE attacks in every one
};

const MatePosition POSITIONS[] = {
    {"mate in 1", "3rk/3p1/5/2B2/K4 b G 1"},
    {"mate in 2", "5/k4/4G/5/1K1S1 b RBG 1"},
    {"mate in 3", "5/1k3/1p3/3K1/2R2 b RGG 1"},
    {"mate in 3, four in hand", "2k2/5/5/5/2K2 b RBGS 1"},
    {"mate in 3, eight in hand", "2k2/5/5/5/2K2 b RRBBGGSS 1"},
    {"mate in 4", "5/2k2/1sp2/5/1K3 b RGS 1"},
    {"mate in 5", "1G2k/2b1s/R4/5/3K1 b B 1"},
    {"mate in 5", "r3R/3k1/3B1/5/4K b PP 1"},
    {"mate in 6, past the limit", "b1k2/2b2/2G2/3K1/5 b RP 1"},
    {"start, no mate", "rbsgk/4p/5/P4/KGSBR b - 1"},
    {"checks run out", "3rk/3p1/5/5/K4 b Rp 1"},
    {"undecided", "2k2/1s1g1/5/5/2K2 b RBP 1"},
};

constexpr int COLD_RUNS = 5;       // best of, each from an empty table
constexpr int WARM_CALLS = 10000;  // at most

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Deterministic keys for the section (splitmix64), independent of the
// engine's generator so that later sections draw the keys they always do.
void drawBenchKeys() {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (auto& row : BOARD_KEYS)
        for (auto& key : row) key = HashKey::of(next());
    for (auto& row : HAND_KEYS)
        for (auto& key : row) key = HashKey::of(next());
}

const char* resultText(int result) { return result == 1 ? "mate" : result == -1 ? "no mate" : "undecided"; }

// The engine's hash keys, kept aside while the section draws its own.
class SavedKeys {
public:
    SavedKeys() {
        std::memcpy(board_, BOARD_KEYS, sizeof(BOARD_KEYS));
        std::memcpy(hand_, HAND_KEYS, sizeof(HAND_KEYS));
    }
    ~SavedKeys() {
        std::memcpy(BOARD_KEYS, board_, sizeof(BOARD_KEYS));
        std::memcpy(HAND_KEYS, hand_, sizeof(HAND_KEYS));
    }
    SavedKeys(const SavedKeys&) = delete;
    SavedKeys& operator=(const SavedKeys&) = delete;

private:
    decltype(BOARD_KEYS) board_;
    decltype(HAND_KEYS) hand_;
};

// The solves of one position from an empty table: the answer (the same
// every run) and the fastest run's time.
struct ColdSolve {
    int result = 0;
    Te move = NULL_MOVE;
    uint64_t nodes = 0;
    double microseconds = 0;
};

ColdSolve solveCold(Kyokumen& position, int side) {
    ColdSolve solve;
    for (int run = 0; run < COLD_RUNS; ++run) {
        mateTable.clear();
        solve.move = NULL_MOVE;
        uint64_t before = searchNodes;
        auto start = Clock::now();
        solve.result = position.mateSearch(side, MATE_PROBE_LIMIT, solve.move);
        double elapsed = microsecondsSince(start);
        solve.nodes = searchNodes - before;
        solve.microseconds = run == 0 ? elapsed : std::min(solve.microseconds, elapsed);
    }
    return solve;
}

// The mean time of a call on the table the solves left. Undecided roots are
// not on record and search again (on the filled table), so the calls stop
// after a fifth of a second.
double warmCallMicroseconds(Kyokumen& position, int side) {
    Te again = NULL_MOVE;
    int calls = 0;
    auto start = Clock::now();
    while (calls < WARM_CALLS && (calls % 100 != 0 || microsecondsSince(start) < 200000.0)) {
        position.mateSearch(side, MATE_PROBE_LIMIT, again);
        ++calls;
    }
    return microsecondsSince(start) / calls;
}

void printRow(const char* label, const char* result, const char* move, uint64_t nodes, double cold, double warm) {
    std::printf("%-26s %-10s %-6s %9" PRIu64 " %12.1f %10.0f %12.3f\n", label, result, move, nodes, cold,
                cold > 0 ? nodes / cold * 1000.0 : 0.0, warm);
}

}  // namespace

void benchMate() {
    const SavedKeys saved;
    drawBenchKeys();
    consoleFlush();
    consoleConfigure("off", false);  // the constructor prints its value line

    std::printf("limit %d, %d runs from an empty table (best), up to %d calls with the table filled (mean)\n",
                MATE_PROBE_LIMIT, COLD_RUNS, WARM_CALLS);
    std::printf("%-26s %-10s %-6s %9s %12s %10s %12s\n", "position", "result", "move", "nodes", "empty us", "knodes/s",
                "filled us");
    double totalCold = 0, totalWarm = 0;
    uint64_t totalNodes = 0;
    for (const auto& entry : POSITIONS) {
        Sfen sfen;
        std::string error;
        if (!parseSfen(entry.sfen, sfen, error)) {
            std::printf("%-26s bad position: %s\n", entry.label, error.c_str());
            continue;
        }
        Kyokumen position(0, sfen.board, sfen.hand);
        const ColdSolve solve = solveCold(position, sfen.side);
        const double warm = warmCallMicroseconds(position, sfen.side);
        totalCold += solve.microseconds;
        totalWarm += warm;
        totalNodes += solve.nodes;
        printRow(entry.label, resultText(solve.result), solve.result == 1 ? usiOf(solve.move).c_str() : "-",
                 solve.nodes, solve.microseconds, warm);
    }
    printRow("total", "", "", totalNodes, totalCold, totalWarm);

    mateTable.clear();
    consoleConfigure(nullptr, false);
}
