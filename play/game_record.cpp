// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/game_record.h"

#include <sstream>

#include "notation/notation.h"

namespace {
// Turns USI move text into a Game in two passes. The first matches each move against the legal
// moves of a scratch position and plays it there, so that the next one is read in the right
// position; the second has buildGame replay the matched moves.
const int32_t NO_HAND[HAND_CODES] = {};
}  // namespace

bool gameAfterUsi(const std::vector<std::string>& moves, Game& game, std::string& error) {
    Kyokumen scratch(0, INITIAL_BOARD, NO_HAND);
    int side = SENTE;
    std::vector<Te> records;
    for (size_t i = 0; i < moves.size(); ++i) {
        UsiMove parsed;
        Te te;
        if (!parseUsiMove(moves[i], parsed) || !matchLegalMove(scratch, side, parsed, te)) {
            error = "move " + std::to_string(i + 1) + " '" + moves[i] + "' is not legal here";
            return false;
        }
        records.push_back(te);
        scratch.makeMove(side, te);
        side = opponent(side);
    }
    int badMove = -1;
    // This can still fail after every move has matched, when the list exceeds MAX_GAME_PLY; `game`
    // is assigned only on success.
    if (!buildGame(nullptr, records, game, badMove)) {
        error = "move " + std::to_string(badMove + 1) + " is not legal here";
        return false;
    }
    return true;
}

bool gameAfterUsi(const std::string& moves, Game& game, std::string& error) {
    std::vector<std::string> words;
    std::istringstream stream(moves);
    for (std::string word; stream >> word;) words.push_back(word);
    return gameAfterUsi(words, game, error);
}
