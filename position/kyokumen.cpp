// SPDX-License-Identifier: GPL-3.0-or-later
#include "position/kyokumen.h"

#include <cstring>

#include "platform/console.h"

const int32_t PIECE_VALUE[0x31] = {
    // 0x00..0x0F: no piece
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x10..0x1F: SENTE
    0,
    100,
    600,
    700,
    1000,
    1200,
    1800,
    2000,
    10000,
    1200,
    1200,
    1200,
    1200,
    1200,
    2000,
    2200,
    // 0x20..0x2F: GOTE
    0,
    -100,
    -600,
    -700,
    -1000,
    -1200,
    -1800,
    -2000,
    -10000,
    -1200,
    -1200,
    -1200,
    -1200,
    -1200,
    -2000,
    -2200,
    // 0x30: WALL
    0,
};

const int32_t HAND_VALUE[HAND_CODES] = {
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,     105,   630,   735,
    1050, 1260, 1890, 2100, 0, 0, 0, 0, 0, 0, 0, 0, 0, -105, -630, -735, -1050, -1260, -1890, -2100,
};

const uint8_t INITIAL_BOARD[25] = {
    0x27, 0x26, 0x24, 0x25, 0x28, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x18, 0x15, 0x14, 0x16, 0x17,
};

// initHashKeys must have run, or every key here is 0. Board and king squares come before
// computeControl, whose maps the check word at the end reads.
Kyokumen::Kyokumen(int startPly, const uint8_t* boardString, const int32_t* handCounts) {
    std::memset(this, 0, sizeof(*this));
    // The padding keeps WALL, which stops the rays of computeControl at the edge.
    for (auto& cell : board) cell = WALL;
    material = 0;
    std::fprintf(console(), "value:%d\n", material);
    ply = startPly;
    for (int rank = 1; rank <= 5; ++rank) {
        for (int file = 1; file <= 5; ++file) {
            uint8_t code = boardString[5 * (rank - 1) + (5 - file)];
            int square = makeSquare(file, rank);
            board[square] = code;
            // An empty square has a key too, which makeMove XORs out when a piece arrives; the 48
            // rows of BOARD_KEYS end before WALL.
            if (code < WALL) boardKey ^= BOARD_KEYS[code][square];
            if (code == (SENTE | OU)) kingSente = square;
            if (code == (GOTE | OU)) kingGote = square;
            if (code <= WALL) material += PIECE_VALUE[code];
        }
    }
    for (int code = 0; code < HAND_CODES; ++code) {
        hand[code] = handCounts[code];
        material += HAND_VALUE[code] * hand[code];
        // A count of 2 folds in keys 1 and 2, so a drop in makeMove XORs out key 2 and leaves the
        // key of count 1.
        for (int k = 1; k <= hand[code] && k <= 2; ++k) handKey ^= HAND_KEYS[code][k];
    }
    fullKey = boardKey ^ handKey;
    // Plies beyond the histories are not recorded.
    int recorded = ply < HISTORY_SIZE ? ply : HISTORY_SIZE - 1;
    // The histories are global: entries left by another position could otherwise match as
    // repetitions.
    for (int p = 0; p < recorded; ++p) {
        keyHistory[p] = HashKey{0, 0};
        checkHistory[p] = 0;
    }
    computeControl();
    if (ply >= 0 && ply < HISTORY_SIZE) {
        keyHistory[ply] = fullKey;
        // An even ply counts as SENTE's turn, so this is the check on the side to move, as in
        // makeMove.
        checkHistory[ply] = static_cast<int32_t>(ply % 2 == 0 ? controlGote[kingSente] : controlSente[kingGote]);
    }
}
