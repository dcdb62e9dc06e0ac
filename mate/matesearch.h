// SPDX-License-Identifier: GPL-3.0-or-later
// Limits of the mate solver (Kyokumen::mateSearch and its nodes).
#pragma once

#include "movegen/movegen.h"

// Te records on the stack of one mateSearch call, shared by the lists of the
// current line: each node writes its list behind its parent's.
constexpr int MATE_MOVE_BUFFER = 10000;

// The depth limit the alpha-beta search asks for: mates of up to nine plies.
constexpr int MATE_PROBE_LIMIT = 7;

// The deepest limit whose line of lists (plies 0 to limit + 2, each at most
// MAX_MOVES long) still fits the buffer.
constexpr int MATE_LIMIT_MAX = MATE_MOVE_BUFFER / MAX_MOVES - 3;

static_assert(MATE_PROBE_LIMIT <= MATE_LIMIT_MAX);

// Whether the last call of Kyokumen::mateSearch ran out of mateNodeBudget
// (position/limits.h), so that its "undecided" proves nothing either way.
bool mateBudgetRanOut();
