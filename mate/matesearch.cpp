// SPDX-License-Identifier: GPL-3.0-or-later
// The mate solver: a depth-limited AND/OR search over checking moves. The
// attacker tries only checks and needs one that mates; the defender tries
// every legal reply and all of them must lose. Only proven results (1 and
// -1) go into the mate table, so they hold for any later limit.
//
// Once the host's stop flag is set, or the call has spent its node budget,
// every node answers 0 (undecided) and nothing more is stored: a result whose
// subtree was cut short proves nothing. Both stay set for the rest of the
// call, so a 1 or -1 that reaches the root was searched whole.
#include "mate/matesearch.h"
#include "mate/matetable.h"
#include "position/kyokumen.h"
#include "position/limits.h"

namespace {

// The last node count the current call may reach; 0 when it has no budget.
uint64_t budgetEnd = 0;
bool budgetRanOut = false;

bool halted() {
    if (stopRequested()) return true;
    if (budgetEnd != 0 && searchNodes > budgetEnd) budgetRanOut = true;
    return budgetRanOut;
}

// The attacker's node: 1 when one of its checks mates within the limit, -1
// when it has no check or every check meets a proven escape, 0 undecided. `depth` counts
// the plies from the solver's root (the position's own ply is another count).
int attackerNode(Kyokumen& position, int side, int depth, int limit, Te* list, Te& out) {
    ++searchNodes;
    if (halted()) return 0;
    // Checks come before the table probe, so a position without a check is
    // recorded as -1 even when the table already knows it.
    int count = position.generateChecks(side, list);
    if (count == 0) {
        if (halted()) return 0;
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
        // A reply cut short by the stop or the budget: the other checks would be too.
        if (result == 0 && halted()) return 0;
        if (result > best) best = result;
        if (best == 1) {
            if (halted()) return 0;
            out = list[i];
            mateTable.store(position.boardKey, position.handKey, side, position.hand, 1, list[i]);
            return 1;
        }
    }
    if (best == -1) {
        if (halted()) return 0;
        mateTable.store(position.boardKey, position.handKey, side, position.hand, -1, NULL_MOVE);
        return -1;
    }
    return 0;
}

}  // namespace

bool mateBudgetRanOut() { return budgetRanOut; }

int Kyokumen::mateSearch(int side, int limit, Te& out) {
    budgetRanOut = false;
    budgetEnd = mateNodeBudget != 0 ? searchNodes + mateNodeBudget : 0;
    if (halted()) return 0;
    if (const MateEntry* known = mateTable.probeExact(boardKey, side, hand)) {
        if (known->result == 1) out = known->move;
        return known->result;
    }
    if (limit > MATE_LIMIT_MAX) limit = MATE_LIMIT_MAX;
    Te moves[MATE_MOVE_BUFFER];
    Te first = NULL_MOVE;
    for (int iterationLimit = 1; iterationLimit <= limit; iterationLimit += 2) {
        int result = attackerNode(*this, side, 0, iterationLimit, moves, first);
        if (halted()) return 0;
        if (result == 1) out = first;
        if (result != 0) return result;
    }
    return 0;
}

int Kyokumen::mateDefenderNode(int side, int depth, int limit, Te* list) {
    ++searchNodes;
    if (halted()) return 0;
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
