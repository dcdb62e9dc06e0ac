// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/game.h"

#include "movegen/movegen.h"
#include "notation/notation.h"

namespace {

// Indexed by kindOf(). Promoted kinds repeat the letter of the unpromoted piece, and sfenOf() puts
// the '+' in front; entries of 0 have no letter.
constexpr char SFEN_LETTER[16] = {0, 'P', 'L', 'N', 'S', 'G', 'B', 'R', 'K', 'P', 'L', 'N', 'S', 0, 'B', 'R'};
// SFEN lists the hands from the most valuable kind down.
constexpr int HAND_ORDER[] = {HI, KA, KI, GI, FU};

// A move of the request echoed in a reason.
std::string shownMove(const std::string& move) { return move.substr(0, 12); }

}  // namespace

// Turns a refusal into the sentence the page shows. Text echoed from the request goes through
// shownMove(), which cuts it to 12 characters, except for Unreadable, whose text is returned
// whole.
std::string positionReason(const PositionRefusal& refusal) {
    const std::string move = "move " + std::to_string(refusal.move);
    switch (refusal.fault) {
    case PositionFault::Unreadable: return refusal.text;
    case PositionFault::TooManyFields: return "an SFEN has four fields (board, side, hands, move number)";
    case PositionFault::MalformedSfen:
    case PositionFault::NotAGamePosition: return refusal.detail;
    case PositionFault::MoveNumber:
        return "the move number must be a positive whole number, not '" + shownMove(refusal.text) + "'";
    case PositionFault::NotToMoveInCheck:
        return std::string("the side not to move (") + (refusal.side == SENTE ? "SENTE" : "GOTE") + ") is in check";
    case PositionFault::NotAMove: return move + " '" + shownMove(refusal.text) + "' is not a USI move";
    case PositionFault::IllegalMove: return move + " '" + shownMove(refusal.text) + "' is illegal in this position";
    // Here `move` holds the limit that was passed, not the number of a move.
    case PositionFault::TooManyMoves: return "more than " + std::to_string(refusal.move) + " moves";
    case PositionFault::Unplayable: return move + " cannot be played";
    }
    // Reached only by a fault value that none of the cases names.
    return refusal.text;
}

std::string sfenOf(const Kyokumen& position, int side, int64_t moveNumber) {
    std::string out;
    for (int rank = 1; rank <= 5; ++rank) {
        int empty = 0;
        // Files run from 5 down to 1, as SFEN writes a rank. Empty squares are counted and written
        // as one digit before the next piece or at the rank's end: three empty squares, GOTE's
        // king and one more give "3k1".
        for (int file = 5; file >= 1; --file) {
            const int code = position.board[makeSquare(file, rank)];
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
    out += side == SENTE ? " b " : " w ";
    std::string hands;
    for (int owner : {SENTE, GOTE})
        for (int kind : HAND_ORDER) {
            const int count = position.hand[owner | kind];
            if (count <= 0) continue;
            // A single piece is written without a count: one gold and two pawns in SENTE's hand
            // give "G2P".
            if (count > 1) hands += std::to_string(count);
            hands += owner == SENTE ? SFEN_LETTER[kind] : static_cast<char>(SFEN_LETTER[kind] - 'A' + 'a');
        }
    out += hands.empty() ? "-" : hands;
    out += ' ';
    out += std::to_string(moveNumber);
    return out;
}

std::vector<std::string> legalMoves(const Kyokumen& position, int side) {
    Te moves[MAX_MOVES];
    Kyokumen scratch;
    // Generated on a scratch copy, so the caller's position stays as it is. An empty list is what
    // describe() reports as mated.
    scratch.copyBaseFrom(position);
    const int count = scratch.generateMoves(side, moves);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(usiOf(moves[i]));
    return out;
}

// A mask of 0 means no check. start() relies on this to refuse a mate search for a side in check.
bool sideToMoveInCheck(const Game& game) { return game.position.checkMask(game.side) != 0; }
