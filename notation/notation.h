// SPDX-License-Identifier: GPL-3.0-or-later
// USI notation for the programs: moves ("5d5c", "2b1a+", "P*3c"), the
// host's two-byte move codes, and replaying a list of moves from the start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "position/kyokumen.h"

// A move as written in USI, before it is matched against a position.
struct UsiMove {
    int from = 0;  // Square of origin, 0 for a drop
    int to = 0;    // Square of destination
    int kind = 0;  // kind dropped (FU, GI, KI, KA, HI), 0 for a board move
    bool promote = false;
};

// Square of a USI square such as "5d" (file digit, rank letter), 0 if malformed.
int parseUsiSquare(std::string_view text);
std::string usiSquare(int square);

bool parseUsiMove(std::string_view text, UsiMove& move);

// The host's move code: byte 0 destination (+100 promoting), byte 1 origin or 100 + kind.
void hostCode(const UsiMove& move, uint8_t& destination, uint8_t& origin);

// USI text of a generated or decoded move.
std::string usiOf(const Te& te);

// A game replayed from the starting position with plain makeMove.
struct Replay {
    Kyokumen position;
    int side = SENTE;   // side to move after the moves
    std::string error;  // empty when every move was accepted
};

// Replays USI moves from the starting position. A malformed or illegal move
// stops the replay with an error naming it and its place in the list.
Replay replayUsi(const std::vector<std::string>& moves);

// Finds the legal move of `side` that the USI move names; false if none.
bool matchLegalMove(Kyokumen& position, int side, const UsiMove& move, Te& te);

// A position in SFEN ("rbsgk/4p/5/P4/KGSBR b - 1"): board string, hands and side.
struct Sfen {
    uint8_t board[25] = {};
    int32_t hand[HAND_CODES] = {};
    int side = SENTE;
};

// Parses an SFEN; false (with a reason) when malformed.
bool parseSfen(std::string_view text, Sfen& sfen, std::string& error);

// Why a well-formed SFEN is not a minishogi position (empty when it is one):
// not one king a side, more pieces of a kind than the set holds, a pawn
// that can never move, two unpromoted pawns of a side on a file. Whether the
// side not to move is in check needs the control maps: not checked here.
std::string sfenIllegality(const Sfen& sfen);

constexpr const char* START_SFEN = "rbsgk/4p/5/P4/KGSBR b - 1";
