// SPDX-License-Identifier: GPL-3.0-or-later
// Evaluation tables: king proximity of golds and silvers, camp danger
// weights and the formation-dependent placement table. The operations that
// read them are Kyokumen members (position/kyokumen.h, Evaluation section).
#pragma once

#include <cstdint>

#include "position/types.h"

// Closeness of a piece to a king, by rank offset -4..+4 (row) and file
// distance 0..4 (column); 100 is neutral. A positive offset means the piece
// stands nearer its own home rank than the king does.
constexpr int PROXIMITY_OFFSETS = 9;
constexpr int PROXIMITY_DISTANCES = 5;

constexpr int ATTACK_PROXIMITY[PROXIMITY_OFFSETS][PROXIMITY_DISTANCES] = {
    {70, 66, 62, 55, 53},     {90, 85, 80, 68, 68},     {100, 97, 95, 85, 84},
    {132, 132, 129, 102, 95}, {180, 145, 137, 115, 91}, {170, 165, 150, 121, 94},
    {170, 160, 142, 114, 98}, {140, 130, 110, 100, 95}, {100, 99, 95, 87, 78},
};

constexpr int DEFENCE_PROXIMITY[PROXIMITY_OFFSETS][PROXIMITY_DISTANCES] = {
    {100, 99, 95, 87, 74},    {116, 117, 101, 95, 88},  {131, 129, 124, 114, 90},
    {137, 138, 132, 116, 96}, {142, 142, 136, 118, 98}, {132, 132, 129, 109, 95},
    {121, 120, 105, 97, 84},  {95, 93, 89, 75, 68},     {79, 76, 69, 60, 53},
};

// Silver, gold and the gold-moving promoted pieces of both sides: the only
// pieces that count in the proximity sums.
constexpr bool isProximityCode(int code) {
    const int kind = kindOf(code);
    return isPieceCode(code) && (kind == GI || kind == KI || (kind >= TO && kind <= (PROMOTED | KI)));
}

struct ProximityPieces {
    uint8_t flag[PIECE_CODES] = {};
    constexpr ProximityPieces() {
        for (int code = 0; code < PIECE_CODES; ++code) flag[code] = isProximityCode(code);
    }
};
inline constexpr ProximityPieces PROXIMITY_PIECES{};
inline constexpr const uint8_t (&PROXIMITY_PIECE)[PIECE_CODES] = PROXIMITY_PIECES.flag;

// Proximity per [piece square][king square], already centred on 0; GOTE's
// entries are negated. Entries off the playing area are 0 (a missing king,
// square 0, contributes nothing).
struct ProximityTables {
    int32_t attackSente[BOARD_SIZE][BOARD_SIZE] = {};
    int32_t attackGote[BOARD_SIZE][BOARD_SIZE] = {};
    int32_t defenceSente[BOARD_SIZE][BOARD_SIZE] = {};
    int32_t defenceGote[BOARD_SIZE][BOARD_SIZE] = {};
};

constexpr ProximityTables buildProximityTables() {
    ProximityTables t;
    for (int pieceFile = 1; pieceFile <= 5; ++pieceFile) {
        for (int pieceRank = 1; pieceRank <= 5; ++pieceRank) {
            const int piece = makeSquare(pieceFile, pieceRank);
            for (int kingFile = 1; kingFile <= 5; ++kingFile) {
                for (int kingRank = 1; kingRank <= 5; ++kingRank) {
                    const int king = makeSquare(kingFile, kingRank);
                    const int distance = pieceFile > kingFile ? pieceFile - kingFile : kingFile - pieceFile;
                    const int senteRow = pieceRank - kingRank + 4;
                    const int goteRow = kingRank - pieceRank + 4;
                    t.attackSente[piece][king] = ATTACK_PROXIMITY[senteRow][distance] - 100;
                    t.defenceSente[piece][king] = DEFENCE_PROXIMITY[senteRow][distance] - 100;
                    t.attackGote[piece][king] = 100 - ATTACK_PROXIMITY[goteRow][distance];
                    t.defenceGote[piece][king] = 100 - DEFENCE_PROXIMITY[goteRow][distance];
                }
            }
        }
    }
    return t;
}

inline constexpr ProximityTables PROXIMITY_TABLES = buildProximityTables();
inline constexpr const int32_t (&ATTACK_TABLE_SENTE)[BOARD_SIZE][BOARD_SIZE] = PROXIMITY_TABLES.attackSente;
inline constexpr const int32_t (&ATTACK_TABLE_GOTE)[BOARD_SIZE][BOARD_SIZE] = PROXIMITY_TABLES.attackGote;
inline constexpr const int32_t (&DEFENCE_TABLE_SENTE)[BOARD_SIZE][BOARD_SIZE] = PROXIMITY_TABLES.defenceSente;
inline constexpr const int32_t (&DEFENCE_TABLE_GOTE)[BOARD_SIZE][BOARD_SIZE] = PROXIMITY_TABLES.defenceGote;

// Danger weights by kind (side bits cleared, PROMOTED kept): a piece in the
// enemy camp attacks, a piece in its own camp defends.
constexpr int CAMP_ATTACKER_WEIGHT[16] = {0, 1, 1, 2, 3, 3, 3, 4, 4, 3, 3, 3, 3, 3, 4, 5};
constexpr int CAMP_DEFENDER_WEIGHT[16] = {0, 0, 0, 0, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1, -2, 0};
// By base kind, for pieces in hand (index 0, a captured king, weighs nothing).
constexpr int HAND_DANGER_WEIGHT[8] = {0, 0, 1, 1, 2, 2, 2, 3};

// Placement value per [code][square] for the formation chosen on the game
// position; GOTE's entries are negated. Codes up to 0x2F; drops (square 0)
// and EMPTY read 0.
constexpr int PLACEMENT_CODES = 0x30;
extern int32_t PLACEMENT_TABLE[PLACEMENT_CODES][BOARD_SIZE];

// The formation fixed by the last Kyokumen::chooseFormation: 2 when SENTE's
// rook stands on file 5, else 1 when GOTE's does, else 0.
extern int formation;

// Danger weights clamp to 0..16 sixteenths; positional parts beyond this are
// printed as a diagnostic.
constexpr int DANGER_LIMIT = 16;
constexpr int POSITIONAL_PRINT_LIMIT = 10000;
