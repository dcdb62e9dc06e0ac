// SPDX-License-Identifier: GPL-3.0-or-later
// The training data's position record: 32 bytes a position, written by
// `tovik55 nnue data` and read by the trainer (nnue/train.py), which
// mirrors this layout in a numpy dtype. Little-endian throughout.
//
//   bytes  0..24  the board: piece code (0 empty, 0x11..0x1F SENTE,
//                 0x21..0x2F GOTE) by square, (file - 1) * 5 + (rank - 1)
//   byte   25     bit 0: GOTE to move; bit 1: the search's move captures
//   bytes 26..28  the hands, 2 bits a count (0..2): SENTE's pawn, silver,
//                 gold, bishop, rook, then GOTE's, from the lowest bits up
//   bytes 29..30  the search's score for the side to move (int16)
//   byte   31     the game's result for the side to move: 1 won, 0 drawn,
//                 -1 lost (int8)
#pragma once

#include <cstdint>
#include <string>

#include "position/kyokumen.h"

struct PositionRecord {
    uint8_t bytes[32];
};
static_assert(sizeof(PositionRecord) == 32);

// The hand kinds in the order of the record and of the network's hand features.
constexpr int RECORD_HAND_KINDS[5] = {FU, GI, KI, KA, HI};

// Fills everything but the result (byte 31), which the game decides later.
PositionRecord makePositionRecord(const Kyokumen& position, int side, int score, bool captures);
// Replaces the search's part of a record: the score (clamped to +-32000) and
// whether its move captures. The position and the result stay.
void setRecordScore(PositionRecord& record, int score, bool captures);
// Sets the game's result for the side to move: 1 won, 0 drawn, -1 lost.
void setRecordResult(PositionRecord& record, int result);

// The position a record holds, as Kyokumen's constructor takes it: the board
// string (rank 1 to 5, each rank from file 5 to file 1), the hand counts by
// piece code, and the side to move.
struct RecordPosition {
    uint8_t board[25] = {};
    int32_t hand[HAND_CODES] = {};
    int side = SENTE;
};

// Decodes the position of a record, checking every byte but the score: piece
// codes of minishogi's kinds, no unknown flag or hand bit, hand counts of at
// most 2, a result of -1, 0 or 1. Returns what is wrong (empty when nothing
// is). Whether the pieces make a legal position is not checked here.
std::string decodePositionRecord(const PositionRecord& record, RecordPosition& position);
