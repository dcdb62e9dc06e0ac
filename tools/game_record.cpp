/*
 * Builds a game position by replaying USI moves from the starting position, noting each position's
 * key and check state before its move is made. The text form splits its input into words and hands
 * them to the vector form.
 */
#include "tools/game_record.h"

#include <sstream>

#include "tools/notation.h"

namespace {
const int32_t NO_HAND[HAND_CODES] = {};
}

GameRecord gameRecordAfter(const std::vector<std::string>& moves) {
    GameRecord game;
    game.position = Kyokumen(0, INITIAL_BOARD, NO_HAND);
    game.position.prepareEvaluation();
    // On an illegal move the record goes back as it stood before that move, with no formation
    // chosen, so callers must look at error first. Moves are numbered from 1 in the message.
    for (size_t i = 0; i < moves.size(); ++i) {
        UsiMove parsed;
        Te te;
        if (!parseUsiMove(moves[i], parsed) || !matchLegalMove(game.position, game.side, parsed, te)) {
            game.error = "move " + std::to_string(i + 1) + " '" + moves[i] + "' is not legal here";
            return game;
        }
        // Key and check state are taken before the move, for the side about to play it; the final
        // position is therefore not in the history.
        const bool checked = game.position.checkMask(game.side) != 0;
        game.history.push_back({game.position.fullKey, checked});
        game.position.makeMoveWithEval(game.side, te);
        game.side = opponent(game.side);
    }
    game.position.chooseFormation();
    return game;
}

GameRecord gameRecordAfter(const std::string& moves) {
    std::vector<std::string> words;
    std::istringstream stream(moves);
    for (std::string word; stream >> word;) words.push_back(word);
    return gameRecordAfter(words);
}
