// SPDX-License-Identifier: GPL-3.0-or-later
// The move generator's bound and list. The generator itself is a group of
// Kyokumen operations (position/kyokumen.h, "Move generation"), defined in
// this folder; every list it writes fits in MAX_MOVES records.
#pragma once

#include "position/te.h"

struct Kyokumen;

// No position has more legal moves than this: at most 108 board moves
// counting both promotion choices, at most 115 drops (five kinds on at most
// 23 empty squares). Every move list of either search, book candidate list
// and mate-solver node list is this long.
constexpr int MAX_MOVES = 300;
constexpr int MAX_BOARD_MOVES = 108;
constexpr int MAX_DROPS = 5 * 23;
static_assert(MAX_BOARD_MOVES + MAX_DROPS <= MAX_MOVES, "a move list holds every legal move of a position");

// A move list on the stack: the records and how many of them are filled.
struct MoveList {
    Te moves[MAX_MOVES];
    int count = 0;

    const Te* begin() const { return moves; }
    const Te* end() const { return moves + count; }
    // True when the list holds the same move (capture and value aside).
    bool contains(const Te& te) const {
        for (const Te& listed : *this)
            if (listed.sameMove(te)) return true;
        return false;
    }
};

// Whether `te`, a legal move of `side`, checks the enemy king, decided from
// the board before the move. It holds where `side` does not attack that king
// yet, as in every position of a game with `side` to move; false without an
// enemy king.
bool givesCheck(const Kyokumen& position, int side, const Te& te);

// The first check of `side`, in generation order, that leaves the enemy no
// legal move; NULL_MOVE when none does. The moves are tried on copies, so
// `position` is as it was afterwards.
Te mateAtOnce(Kyokumen& position, int side);
