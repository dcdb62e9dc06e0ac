// SPDX-License-Identifier: GPL-3.0-or-later
#include "notation/notation.h"

#include <cstring>

#include "notation/perft.h"
#include "notation/tokens.h"

namespace {

// Turns USI and SFEN text into squares, moves and boards, and moves back into text. parseUsiMove
// judges only the form of a move; matchLegalMove then looks it up among the generated moves, and
// replayUsi plays the generated Te it finds, changing sides after each. An SFEN takes two steps:
// parseSfen fills plain board and hand arrays, and sfenIllegality judges those arrays, so it
// expects a parse that succeeded. This table serves both directions of a drop letter, with 0 for a
// kind that has none.
constexpr char DROP_LETTER[8] = {0, 'P', 0, 0, 'S', 'G', 'B', 'R'};

// Zero entries are skipped so that a NUL character in the text cannot match a gap in the table.
// Only capitals match: "p*3c" names no kind.
int kindOfLetter(char letter) {
    for (int kind = 1; kind < 8; ++kind)
        if (DROP_LETTER[kind] && DROP_LETTER[kind] == letter) return kind;
    return 0;
}

const int32_t ZERO_HAND[HAND_CODES] = {};

}  // namespace

int parseUsiSquare(std::string_view text) {
    if (text.size() != 2 || text[0] < '1' || text[0] > '5' || text[1] < 'a' || text[1] > 'e') return 0;
    return makeSquare(text[0] - '0', text[1] - 'a' + 1);
}

std::string usiSquare(int square) {
    if (!isPlayingSquare(square)) return "??";
    return {static_cast<char>('0' + fileOf(square)), static_cast<char>('a' + rankOf(square) - 1)};
}

bool parseUsiMove(std::string_view text, UsiMove& move) {
    // Cleared first, so nothing of an earlier move survives; after a false return the fields may
    // be partly filled.
    move = UsiMove{};
    // A drop leaves `from` at 0, which is how hostCode and matchLegalMove tell it from a board
    // move.
    if (text.size() == 4 && text[1] == '*') {
        move.kind = kindOfLetter(text[0]);
        move.to = parseUsiSquare(text.substr(2));
        return move.kind != 0 && move.to != 0;
    }
    // The plus is cut off and the rest read as a plain move: "2b1a+" becomes "2b1a". "P*3c+" fails
    // below, because "P*" is not a square.
    if (text.size() == 5 && text[4] == '+') {
        move.promote = true;
        text = text.substr(0, 4);
    }
    if (text.size() != 4) return false;
    move.from = parseUsiSquare(text.substr(0, 2));
    move.to = parseUsiSquare(text.substr(2, 2));
    return move.from != 0 && move.to != 0 && move.from != move.to;
}

void hostCode(const UsiMove& move, uint8_t& destination, uint8_t& origin) {
    destination = static_cast<uint8_t>(squareToHost(move.to) + (move.promote ? HOST_PROMOTE : 0));
    // Origin 0 selects the drop code, so a pawn drop, kind 1, gives 101.
    origin = static_cast<uint8_t>(move.from ? squareToHost(move.from) : HOST_DROP_BASE + move.kind);
}

std::string usiOf(const Te& te) {
    // "0000" is how USI writes a null move.
    if (te.isNull()) return "0000";
    if (te.isDrop()) {
        char letter = DROP_LETTER[unpromotedKind(te.piece)];
        return std::string(1, letter ? letter : '?') + "*" + usiSquare(te.to);
    }
    return usiSquare(te.from) + usiSquare(te.to) + (te.promote ? "+" : "");
}

// Compares against every generated move until one fits; `te` is written only on success.
bool matchLegalMove(Kyokumen& position, int side, const UsiMove& move, Te& te) {
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    for (int i = 0; i < count; ++i) {
        const Te& candidate = moves[i];
        bool same = candidate.to == move.to && (candidate.promote != 0) == move.promote;
        if (move.from) same = same && candidate.from == move.from;
        else same = same && candidate.isDrop() && unpromotedKind(candidate.piece) == move.kind;
        if (same) {
            te = candidate;
            return true;
        }
    }
    return false;
}

