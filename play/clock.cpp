// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/clock.h"

#include <algorithm>

namespace {

// A minishogi game between strong engines lasts about 18 moves a side; a
// sudden-death clock is shared over this many moves at the start, one fewer
// every few moves of the side, down to a floor that still leaves time for a
// long game (the share of what is left shrinks with it, so no clock runs out).
constexpr int64_t MOVES_TO_GO_START = 20;
constexpr int64_t MOVES_TO_GO_LAST = 12;
constexpr int64_t OWN_MOVES_PER_STEP = 3;
// The hard budget allows this many soft budgets, room for a think that the
// iterations stretch or for an iteration that runs long.
constexpr int64_t HARD_FACTOR = 5;
// Part of the main time one think may take at most (sudden death).
constexpr int64_t MAIN_TIME_SHARE = 4;  // a quarter

// Stretches of the soft budget, in 1/16: per best-move change (a change of
// the last iteration counts 16, one before it 8, ...), when the best move has
// held for STABLE_ITERATIONS iterations, and per centipawn the score fell.
constexpr int CHANGES_CAP = 24;  // at most 1 + 24 * 3/4 / 16 = 2.1 times
constexpr int STABLE_ITERATIONS = 4;
constexpr int STABLE_SHARE = 12;  // three quarters of the soft budget
constexpr int DROP_CAP = 128;     // a fall of 128 cp or more: 1.5 times
// Scores beyond this (mates, decided games) count as this much when averaged.
constexpr int SCORE_BOUND = 1000;

// Part of the soft budget a position with one legal move gets.
constexpr int64_t ONLY_MOVE_SHARE = 8;
// A movetime keeps at most this part of itself back as the margin: a GUI
// does not flag a movetime, and a fixed margin would halve a short one.
constexpr int64_t MOVETIME_MARGIN_SHARE = 10;  // a tenth

int64_t given(int64_t value) { return value > 0 ? value : 0; }

// Takes the margin off, but a short budget keeps at least a quarter of itself.
int64_t lessMargin(int64_t budget, int64_t margin) {
    const int64_t floor = std::max<int64_t>(budget / 4, 1);
    return std::max(budget - margin, floor);
}

}  // namespace

int64_t movesToGo(int64_t moveNumber) {
    const int64_t ownMoves = std::max<int64_t>(moveNumber - 1, 0) / 2;
    return std::max(MOVES_TO_GO_START - ownMoves / OWN_MOVES_PER_STEP, MOVES_TO_GO_LAST);
}

Budget timeBudget(const Clock& clock, int64_t margin, int64_t moveNumber) {
    Budget budget;
    if (clock.movetime > 0) {
        budget.hard = budget.soft =
            std::max<int64_t>(clock.movetime - std::min(margin, clock.movetime / MOVETIME_MARGIN_SHARE), 1);
        budget.useAll = true;
        return budget;
    }
    const int64_t remaining = given(clock.remaining);
    const int64_t increment = given(clock.increment);
    const int64_t byoyomi = given(clock.byoyomi);
    if (remaining == 0 && increment == 0 && byoyomi == 0) return budget;

    const int64_t share = remaining / movesToGo(moveNumber);
    if (byoyomi > 0) {
        // The byoyomi is lost if unused; the main time is shared as in sudden death.
        budget.hard = budget.soft = lessMargin(share + byoyomi, margin);
        budget.useAll = remaining == 0;
        if (!budget.useAll)
            budget.hard = lessMargin(std::min(remaining / MAIN_TIME_SHARE, share * HARD_FACTOR) + byoyomi, margin);
        return budget;
    }
    // Sudden death, with or without an increment: the increment comes back
    // after the move, but only the main time is there to spend during it.
    // The margin (and a tenth of the main time) stays on the clock; where the
    // clock holds less than that, a quarter of it is spent.
    budget.soft = share + increment * 9 / 10;
    budget.hard = std::min(budget.soft * HARD_FACTOR, remaining / MAIN_TIME_SHARE + increment * 9 / 10);
    const int64_t spendable = std::max(remaining - std::max(margin, remaining / 10), remaining / 4);
    budget.hard = std::max<int64_t>(std::min(budget.hard, spendable), 1);
    budget.soft = std::min(budget.soft, budget.hard);
    return budget;
}

Budget onlyMoveBudget(const Budget& budget) {
    Budget only = budget;
    if (budget.hard >= 0 && !budget.useAll) only.soft = std::max<int64_t>(budget.soft / ONLY_MOVE_SHARE, 1);
    return only;
}

void recordIteration(Iterations& iterations, int64_t ms, int score, bool bestChanged) {
    iterations.previous = iterations.last;
    iterations.last = ms;
    iterations.changes = iterations.changes / 2 + (bestChanged ? 16 : 0);
    iterations.stableFor = bestChanged ? 0 : iterations.stableFor + 1;
    score = std::clamp(score, -SCORE_BOUND, SCORE_BOUND);
    if (iterations.completed == 0) {
        iterations.reference = score;
        iterations.drop = 0;
    } else {
        iterations.drop = std::max(iterations.reference - score, 0);
        iterations.reference = (iterations.reference * 3 + score) / 4;
    }
    ++iterations.completed;
}

int64_t softTarget(const Budget& budget, const Iterations& iterations) {
    int64_t target = budget.soft;
    target = target * (16 + std::min(iterations.changes, CHANGES_CAP) * 3 / 4) / 16;
    target = target * (16 + std::min(iterations.drop, DROP_CAP) / 16) / 16;
    if (iterations.stableFor >= STABLE_ITERATIONS) target = target * STABLE_SHARE / 16;
    return std::min(target, budget.hard);
}

bool startAnotherIteration(const Budget& budget, int64_t elapsed, const Iterations& iterations) {
    if (budget.hard < 0) return true;
    if (budget.useAll) return elapsed < budget.hard;
    if (elapsed >= softTarget(budget, iterations)) return false;
    // The next iteration is expected to take as much longer than the last
    // as the last took than the one before; one that cannot end before the
    // hard budget is not started.
    const int64_t last = iterations.last, previous = iterations.previous;
    const int64_t growth = previous > 0 ? std::clamp<int64_t>((last + previous - 1) / previous, 2, 6) : 3;
    return elapsed + last * growth <= budget.hard;
}
