// SPDX-License-Identifier: GPL-3.0-or-later
// Sections of `tovik55 bench`. Each prints its own figures.
#pragma once

struct NnueWeights;

#include <cstdint>

void benchPerft();
void benchEval();
void benchMate();
// The keys a freshly loaded library draws, whatever ran before in the process.
void drawFirstKeys();
// Returns the nodes searched: the engine's signature.
uint64_t benchThink();
// The strong search's fixed-depth searches; returns their node count.
// With the evaluation network given, or the linear evaluation for null.
uint64_t benchStrong(const NnueWeights* network);