// On an error the replay keeps the position and side reached by the last accepted move.
Replay replayUsi(const std::vector<std::string>& moves) {
    Replay replay;
    replay.position = Kyokumen(0, INITIAL_BOARD, ZERO_HAND);
    replay.side = SENTE;
    for (size_t i = 0; i < moves.size(); ++i) {
        UsiMove parsed;
        if (!parseUsiMove(moves[i], parsed)) {
            replay.error = "move " + std::to_string(i + 1) + " '" + moves[i] + "' is not a USI move";
            return replay;
        }
        // `i` counts from 0, so exactly MAX_GAME_PLY moves are accepted and the next one stops the
        // replay before it is played.
        if (i >= static_cast<size_t>(MAX_GAME_PLY)) {
            replay.error = "more than " + std::to_string(MAX_GAME_PLY) + " moves";
            return replay;
        }
        Te te;
        if (!matchLegalMove(replay.position, replay.side, parsed, te)) {
            replay.error = "move " + std::to_string(i + 1) + " '" + moves[i] + "' is illegal in this position";
            return replay;
        }
        replay.position.makeMove(replay.side, te);
        replay.side = opponent(replay.side);
    }
    return replay;
}

namespace {

// Takes capitals only; both callers fold lower case first. Unlike kindOfLetter it knows the king,
// which the hands parser must then refuse itself.
int kindOfSfenLetter(char upper) {
    switch (upper) {
    case 'P': return FU;
    case 'S': return GI;
    case 'G': return KI;
    case 'B': return KA;
    case 'R': return HI;
    case 'K': return OU;
    default: return 0;
    }
}

// The board field: five ranks from rank 1, each from file 5 to file 1.
bool parseSfenBoard(std::string_view field, Sfen& sfen, std::string& error) {
    // `file` is the next square to fill and also the number of squares left in the rank, so 0
    // means the rank is full.
    int rank = 1, file = 5;
    bool promoted = false;
    for (char c : field) {
        if (c == '/') {
            if (file != 0 || rank >= 5) {
                error = "rank " + std::to_string(rank) + " does not hold five squares";
                return false;
            }
            ++rank;
            file = 5;
            continue;
        }
        if (c == '+') {
            promoted = true;
            continue;
        }
        if (c >= '1' && c <= '5') {
            // A digit skips empty squares: in "4p" the file goes from 5 to 1, and the pawn then
            // fills file 1 and leaves 0. "45" would go below 0 and is refused.
            file -= c - '0';
            if (file < 0 || promoted) {
                error = "rank " + std::to_string(rank) + " is malformed";
                return false;
            }
            continue;
        }
        // Lower case is GOTE, upper case SENTE.
        bool gote = c >= 'a' && c <= 'z';
        int kind = kindOfSfenLetter(gote ? static_cast<char>(c - 'a' + 'A') : c);
        // File below 1 means a sixth square in the rank; golds and kings have no promoted form.
        if (!kind || file < 1 || (promoted && (kind == KI || kind == OU))) {
            error = std::string("unexpected '") + c + "' in the board";
            return false;
        }
        if (promoted) kind |= PROMOTED;
        promoted = false;
        // Index 0 is file 5 of rank 1 and index 24 is file 1 of rank 5. The square 5d, file 5 and
        // rank 4, is 5 * 3 + 0 = 15.
        sfen.board[5 * (rank - 1) + (5 - file)] = static_cast<uint8_t>((gote ? GOTE : SENTE) | kind);
        --file;
    }
    // No slash follows the last rank, so its length is checked here, together with the number of
    // ranks.
    if (rank != 5 || file != 0) {
        error = "the board does not hold five ranks of five squares";
        return false;
    }
    return true;
}

// The hands field: "-", or pieces each after its count when it is more than one.
bool parseSfenHands(std::string_view field, Sfen& sfen, std::string& error) {
    if (field == "-") return true;
    int count = 0;
    for (char c : field) {
        if (c >= '0' && c <= '9') {
            count = count * 10 + (c - '0');
            // Checked after each digit, so a long run of digits stops before `count` can overflow:
            // "12p" fails at the 2.
            if (count > 2) {
                error = "a hand holds at most two pieces of a kind";
                return false;
            }
            continue;
        }
        bool gote = c >= 'a' && c <= 'z';
        int kind = kindOfSfenLetter(gote ? static_cast<char>(c - 'a' + 'A') : c);
        if (!kind || kind == OU) {
            error = std::string("unexpected '") + c + "' in the hands";
            return false;
        }
        // Adds rather than assigns, so "pp" and "2p" both give two pawns. A total above two made
        // this way is left for sfenIllegality to find.
        sfen.hand[(gote ? GOTE : SENTE) | kind] += count ? count : 1;
        count = 0;
    }
    return true;
}

}  // namespace

