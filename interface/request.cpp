// SPDX-License-Identifier: GPL-3.0-or-later
// The move request: the game position rebuilt from the host's record, the
// think, and the answer in the host's numbering.
#include "interface/engine.h"
#include "interface/glyphs.h"
#include "platform/console.h"
#include "search/searcher.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

// Replays the record on a scratch copy of `start` and checks that every move
// is a host move code and one of the legal moves of its position. Returns the index of the first
// move that is not, or -1 when all are.
int firstIllegalMove(const Kyokumen& start, int count, const unsigned char* record) {
    Kyokumen scratch;
    scratch.copyBaseFrom(start);
    MoveList legal;
    for (int i = 0; i < count; ++i) {
        const int side = i % 2 == 0 ? SENTE : GOTE;
        if (!isHostMoveCode(record[2 * i], record[2 * i + 1])) return i;
        const Te te = Te::decode(side, record[2 * i + 1], record[2 * i], scratch.board);
        legal.count = scratch.generateMoves(side, legal.moves);
        if (!legal.contains(te)) return i;
        scratch.makeMove(side, te);
    }
    return -1;
}

}  // namespace

int moveRequest(int count, const unsigned char* record, int* origin, int* destination, int* promote) {
    if (count < 0 || count > MAX_GAME_PLY || (count > 0 && !record) || !origin || !destination || !promote) return 0;
    FILE* out = console();

    Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
    const int illegal = firstIllegalMove(position, count, record);
    if (illegal >= 0) {
        std::fprintf(out, "illegal move %d in the record: %d,%d\n", illegal, record[2 * illegal],
                     record[2 * illegal + 1]);
        return 0;
    }

    position.prepareEvaluation();
    for (int i = 0; i < count; ++i) {
        const int side = i % 2 == 0 ? SENTE : GOTE;
        const Te te = Te::decode(side, record[2 * i + 1], record[2 * i], position.board);
        te.print(out);
        position.makeMoveWithEval(side, te);
    }
    const int side = count % 2 == 0 ? SENTE : GOTE;
    position.chooseFormation();
    position.print(out);
    std::fputs("\n", out);

    const Te te = searcher.think(side, position, startPosition);
    if (te.isNull()) return 0;

    // A drop names its kind: the side bits are taken off the piece code.
    *origin = te.isDrop() ? HOST_DROP_BASE + kindOf(te.piece) : squareToHost(te.from);
    *destination = squareToHost(te.to);
    *promote = te.promote;

    std::fputs("\n\n" SJIS_KETSURON SJIS_COLON, out);
    te.print(out);
    std::fputs("\n", out);
    return 1;
}
