// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-byte move record and the host's two-byte move coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "position/types.h"

// One move. from = 0 for a drop; a record with from and to both 0 is the null
// move. value is the ordering score, stored in 16 bits.
struct Te {
    uint8_t from;
    uint8_t to;
    uint8_t piece;    // code before the move (unpromoted if it promotes now); side OR kind for a drop
    uint8_t capture;  // code on `to` before the move
    uint8_t promote;  // 1 when the piece promotes with this move
    uint8_t reserved;
    int16_t value;

    bool isNull() const { return from == 0 && to == 0; }
    bool isDrop() const { return isDropOrigin(from); }
    // Same move regardless of capture and value.
    bool sameMove(const Te& other) const {
        return from == other.from && to == other.to && piece == other.piece && promote == other.promote;
    }

    // Builds a move from one host move code against the board before the move.
    // Nothing is validated.
    static Te decode(int side, uint8_t originCode, uint8_t destinationCode, const uint8_t* board);

    // Writes the 10-byte move text (Shift-JIS) without a line break.
    void print(FILE* stream) const;
};

static_assert(sizeof(Te) == 8, "Te is stored and compared as two 32-bit words");
static_assert(offsetof(Te, value) == 6);

constexpr Te NULL_MOVE = {0, 0, 0, 0, 0, 0, 0};

// Host square numbers 1..25: n = 5 * (rank - 1) + file.
constexpr int hostToSquare(int n) { return 16 * (((n - 1) % 5) + 1) + (n + 4) / 5; }
constexpr int squareToHost(int square) { return 5 * (square % 16) + (square / 16) - 5; }

// Host codes for a drop: 100 + kind.
constexpr int HOST_DROP_BASE = 100;
constexpr int HOST_PROMOTE = 100;

// The host's move code of a move: the destination (+100 when it promotes)
// and the origin (100 + kind for a drop).
void hostMoveCode(const Te& te, uint8_t& destinationCode, uint8_t& originCode);

// Whether two bytes are a host move code at all: destination 1..25 or
// 101..125, origin 1..25 or a drop code 101..107, and decoding them gives a
// move whose code is the same two bytes. Other codes would decode to real
// squares through the arithmetic of the numbering (a rank past 5 carries
// into the file), so a record or a book checks every move with this first.
bool isHostMoveCode(uint8_t destinationCode, uint8_t originCode);
