// SPDX-License-Identifier: GPL-3.0-or-later
// Board geometry and piece codes: the padded 112-square board, the eight
// directions (whose order is also the bit order of control words) and the
// per-code movement tables.
#pragma once

#include <cstdint>

using Square = uint8_t;

// Piece codes: base kind in bits 0..2, PROMOTED bit, side bits.
constexpr int EMPTY = 0;
constexpr int FU = 1;
constexpr int KY = 2;
constexpr int KE = 3;
constexpr int GI = 4;
constexpr int KI = 5;
constexpr int KA = 6;
constexpr int HI = 7;
constexpr int OU = 8;
constexpr int TO = 9;
constexpr int NY = 10;
constexpr int NK = 11;
constexpr int NG = 12;
constexpr int UM = 14;
constexpr int RY = 15;
constexpr int PROMOTED = 8;
constexpr int SENTE = 0x10;
constexpr int GOTE = 0x20;
constexpr int WALL = 0x30;

constexpr int BOARD_SIZE = 112;
// A count of pieces of one code in hand: at most two of a kind.
using HandCount = int8_t;
constexpr int PIECE_CODES = 64;

// Piece codes taken apart; every layer asks these, never the bare masks.
constexpr int SIDES = SENTE | GOTE;
constexpr int opponent(int side) { return side ^ SIDES; }
// SENTE or GOTE for a piece; 0 for EMPTY and SIDES for WALL.
constexpr int sideOf(int code) { return code & SIDES; }
// The kind with its promotion (side bits off): FU..RY, OU for a king.
constexpr int kindOf(int code) { return code & 15; }
// The kind without promotion, as a captured piece goes into the hand
// (TO gives FU, RY gives HI); a king gives 0.
constexpr int unpromotedKind(int code) { return code & 7; }
// A SENTE or GOTE piece (kinds 1..15), not EMPTY, WALL or another byte.
constexpr bool isPieceCode(int code) { return (code >= 0x11 && code <= 0x1F) || (code >= 0x21 && code <= 0x2F); }

constexpr int fileOf(int square) { return square >> 4; }
constexpr int rankOf(int square) { return square & 15; }
constexpr int makeSquare(int file, int rank) { return file * 16 + rank; }
constexpr bool isPlayingSquare(int square) {
    return fileOf(square) >= 1 && fileOf(square) <= 5 && rankOf(square) >= 1 && rankOf(square) <= 5;
}
// A move's origin below the first playing square is a drop (a drop's
// origin is 0).
constexpr bool isDropOrigin(int from) { return from < makeSquare(1, 1); }
// The enemy's back rank for `side`: a pawn arriving there promotes, and no
// pawn is dropped there.
constexpr int lastRank(int side) { return side == SENTE ? 1 : 5; }

// A pawn of `pawn` (side | FU) stands on the file of `square`.
constexpr bool pawnOnFile(const uint8_t* board, int square, int pawn) {
    const int base = makeSquare(fileOf(square), 0);
    for (int rank = 1; rank <= 5; ++rank)
        if (board[base + rank] == pawn) return true;
    return false;
}

// Direction numbers; "up" is toward rank 1, "left" toward file 5.
constexpr int DOWN_LEFT = 0;
constexpr int DOWN = 1;
constexpr int DOWN_RIGHT = 2;
constexpr int LEFT = 3;
constexpr int RIGHT = 4;
constexpr int UP_LEFT = 5;
constexpr int UP = 6;
constexpr int UP_RIGHT = 7;

// d and 7 - d are opposite directions.
constexpr int DIRECTION[8] = {+17, +1, -15, +16, -16, +15, -1, -17};

// Control words: bit d marks a step arriving in direction d, bit 8 + d a
// slide arriving in direction d. Other layers read them through the
// accessors below, never through the bit positions.
using ControlWord = uint16_t;
constexpr uint32_t stepBit(int d) { return 1u << d; }
constexpr uint32_t slideBit(int d) { return 1u << (8 + d); }
constexpr uint32_t STEP_BITS = 0xFF;
constexpr uint32_t SLIDE_BITS = 0xFF00;
// The directions of the steps / slides marked in a control word, as bit sets.
constexpr uint32_t stepDirections(uint32_t word) { return word & STEP_BITS; }
constexpr uint32_t slideDirections(uint32_t word) { return (word & SLIDE_BITS) >> 8; }

