// SPDX-License-Identifier: GPL-3.0-or-later
// What the opening book holds for a game: the moves it continues with,
// for analysis to show beside the search's own lines.
#pragma once

#include <cstdint>
#include <vector>

#include "play/thinker.h"

struct BookContinuation {
    Te move;
    int32_t records;  // how many of the book's records continue with it
};

// The book's continuations of a game from the start, most records first
// (the book's own order among equals); none for a game from another
// position. Rewrites the per-ply histories, so no think may run meanwhile.
std::vector<BookContinuation> bookContinuations(const Game& game);
