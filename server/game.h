// SPDX-License-Identifier: GPL-3.0-or-later
// A game as the web page sends it: a starting SFEN and the USI moves played
// from it. Checked here before the engine sees it, so that a bad position or
// move is refused with a reason instead of being answered with a resignation.
#pragma once

#include <string>
#include <vector>

#include "position/kyokumen.h"

struct PageGame {
    Kyokumen position;
    int side = SENTE;           // side to move after the moves
    int moveNumber = 1;         // SFEN move number of the position after the moves
    bool startPosition = true;  // the SFEN is the usual starting position
    std::vector<std::string> moves;
};

// Builds the position of `sfen` (empty or "startpos" for the starting one)
// and plays `moves` on it. False with a reason when the SFEN is malformed or
// cannot arise in a game (kings, piece counts, pawns, the side not to move in
// check), or a move is not legal. Touches the engine's per-ply histories, so
// it must not run while the engine thinks.
bool setUpGame(const std::string& sfen, const std::vector<std::string>& moves, PageGame& game, std::string& error);

// The SFEN of the game's current position.
std::string sfenOf(const PageGame& game);

// The legal moves of the side to move, in USI.
std::vector<std::string> legalMoves(PageGame& game);

// True when the side to move is in check.
bool inCheck(const PageGame& game);
