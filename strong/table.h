// SPDX-License-Identifier: GPL-3.0-or-later
// The strong search's transposition table: buckets of four 16-byte entries,
// sized in MiB and shared by every search thread without locks. An entry
// keeps its key XOR its data beside the data, so an entry torn by two
// threads writing at once reads as a miss, never as another position's hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "position/te.h"

enum class Bound : uint8_t { NONE = 0, UPPER = 1, LOWER = 2, EXACT = 3 };

// What a probe finds: the stored move (from, to, piece and promote only;
// the search matches it against its legal moves), value, depth and bound.
struct TableHit {
    Te move = NULL_MOVE;
    int value = 0;
    int depth = 0;
    Bound bound = Bound::NONE;
};

class StrongTable {
public:
    // Holds nothing until the first resize.
    StrongTable() = default;

    // Reallocates (emptied) when the size changes; at least one MiB. A size
    // that cannot be allocated leaves the table at its previous size (emptied
    // if it had to be given back to make room), or, when it had none, at the
    // largest of the halves of the size asked that can be allocated; false
    // then, and mebibytes() tells the size held.
    bool resize(size_t mebibytes);
    void clear();
    // A new think: entries of earlier thinks become first to be replaced.
    void newSearch() { generation_ = static_cast<uint8_t>(generation_ + 1); }

    bool probe(uint64_t key, TableHit& hit) const;
    // Starts loading the bucket of a position about to be searched.
    void prefetch(uint64_t key) const { __builtin_prefetch(&bucketOf(key)); }
    // Keeps the stored move when `move` is null and the entry is the same position's.
    void store(uint64_t key, const Te& move, int value, int depth, Bound bound);
    // Permille of a sample of entries written by the current think.
    int hashfull() const;
    size_t mebibytes() const { return mebibytes_; }

private:
    struct Entry {
        uint64_t check;  // key XOR data
        uint64_t data;
    };
    struct alignas(64) Bucket {
        Entry entries[4];
    };
    static_assert(sizeof(Bucket) == 64);

    Bucket& bucketOf(uint64_t key) const { return buckets_[(key * 0x9E3779B97F4A7C15ull) >> shift_]; }
    // A table of `mebibytes`, emptied, in place of the one held; false (and
    // nothing changed) when it cannot be allocated.
    bool allocate(size_t mebibytes);

    std::unique_ptr<Bucket[]> buckets_;
    size_t mebibytes_ = 0;
    int shift_ = 64;
    uint8_t generation_ = 0;
};
