// The mate solver: a depth-limited AND/OR search over checking moves. The
// attacker tries only checks and needs one that mates; the defender tries
// every legal reply and all of them must lose. Only proven results (1 and
// -1) go into the mate table, so they hold for any later limit.
//
// Once the host's stop flag is set every node answers 0 (undecided) and
// nothing more is stored: a result whose subtree was cut short proves nothing.
#include "interface/engine.h"
#include "mate/matesearch.h"
#include "mate/matetable.h"
#include "position/kyokumen.h"
#include "search/observer.h"

int Kyokumen::mateSearch(int side, int limit, Te& out) {
    if (stopRequested()) return 0;
    if (const MateEntry* known = mateTable.probeExact(boardKey, side, hand)) {
        if (known->result == 1) out = known->move;
        return known->result;
    }
    if (limit > MATE_LIMIT_MAX) limit = MATE_LIMIT_MAX;
    Te moves[MATE_MOVE_BUFFER];
    Te first = NULL_MOVE;
    for (int depth = 1; depth <= limit; depth += 2) {
        int result = mateAttackerNode(side, 0, depth, moves, first);
        if (stopRequested()) return 0;
        if (result == 1) out = first;
        if (result != 0) return result;
    }
    return 0;
}

int Kyokumen::mateAttackerNode(int side, int ply, int limit, Te* list, Te& out) {
    ++searchNodes;
    if (stopRequested()) return 0;
    // Checks come before the table probe, so a position without a check is
    // recorded as -1 even when the table already knows it.
    int count = generateChecks(side, list);
    if (count == 0) {
        if (stopRequested()) return 0;
        mateTable.store(boardKey, handKey, side, hand, -1, NULL_MOVE);
        return -1;
    }
    if (const MateEntry* proven = mateTable.probeDominating(boardKey, side, hand)) {
        out = proven->move;
        return 1;
    }
    int best = -1;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(*this);
        child.makeMove(side, list[i]);
        int result = child.mateDefenderNode(opponent(side), ply + 1, limit, list + count);
        if (result > best) best = result;
        if (best == 1) {
            if (stopRequested()) return 0;
            out = list[i];
            mateTable.store(boardKey, handKey, side, hand, 1, list[i]);
            return 1;
        }
    }
    if (best == -1) {
        if (stopRequested()) return 0;
        mateTable.store(boardKey, handKey, side, hand, -1, NULL_MOVE);
        return -1;
    }
    return 0;
}

int Kyokumen::mateDefenderNode(int side, int ply, int limit, Te* list) {
    ++searchNodes;
    if (stopRequested()) return 0;
    int count = generateMoves(side, list);
    if (count == 0) return 1;
    if (ply > limit) return 0;
    int worst = 1;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(*this);
        child.makeMove(side, list[i]);
        Te discarded;
        int result = child.mateAttackerNode(opponent(side), ply + 1, limit, list + count, discarded);
        if (result < worst) worst = result;
        if (worst <= 0) return worst;
    }
    return worst;
}
