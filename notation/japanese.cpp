// SPDX-License-Identifier: GPL-3.0-or-later
#include "notation/japanese.h"

#include <vector>

#include "movegen/movegen.h"

namespace {

// Indexed by the file or rank itself, with an unused entry at 0.
const char* const FILE_DIGIT[6] = {"", "１", "２", "３", "４", "５"};
const char* const RANK_KANJI[6] = {"", "一", "二", "三", "四", "五"};

// Names by kind (code & 15); the first is the one written.
struct PieceName {
    const char* text;
    int kind;
};
// Longer names first, so that 成銀 is not read as 成 and 銀.
const PieceName PIECE_NAMES[] = {
    {"成銀", NG}, {"全", NG}, {"と", TO}, {"馬", UM}, {"龍", RY}, {"竜", RY}, {"歩", FU},
    {"銀", GI},   {"金", KI}, {"角", KA}, {"飛", HI}, {"玉", OU}, {"王", OU},
};

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A digit 1..5 at the front of `text` in any of its spellings (1, １, 一),
// removed from it; 0 when there is none.
int takeDigit(std::string_view& text) {
    // The spellings differ in length, one byte for ASCII and three for the others in UTF-8, so the
    // matched spelling's own size is removed. Called twice on "２四", it returns 2 and then 4.
    for (int n = 1; n <= 5; ++n) {
        const std::string_view spellings[] = {std::string_view(&"012345"[n], 1), FILE_DIGIT[n], RANK_KANJI[n]};
        for (std::string_view spelling : spellings)
            if (startsWith(text, spelling)) {
                text.remove_prefix(spelling.size());
                return n;
            }
    }
    return 0;
}

// Removes spaces (ASCII and the full-width U+3000).
std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
        } else if (startsWith(text.substr(i), "\u3000")) {
            // U+3000 takes three bytes in UTF-8.
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Rank steps toward the opponent from the mover's view (+: forward).
int forwardSteps(int side, const Te& te) {
    // SENTE advances toward lower ranks, so rank 4 to rank 3 is +1 for SENTE and -1 for GOTE.
    const int ranks = rankOf(te.from) - rankOf(te.to);
    return side == SENTE ? ranks : -ranks;
}

// The file as the mover sees it from the right (SENTE's right is file 1).
int fileFromRight(int side, int square) { return side == SENTE ? fileOf(square) : 6 - fileOf(square); }

}  // namespace

std::string japaneseSquare(int square) { return std::string(FILE_DIGIT[fileOf(square)]) + RANK_KANJI[rankOf(square)]; }

// The side is ignored. Where a kind has several names, the first in PIECE_NAMES is returned, so 成銀
// is written rather than 全.
std::string japanesePiece(int code) {
    const int kind = kindOf(code);
    for (const PieceName& name : PIECE_NAMES)
        if (name.kind == kind) return name.text;
    return "?";
}

std::string japaneseMove(const Te& te, int previousTo) {
    std::string text = te.to == previousTo ? "同\u3000" : japaneseSquare(te.to);
    text += japanesePiece(te.piece);
    if (te.isDrop()) return text + "打";
    // Promotion is mentioned where there was a choice: 成 when taken, 不成 when the piece could have
    // promoted because it left or reached the last rank. Other moves carry neither word.
    if (te.promote) text += "成";
    else if (CAN_PROMOTE[te.piece] &&
             (rankOf(te.from) == lastRank(sideOf(te.piece)) || rankOf(te.to) == lastRank(sideOf(te.piece))))
        text += "不成";
    // The origin is written on every board move as file then rank, such as ２四歩(25), so the other
    // qualifiers are not needed to tell pieces apart.
    return text + "(" + std::to_string(fileOf(te.from)) + std::to_string(rankOf(te.from)) + ")";
}

