// Sections of `tovik55 bench`. Each prints its own figures.
#pragma once

#include <cstdint>

void benchPerft();
void benchEval();
void benchMate();
// Returns the nodes searched: the engine's signature.
uint64_t benchThink();
