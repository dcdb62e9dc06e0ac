// SPDX-License-Identifier: GPL-3.0-or-later
// Leaf counts of the legal-move tree, shared by `tovik55 perft` and the bench.
#pragma once

#include <cstdint>

#include "movegen/movegen.h"
#include "position/kyokumen.h"

// Leaves of the tree of `depth` plies below `position`, `side` to move
// (1 for depth 0; the generator's count at the last ply). The position is
// left as it was.
uint64_t perft(Kyokumen& position, int side, int depth);
