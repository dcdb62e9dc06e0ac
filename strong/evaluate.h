// SPDX-License-Identifier: GPL-3.0-or-later
// The strong search's evaluation: its own material table for pieces on the
// board and in hand, king safety and mobility read off the control maps, and
// the placement of pieces relative to both kings. The score is linear in its
// weights, so that a tuner can fit them to game results from the terms
// alone. The classic think keeps Kyokumen::evaluate as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "position/kyokumen.h"

// The terms, each counted for SENTE less the same count for GOTE.
enum StrongTerm {
    // Pieces on the board
    TERM_PAWN,
    TERM_SILVER,
    TERM_GOLD,
    TERM_BISHOP,
    TERM_ROOK,
    TERM_TOKIN,
    TERM_PROMOTED_SILVER,
    TERM_HORSE,
    TERM_DRAGON,
    // Pieces in hand
    TERM_HAND_PAWN,
    TERM_HAND_SILVER,
    TERM_HAND_GOLD,
    TERM_HAND_BISHOP,
    TERM_HAND_ROOK,
    // King safety: control bits on the enemy king and its neighbours; those
    // squares the enemy covers less often than we do; the enemy king's free
    // neighbours (negated: fewer is better for us); pieces in hand, pawns
    // aside, while the enemy king's zone is attacked.
    TERM_ZONE_ATTACK,
    TERM_ZONE_WEAK,
    TERM_ESCAPE,
    TERM_HAND_ATTACK,
    // Placement: pieces beside their own king and within two steps of the enemy king
    TERM_GUARD,
    TERM_ATTACKER,
    // Control bits over the whole board
    TERM_MOBILITY,
    // The move: +1 with SENTE to move, -1 with GOTE
    TERM_TEMPO,
    // Pieces their own side does not defend; the waiting side's pieces that
    // the side to move attacks and the waiting side does not defend
    // (counted for the side to move)
    TERM_LOOSE,
    TERM_HANGING,
    STRONG_TERMS
};

// Weights by term, in the engine's score units.
struct StrongWeights {
    int32_t value[STRONG_TERMS];
    StrongWeights();  // the defaults
};

// The names the weights go by in `name=value,...` lists, by term.
extern const char* const STRONG_TERM_NAMES[STRONG_TERMS];

// The weights in force for every strong search of the process. Set them only
// while no strong search runs.
extern StrongWeights strongWeights;

// The value of a pawn on the board in the weights in force: the score's unit for reports.
inline int strongPawnValue() { return strongWeights.value[TERM_PAWN]; }

// SENTE's point of view, with `side` to move.
int strongEvaluate(const Kyokumen& position, int side);
// The terms of strongEvaluate: the score is the sum of each term times its weight.
void strongTerms(const Kyokumen& position, int side, int32_t terms[STRONG_TERMS]);

// Applies `name=value,...` (commas or spaces between pairs) to `weights`;
// names not listed keep their value. False, with `error` naming the bad
// pair, when a name is unknown or a value is not a whole number; `weights`
// is then unchanged.
bool parseStrongWeights(std::string_view text, StrongWeights& weights, std::string& error);
// Every weight as `name=value,...`, in term order.
std::string strongWeightsText(const StrongWeights& weights);
