// SPDX-License-Identifier: GPL-3.0-or-later
#include "mate/matetable.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "position/types.h"

MateTable mateTable;

namespace {

constexpr uint64_t SENTE_ATTACKS = uint64_t{1} << 62;
constexpr uint64_t GOTE_ATTACKS = uint64_t{1} << 63;

struct KindBits {
    int kind;
    int shift;
};
constexpr KindBits CODED_KINDS[] = {{FU, 0}, {GI, 28}, {KI, 32}, {KA, 36}, {HI, 38}};

constexpr uint32_t slotOf(uint32_t keyLow, int probe) {
    return (keyLow + static_cast<uint32_t>(probe) * MATE_PROBE_STRIDE) & (MATE_TABLE_SIZE - 1);
}

}  // namespace

uint64_t MateTable::handCode(int side, const HandCount* hand) {
    uint64_t code = side == SENTE ? SENTE_ATTACKS : GOTE_ATTACKS;
    for (const auto& coded : CODED_KINDS) {
        int count = hand[side | coded.kind];
        if (count >= 1) code |= uint64_t{1} << coded.shift;
        if (count >= 2) code |= uint64_t{2} << coded.shift;
    }
    return code;
}

// A board key's first entry is written into the first slot of its sequence
// that is empty or holds the key, and no slot is ever emptied again (store
// only rewrites a slot with the key it holds, or fills one that looks empty),
// so an empty slot met before the key means the key is not in the table.
// Later entries of its chain lie on other sequences and, filled after the
// first, never come before it on this one.
const MateEntry* MateTable::findFirst(HashKey boardKey) const {
    for (int probe = 0; probe < MATE_PROBES; ++probe) {
        const MateEntry& entry = entries[slotOf(boardKey.low, probe)];
        if (entry.boardKey == boardKey) return &entry;
        if (entry.isEmpty()) return nullptr;
    }
    return nullptr;
}

const MateEntry* MateTable::next(const MateEntry* entry) const {
    return entry->next == 0 ? nullptr : &entries[entry->next];
}

const MateEntry* MateTable::probeExact(HashKey boardKey, int side, const HandCount* hand) const {
    uint64_t code = handCode(side, hand);
    for (const MateEntry* entry = findFirst(boardKey); entry; entry = next(entry))
        if (entry->handCode() == code) return entry;
    return nullptr;
}

const MateEntry* MateTable::probeDominating(HashKey boardKey, int side, const HandCount* hand) const {
    uint64_t code = handCode(side, hand);
    for (const MateEntry* entry = findFirst(boardKey); entry; entry = next(entry)) {
        uint64_t entryCode = entry->handCode();
        if (entryCode == code && entry->result != 1) return nullptr;
        if ((entryCode & code) == entryCode && entry->result == 1) return entry;
    }
    return nullptr;
}

void MateTable::store(HashKey boardKey, HashKey handKey, int side, const HandCount* hand, int result, const Te& move) {
    uint64_t code = handCode(side, hand);
    auto write = [&](MateEntry& entry, uint32_t next) {
        entry.boardKey = boardKey;
        entry.handLow = static_cast<uint32_t>(code);
        entry.handHigh = static_cast<uint32_t>(code >> 32);
        entry.next = next;
        entry.result = result;
        entry.move = move;
    };
    for (int probe = 0; probe < MATE_PROBES; ++probe) {
        MateEntry& slot = entries[slotOf(boardKey.low, probe)];
        if (slot.isEmpty()) {
            write(slot, 0);
            return;
        }
        if (!(slot.boardKey == boardKey)) continue;
        MateEntry* last = &slot;
        for (MateEntry* entry = &slot; entry; entry = entry->next ? &entries[entry->next] : nullptr) {
            if (entry->handCode() == code) {
                write(*entry, entry->next);
                return;
            }
            last = entry;
        }
        // A new hand for a known board: a free slot on the sequence of the
        // full key, linked behind the chain's last entry.
        uint32_t fullLow = (boardKey ^ handKey).low;
        for (int freeProbe = 0; freeProbe < MATE_PROBES; ++freeProbe) {
            uint32_t index = slotOf(fullLow, freeProbe);
            if (entries[index].isEmpty()) {
                write(entries[index], 0);
                last->next = index;
                return;
            }
        }
        return;
    }
    std::fputs("OVER MAX\n", console());
}

void MateTable::clear() { std::memset(static_cast<void*>(entries), 0, sizeof(entries)); }
