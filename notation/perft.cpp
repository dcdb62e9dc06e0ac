// SPDX-License-Identifier: GPL-3.0-or-later
#include "notation/perft.h"

uint64_t perft(Kyokumen& position, int side, int depth) {
    if (depth == 0) return 1;
    // The last ply is counted in bulk, without writing its moves.
    if (depth == 1) return static_cast<uint64_t>(position.countMoves(side));
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    uint64_t nodes = 0;
    Kyokumen child;
    for (int i = 0; i < count; ++i) {
        child.copyBaseFrom(position);
        child.makeMove(side, moves[i]);
        nodes += perft(child, opponent(side), depth - 1);
    }
    return nodes;
}
