// SPDX-License-Identifier: GPL-3.0-or-later
// The alpha-beta search and the think driver. One static Searcher holds the
// principal-variation table that the think takes its move from.
#pragma once

#include <cstdint>

#include "movegen/movegen.h"
#include "position/kyokumen.h"
#include "position/limits.h"
#include "position/te.h"

constexpr int MAX_PLY = 32;

constexpr int SCORE_MATE = 1000000;    // the mate solver found a mate for the side to move
constexpr int SCORE_WIN = 999999;      // no legal move, stop, perpetual check (negated for the loser)
constexpr int SCORE_FLOOR = -1000000;  // a node's best before any move
constexpr int ROOT_WINDOW = 999998;
constexpr int ORDER_CUTOFF = -100;  // ordering value below which the rest of a list is skipped
// The think's closing "bestVal:" line prints this many moves of the line,
// whatever the depth of the last iteration.
constexpr int BEST_LINE_PRINTED = 4;
// The deepest iteration the line tables hold, with room for the recapture extension.
constexpr int SEARCH_LIMIT_MAX = MAX_PLY - 2;

struct Searcher {
    // Row r: the line found by the node at depth r; column c: the move at depth c.
    Te pv[MAX_PLY][MAX_PLY];

    // Negamax value of `position` for `side`; plays moves only on copies.
    int search(int side, Kyokumen& position, int alpha, int beta, int depth, int limit, bool allowDeepening);
    // search() with limits depth + 1 .. limit in turn; the value of the last
    // run that was not stopped.
    int iterate(int side, Kyokumen& position, int alpha, int beta, int depth, int limit);
    // Up to three candidate moves (table best, table previous, the parent's
    // expected reply), each tested for legality on a copy of `position`.
    int hashMoves(int side, int depth, Te* moves, const Kyokumen& position);
    // The move for `side` in the game position: from the book, else searched.
    // `bookStart` is the position the book's records start from (SENTE moving
    // first); null leaves the book out.
    Te think(int side, Kyokumen position, const Kyokumen* bookStart);

    // The steps of think() for drivers that run the iterations themselves
    // (the book's move is bookMove, book/joseki.h): an empty line table; one
    // iteration at `limit` (its value counts unless stopped()); and the
    // answer, printed as think() prints it.
    void beginThink();
    int searchRoot(int side, Kyokumen& position, int limit);
    Te finishThink(int side, Kyokumen& position, int value);

    // True once the current search saw the stop flag (or the node limit).
    bool stopped() const { return aborted; }
    // The deepest node the last searchRoot entered: the recapture extension
    // goes beyond the iteration's limit.
    int deepest = 0;

private:
    bool aborted = false;
    bool stopping();
    bool tryMove(int side, Kyokumen& position, Kyokumen& child, const Te& move, int alpha, int beta, int depth,
                 int limit, bool candidate, int& best);
};

// The move being tried at each depth of the current line (read by the
// recapture extension).
extern Te currentLine[MAX_PLY];

// The engine's searcher.
extern Searcher searcher;
