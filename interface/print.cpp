// SPDX-License-Identifier: GPL-3.0-or-later
// Console prints of a position and of a move, in Shift-JIS.
#include "interface/print.h"

#include <cinttypes>

#include "interface/glyphs.h"
#include "position/kyokumen.h"

namespace {

struct Names {
    const char* board[PIECE_CODES];
    const char* move[PIECE_CODES];
};

// GOTE pieces print with a leading "v" on the board, SENTE pieces with a space.
constexpr Names buildNames() {
    Names n{};
    const char* kinds[16] = {nullptr, SJIS_FU, SJIS_KY, SJIS_KE, SJIS_GI, SJIS_KI, SJIS_KA, SJIS_HI,
                             SJIS_OU, SJIS_TO, SJIS_NY, SJIS_NK, SJIS_NG, SJIS_KI, SJIS_UM, SJIS_RY};
    const char* sente[16] = {nullptr,     " " SJIS_FU, " " SJIS_KY, " " SJIS_KE, " " SJIS_GI, " " SJIS_KI,
                             " " SJIS_KA, " " SJIS_HI, " " SJIS_OU, " " SJIS_TO, " " SJIS_NY, " " SJIS_NK,
                             " " SJIS_NG, " " SJIS_KI, " " SJIS_UM, " " SJIS_RY};
    const char* gote[16] = {nullptr,     "v" SJIS_FU, "v" SJIS_KY, "v" SJIS_KE, "v" SJIS_GI, "v" SJIS_KI,
                            "v" SJIS_KA, "v" SJIS_HI, "v" SJIS_OU, "v" SJIS_TO, "v" SJIS_NY, "v" SJIS_NK,
                            "v" SJIS_NG, "v" SJIS_KI, "v" SJIS_UM, "v" SJIS_RY};
    for (int code = 0; code < PIECE_CODES; ++code) {
        n.board[code] = "   ";
        n.move[code] = "  ";
    }
    for (int kind = 1; kind < 16; ++kind) {
        n.board[SENTE | kind] = sente[kind];
        n.board[GOTE | kind] = gote[kind];
        n.move[SENTE | kind] = kinds[kind];
        n.move[GOTE | kind] = kinds[kind];
    }
    n.board[WALL] = " " SJIS_KABE;
    n.move[WALL] = " " SJIS_KABE;
    return n;
}

constexpr Names NAMES = buildNames();

}  // namespace

const char* const (&BOARD_PIECE_NAME)[PIECE_CODES] = NAMES.board;
const char* const (&MOVE_PIECE_NAME)[PIECE_CODES] = NAMES.move;

namespace {

constexpr const char* RANK_LABEL[6] = {"", SJIS_1, SJIS_2, SJIS_3, SJIS_4, SJIS_5};

// Hand counts 1..18: kanji for one to nine, ASCII digits from ten on.
constexpr const char* COUNT_NUMERAL[19] = {"",   SJIS_1, SJIS_2, SJIS_3, SJIS_4, SJIS_5, SJIS_6, SJIS_7, SJIS_8, SJIS_9,
                                           "10", "11",   "12",   "13",   "14",   "15",   "16",   "17",   "18"};

void printHand(FILE* stream, const HandCount* hand, int side) {
    bool any = false;
    for (int code = side | HI; code >= (side | FU); --code) {
        int n = hand[code];
        if (n > 1) {
            std::fprintf(stream, "%s%2.2s", MOVE_PIECE_NAME[code], COUNT_NUMERAL[n < 18 ? n : 18]);
            any = true;
        } else if (n == 1) {
            std::fprintf(stream, "%s", MOVE_PIECE_NAME[code]);
            any = true;
        }
    }
    std::fputs(any ? "\n" : SJIS_NASHI "\n", stream);
}

}  // namespace

void Kyokumen::print(FILE* stream) const {
    std::fprintf(stream, "Hash:%016" PRIx64 " Hand:%016" PRIx64 " Kyokumen:%016" PRIx64 "\n", fullKey.value(),
                 handKey.value(), boardKey.value());
    std::fputs(SJIS_MOCHIGOMA SJIS_COLON, stream);
    printHand(stream, hand, GOTE);
    std::fputs("  " SJIS_WIDE_5 " " SJIS_WIDE_4 " " SJIS_WIDE_3 " " SJIS_WIDE_2 " " SJIS_WIDE_1 " \n", stream);
    std::fputs("+---------------+\n", stream);
    for (int rank = 1; rank <= 5; ++rank) {
        std::fputs("|", stream);
        for (int file = 5; file >= 1; --file)
            std::fputs(BOARD_PIECE_NAME[board[makeSquare(file, rank)] & (PIECE_CODES - 1)], stream);
        std::fprintf(stream, "|%2.2s\n", RANK_LABEL[rank]);
    }
    std::fputs("+---------------+\n", stream);
    std::fputs(SJIS_MOCHIGOMA SJIS_COLON, stream);
    printHand(stream, hand, SENTE);
}

void Te::print(FILE* stream) const {
    std::fprintf(stream, "%02x", to);
    std::fputs(piece < PIECE_CODES ? MOVE_PIECE_NAME[piece] : "  ", stream);
    if (promote) std::fputs(SJIS_NARI, stream);
    // Not isDrop(): the console has always marked only origins 0..7 as drops.
    // No legal move has an origin 1..16, but a record from a damaged table
    // entry might, and it prints its origin byte rather than a drop mark.
    if (from < 8) std::fputs(SJIS_UCHI SJIS_SPACE, stream);
    else std::fprintf(stream, "(%02x)", from);
    if (!promote) std::fputs(SJIS_SPACE, stream);
}
