// SPDX-License-Identifier: GPL-3.0-or-later
// The game driver's view of a think: a game state built from a position,
// the limits of one think, the lines it reports as it deepens, and the
// thinker that any search behind the USI engine or the web server implements.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// What may end a think besides the stop flag. 0 means no limit.
struct Limits {
    int maxDepth = 0;       // the deepest iteration; 0: as deep as the search goes
    uint64_t maxNodes = 0;  // about this many nodes
};

// A think's report after an iteration (or an improved root line).
struct Info {
    int depth = 0;
    int seldepth = 0;   // 0 when not known
    bool mate = false;  // score is a mate distance in plies, else centipawns
    int score = 0;      // for the side to move; a negative mate: it is mated
    uint64_t nodes = 0;
    int64_t elapsedMs = 0;
    int hashfull = 0;  // permille of the transposition table in use
    std::vector<Te> pv;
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
    // further iteration. A raised `stop` ends the think at once with the
    // best move found so far.
    virtual Result think(const Game& game, const Limits& limits, const std::atomic<bool>& stop,
                         const std::function<bool(const Info&)>& onIteration) = 0;
};
