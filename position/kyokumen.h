// SPDX-License-Identifier: GPL-3.0-or-later
// The position record: padded board, both control maps, hands, ply, king
// squares, material and keys (the base record), then the eight evaluation
// terms (the evaluating record). Positions are copied by value; nothing is
// ever taken back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "position/hashkey.h"
#include "position/te.h"
#include "position/types.h"

constexpr int HAND_CODES = 40;

// Material values by code; GOTE's are negated. A piece in hand is worth 1.05 times its board value.
extern const int32_t PIECE_VALUE[0x31];
extern const int32_t HAND_VALUE[HAND_CODES];

// The starting board, rank 1 to 5, each rank from file 5 to file 1.
extern const uint8_t INITIAL_BOARD[25];

struct Kyokumen {
    // Base record
    uint8_t board[BOARD_SIZE];
    ControlWord controlSente[BOARD_SIZE];
    ControlWord controlGote[BOARD_SIZE];
    HandCount hand[HAND_CODES];
    int32_t ply;
    int32_t kingSente;
    int32_t kingGote;
    int32_t material;
    HashKey boardKey;
    HashKey handKey;
    HashKey fullKey;
    // Evaluation extension, all from SENTE's point of view
    int32_t dangerSente;
    int32_t dangerGote;
    int32_t placementSente;
    int32_t placementGote;
    int32_t attackSente;
    int32_t attackGote;
    int32_t defenceSente;
    int32_t defenceGote;

    // Position: construction, control maps, making moves (position/)
    Kyokumen() = default;
    // Builds a position at `ply` from a 25-byte board string and 40 hand counts;
    // prints "value:0" on the console. The evaluation extension is left unset.
    Kyokumen(int ply, const uint8_t* boardString, const int32_t* handCounts);
    // Copies the base record of `other` (scratch copies that are not evaluated).
    inline void copyBaseFrom(const Kyokumen& other);
    void computeControl();
    void makeMove(int side, const Te& te);
    const ControlWord* controlOf(int side) const { return side == SENTE ? controlSente : controlGote; }
    int kingOf(int side) const { return side == SENTE ? kingSente : kingGote; }
    // The opponent's control word on `side`'s king: non-zero exactly when `side` is in check.
    uint32_t checkMask(int side) const { return side == SENTE ? controlGote[kingSente] : controlSente[kingGote]; }

    // Move generation: attacks, pins, legal moves, checks (movegen/)
    // The pin of `side`'s piece on `square`: the offset from it toward
    // `side`'s king when an enemy slider's line through it runs on to that
    // king, else 0. Only a square that an enemy slider reaches can be pinned.
    int32_t pinOf(int side, int square) const {
        const uint32_t enemyLines = controlOf(opponent(side))[square] & SLIDE_BITS;
        return enemyLines == 0 ? 0 : pinAlong(side, square, enemyLines);
    }
    // pinOf for a square reached by the enemy slides in `enemyLines`.
    int32_t pinAlong(int side, int square, uint32_t enemyLines) const;
    // Places the pawn for the duration of the test; the board is unchanged afterwards.
    bool isPawnDropMate(int side, int square);
    // Writes every legal move of `side` (only evasions in check) and returns
    // their number, at most MAX_MOVES (movegen/movegen.h).
    int generateMoves(int side, Te* moves);
    // The number of moves generateMoves would write, without writing them.
    int countMoves(int side);
    // Whether a move made elsewhere can be played on this board (path clear,
    // drop rules, a king not walking into control); fills te.capture.
    bool isMovePossible(Te& te);
    bool isLegalMove(int side, Te& te);
    int generateChecks(int side, Te* moves);

    // Evaluation: terms, evaluating make-move, exchange, ordering (eval/)
    void computeProximity();
    int evaluate() const;
    void prepareEvaluation();
    void computeDanger();
    void chooseFormation();
    // Both placement sums over the placement table now in force.
    void computePlacement();
    void makeMoveWithEval(int side, const Te& te);
    int exchangeValue(int square) const;
    int threatValue(int side) const;
    void orderMoves(int side, int count, Te* moves) const;

    // Mate solver (mate/): 1 mate proven (first move in `out`), -1 no mate, 0 undecided
    int mateSearch(int side, int limit, Te& out);
    // The defender's node, `depth` plies below the solver's root: 1 when
    // every reply loses within `limit`, else the best it can hope for.
    int mateDefenderNode(int side, int depth, int limit, Te* list);

    // Console (interface/print.cpp)
    void print(FILE* stream) const;
};

constexpr size_t BASE_RECORD_SIZE = offsetof(Kyokumen, dangerSente);

// Number of king steps between two squares.
int squareDistance(int a, int b);

// Defined here so that the copy of the fixed-size record is inlined.
inline void Kyokumen::copyBaseFrom(const Kyokumen& other) { std::memcpy(this, &other, BASE_RECORD_SIZE); }
