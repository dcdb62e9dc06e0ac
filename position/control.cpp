// SPDX-License-Identifier: GPL-3.0-or-later
// Control maps: for each side and square, the steps and slides arriving
// there by direction (position/types.h). makeMove keeps
// both maps, material, hands and keys current incrementally.
#include "position/kyokumen.h"

namespace {

// Walks from `square` in direction d, applying `action` to every word it
// reaches, up to and including the first square that is not empty.
template <typename Action>
inline void rayWalk(const uint8_t* board, int square, int d, Action action) {
    do {
        square += DIRECTION[d];
        action(square);
    } while (board[square] == EMPTY);
}

inline void setRay(const uint8_t* board, ControlWord* map, int square, int d) {
    rayWalk(board, square, d, [&](int y) { map[y] |= slideBit(d); });
}

inline void clearRay(const uint8_t* board, ControlWord* map, int square, int d) {
    rayWalk(board, square, d, [&](int y) { map[y] &= ~slideBit(d); });
}

// The directions of each code as bit sets: those it slides in, and those it
// only steps in (a direction it slides in is never also a step).
struct DirectionSets {
    uint8_t slides[PIECE_CODES] = {};
    uint8_t steps[PIECE_CODES] = {};
    constexpr DirectionSets() {
        for (int code = 0; code < PIECE_CODES; ++code) {
            for (int d = 0; d < 8; ++d) {
                if (CAN_SLIDE[d][code]) slides[code] |= static_cast<uint8_t>(1 << d);
                else if (CAN_STEP[d][code]) steps[code] |= static_cast<uint8_t>(1 << d);
            }
        }
    }
};
constexpr DirectionSets DIRECTION_SETS{};

// Calls `action(d)` for every direction d in the bit set, lowest first.
template <typename Action>
inline void forEachDirection(uint32_t set, Action action) {
    while (set != 0) {
        action(__builtin_ctz(set));
        set &= set - 1;
    }
}

// Adds the steps and rays of `code` standing on `square` to `map`.
inline void addPiece(const uint8_t* board, ControlWord* map, int code, int square) {
    forEachDirection(DIRECTION_SETS.slides[code], [&](int d) { setRay(board, map, square, d); });
    forEachDirection(DIRECTION_SETS.steps[code], [&](int d) { map[square + DIRECTION[d]] |= stepBit(d); });
}

}  // namespace

void Kyokumen::computeControl() {
    for (int i = 0; i < BOARD_SIZE; ++i) controlSente[i] = controlGote[i] = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            int x = makeSquare(file, rank);
            int c = board[x];
            ControlWord* map;
            if (c & GOTE) map = controlGote;
            else if (c & SENTE) map = controlSente;
            else continue;
            addPiece(board, map, c, x);
        }
    }
}

void Kyokumen::makeMove(int side, const Te& te) {
    const int from = te.from;
    const int to = te.to;
    const int piece = te.piece;
    ControlWord* mine = side == SENTE ? controlSente : controlGote;
    ControlWord* theirs = side == SENTE ? controlGote : controlSente;

    // Leaving the origin.
    if (te.isDrop()) {
        handKey ^= HAND_KEYS[piece][hand[piece]];
        --hand[piece];
        material += PIECE_VALUE[piece] - HAND_VALUE[piece];
    } else {
        for (int d = 0; d < 8; ++d) mine[from + DIRECTION[d]] &= ~stepBit(d);
        forEachDirection(DIRECTION_SETS.slides[piece], [&](int d) { clearRay(board, mine, from, d); });
        board[from] = EMPTY;
        boardKey ^= BOARD_KEYS[piece][from];
        boardKey ^= BOARD_KEYS[EMPTY][from];
        // Lines through the vacated square now run on.
        forEachDirection(slideDirections(controlSente[from]), [&](int d) { setRay(board, controlSente, from, d); });
        forEachDirection(slideDirections(controlGote[from]), [&](int d) { setRay(board, controlGote, from, d); });
    }

    // Clearing the destination.
    const int captured = board[to];
    if (captured != EMPTY) {
        material -= PIECE_VALUE[captured];
        const int handCode = unpromotedKind(captured) | side;
        material += HAND_VALUE[handCode];
        ++hand[handCode];
        handKey ^= HAND_KEYS[handCode][hand[handCode]];
        const uint32_t slides = DIRECTION_SETS.slides[captured];
        forEachDirection(slides, [&](int d) { clearRay(board, theirs, to, d); });
        forEachDirection(~slides & 0xFF, [&](int d) { theirs[to + DIRECTION[d]] &= ~stepBit(d); });
    } else {
        // The arriving piece cuts the lines that ran through the square.
        forEachDirection(slideDirections(controlSente[to]), [&](int d) { clearRay(board, controlSente, to, d); });
        forEachDirection(slideDirections(controlGote[to]), [&](int d) { clearRay(board, controlGote, to, d); });
    }

    // Arriving.
    boardKey ^= BOARD_KEYS[board[to]][to];
    if (te.promote) {
        material += PIECE_VALUE[piece | PROMOTED] - PIECE_VALUE[piece];
        board[to] = static_cast<uint8_t>(piece | PROMOTED);
    } else {
        board[to] = static_cast<uint8_t>(piece);
    }
    boardKey ^= BOARD_KEYS[board[to]][to];

    addPiece(board, mine, board[to], to);

    if (piece == (SENTE | OU)) kingSente = to;
    if (piece == (GOTE | OU)) kingGote = to;
    fullKey = handKey ^ boardKey;

    ++ply;
    if (recordingHistory && ply < HISTORY_SIZE) {
        keyHistory[ply] = fullKey;
        checkHistory[ply] = static_cast<int32_t>(side == SENTE ? controlSente[kingGote] : controlGote[kingSente]);
    }
}
