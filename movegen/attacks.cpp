// SPDX-License-Identifier: GPL-3.0-or-later
// Board-level queries behind legal generation: pins, attack words computed
// from the board, and the pawn-drop-mate test.
#include "movegen/lines.h"
#include "position/kyokumen.h"

namespace {

// A pinned piece may still capture along its pin line, in either sense.
inline bool pinAllows(int32_t pin, int d) { return pin == 0 || pin == DIRECTION[d] || pin == -DIRECTION[d]; }

// `side`'s control word on `square` computed from the board alone: step
// bits for the pieces one step away, slide bits for the sliders along open
// lines. The pawn-drop-mate test asks it with the pawn placed, where the
// incremental maps do not hold.
uint32_t attackMask(const uint8_t* board, int side, int square) {
    uint32_t mask = 0;
    for (int d = 0; d < 8; ++d) {
        int x = square - DIRECTION[d];
        int code = board[x];
        if ((code & side) && CAN_STEP[d][code]) {
            mask |= stepBit(d);
            continue;
        }
        while (board[x] == EMPTY) x -= DIRECTION[d];
        code = board[x];
        if ((code & side) && CAN_SLIDE[d][code]) mask |= slideBit(d);
    }
    return mask;
}

// As attackMask, counting only attackers whose pin lets them capture on
// `square`.
uint32_t attackMaskWithPins(const Kyokumen& position, int side, int square) {
    const uint8_t* board = position.board;
    uint32_t mask = 0;
    for (int d = 0; d < 8; ++d) {
        int x = square - DIRECTION[d];
        int code = board[x];
        if ((code & side) && CAN_STEP[d][code] && pinAllows(position.pinOf(side, x), d)) {
            mask |= stepBit(d);
            continue;
        }
        while (board[x] == EMPTY) x -= DIRECTION[d];
        code = board[x];
        if ((code & side) && CAN_SLIDE[d][code] && pinAllows(position.pinOf(side, x), d)) mask |= slideBit(d);
    }
    return mask;
}

}  // namespace

int32_t Kyokumen::pinAlong(int side, int square, uint32_t enemyLines) const {
    // Pinned only along the line that leads on to the king with nothing between.
    const int king = kingOf(side);
    const int d = LINES.toward[square][king];
    if (d == NO_LINE || !(enemyLines & slideBit(d)) || !openBetween(board, square, king, d)) return 0;
    return DIRECTION[d];
}

bool Kyokumen::isPawnDropMate(int side, int square) {
    const int enemy = opponent(side);
    const int king = kingOf(enemy);
    // Only a pawn dropped straight in front of the king gives check.
    if (square != (side == SENTE ? king + 1 : king - 1)) return false;
    if (controlOf(side)[square] == 0) return false;  // undefended: the king takes it
    // Another defender may take it without leaving its pin line (pins as on
    // the board before the drop).
    const uint32_t kingCapture = side == SENTE ? stepBit(DOWN) : stepBit(UP);
    if (attackMaskWithPins(*this, enemy, square) != kingCapture) return false;
    // Flight squares are judged with the pawn on the board and the king still at home.
    board[square] = static_cast<uint8_t>(side | FU);
    bool mate = true;
    for (int d = 0; d < 8; ++d) {
        const int x = king + DIRECTION[d];
        if (board[x] & enemy) continue;
        if (attackMask(board, side, x) == 0) {
            mate = false;
            break;
        }
    }
    board[square] = EMPTY;
    return mate;
}
