// SPDX-License-Identifier: GPL-3.0-or-later
// The mate solver: a depth-limited AND/OR search over checking moves. The
// attacker tries only checks and needs one that mates; the defender tries
// every legal reply and all of them must lose. Only proven results (1 and
// -1) go into the mate table, so they hold for any later limit.
//
// Once the host's stop flag is set every node answers 0 (undecided) and
// nothing more is stored: a result whose subtree was cut short proves nothing.
#include "mate/matesearch.h"
#include "mate/matetable.h"
#include "position/kyokumen.h"
#include "position/limits.h"

namespace {

// The attacker's node: 1 when one of its checks mates within the limit, -1
// when it has no check or every check meets a proven escape, 0 undecided. `depth` counts
// the plies from the solver's root (the position's own ply is another count).
int attackerNode(Kyokumen& position, int side, int depth, int limit, Te* list, Te& out) {
    ++searchNodes;
    if (stopRequested()) return 0;
    // Checks come before the table probe, so a position without a check is
    // recorded as -1 even when the table already knows it.
    int count = position.generateChecks(side, list);
    if (count == 0) {
        if (stopRequested()) return 0;
        mateTable.store(position.boardKey, position.handKey, side, position.hand, -1, NULL_MOVE);
        return -1;
    }
    if (const MateEntry* proven = mateTable.probeDominating(position.boardKey, side, position.hand)) {
        out = proven->move;
        return 1;
    }
    int best = -1;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(position);
        child.makeMove(side, list[i]);
        int result = child.mateDefenderNode(opponent(side), depth + 1, limit, list + count);
        if (result > best) best = result;
        if (best == 1) {
            if (stopRequested()) return 0;
            out = list[i];
            mateTable.store(position.boardKey, position.handKey, side, position.hand, 1, list[i]);
            return 1;
        }
    }
    if (best == -1) {
        if (stopRequested()) return 0;
        mateTable.store(position.boardKey, position.handKey, side, position.hand, -1, NULL_MOVE);
        return -1;
    }
    return 0;
}

}  // namespace

int Kyokumen::mateSearch(int side, int limit, Te& out) {
    if (stopRequested()) return 0;
    if (const MateEntry* known = mateTable.probeExact(boardKey, side, hand)) {
        if (known->result == 1) out = known->move;
        return known->result;
    }
    if (limit > MATE_LIMIT_MAX) limit = MATE_LIMIT_MAX;
    Te moves[MATE_MOVE_BUFFER];
    Te first = NULL_MOVE;
    for (int iterationLimit = 1; iterationLimit <= limit; iterationLimit += 2) {
        int result = attackerNode(*this, side, 0, iterationLimit, moves, first);
        if (stopRequested()) return 0;
        if (result == 1) out = first;
        if (result != 0) return result;
    }
    return 0;
}

int Kyokumen::mateDefenderNode(int side, int depth, int limit, Te* list) {
    ++searchNodes;
    if (stopRequested()) return 0;
    int count = generateMoves(side, list);
    if (count == 0) return 1;
    if (depth > limit) return 0;
    int worst = 1;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(*this);
        child.makeMove(side, list[i]);
        Te discarded;
        int result = attackerNode(child, opponent(side), depth + 1, limit, list + count, discarded);
        if (result < worst) worst = result;
        if (worst <= 0) return worst;
    }
    return worst;
}