// Set bits of each byte, so that counting needs no popcount instruction.
struct ByteBits {
    uint8_t count[256] = {};
    constexpr ByteBits() {
        for (int i = 1; i < 256; ++i) count[i] = static_cast<uint8_t>((i & 1) + count[i >> 1]);
    }
};
inline constexpr ByteBits BYTE_BITS;
// How many of one side's pieces reach a square, from that side's control
// word there. A word never holds both the step and the slide of one
// direction: the square one step back holds either a stepping piece, which
// blocks every line behind it, or the slider itself. So the two direction
// sets are disjoint and their union counts both.
constexpr int controlCount(uint32_t word) { return BYTE_BITS.count[stepDirections(word) | slideDirections(word)]; }

namespace piece_tables {

// Movement of the SENTE pieces 0x11..0x1F as direction bit sets.
constexpr int bit(int d) { return 1 << d; }
constexpr int GOLD_STEPS = bit(DOWN) | bit(LEFT) | bit(RIGHT) | bit(UP_LEFT) | bit(UP) | bit(UP_RIGHT);
constexpr int DIAGONALS = bit(DOWN_LEFT) | bit(DOWN_RIGHT) | bit(UP_LEFT) | bit(UP_RIGHT);
constexpr int ORTHOGONALS = bit(DOWN) | bit(LEFT) | bit(RIGHT) | bit(UP);

constexpr int senteSteps(int kind) {
    switch (kind) {
    case FU: return bit(UP);
    case GI: return bit(DOWN_LEFT) | bit(DOWN_RIGHT) | bit(UP_LEFT) | bit(UP) | bit(UP_RIGHT);
    case KI:
    case TO:
    case NY:
    case NK:
    case NG:
    case PROMOTED | KI: return GOLD_STEPS;  // 13 is unused: moves as a gold
    case OU: return 0xFF;
    case UM: return ORTHOGONALS;
    case RY: return DIAGONALS;
    default: return 0;
    }
}

constexpr int senteSlides(int kind) {
    switch (kind) {
    case KY: return bit(UP);
    case KA:
    case UM: return DIAGONALS;
    case HI:
    case RY: return ORTHOGONALS;
    default: return 0;
    }
}

// Top-to-bottom mirror of a direction: UP<->DOWN, UP_LEFT<->DOWN_LEFT, UP_RIGHT<->DOWN_RIGHT.
constexpr int mirror(int d) {
    switch (d) {
    case UP: return DOWN;
    case DOWN: return UP;
    case UP_LEFT: return DOWN_LEFT;
    case DOWN_LEFT: return UP_LEFT;
    case UP_RIGHT: return DOWN_RIGHT;
    case DOWN_RIGHT: return UP_RIGHT;
    default: return d;
    }
}

constexpr int mirrorSet(int set) {
    int result = 0;
    for (int d = 0; d < 8; ++d)
        if (set & bit(d)) result |= bit(mirror(d));
    return result;
}

constexpr int stepSet(int code) {
    if (!isPieceCode(code)) return 0;
    return sideOf(code) == SENTE ? senteSteps(kindOf(code)) : mirrorSet(senteSteps(kindOf(code)));
}

constexpr int slideSet(int code) {
    if (!isPieceCode(code)) return 0;
    return sideOf(code) == SENTE ? senteSlides(kindOf(code)) : mirrorSet(senteSlides(kindOf(code)));
}

struct Tables {
    uint8_t canPromote[PIECE_CODES] = {};
    uint8_t canStep[8][PIECE_CODES] = {};
    uint8_t canSlide[8][PIECE_CODES] = {};
};

constexpr Tables build() {
    Tables t;
    for (int code = 0; code < PIECE_CODES; ++code) {
        const int kind = kindOf(code);
        const bool promotable = kind == FU || kind == KY || kind == KE || kind == GI || kind == KA || kind == HI;
        t.canPromote[code] = isPieceCode(code) && promotable;
        for (int d = 0; d < 8; ++d) {
            t.canStep[d][code] = (stepSet(code) >> d) & 1;
            t.canSlide[d][code] = (slideSet(code) >> d) & 1;
        }
    }
    return t;
}

inline constexpr Tables TABLES = build();

}  // namespace piece_tables

inline constexpr const uint8_t (&CAN_PROMOTE)[PIECE_CODES] = piece_tables::TABLES.canPromote;
inline constexpr const uint8_t (&CAN_STEP)[8][PIECE_CODES] = piece_tables::TABLES.canStep;
inline constexpr const uint8_t (&CAN_SLIDE)[8][PIECE_CODES] = piece_tables::TABLES.canSlide;
