// SPDX-License-Identifier: GPL-3.0-or-later
#include "strong/table.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Data word: move in bits 0..20 (from 7, to 7, piece 6, promote 1), value
// + 32768 in bits 21..36, depth in 37..44, bound in 45..46, generation in 47..54.
uint64_t pack(const Te& move, int value, int depth, Bound bound, uint8_t generation) {
    uint64_t word = static_cast<uint64_t>(move.from & 0x7F) | static_cast<uint64_t>(move.to & 0x7F) << 7 |
                    static_cast<uint64_t>(move.piece & 0x3F) << 14 | static_cast<uint64_t>(move.promote & 1) << 20;
    word |= static_cast<uint64_t>(static_cast<uint16_t>(value + 32768)) << 21;
    word |= static_cast<uint64_t>(depth < 0 ? 0 : depth > 255 ? 255 : depth) << 37;
    word |= static_cast<uint64_t>(bound) << 45;
    word |= static_cast<uint64_t>(generation) << 47;
    return word;
}

Te moveOf(uint64_t word) {
    Te move = NULL_MOVE;
    move.from = static_cast<uint8_t>(word & 0x7F);
    move.to = static_cast<uint8_t>((word >> 7) & 0x7F);
    move.piece = static_cast<uint8_t>((word >> 14) & 0x3F);
    move.promote = static_cast<uint8_t>((word >> 20) & 1);
    return move;
}

int depthOf(uint64_t word) { return static_cast<int>((word >> 37) & 0xFF); }
Bound boundOf(uint64_t word) { return static_cast<Bound>((word >> 45) & 3); }
uint8_t generationOf(uint64_t word) { return static_cast<uint8_t>(word >> 47); }

// Other threads write the same words: whole-word relaxed accesses, checked by the key.
uint64_t load(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

}  // namespace

bool StrongTable::resize(size_t mebibytes) {
    if (mebibytes < 1) mebibytes = 1;
    if (buckets_ && mebibytes == mebibytes_) return true;
    // The new table is asked for while the old one is still there (which
    // keeps it, entries and all, if the new one does not fit), then once more
    // after the old one is given back.
    if (allocate(mebibytes)) return true;
    const size_t previous = buckets_ ? mebibytes_ : 0;
    buckets_.reset();
    mebibytes_ = 0;
    if (allocate(mebibytes)) return true;
    for (size_t size = previous ? previous : mebibytes / 2; size >= 1; size /= 2)
        if (allocate(size)) return false;
    throw std::bad_alloc();  // not even one MiB
}

bool StrongTable::allocate(size_t mebibytes) {
    if (mebibytes > SIZE_MAX / (size_t{1} << 20)) return false;  // more than the address space
    // The largest power of two of buckets that fits the size.
    const size_t wanted = mebibytes * (size_t{1} << 20) / sizeof(Bucket);
    int bits = 0;
    while ((size_t{2} << bits) <= wanted) ++bits;
    // Left uninitialised here: clear() below zeroes it once.
    std::unique_ptr<Bucket[]> fresh(new (std::nothrow) Bucket[size_t{1} << bits]);
    if (!fresh) return false;
    buckets_ = std::move(fresh);
    shift_ = 64 - bits;
    mebibytes_ = mebibytes;
    clear();
    return true;
}

void StrongTable::clear() {
    generation_ = 0;
    if (!buckets_) return;
    const size_t count = size_t{1} << (64 - shift_);
    std::memset(static_cast<void*>(buckets_.get()), 0, count * sizeof(Bucket));
}

bool StrongTable::probe(uint64_t key, TableHit& hit) const {
    const Bucket& bucket = bucketOf(key);
    for (const Entry& entry : bucket.entries) {
        const uint64_t data = load(entry.data);
        if ((load(entry.check) ^ data) != key || boundOf(data) == Bound::NONE) continue;
        hit.move = moveOf(data);
        hit.value = static_cast<int>((data >> 21) & 0xFFFF) - 32768;
        hit.depth = depthOf(data);
        hit.bound = boundOf(data);
        return true;
    }
    return false;
}

void StrongTable::store(uint64_t key, const Te& move, int value, int depth, Bound bound) {
    Bucket& bucket = bucketOf(key);
    Entry* replaced = &bucket.entries[0];
    int worst = 1 << 30;
    for (Entry& entry : bucket.entries) {
        const uint64_t data = load(entry.data);
        if ((load(entry.check) ^ data) == key && boundOf(data) != Bound::NONE) {
            // The same position: a shallower result of this think does not
            // overwrite a deeper one unless it is exact.
            if (bound != Bound::EXACT && depth < depthOf(data) - 2 && generationOf(data) == generation_) return;
            replaced = &entry;
            worst = -1;
            break;
        }
        // Empty first, then entries of older thinks, then the shallowest.
        const int age = static_cast<uint8_t>(generation_ - generationOf(data));
        const int worth = boundOf(data) == Bound::NONE ? -(1 << 20) : depthOf(data) - 8 * age;
        if (worth < worst) {
            worst = worth;
            replaced = &entry;
        }
    }
    Te kept = move;
    if (move.isNull() && worst == -1) kept = moveOf(load(replaced->data));
    const uint64_t data = pack(kept, value, depth, bound, generation_);
    __atomic_store_n(&replaced->data, data, __ATOMIC_RELAXED);
    __atomic_store_n(&replaced->check, key ^ data, __ATOMIC_RELAXED);
}

int StrongTable::hashfull() const {
    if (!buckets_) return 0;
    const size_t count = size_t{1} << (64 - shift_);
    const size_t sample = count < 250 ? count : 250;
    int used = 0;
    for (size_t i = 0; i < sample; ++i)
        for (const Entry& entry : buckets_[i].entries)
            if (boundOf(load(entry.data)) != Bound::NONE && generationOf(load(entry.data)) == generation_) ++used;
    return static_cast<int>(used * 1000 / (sample * 4));
}
