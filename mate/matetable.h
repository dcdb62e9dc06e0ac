// SPDX-License-Identifier: GPL-3.0-or-later
// The mate table: proven results of the mate solver, keyed by the board key
// of a position with the attacker to move and a code of the attacker's hand.
// It answers for exactly one hand, and for any smaller hand whose mate still
// works with the extra pieces now in hand.
#pragma once

#include <cstdint>

#include "position/hashkey.h"
#include "position/te.h"
#include "position/types.h"

constexpr uint32_t MATE_TABLE_SIZE = 1u << 20;
constexpr uint32_t MATE_PROBE_STRIDE = 95325;
constexpr int MATE_PROBES = 9;

struct MateEntry {
    HashKey boardKey;  // both halves 0: empty slot
    uint32_t handLow;  // MateTable::handCode of the attacker's hand, low half
    uint32_t handHigh;
    uint32_t next;   // slot of the next entry with this board key and another hand; 0 ends the chain
    int32_t result;  // 1 mate proven, -1 the attacker runs out of checks
    Te move;         // first mating move, or the null move with -1

    uint64_t handCode() const { return (static_cast<uint64_t>(handHigh) << 32) | handLow; }
    bool isEmpty() const { return boardKey.low == 0 && boardKey.high == 0; }
};

static_assert(sizeof(MateEntry) == 32);

struct MateTable {
    MateEntry entries[MATE_TABLE_SIZE];

    // Two bits per kind (FU 0-1, GI 28-29, KI 32-33, KA 36-37, HI 38-39): one
    // piece sets the lower bit, two set both, so that hand A holds no more of
    // any kind than hand B exactly when code(A) & code(B) == code(A). The
    // attacker's side sets bit 62 (SENTE) or 63 (GOTE): the same board with
    // the other side attacking is another question, and with a bit for each
    // side the dominance test never lets one side's proof through to the other.
    // `hand` is the position's whole hand array, indexed by piece code.
    static uint64_t handCode(int side, const HandCount* hand);

    const MateEntry* findFirst(HashKey boardKey) const;
    const MateEntry* next(const MateEntry* entry) const;
    // The entry for exactly this hand of `side`, or null.
    const MateEntry* probeExact(HashKey boardKey, int side, const HandCount* hand) const;
    // A proven mate for a hand that this hand of `side` dominates, or null.
    // An exact-hand entry without a mate met first in the chain answers null.
    const MateEntry* probeDominating(HashKey boardKey, int side, const HandCount* hand) const;
    // Records a result for the position with keys boardKey and handKey;
    // "OVER MAX" on the console when the board key finds no slot.
    void store(HashKey boardKey, HashKey handKey, int side, const HandCount* hand, int result, const Te& move);

    // Empties the table. The engine never does this (results are kept for the
    // library's lifetime); tests and the bench start from a known table.
    void clear();
};

// The engine's single table, all zero when the library is loaded.
extern MateTable mateTable;
