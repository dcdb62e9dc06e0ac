// SPDX-License-Identifier: GPL-3.0-or-later
// The time manager: from the clock a GUI sends with `go`, how long one think
// may take. The soft budget is what a think aims to use, the hard budget when
// the think is stopped; between iterations, how settled the best move and its
// score are stretches or shrinks the soft budget.
#pragma once

#include <cstdint>

// The clock of one `go`, in milliseconds; negative: not given.
struct Clock {
    int64_t remaining = -1;  // the side to move's main time
    int64_t increment = -1;
    int64_t byoyomi = -1;
    int64_t movetime = -1;
};

struct Budget {
    int64_t soft = -1;  // -1: no clock, the think ends by its other limits
    int64_t hard = -1;
    // Time that is lost if unused (byoyomi, movetime): iterations go on
    // until the hard budget stops one.
    bool useAll = false;
};

// `margin` is kept back for the answer's way to the GUI: from the budget
// of a byoyomi (from a movetime, at most a tenth of it), and from what is
// left on a clock. `moveNumber`
// is the game's move number (1 before the first move): a sudden-death clock
// is shared over fewer moves as the game goes on.
Budget timeBudget(const Clock& clock, int64_t margin, int64_t moveNumber);

// The moves a sudden-death clock is shared over at `moveNumber`.
int64_t movesToGo(int64_t moveNumber);

// The budget of a position with a single legal move: a short think, for
// the score and the expected reply, and the time saved for later moves.
// Time that is lost if unused is used as in any other position.
Budget onlyMoveBudget(const Budget& budget);

// What the completed iterations of a think say: how long the last two took,
// and how settled the best move and its score are.
struct Iterations {
    int completed = 0;
    int64_t last = 0;      // ms of the last iteration
    int64_t previous = 0;  // ms of the one before
    int stableFor = 0;     // iterations since the best move last changed
    int changes = 0;       // best-move changes, in 1/16, halved at every iteration
    int reference = 0;     // centipawns: the scores of the iterations so far, averaged
    int drop = 0;          // centipawns the last score fell below that average
};

// Records an iteration that took `ms`, ended with `score` (centipawns for the
// side to move; a mate as a large score) and changed the best move or not.
void recordIteration(Iterations& iterations, int64_t ms, int score, bool bestChanged);

// The soft budget as the iterations so far stretch it (never past the hard one).
int64_t softTarget(const Budget& budget, const Iterations& iterations);

// Whether a think that has run `elapsed` ms should start another iteration.
bool startAnotherIteration(const Budget& budget, int64_t elapsed, const Iterations& iterations);
