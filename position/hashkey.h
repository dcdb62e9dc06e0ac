// SPDX-License-Identifier: GPL-3.0-or-later
// Hash keys: 64-bit keys in two 32-bit halves, the deterministic key tables,
// and the per-ply key and check histories read by the repetition rule.
#pragma once

#include <cstdint>
#include <cstring>

struct HashKey {
    uint32_t low;
    uint32_t high;

    uint64_t value() const { return (static_cast<uint64_t>(high) << 32) | low; }
    static HashKey of(uint64_t v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
    // One 64-bit XOR of both halves: a bitwise operation, the same whatever
    // the byte order, and a key written whole is read back whole without a
    // stall on stores of its halves.
    HashKey& operator^=(const HashKey& other) {
        uint64_t mine, theirs;
        std::memcpy(&mine, this, sizeof mine);
        std::memcpy(&theirs, &other, sizeof theirs);
        mine ^= theirs;
        std::memcpy(this, &mine, sizeof mine);
        return *this;
    }
    friend HashKey operator^(HashKey a, const HashKey& b) { return a ^= b; }
    friend bool operator==(const HashKey& a, const HashKey& b) { return a.low == b.low && a.high == b.high; }
};
static_assert(sizeof(HashKey) == 8);

extern HashKey BOARD_KEYS[48][86];
extern HashKey HAND_KEYS[40][3];

// Draws fresh keys from the generator (which is never reseeded).
void initHashKeys();

// Game records hold at most 999 moves (plies 0..999); the rest is room for
// the deepest line a search can add on top: search plies, exchange captures,
// mate-solver lines and trial moves.
constexpr int MAX_GAME_PLY = 999;
constexpr int HISTORY_SIZE = 1000 + 128;

extern HashKey keyHistory[HISTORY_SIZE];
extern int32_t checkHistory[HISTORY_SIZE];
// Whether makeMove records each new position in the two histories above. A
// search that keeps its own repetition record and plays moves on several
// threads turns it off while its threads run, so that they do not all write
// the same entries at once; the classic think reads the histories and leaves
// it on.
extern bool recordingHistory;
