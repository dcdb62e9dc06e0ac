// SPDX-License-Identifier: GPL-3.0-or-later
// The console's names of the pieces, built from the glyphs (Shift-JIS):
// 3-byte board cells ("v" marks GOTE, a space SENTE) and 2-byte names for
// moves and hands. The prints of a position and of a move use them.
#pragma once

#include "position/types.h"

extern const char* const (&BOARD_PIECE_NAME)[PIECE_CODES];
extern const char* const (&MOVE_PIECE_NAME)[PIECE_CODES];
