/*
 * Counts the leaves of the move tree by recursion, giving each child its own copy of the position
 * so that no move is taken back.
 */
#include "tools/perft.h"

uint64_t perft(Kyokumen& position, int side, int depth) {
    if (depth == 0) return 1;
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    // With one ply left each move is one leaf, so the length of the list is the answer.
    if (depth == 1) return static_cast<uint64_t>(count);
    uint64_t nodes = 0;
    Kyokumen child;
    for (int i = 0; i < count; ++i) {
        child.copyBaseFrom(position);
        child.makeMove(side, moves[i]);
        nodes += perft(child, opponent(side), depth - 1);
    }
    return nodes;
}
