// SPDX-License-Identifier: GPL-3.0-or-later
// Mate solving for the game driver: `go mate` by iterative deepening of the
// mate solver's limit, and whole mating lines read from the solver's proofs.
#pragma once

#include <vector>

#include "play/thinker.h"

enum class MateAnswer {
    Mate,     // proven; the line mates
    NoMate,   // proven that the side to move has no mate within the solver's reach
    Timeout,  // stopped before either was proven
};

// Runs the solver on the game position with limits 1, 3, 5 ... up to its
// largest, until a proof or `stop`. With Mate, `line` holds the attacker's
// moves and the defender's replies down to the mate.
MateAnswer solveMate(const Game& game, const StopSignal& stop, std::vector<Te>& line);

// The mating line of `attacker` from `position` as the solver proves it at
// `limit`: its mating move at each turn, and of the defender's replies the
// one that holds out longest. Empty when the solver proves no mate (or is
// stopped). Plays moves on copies only.
std::vector<Te> mateLine(const Kyokumen& position, int attacker, int limit);
// The same line with `first` as the attacker's first move (a move the
// search chose); empty when the solver does not see every reply mated.
std::vector<Te> mateLineAfter(const Kyokumen& position, int attacker, const Te& first, int limit);
