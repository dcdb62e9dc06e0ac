// SPDX-License-Identifier: GPL-3.0-or-later
// The game driver's view of a think: a game state built from a position,
// the limits of one think, the lines it reports as it deepens, and the
// thinker that any search behind the USI engine or the web server implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "play/stop.h"
#include "position/kyokumen.h"
#include "position/past.h"
#include "position/te.h"

// A position ready to think on: the record with control maps, keys,
// evaluation terms and the formation chosen as in a game, and what the
// repetition rule needs to know of the way there.
struct Game {
    Kyokumen position;
    int side = SENTE;
    // The root first, then each position after it, up to but not including
    // `position`. Its length is the number of moves played since the root.
    std::vector<PastPosition> history;
    // A game from the starting position, SENTE first: `record` holds the
    // moves in host codes (destination, origin), and the book may answer.
    bool fromStart = true;
    std::vector<uint8_t> record;
    std::vector<Te> moves;  // the same moves as records
};

// The root of a game other than the starting position: a board string (rank
// 1 to 5, each rank from file 5 to file 1, as INITIAL_BOARD), hand counts by
// piece code, and the side to move.
struct RootPosition {
    uint8_t board[25];
    int32_t hand[HAND_CODES];
    int side;
};

// Builds the game reached by `moves` from the starting position (root null)
// or from `root`. Every move must be one of the legal moves of its position;
// otherwise false, with `badMove` the index of the first that is not.
// Rebuilds the evaluation tables the think reads, so no think may run meanwhile.
bool buildGame(const RootPosition* root, const std::vector<Te>& moves, Game& game, int& badMove);

// What may end a think besides the stop flag (0 means no limit), and what it reports.
struct Limits {
    int maxDepth = 0;            // the deepest iteration; 0: as deep as the search goes
    uint64_t maxNodes = 0;       // about this many nodes
    int lines = 1;               // root lines to report, best first (MultiPV), where the search can
    int64_t progressMs = 0;      // a progress report after this many ms without a report; 0: none
    int64_t boundsAfterMs = -1;  // aspiration fails reported from this long into the think on; -1: never
    // The think stops itself at this time, where the search can (the strong one).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool book = true;  // a game from the start may be answered from the book
};

// Centipawns from an evaluation's own units: its pawn on the board is 100.
// Every evaluation behind a thinker reports through this one scale.
inline int centipawns(int score, int pawnValue) {
    if (pawnValue <= 0) return score;
    const int64_t scaled = static_cast<int64_t>(score) * 100;
    return static_cast<int>(scaled >= 0 ? (scaled + pawnValue / 2) / pawnValue
                                        : -((-scaled + pawnValue / 2) / pawnValue));
}

// A root line of the same iteration beside the best one (MultiPV).
struct Line {
    bool mate = false;
    int score = 0;
    std::vector<Te> pv;
};

// A think's report after an iteration (or an improved root line), or with
// `progress` where the think stands between iterations (no score, no line).
struct Info {
    int depth = 0;
    int seldepth = 0;   // 0 when not known
    bool mate = false;  // score is a mate distance in plies, else centipawns
    int score = 0;      // for the side to move; a negative mate: it is mated
    uint64_t nodes = 0;
    int64_t elapsedMs = 0;
    int hashfull = 0;  // permille of the transposition table in use
    std::vector<Te> pv;
    std::vector<Line> alternatives;  // the second best line on, when more than one was asked for
    // +1: the score is a lower bound (the root search failed high, and the
    // line is the new move's), -1 an upper bound; the iteration goes on.
    int bound = 0;
    bool progress = false;
    Te currentMove = NULL_MOVE;  // progress: the root move being searched, or null
    int currentMoveNumber = 0;
};

struct Result {
    Te best = NULL_MOVE;    // null: no move (mated, or no legal move)
    Te ponder = NULL_MOVE;  // the expected reply, or null
    bool fromBook = false;
    Info info;  // the last report
};

class Thinker {
public:
    virtual ~Thinker() = default;
    virtual std::string name() const = 0;
    // Thinks on `game` until an iteration cap, a node limit or `stop`.
    // `onIteration` is called after each completed iteration (and may be
    // called for an improved root line); returning false means: start no
    // further iteration. It is also called with progress reports and
    // bounds when the limits ask for them (its answer is then not read). A raised `stop`
    // ends the think at once with the best move found so far.
    virtual Result think(const Game& game, const Limits& limits, const StopSignal& stop,
                         const std::function<bool(const Info&)>& onIteration) = 0;
};