// Reads the square, the piece and the qualifiers, then narrows the generated moves until one is
// left. `te` is set on success alone, and `error` on each failure.
bool parseJapaneseMove(Kyokumen& position, int side, std::string_view input, int previousTo, Te& te,
                       std::string& error) {
    const std::string normal = withoutSpaces(input);
    std::string_view text = normal;
    // The mark is dropped without being compared with `side`, which alone decides who moves.
    for (std::string_view mark : {"▲", "△", "☗", "☖"})
        if (startsWith(text, mark)) text.remove_prefix(mark.size());

    int to = 0;
    if (startsWith(text, "同")) {
        text.remove_prefix(std::string_view("同").size());
        // A `previousTo` of 0 means that there was no last move.
        if (!previousTo) {
            error = "同 needs a last move";
            return false;
        }
        to = previousTo;
    } else {
        const int file = takeDigit(text);
        const int rank = takeDigit(text);
        if (!file || !rank) {
            error = "a Japanese move starts with its square, such as ２四 or 24";
            return false;
        }
        to = makeSquare(file, rank);
    }
    // The piece is read before the qualifiers, which settles the two uses of 成: in 成銀 it belongs
    // to the name, in 銀成 it is left over and means promotion.
    int kind = 0;
    for (const PieceName& name : PIECE_NAMES)
        if (startsWith(text, name.text)) {
            kind = name.kind;
            text.remove_prefix(std::string_view(name.text).size());
            break;
        }
    if (!kind) {
        error = "no piece after the square (歩 銀 金 角 飛 玉 と 成銀 馬 龍)";
        return false;
    }

    // The qualifiers, in any order.
    bool drop = false, promote = false, noPromote = false;
    bool right = false, left = false, straight = false, up = false, back = false, aside = false;
    int from = 0;
    while (!text.empty()) {
        const struct {
            const char* text;
            bool* flag;
        } words[] = {{"不成", &noPromote}, {"成", &promote},  {"打", &drop}, {"右", &right},
                     {"左", &left},        {"直", &straight}, {"上", &up},   {"行", &up},
                     {"入", &up},          {"引", &back},     {"寄", &aside}};
        bool found = false;
        for (const auto& word : words)
            if (startsWith(text, word.text)) {
                *word.flag = true;
                text.remove_prefix(std::string_view(word.text).size());
                found = true;
                break;
            }
        if (found) continue;
        // The closing bracket must be the fourth byte, so the two digits have to be ASCII. They
        // are taken from a copy, and `text` moves on once both are valid. Something like (06)
        // falls through to the error.
        if (text.size() >= 4 && text[0] == '(' && text[3] == ')') {
            std::string_view digits = text.substr(1, 2);
            const int file = takeDigit(digits), rank = takeDigit(digits);
            if (file && rank) {
                from = makeSquare(file, rank);
                text.remove_prefix(4);
                continue;
            }
        }
        error = "cannot read '" + std::string(text) + "' after the piece";
        return false;
    }

    // Choosing among generated moves means the notation cannot produce a move the generator does
    // not offer.
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    std::vector<Te> candidates;
    bool boardMove = false;
    for (int i = 0; i < count; ++i) {
        const Te& move = moves[i];
        // move.piece is the piece before it moves, so ２一銀成 is looked up as a silver that promotes.
        if (move.to != to || kindOf(move.piece) != kind) continue;
        if (drop && !move.isDrop()) continue;
        if (from && move.from != from) continue;
        // With neither word given both versions stay, and the check for several candidates below
        // asks for one.
        if ((promote && !move.promote) || (noPromote && move.promote)) continue;
        if (!move.isDrop()) {
            const int forward = forwardSteps(side, move);
            // A SENTE piece going from rank 4 to rank 3 has forward = 1: it passes 上 and fails 引
            // and 寄. 直 also requires the file to stay the same.
            if ((up && forward <= 0) || (back && forward >= 0) || (aside && forward != 0)) continue;
            if (straight && (forward <= 0 || fileOf(move.from) != fileOf(move.to))) continue;
            boardMove = true;
        }
        candidates.push_back(move);
    }
    // A drop is written with 打 only when a piece on the board could go there too.
    if (boardMove && !drop) std::erase_if(candidates, [](const Te& move) { return move.isDrop(); });
    if (right || left) {
        // Both start values lie outside the files 1..5, so the first candidate replaces them. With
        // golds on files 2 and 4, 右 keeps file 2 for SENTE. For GOTE those count as 4 and 2 from
        // the right, so it keeps file 4.
        int best = right ? 10 : -1;
        for (const Te& move : candidates) {
            const int file = fileFromRight(side, move.from);
            best = right ? std::min(best, file) : std::max(best, file);
        }
        std::erase_if(candidates, [&](const Te& move) { return fileFromRight(side, move.from) != best; });
    }
    if (candidates.empty()) {
        error = "no legal move " + std::string(input);
        return false;
    }
    if (candidates.size() > 1) {
        bool promotionOnly = true;
        // If all candidates share one origin they can differ only in promotion, so the message
        // asks for that instead of for a piece.
        for (const Te& move : candidates) promotionOnly = promotionOnly && move.from == candidates[0].from;
        error = promotionOnly ? "say 成 (promote) or 不成 (not)"
                              : "several pieces can go there: add 右 左 直 上 引 寄, or the origin as (NM)";
        return false;
    }
    te = candidates[0];
    return true;
}
