// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's own think behind the Thinker interface: the book for games
// from the start, then the iterations of the alpha-beta search, each one
// limit deeper, exactly as the library thinks when it is asked for a move.
#pragma once

#include "play/thinker.h"

class ClassicThinker : public Thinker {
public:
    std::string name() const override { return "classic"; }
    Result think(const Game& game, const Limits& limits, const StopSignal& stop,
                 const std::function<bool(const Info&)>& onIteration) override;
};

// Writes the key and check histories of `game` where the repetition rule
// reads them (the search and the book overwrite them as they go).
void restoreHistories(const Game& game);

// Permille of the transposition table's first thousand entries in use.
int hashfullPermille();
