// SPDX-License-Identifier: GPL-3.0-or-later
#include "nnue/record.h"

#include <algorithm>

namespace {

// Where the fields stand (see record.h).
constexpr int FLAGS_BYTE = 25;
constexpr int HANDS_BYTE = 26;
constexpr int SCORE_BYTE = 29;
constexpr int RESULT_BYTE = 31;
constexpr uint8_t GOTE_TO_MOVE = 1;
constexpr uint8_t CAPTURES = 2;
// The hands hold a count of 2 bits for each of ten slots: SENTE's kinds in
// RECORD_HAND_KINDS's order, then GOTE's, from the lowest bits up.
constexpr int HAND_SLOTS = 10;
// Slot 7, for example, is past SENTE's five, and 7 % 5 = 2 selects the gold: GOTE | KI.
constexpr int handSlotCode(int slot) { return (slot < 5 ? SENTE : GOTE) | RECORD_HAND_KINDS[slot % 5]; }

// The record's byte of a square.
constexpr int boardByte(int file, int rank) { return (file - 1) * 5 + rank - 1; }

// A piece of one of minishogi's kinds (no lance, knight or their promotions).
bool isMinishogiPiece(int code) {
    if (!isPieceCode(code)) return false;
    const int kind = kindOf(code);
    return kind == FU || kind == GI || kind == KI || kind == KA || kind == HI || kind == OU || kind == TO ||
           kind == NG || kind == UM || kind == RY;
}

}  // namespace

// The record starts as zeros, so its result byte reads as a draw until setRecordResult is called.
PositionRecord makePositionRecord(const Kyokumen& position, int side, int score, bool captures) {
    PositionRecord record{};
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank)
            record.bytes[boardByte(file, rank)] = position.board[makeSquare(file, rank)];
    record.bytes[FLAGS_BYTE] = side == GOTE ? GOTE_TO_MOVE : 0;
    uint32_t hands = 0;
    // The clamp keeps a count inside its two bits, as a larger one would spill into the next slot.
    // One SENTE pawn and two GOTE silvers give 1 | 2 << 12 = 0x2001, stored as the bytes 01 20 00.
    for (int slot = 0; slot < HAND_SLOTS; ++slot)
        hands |= static_cast<uint32_t>(std::clamp<int>(position.hand[handSlotCode(slot)], 0, 2)) << 2 * slot;
    record.bytes[HANDS_BYTE] = static_cast<uint8_t>(hands);
    record.bytes[HANDS_BYTE + 1] = static_cast<uint8_t>(hands >> 8);
    record.bytes[HANDS_BYTE + 2] = static_cast<uint8_t>(hands >> 16);
    // Has to follow the write of the flags byte, because it changes the capture bit in place.
    setRecordScore(record, score, captures);
    return record;
}

void setRecordScore(PositionRecord& record, int score, bool captures) {
    // Clamping comes before the narrowing, which would otherwise wrap a large score to the wrong
    // sign. The unsigned form then makes the split into bytes plain: -2 is 0xFFFE, stored as FE
    // FF.
    const auto clamped = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(score, -32000, 32000)));
    record.bytes[SCORE_BYTE] = static_cast<uint8_t>(clamped);
    record.bytes[SCORE_BYTE + 1] = static_cast<uint8_t>(clamped >> 8);
    // Clears the old capture bit before setting the new one, so a record can be scored again. The
    // bit for the side to move survives.
    record.bytes[FLAGS_BYTE] = static_cast<uint8_t>((record.bytes[FLAGS_BYTE] & ~CAPTURES) | (captures ? CAPTURES : 0));
}

void setRecordResult(PositionRecord& record, int result) {
    record.bytes[RESULT_BYTE] = static_cast<uint8_t>(static_cast<int8_t>(result));
}

// On an error `position` may be partly filled, so the caller must look at the returned text before
// using it.
std::string decodePositionRecord(const PositionRecord& record, RecordPosition& position) {
    position = RecordPosition{};
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank) {
            const uint8_t code = record.bytes[boardByte(file, rank)];
            if (code != EMPTY && !isMinishogiPiece(code)) return "piece code " + std::to_string(code) + " on the board";
            // The record runs along files and the board string along ranks from file 5. File 2,
            // rank 3 is byte 7 in the record and index 5 * 2 + 3 = 13 here.
            position.board[5 * (rank - 1) + (5 - file)] = code;
        }
    const uint8_t flags = record.bytes[FLAGS_BYTE];
    if ((flags & ~(GOTE_TO_MOVE | CAPTURES)) != 0) return "unknown flags " + std::to_string(flags);
    position.side = flags & GOTE_TO_MOVE ? GOTE : SENTE;
    const uint32_t hands =
        record.bytes[HANDS_BYTE] | record.bytes[HANDS_BYTE + 1] << 8 | record.bytes[HANDS_BYTE + 2] << 16;
    for (int slot = 0; slot < HAND_SLOTS; ++slot) {
        const int count = static_cast<int>(hands >> 2 * slot & 3);
        if (count == 3) return "a hand count of 3";
        position.hand[handSlotCode(slot)] = count;
    }
    // Ten slots take 20 of the 24 bits, and the upper four must be zero.
    if (hands >> 2 * HAND_SLOTS != 0) return "unknown hand bits";
    // Read through int8_t so that the byte 0xFF is -1 and not 255.
    const auto result = static_cast<int8_t>(record.bytes[RESULT_BYTE]);
    if (result < -1 || result > 1) return "a game result of " + std::to_string(result);
    return "";
}
