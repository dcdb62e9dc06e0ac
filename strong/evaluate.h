// The strong search's evaluation: the engine's static score with its
// positional part scaled, plus king safety and mobility read off the control
// maps. The classic think keeps Kyokumen::evaluate as it is.
#pragma once

#include "position/kyokumen.h"

struct StrongWeights {
    int classicPositional = 0;  // percent of Kyokumen::evaluate's positional part
    int zoneAttack = 20;          // per enemy control word bit on the king and its neighbours
    int zoneUndefended = 0;       // per such square the enemy controls more often than we do
    int handAttack = 0;           // per enemy piece in hand (pawns count a third) with the zone attacked
    int mobility = 10;            // per control bit, over the whole board
};

extern StrongWeights strongWeights;

// SENTE's point of view.
int strongEvaluate(const Kyokumen& position);
