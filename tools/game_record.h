// A game position for the strong search from USI moves: replayed with the
// evaluating make-move after the evaluation set-up, the formation chosen as
// the engine chooses it in a game, and the keys of the positions before it.
#pragma once

#include <string>
#include <vector>

#include "position/kyokumen.h"
#include "strong/search.h"

struct GameRecord {
    Kyokumen position;
    int side = SENTE;
    std::vector<StrongHistoryEntry> history;  // every position before `position`, oldest first
    std::string error;                  // empty when every move was legal
};

GameRecord gameRecordAfter(const std::vector<std::string>& moves);
// The same from moves separated by spaces.
GameRecord gameRecordAfter(const std::string& moves);
