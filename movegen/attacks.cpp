// Board-level queries behind legal generation: pins, attack words computed
// from the board, and the pawn-drop-mate test.
#include "position/kyokumen.h"

namespace {

constexpr uint32_t stepBit(int d) { return 1u << d; }
constexpr uint32_t slideBit(int d) { return 1u << (16 + d); }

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
uint32_t attackMaskWithPins(const uint8_t* board, int side, int square, const int32_t* pins) {
    uint32_t mask = 0;
    for (int d = 0; d < 8; ++d) {
        int x = square - DIRECTION[d];
        int code = board[x];
        if ((code & side) && CAN_STEP[d][code] && pinAllows(pins[x], d)) {
            mask |= stepBit(d);
            continue;
        }
        while (board[x] == EMPTY) x -= DIRECTION[d];
        code = board[x];
        if ((code & side) && CAN_SLIDE[d][code] && pinAllows(pins[x], d)) mask |= slideBit(d);
    }
    return mask;
}

} // namespace

void Kyokumen::computePins(int32_t* pins) const {
    for (int i = makeSquare(1, 1); i <= makeSquare(5, 5); ++i) pins[i] = 0;
    const int kings[2] = {kingSente, kingGote};
    const int sides[2] = {SENTE, GOTE};
    for (int s = 0; s < 2; ++s) {
        const int king = kings[s];
        if (king == 0) continue;
        const int side = sides[s];
        const uint32_t* enemyMap = s == 0 ? controlGote : controlSente;
        for (int d = 0; d < 8; ++d) {
            int x = king - DIRECTION[d];
            while (board[x] == EMPTY) x -= DIRECTION[d];
            // The shield is pinned when an enemy slider moving toward the king reaches it.
            if (board[x] != WALL && (board[x] & side) && (enemyMap[x] & slideBit(d))) pins[x] = DIRECTION[d];
        }
    }
}

bool Kyokumen::isPawnDropMate(int side, int square, const int32_t* pins) {
    const int enemy = opponent(side);
    const int king = kingOf(enemy);
    // Only a pawn dropped straight in front of the king gives check.
    if (square != (side == SENTE ? king + 1 : king - 1)) return false;
    board[square] = static_cast<uint8_t>(side | FU);
    bool mate = true;
    const uint32_t kingCapture = side == SENTE ? stepBit(DOWN) : stepBit(UP);
    if (controlOf(side)[square] == 0) {
        mate = false;  // undefended: the king takes it
    } else if (attackMaskWithPins(board, enemy, square, pins) != kingCapture) {
        mate = false;  // another defender may take it without leaving its pin line
    } else {
        // Flight squares are judged with the pawn on the board and the king still at home.
        for (int d = 0; d < 8; ++d) {
            const int x = king + DIRECTION[d];
            if (board[x] & enemy) continue;
            if (attackMask(board, side, x) == 0) {
                mate = false;
                break;
            }
        }
    }
    board[square] = EMPTY;
    return mate;
}
