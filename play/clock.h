// SPDX-License-Identifier: GPL-3.0-or-later
// The time manager: from the clock a GUI sends with `go`, how long one think
// may take. The soft budget says when no further iteration should start, the
// hard budget when the think is stopped.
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

// `margin` is kept back from every budget for the answer's way to the GUI.
Budget timeBudget(const Clock& clock, int64_t margin);

// Whether a think that has run `elapsed` ms, its last iteration taking
// `last` ms and the one before `previous`, should start another iteration.
bool startAnotherIteration(const Budget& budget, int64_t elapsed, int64_t last, int64_t previous);
