// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/game.h"

#include "notation/notation.h"
#include "notation/perft.h"
#include "notation/tokens.h"

namespace {

constexpr char SFEN_LETTER[16] = {0, 'P', 'L', 'N', 'S', 'G', 'B', 'R', 'K', 'P', 'L', 'N', 'S', 0, 'B', 'R'};
// SFEN lists the hands from the most valuable kind down.
constexpr int HAND_ORDER[] = {HI, KA, KI, GI, FU};

}  // namespace

bool setUpGame(const std::string& sfenText, const std::vector<std::string>& moves, PageGame& game, std::string& error) {
    Sfen sfen;
    game = PageGame{};
    const bool start = sfenText.empty() || sfenText == "startpos";
    const std::string text = start ? START_SFEN : sfenText;
    const std::vector<std::string_view> fields = tokensOf(text, " ");
    if (fields.size() > 4) {
        error = "an SFEN has four fields (board, side, hands, move number)";
        return false;
    }
    if (!parseSfen(text, sfen, error)) return false;
    error = sfenIllegality(sfen);
    if (!error.empty()) return false;
    if (fields.size() == 4) {
        const std::string number(fields[3]);
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(number) < 1) {
            error = "the move number must be a whole number from 1 to 999, not '" + number.substr(0, 12) + "'";
            return false;
        }
        game.moveNumber = std::stoi(number);
    }
    // Even plies are SENTE's in the position record.
    game.position = Kyokumen(sfen.side == SENTE ? 0 : 1, sfen.board, sfen.hand);
    game.side = sfen.side;
    game.startPosition = sfen.side == SENTE;
    for (int i = 0; i < 25; ++i) game.startPosition = game.startPosition && sfen.board[i] == INITIAL_BOARD[i];
    for (int code = 0; code < HAND_CODES; ++code) game.startPosition = game.startPosition && sfen.hand[code] == 0;
    if (game.position.checkMask(opponent(game.side))) {
        error = std::string("the side not to move (") + (game.side == SENTE ? "GOTE" : "SENTE") + ") is in check";
        return false;
    }
    if (moves.size() > static_cast<size_t>(MAX_GAME_PLY - 1)) {
        error = "more than " + std::to_string(MAX_GAME_PLY - 1) + " moves";
        return false;
    }
    for (size_t i = 0; i < moves.size(); ++i) {
        UsiMove parsed;
        const std::string shown = moves[i].substr(0, 12);
        if (!parseUsiMove(moves[i], parsed)) {
            error = "move " + std::to_string(i + 1) + " '" + shown + "' is not a USI move";
            return false;
        }
        Te te;
        if (!matchLegalMove(game.position, game.side, parsed, te)) {
            error = "move " + std::to_string(i + 1) + " '" + shown + "' is illegal in this position";
            return false;
        }
        game.position.makeMove(game.side, te);
        game.side = opponent(game.side);
        game.moves.push_back(moves[i]);
    }
    game.moveNumber += static_cast<int>(moves.size());
    return true;
}

std::string sfenOf(const PageGame& game) {
    std::string out;
    for (int rank = 1; rank <= 5; ++rank) {
        int empty = 0;
        for (int file = 5; file >= 1; --file) {
            const int code = game.position.board[makeSquare(file, rank)];
            if (!code) {
                ++empty;
                continue;
            }
            if (empty) out += static_cast<char>('0' + empty);
            empty = 0;
            if (kindOf(code) > OU) out += '+';
            const char letter = SFEN_LETTER[kindOf(code)];
            out += (code & GOTE) ? static_cast<char>(letter - 'A' + 'a') : letter;
        }
        if (empty) out += static_cast<char>('0' + empty);
        if (rank < 5) out += '/';
    }
    out += game.side == SENTE ? " b " : " w ";
    std::string hands;
    for (int side : {SENTE, GOTE})
        for (int kind : HAND_ORDER) {
            const int count = game.position.hand[side | kind];
            if (count <= 0) continue;
            if (count > 1) hands += std::to_string(count);
            hands += side == SENTE ? SFEN_LETTER[kind] : static_cast<char>(SFEN_LETTER[kind] - 'A' + 'a');
        }
    out += hands.empty() ? "-" : hands;
    out += ' ';
    out += std::to_string(game.moveNumber);
    return out;
}

std::vector<std::string> legalMoves(PageGame& game) {
    Te moves[MAX_MOVES];
    Kyokumen scratch;
    scratch.copyBaseFrom(game.position);
    const int count = scratch.generateMoves(game.side, moves);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(usiOf(moves[i]));
    return out;
}

bool inCheck(const PageGame& game) { return game.position.checkMask(game.side) != 0; }
