// SPDX-License-Identifier: GPL-3.0-or-later
// The strong search: iterative deepening with aspiration windows over a
// principal-variation alpha-beta search with quiescence, its own
// transposition table, pruning and reductions, and lazy SMP: helper threads
// search the same root over the shared table and only the main thread's
// lines are reported. Positions are copied down a stack of positions, one
// per ply, and moved with the evaluating make-move.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "position/hashkey.h"
#include "position/kyokumen.h"
#include "position/past.h"
#include "position/te.h"

struct NnueWeights;

struct StrongLimits {
    int depth = 0;       // last iteration; 0 for none
    uint64_t nodes = 0;  // node budget over all threads; 0 for none
    // Root lines searched and reported each iteration, best first (MultiPV).
    // More than the legal moves means all of them.
    int lines = 1;
    // A progress report after this many milliseconds without a report; 0 for none.
    int64_t progressMs = 0;
    // From this many milliseconds into the think on, a root search that
    // fails outside its aspiration window reports its bound; -1 for never.
    int64_t boundsAfterMs = -1;
    // When not empty, the root moves searched (those of them that are legal).
    std::vector<Te> searchMoves;
    // The main thread stops the think itself when this time has come (past
    // the first iteration), without waiting for another thread to raise `stop`.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Scores are for the side to move. A mate in n plies scores STRONG_MATE - n,
// being mated in n plies -(STRONG_MATE - n); perpetual check counts as mate
// for the side that is checked.
constexpr int STRONG_MATE = 30000;
constexpr int STRONG_MATE_BOUND = STRONG_MATE - 1000;
constexpr int STRONG_MAX_THREADS = 64;
constexpr size_t STRONG_DEFAULT_HASH_MIB = 64;

inline bool strongIsMate(int score) { return score > STRONG_MATE_BOUND || score < -STRONG_MATE_BOUND; }
// Plies to the mate, negative when the side to move is mated.
inline int strongMatePlies(int score) { return score > 0 ? STRONG_MATE - score : -(STRONG_MATE + score); }

// A root line other than the best one, of the same iteration.
struct StrongLine {
    int score = 0;
    std::vector<Te> pv;
};

struct StrongInfo {
    int depth = 0;
    int seldepth = 0;
    int score = 0;
    uint64_t nodes = 0;
    int64_t milliseconds = 0;
    int hashfull = 0;
    std::vector<Te> pv;
    // With more than one line asked for: the second best line on, best first.
    std::vector<StrongLine> alternatives;
    // An aspiration fail of the iteration in progress: +1 when the score is a
    // lower bound (failed high, `pv` the new move's line), -1 an upper bound
    // (failed low, `pv` the line before).
    int bound = 0;

    bool isMate() const { return strongIsMate(score); }
    int matePlies() const { return strongMatePlies(score); }
};

// Where a think stands between its iterations' reports.
struct StrongProgress {
    int depth = 0;  // the iteration in progress
    int seldepth = 0;
    uint64_t nodes = 0;
    int64_t milliseconds = 0;
    int hashfull = 0;
    Te currentMove = NULL_MOVE;  // the root move being searched, null before the first
    int currentMoveNumber = 0;   // its place in the root's order, from 1
};

struct StrongResult {
    Te best = NULL_MOVE;    // null only when the side to move has no legal move
    Te ponder = NULL_MOVE;  // the expected reply, or null
    StrongInfo info;
};

class StrongSearch {
public:
    StrongSearch();
    ~StrongSearch();
    StrongSearch(const StrongSearch&) = delete;
    StrongSearch& operator=(const StrongSearch&) = delete;

    // Both take effect at the next think; a new size empties the table.
    void setHashMiB(size_t mebibytes);
    void setThreads(int threads);
    // The evaluation network from the next think on (by default the one
    // built into the program), or null for the linear evaluation. The
    // weights must outlive the searches.
    void setNetwork(const NnueWeights* network);
    // Allocates the table at the size set, if it is not that size already.
    // False when that size cannot be allocated: the table keeps the size
    // tableMiB() tells (see StrongTable::resize), which from then on is the
    // size set.
    bool prepare();
    size_t tableMiB() const;
    // Forgets the table and the move statistics (a new game, or the bench).
    void clear();

    // Searches `position` (prepared for evaluation) for `side`. `history`
    // holds the positions before it, oldest first. `onIteration` is called after each
    // completed iteration with its line and returns false when no further
    // iteration should start. `stop` (raised by another thread) ends the
    // think within moments; the first iteration is always completed.
    // `onIteration` also gets the bounds of aspiration fails when the limits
    // ask for them; its answer is then not read. `onProgress`, when given, is
    // called from the think's main thread once `limits.progressMs` have
    // passed without a report of any kind.
    StrongResult think(const Kyokumen& position, int side, const std::vector<PastPosition>& history,
                       const StrongLimits& limits, const std::atomic<bool>& stop,
                       const std::function<bool(const StrongInfo&)>& onIteration,
                       const std::function<void(const StrongProgress&)>& onProgress = nullptr);

    // The table, the threads' stacks and the think in progress (search.cpp).
    struct Shared;

private:
    std::unique_ptr<Shared> shared_;
};
