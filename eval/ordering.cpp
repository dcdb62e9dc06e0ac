// SPDX-License-Identifier: GPL-3.0-or-later
// Move ordering: each move's value to the side that makes it (evaluation
// change, exchange threats on the moved piece, defence lent to own pieces,
// pressure on enemy pieces, checks, captures), then a stable sort, highest
// first.
#include "eval/ordering.h"

#include "position/kyokumen.h"

namespace {

constexpr int CAPTURE_BONUS = 1500;

bool isOwn(int code, int side) { return code != WALL && (code & side) != 0; }

// Attacking the enemy king from `to`: safest where the opponent does not
// control the square, then where the mover defends it.
int checkBonus(const Kyokumen& after, int side, int to) {
    if (after.controlOf(opponent(side))[to] == 0) return 1500;
    if (after.controlOf(side)[to] != 0) return 1000;
    return 500;
}

}  // namespace

void Kyokumen::orderMoves(int side, int count, Te* moves) const {
    if (count <= 0) return;
    const int before = evaluate();
    const int enemyKing = side == SENTE ? (GOTE | OU) : (SENTE | OU);
    const ControlWord* ownControlBefore = controlOf(side);

    for (int i = 0; i < count; ++i) {
        Te& move = moves[i];
        int from = move.from;
        int to = move.to;
        int placed = move.promote ? (move.piece | PROMOTED) : move.piece;

        Kyokumen after = *this;
        after.makeMoveWithEval(side, move);
        int value = after.evaluate() - before;
        if (side == GOTE) value = -value;

        int exposure = after.exchangeValue(to) - (!isDropOrigin(from) ? exchangeValue(from) : 0);
        int total = 0;   // defence lent to (or taken from) own pieces
        int attack = 0;  // pressure on enemy pieces

        // What stands on `target` after the move: the enemy king earns the
        // check bonus only where `withCheck`, other enemy pieces what can be
        // won on them, own pieces the change of their threat.
        auto weigh = [&](int target, bool withCheck) {
            int code = after.board[target];
            if (code == WALL) return;
            if (code == enemyKing && withCheck) {
                attack += checkBonus(after, side, to);
            } else if (isOwn(code, side)) {
                total += exchangeValue(target) - after.exchangeValue(target);
            } else if (code != EMPTY) {
                attack += after.exchangeValue(target);
            }
        };
        auto firstOccupied = [&](int square, int d) {
            do square += DIRECTION[d];
            while (after.board[square] == EMPTY);
            return square;
        };

        for (int d = 0; d < 8; ++d)
            if (CAN_STEP[d][placed]) weigh(to + DIRECTION[d], true);
        // Lines of own sliders that ran through the vacated square.
        if (!isDropOrigin(from)) {
            for (int d = 0; d < 8; ++d)
                if (ownControlBefore[from] & slideBit(d)) weigh(firstOccupied(from, d), false);
        }
        for (int d = 0; d < 8; ++d)
            if (CAN_SLIDE[d][placed]) weigh(firstOccupied(to, d), true);

        value += total - exposure;
        if (move.capture != EMPTY) value += CAPTURE_BONUS;
        value += attack / 10;
        // Stored in 16 bits: values beyond the range wrap.
        move.value = static_cast<int16_t>(value);
    }
    sortByOrderValue(moves, count);
}

// Insertion sort: cheap beside the cost of valuing the moves, even for the
// longest lists (hundreds of drops), and stable without a buffer.
void sortByOrderValue(Te* moves, int count) {
    for (int i = 1; i < count; ++i) {
        Te moving = moves[i];
        int j = i;
        while (j > 0 && moves[j - 1].value < moving.value) {
            moves[j] = moves[j - 1];
            --j;
        }
        moves[j] = moving;
    }
}
