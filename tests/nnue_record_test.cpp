// SPDX-License-Identifier: GPL-3.0-or-later
// The training data's position records: what a record of a position
// decodes to, and the bytes a decoder must refuse.
#include <gtest/gtest.h>

#include <random>

#include "movegen/movegen.h"
#include "nnue/record.h"
#include "support/fixtures.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

// Every position of random legal games (drops, captures, promotions, both
// sides to move) comes back from its record as it went in.
TEST(PositionRecords, DecodeWhatWasWritten) {
    ensureFirstKeys();
    std::mt19937 random(7);
    int positions = 0, withHands = 0;
    for (int game = 0; game < 20; ++game) {
        Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
        int side = SENTE;
        for (int ply = 0; ply < 120; ++ply) {
            const bool captures = (ply & 1) != 0;
            const PositionRecord record = makePositionRecord(position, side, ply * 37 - 2000, captures);
            RecordPosition decoded;
            ASSERT_EQ(decodePositionRecord(record, decoded), "") << "game " << game << " ply " << ply;
            EXPECT_EQ(decoded.side, side);
            expectSameState(Kyokumen(position.ply, decoded.board, decoded.hand), position,
                            "game " + std::to_string(game) + " ply " + std::to_string(ply));
            EXPECT_EQ(record.bytes[25] >> 1, captures ? 1 : 0);
            ++positions;
            for (int code = 0; code < HAND_CODES; ++code) withHands += position.hand[code] != 0;

            Te moves[MAX_MOVES];
            const int count = position.generateMoves(side, moves);
            if (count == 0) break;
            position.makeMove(side, moves[std::uniform_int_distribution<int>(0, count - 1)(random)]);
            side = opponent(side);
        }
    }
    EXPECT_GT(positions, 1000);
    EXPECT_GT(withHands, 100);  // the hands were exercised, not only the board
}

// A record of the starting position with one byte changed: what the decoder
// says of it.
TEST(PositionRecords, DecodeRefusesForeignBytes) {
    ensureFirstKeys();
    const Kyokumen start(0, INITIAL_BOARD, EMPTY_HAND);
    PositionRecord valid = makePositionRecord(start, SENTE, 0, false);
    setRecordResult(valid, 1);
    const struct {
        int byte;
        uint8_t value;
        const char* error;
    } cases[] = {
        {12, 0x13, "piece code 19 on the board"},  // a knight
        {12, 0x1A, "piece code 26 on the board"},  // a promoted lance
        {12, 0x30, "piece code 48 on the board"},  // the wall
        {12, 0x28, ""},                            // a third king is a legality matter, not the record's
        {25, 3, ""},                               // GOTE to move, its move captures
        {25, 4, "unknown flags 4"},
        {26, 0x03, "a hand count of 3"},
        {28, 0x0C, "a hand count of 3"},  // GOTE's rook
        {28, 0x10, "unknown hand bits"},
        {31, 0xFF, ""},  // lost
        {31, 2, "a game result of 2"},
        {31, 0xFE, "a game result of -2"},
    };
    for (const auto& row : cases) {
        PositionRecord record = valid;
        record.bytes[row.byte] = row.value;
        RecordPosition decoded;
        EXPECT_EQ(decodePositionRecord(record, decoded), row.error) << "byte " << row.byte << " = " << int(row.value);
    }
}

}  // namespace
