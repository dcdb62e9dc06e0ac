// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/clock.h"

#include <algorithm>

namespace {

// Moves a sudden-death clock is shared over: a minishogi game rarely lasts
// more than this many moves of one side after any point of it.
constexpr int64_t MOVES_TO_GO = 30;
// The hard budget allows this many soft budgets when an iteration runs long.
constexpr int64_t HARD_FACTOR = 3;
// Part of the main time one think may take at most (sudden death).
constexpr int64_t MAIN_TIME_SHARE = 4;  // a quarter

int64_t given(int64_t value) { return value > 0 ? value : 0; }

// Takes the margin off, but a short budget keeps at least a quarter of itself.
int64_t lessMargin(int64_t budget, int64_t margin) {
    const int64_t floor = std::max<int64_t>(budget / 4, 1);
    return std::max(budget - margin, floor);
}

}  // namespace

Budget timeBudget(const Clock& clock, int64_t margin) {
    Budget budget;
    if (clock.movetime > 0) {
        budget.hard = budget.soft = lessMargin(clock.movetime, margin);
        budget.useAll = true;
        return budget;
    }
    const int64_t remaining = given(clock.remaining);
    const int64_t increment = given(clock.increment);
    const int64_t byoyomi = given(clock.byoyomi);
    if (remaining == 0 && increment == 0 && byoyomi == 0) return budget;

    if (byoyomi > 0) {
        // The byoyomi is lost if unused; the main time is shared as in sudden death.
        const int64_t share = remaining / MOVES_TO_GO;
        budget.hard = budget.soft = lessMargin(share + byoyomi, margin);
        budget.useAll = remaining == 0;
        if (!budget.useAll)
            budget.hard = lessMargin(std::min(remaining / MAIN_TIME_SHARE, share * HARD_FACTOR) + byoyomi, margin);
        return budget;
    }
    // Sudden death, with or without an increment: the increment comes back
    // after the move, but only the main time is there to spend during it.
    budget.soft = remaining / MOVES_TO_GO + increment * 9 / 10;
    budget.hard = std::min(budget.soft * HARD_FACTOR, remaining / MAIN_TIME_SHARE + increment * 9 / 10);
    budget.hard = std::min(budget.hard, remaining - remaining / 10);
    budget.hard = lessMargin(std::max<int64_t>(budget.hard, 1), margin);
    budget.soft = std::min(budget.soft, budget.hard);
    return budget;
}

bool startAnotherIteration(const Budget& budget, int64_t elapsed, int64_t last, int64_t previous) {
    if (budget.hard < 0) return true;
    if (budget.useAll) return elapsed < budget.hard;
    if (elapsed >= budget.soft) return false;
    // The next iteration is expected to take as much longer than the last
    // as the last took than the one before.
    const int64_t growth = previous > 0 ? std::clamp<int64_t>((last + previous - 1) / previous, 2, 6) : 3;
    return elapsed + last * growth <= budget.hard;
}
