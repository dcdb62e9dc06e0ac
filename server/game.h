// SPDX-License-Identifier: GPL-3.0-or-later
// The game of a page request in the page's words: a refused position's
// reason, the SFEN of the position reached and its legal moves. The engine
// session checks and builds the position; this is only how the API says it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "play/session.h"

// Why the session refused the position, as the API's error says it.
std::string positionReason(const PositionRefusal& refusal);

// The SFEN of `position` with `side` to move and the move number given.
std::string sfenOf(const Kyokumen& position, int side, int64_t moveNumber);

// The legal moves of `side`, in USI.
std::vector<std::string> legalMoves(const Kyokumen& position, int side);

bool sideToMoveInCheck(const Game& game);