bool parseSfen(std::string_view text, Sfen& sfen, std::string& error) {
    // The field parsers write only the squares and hands the text names; the rest relies on this
    // reset.
    sfen = Sfen{};
    const std::vector<std::string_view> parts = tokensOf(text, " ");
    // The move number may be absent, and whatever follows the hands is ignored.
    if (parts.size() < 3) {
        error = "an SFEN needs a board, a side to move and hands";
        return false;
    }
    if (!parseSfenBoard(parts[0], sfen, error)) return false;
    if (parts[1] == "b") sfen.side = SENTE;
    else if (parts[1] == "w") sfen.side = GOTE;
    else {
        error = "the side to move must be b or w";
        return false;
    }
    return parseSfenHands(parts[2], sfen, error);
}

// Returns the first fault found, in the order kings, piece counts, pawns.
std::string sfenIllegality(const Sfen& sfen) {
    static const char* const KIND_NAME[8] = {"", "pawns", "", "", "silvers", "golds", "bishops", "rooks"};
    int kings[2] = {0, 0};
    int pieces[8] = {};
    for (int i = 0; i < 25; ++i) {
        const int code = sfen.board[i];
        if (code == EMPTY) continue;
        // Promoted pieces count as what they were, since a dragon uses up one of the two rooks.
        const int kind = unpromotedKind(code);
        if (kindOf(code) == OU) ++kings[code & GOTE ? 1 : 0];
        else ++pieces[kind];
    }
    // Board and hands of both sides share one set: a rook each on the board and a third in hand
    // make 3, which is refused.
    for (int code = 0; code < HAND_CODES; ++code) pieces[unpromotedKind(code)] += sfen.hand[code];
    if (kings[0] != 1 || kings[1] != 1) return "each side needs exactly one king";
    for (int kind : {FU, GI, KI, KA, HI})
        if (pieces[kind] > 2)
            return std::string("more ") + KIND_NAME[kind] + " than the set holds (" + std::to_string(pieces[kind]) +
                   ", at most 2)";
    for (int file = 1; file <= 5; ++file) {
        int pawns[2] = {0, 0};
        for (int rank = 1; rank <= 5; ++rank) {
            const int code = sfen.board[5 * (rank - 1) + (5 - file)];
            // A promoted pawn carries the PROMOTED bit and matches neither code, so it may share a
            // file with an unpromoted one.
            if (code != (SENTE | FU) && code != (GOTE | FU)) continue;
            const bool gote = code == (GOTE | FU);
            // SENTE pawns advance towards rank 1 and GOTE pawns towards rank 5, so the far rank
            // leaves them no move.
            if (rank == (gote ? 5 : 1)) return "a pawn on " + usiSquare(makeSquare(file, rank)) + " can never move";
            if (++pawns[gote ? 1 : 0] == 2)
                return std::string("two unpromoted pawns of ") + (gote ? "GOTE" : "SENTE") + " on file " +
                       std::to_string(file);
        }
    }
    return "";
}
