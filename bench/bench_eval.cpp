// SPDX-License-Identifier: GPL-3.0-or-later
// Evaluation section of `tovik55 bench`: static evaluations, threat
// estimates (25 exchange estimates each) and move orderings per second over
// the positions of seeded random games, and the ordering of the longest
// lists (every piece in hand).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "eval/ordering.h"
#include "notation/notation.h"
#include "platform/console.h"
#include "position/kyokumen.h"

namespace {

constexpr int GAMES = 200;
constexpr int MAX_GAME_PLIES = 100;
constexpr int MOVE_ROOM = 1024;

struct Sample {
    Kyokumen position;
    int side;
    int firstMove;  // into the shared move store
    int moveCount;
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Positions of seeded random legal games, each with its generated moves.
void collect(std::vector<Sample>& samples, std::vector<Te>& store) {
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    Te moves[MOVE_ROOM];
    Sfen start;
    std::string error;
    parseSfen(START_SFEN, start, error);
    for (int game = 0; game < GAMES; ++game) {
        Kyokumen position(0, start.board, start.hand);
        position.prepareEvaluation();
        position.chooseFormation();
        int side = SENTE;
        for (int ply = 0; ply < MAX_GAME_PLIES; ++ply) {
            int count = position.generateMoves(side, moves);
            if (count == 0) break;
            samples.push_back({position, side, static_cast<int>(store.size()), count});
            store.insert(store.end(), moves, moves + count);
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            position.makeMoveWithEval(side, moves[seed % count]);
            side = opponent(side);
        }
    }
}

// The ordering of the longest lists: a position's longest (both sides with
// every piece in hand), and a synthetic list of 600 as an upper bound.
struct LongLists {
    static constexpr int SYNTHETIC = 600;
    int longest = 0;
    double orderMicros = 0;      // orderMoves of the longest list
    double sortMicros = 0;       // the sort alone, on its worst input (values ascending)
    double syntheticMicros = 0;  // the sort of SYNTHETIC moves in worst order
};

LongLists timeLongLists() {
    LongLists lists;
    Te moves[MOVE_ROOM];
    // The longest lists: both sides with every piece in hand.
    Sfen crowded;
    std::string error;
    parseSfen("2k2/5/5/5/2K2 b RBGSPrbgsp 1", crowded, error);
    Kyokumen full(0, crowded.board, crowded.hand);
    full.prepareEvaluation();
    full.chooseFormation();
    const int longest = full.generateMoves(SENTE, moves);
    lists.longest = longest;
    const int longRounds = 200;
    Te working[MOVE_ROOM];
    auto start = Clock::now();
    for (int round = 0; round < longRounds; ++round) {
        std::copy(moves, moves + longest, working);
        full.orderMoves(SENTE, longest, working);
    }
    lists.orderMicros = 1e6 * secondsSince(start) / longRounds;
    // The sort alone, on its worst input: values ascending.
    for (int i = 0; i < longest; ++i) moves[i].value = static_cast<int16_t>(i - longest / 2);
    start = Clock::now();
    for (int round = 0; round < longRounds; ++round) {
        std::copy(moves, moves + longest, working);
        sortByOrderValue(working, longest);
    }
    lists.sortMicros = 1e6 * secondsSince(start) / longRounds;
    // And a list of 600, ascending, as an upper bound for any position.
    constexpr int SYNTHETIC = LongLists::SYNTHETIC;
    for (int i = 0; i < SYNTHETIC; ++i) moves[i] = Te{0, 0, 0, 0, 0, 0, static_cast<int16_t>(i)};
    start = Clock::now();
    for (int round = 0; round < longRounds; ++round) {
        std::copy(moves, moves + SYNTHETIC, working);
        sortByOrderValue(working, SYNTHETIC);
    }
    lists.syntheticMicros = 1e6 * secondsSince(start) / longRounds;
    return lists;
}

}  // namespace

void benchEval() {
    consoleFlush();
    consoleConfigure("off", false);  // constructors and oversized evaluations print

    std::vector<Sample> samples;
    std::vector<Te> store;
    collect(samples, store);
    int64_t checksum = 0;

    const int evalRounds = 200;
    auto start = Clock::now();
    for (int round = 0; round < evalRounds; ++round)
        for (const auto& s : samples) checksum += s.position.evaluate();
    double evalSeconds = secondsSince(start);
    double evalCalls = static_cast<double>(evalRounds) * samples.size();

    start = Clock::now();
    for (const auto& s : samples) checksum += s.position.threatValue(s.side);
    double threatSeconds = secondsSince(start);

    Te moves[MOVE_ROOM];
    int64_t orderedMoves = 0;
    start = Clock::now();
    for (const auto& s : samples) {
        std::copy(store.begin() + s.firstMove, store.begin() + s.firstMove + s.moveCount, moves);
        s.position.orderMoves(s.side, s.moveCount, moves);
        orderedMoves += s.moveCount;
        checksum += moves[0].value;
    }
    double orderSeconds = secondsSince(start);

    const LongLists lists = timeLongLists();

    consoleConfigure(nullptr, false);
    std::printf("positions %zu from %d seeded random games, %.1f moves each\n", samples.size(), GAMES,
                static_cast<double>(orderedMoves) / samples.size());
    std::printf("evaluate     %12.0f calls/s\n", evalCalls / evalSeconds);
    std::printf("threatValue  %12.0f calls/s\n", samples.size() / threatSeconds);
    std::printf("orderMoves   %12.0f calls/s  %12.0f moves/s\n", samples.size() / orderSeconds,
                orderedMoves / orderSeconds);
    std::printf("longest list %d moves: orderMoves %.1f us, of which the sort (worst order) %.1f us\n", lists.longest,
                lists.orderMicros, lists.sortMicros);
    std::printf("sort of %d moves in worst order: %.1f us\n", LongLists::SYNTHETIC, lists.syntheticMicros);
    std::printf("checksum %lld\n", static_cast<long long>(checksum));
}
