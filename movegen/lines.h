// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of the board: for two playing squares on one rank, file or
// diagonal, the direction that leads from the first to the second. Shared by
// the pin test and the gives-check test of the move generator.
#pragma once

#include <cstdint>

#include "position/types.h"

constexpr int NO_LINE = -1;

// LINES.toward[a][b]: the direction d with b = a + k * DIRECTION[d] for some
// k >= 1, or NO_LINE when the two squares share no line (or are one square).
struct Lines {
    int8_t toward[BOARD_SIZE][BOARD_SIZE] = {};
    constexpr Lines() {
        for (int a = 0; a < BOARD_SIZE; ++a) {
            for (int b = 0; b < BOARD_SIZE; ++b) {
                toward[a][b] = NO_LINE;
                if (a == b || !isPlayingSquare(a) || !isPlayingSquare(b)) continue;
                const int files = fileOf(b) - fileOf(a);
                const int ranks = rankOf(b) - rankOf(a);
                if (files != 0 && ranks != 0 && files != ranks && files != -ranks) continue;
                const int step = 16 * ((files > 0) - (files < 0)) + ((ranks > 0) - (ranks < 0));
                for (int d = 0; d < 8; ++d)
                    if (DIRECTION[d] == step) toward[a][b] = static_cast<int8_t>(d);
            }
        }
    }
};
inline constexpr Lines LINES{};

// True when every square strictly between `from` and `to` along d is empty
// and is not `filled`.
inline bool openBetween(const uint8_t* board, int from, int to, int d, int filled = 0) {
    for (int x = from + DIRECTION[d]; x != to; x += DIRECTION[d])
        if (x == filled || board[x] != EMPTY) return false;
    return true;
}
