/*
 * Builds, at compile time, the printable names of the pieces, indexed by piece code. One table
 * serves board diagrams and marks the side in front of the glyph; the other serves move text and
 * is the same for both sides. The rest of the program reads them through the two references at the
 * end.
 */
#include "position/types.h"

#include "interface/glyphs.h"

namespace {

struct Names {
    const char* board[PIECE_CODES];
    const char* move[PIECE_CODES];
};

// GOTE pieces print with a leading "v" on the board, SENTE pieces with a space.
constexpr Names buildNames() {
    Names n{};
    // Entry 13, a kind no piece uses, borrows the KI glyph, as it also moves like a gold.
    const char* kinds[16] = {nullptr, SJIS_FU, SJIS_KY, SJIS_KE, SJIS_GI, SJIS_KI, SJIS_KA, SJIS_HI,
                             SJIS_OU, SJIS_TO, SJIS_NY, SJIS_NK, SJIS_NG, SJIS_KI, SJIS_UM, SJIS_RY};
    const char* sente[16] = {nullptr,      " " SJIS_FU, " " SJIS_KY, " " SJIS_KE, " " SJIS_GI, " " SJIS_KI,
                             " " SJIS_KA, " " SJIS_HI, " " SJIS_OU, " " SJIS_TO, " " SJIS_NY, " " SJIS_NK,
                             " " SJIS_NG, " " SJIS_KI, " " SJIS_UM, " " SJIS_RY};
    const char* gote[16] = {nullptr,      "v" SJIS_FU, "v" SJIS_KY, "v" SJIS_KE, "v" SJIS_GI, "v" SJIS_KI,
                            "v" SJIS_KA, "v" SJIS_HI, "v" SJIS_OU, "v" SJIS_TO, "v" SJIS_NY, "v" SJIS_NK,
                            "v" SJIS_NG, "v" SJIS_KI, "v" SJIS_UM, "v" SJIS_RY};
    // Blanks go in first, so codes that are no piece, such as EMPTY, never yield a null string.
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

} // namespace

const char* const (&BOARD_PIECE_NAME)[PIECE_CODES] = NAMES.board;
const char* const (&MOVE_PIECE_NAME)[PIECE_CODES] = NAMES.move;
