// SPDX-License-Identifier: GPL-3.0-or-later
// The transposition table: one direct-mapped entry per position index, keyed
// by the full key. The full key does not hold the side to move; the parity of
// the ply tells the two apart.
#pragma once

#include <cstdint>

#include "position/kyokumen.h"
#include "position/te.h"

constexpr int HASH_BITS = 20;
constexpr uint32_t HASH_ENTRIES = 1u << HASH_BITS;
constexpr uint32_t HASH_INDEX_MASK = HASH_ENTRIES - 1;

constexpr int32_t BOUND_EXACT = 0;  // alpha < value < beta
constexpr int32_t BOUND_LOWER = 1;  // value >= beta
constexpr int32_t BOUND_UPPER = 2;  // value <= alpha

struct HashEntry {
    uint32_t keyLow;
    uint32_t keyHigh;
    Te bestMove;      // null after a fail-low
    Te previousMove;  // bestMove before the latest store of the same position
    int32_t value;    // for the side to move
    int32_t bound;
    int32_t ply;
    int16_t depth;      // distance from the root of the search that stored it
    int16_t remaining;  // that search's limit minus depth

    bool matches(const HashKey& key) const { return keyLow == key.low && keyHigh == key.high; }
};

static_assert(sizeof(HashEntry) == 40);

enum class ProbeResult {
    Mismatch,  // another position (or none) holds the entry
    Match,     // the position's entry, but it cannot end the node
    Cutoff,    // the node returns the entry's value
};

struct HashTable {
    HashEntry entries[HASH_ENTRIES];

    HashEntry& entryOf(const HashKey& key) { return entries[key.low & HASH_INDEX_MASK]; }
    const HashEntry& entryOf(const HashKey& key) const { return entries[key.low & HASH_INDEX_MASK]; }

    // The cut-off test made on entering a node; `value` is set with Cutoff.
    ProbeResult probe(const Kyokumen& position, int depth, int limit, int alpha, int beta, int& value) const;

    // Records a finished node; false when a deeper entry of another position
    // from the same search is kept instead.
    bool store(const Kyokumen& position, int depth, int limit, int alpha, int beta, int best, const Te& bestMove);

    // Empties the table. The engine never does (entries live as long as the
    // library); tests and the bench start from a known table.
    void clear();
};

// The engine's table, all zero when the library is loaded.
extern HashTable hashTable;
