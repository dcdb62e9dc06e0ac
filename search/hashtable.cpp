// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/hashtable.h"

#include <cstring>

// Keeps one result per slot so that a later visit to a position can end early or reuse its moves.
// A finished node calls store, which overwrites the slot its key selects unless a deeper result of
// the same search holds it for another position. On entry, probe reads that slot and tests its
// value against the caller's window.
HashTable hashTable;

ProbeResult HashTable::probe(const Kyokumen& position, int depth, int limit, int alpha, int beta, int& value) const {
    const HashEntry& entry = entryOf(position.fullKey);
    if (!entry.matches(position.fullKey)) return ProbeResult::Mismatch;
    // Within one search, ply >= the node's ply together with depth <= the
    // node's depth means the entry was stored at this very depth.
    const bool usable = entry.ply >= position.ply && (entry.ply - position.ply) % 2 == 0 && entry.depth <= depth &&
                        entry.remaining >= limit - depth;
    // Still a Match, since search() starts its inner deepening only on Mismatch. An entry stored
    // at depth 2 of limit 6 has remaining 4; at limit 7 the same depth needs 5.
    if (!usable) return ProbeResult::Match;
    if (entry.value >= beta && entry.bound != BOUND_UPPER) {
        value = entry.value;
        return ProbeResult::Cutoff;
    }
    if (entry.value <= alpha && entry.bound != BOUND_LOWER) {
        value = entry.value;
        return ProbeResult::Cutoff;
    }
    return ProbeResult::Match;
}

bool HashTable::store(const Kyokumen& position, int depth, int limit, int alpha, int beta, int best,
                      const Te& bestMove) {
    HashEntry& slot = entryOf(position.fullKey);
    HashEntry entry = slot;
    if (entry.matches(position.fullKey)) {
        // Replaced even by a shallower result.
        entry.previousMove = entry.bestMove;
    } else {
        // A deeper result of the current search (same root ply) is protected.
        if (entry.ply - entry.depth == position.ply - depth && entry.remaining > limit - depth) return false;
        entry.keyLow = position.fullKey.low;
        entry.keyHigh = position.fullKey.high;
        entry.previousMove = NULL_MOVE;
    }
    entry.bestMove = best > alpha ? bestMove : NULL_MOVE;
    entry.value = best;
    // For a window of 10 to 50, best 10 gives UPPER, 30 EXACT and 50 LOWER.
    entry.bound = best <= alpha ? BOUND_UPPER : best >= beta ? BOUND_LOWER : BOUND_EXACT;
    entry.ply = position.ply;
    entry.depth = static_cast<int16_t>(depth);
    entry.remaining = static_cast<int16_t>(limit - depth);
    slot = entry;
    return true;
}

void HashTable::clear() { std::memset(entries, 0, sizeof(entries)); }
