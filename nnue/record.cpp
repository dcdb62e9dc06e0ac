// SPDX-License-Identifier: GPL-3.0-or-later
#include "nnue/record.h"

#include <algorithm>

PositionRecord makePositionRecord(const Kyokumen& position, int side, int score, bool captures) {
    PositionRecord record{};
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank)
            record.bytes[(file - 1) * 5 + rank - 1] = position.board[makeSquare(file, rank)];
    record.bytes[25] = static_cast<uint8_t>((side == GOTE ? 1 : 0) | (captures ? 2 : 0));
    uint32_t hands = 0;
    int shift = 0;
    for (int owner : {SENTE, GOTE})
        for (int kind : RECORD_HAND_KINDS) {
            const int count = std::clamp<int>(position.hand[owner | kind], 0, 2);
            hands |= static_cast<uint32_t>(count) << shift;
            shift += 2;
        }
    record.bytes[26] = static_cast<uint8_t>(hands);
    record.bytes[27] = static_cast<uint8_t>(hands >> 8);
    record.bytes[28] = static_cast<uint8_t>(hands >> 16);
    const auto clamped = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(score, -32000, 32000)));
    record.bytes[29] = static_cast<uint8_t>(clamped);
    record.bytes[30] = static_cast<uint8_t>(clamped >> 8);
    return record;
}
