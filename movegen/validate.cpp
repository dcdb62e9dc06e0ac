// SPDX-License-Identifier: GPL-3.0-or-later
// Single-move tests for moves produced elsewhere (the transposition table,
// the principal variation, exchange sequences) and the checking-move filter
// of the mate solver.
#include <cstdio>
#include <cstdlib>

#include "movegen/lines.h"
#include "movegen/movegen.h"
#include "position/kyokumen.h"

// With TOVIK55_VERIFY_CHECKS set, generateChecks also plays every move on a
// copy and stops the program where the geometric test disagrees.
#ifndef TOVIK55_VERIFY_CHECKS
#define TOVIK55_VERIFY_CHECKS 0
#endif

int squareDistance(int a, int b) {
    const int ranks = std::abs(rankOf(a) - rankOf(b));
    const int files = std::abs(fileOf(a) - fileOf(b));
    return ranks > files ? ranks : files;
}

bool Kyokumen::isMovePossible(Te& te) {
    const int to = te.to;
    if (te.isDrop()) {
        if (board[to] != EMPTY) return false;
        if (te.piece == (SENTE | FU) || te.piece == (GOTE | FU)) {
            const int side = sideOf(te.piece);
            if (pawnOnFile(board, to, te.piece)) return false;
            const int inFront = side == SENTE ? kingGote + 1 : kingSente - 1;
            if (to == inFront) {
                if (isPawnDropMate(side, to)) return false;
            }
        }
        return true;
    }
    const int from = te.from;
    const int code = board[from];
    if (code == (SENTE | OU) || code == (GOTE | OU)) {
        const ControlWord* enemyMap = code == (SENTE | OU) ? controlGote : controlSente;
        if (enemyMap[to] != 0) return false;
        te.capture = board[to];
        return true;
    }
    const int distance = squareDistance(from, to);
    if (distance == 0) return false;
    const int step = (to - from) / distance;
    for (int k = 1; k < distance; ++k)
        if (board[from + k * step] != EMPTY) return false;
    te.capture = board[to];
    return true;
}

bool Kyokumen::isLegalMove(int side, Te& te) {
    if (!(te.piece & side)) return false;
    if (te.isDrop()) {
        // A stored record may be garbage; only real hand codes index the hand.
        if (te.piece >= HAND_CODES || hand[te.piece] == 0) return false;
    } else if (board[te.from] != te.piece) {
        return false;
    }
    if (board[te.to] & side) return false;
    if (!isMovePossible(te)) return false;
    Kyokumen trial;
    trial.copyBaseFrom(*this);
    trial.makeMove(side, te);
    return trial.kingOf(side) == 0 || trial.checkMask(side) == 0;
}

namespace {

// Whether `te` attacks the enemy king on `king`, from the board before the
// move alone, when `side` does not attack that king yet: either the piece as
// it stands on the destination reaches the king, or the origin it leaves
// opens one of `side`'s lines onto the king. Nothing else can change: with
// the king unattacked, blocking or capturing takes away no attack on it, and
// the origin never lies between the destination and the king (a slider there
// would be attacking the king already).
bool givesCheckFromUnattacked(const Kyokumen& p, int side, const Te& te, int king) {
    const uint8_t* board = p.board;
    const int to = te.to;
    const int from = te.isDrop() ? 0 : te.from;
    const int placed = te.promote ? (te.piece | PROMOTED) : te.piece;
    const int direct = LINES.toward[to][king];
    if (direct != NO_LINE) {
        if (to + DIRECTION[direct] == king) {
            if (CAN_STEP[direct][placed] || CAN_SLIDE[direct][placed]) return true;
        } else if (CAN_SLIDE[direct][placed] && openBetween(board, to, king, direct, 0)) {
            return true;
        }
    }
    if (isDropOrigin(from)) return false;
    const int discovered = LINES.toward[from][king];
    if (discovered == NO_LINE || !(p.controlOf(side)[from] & slideBit(discovered))) return false;
    // A piece stepping back along the line toward its own slider still blocks it.
    if (LINES.toward[from][to] == 7 - discovered) return false;
    return openBetween(board, from, king, discovered, to);
}

}  // namespace

bool givesCheck(const Kyokumen& position, int side, const Te& te) {
    const int king = position.kingOf(opponent(side));
    return king != 0 && givesCheckFromUnattacked(position, side, te, king);
}

int Kyokumen::generateChecks(int side, Te* moves) {
    const int enemyKing = kingOf(opponent(side));
    const int count = generateMoves(side, moves);
    if (enemyKing == 0) return 0;  // no king, no check
    // Where the king is attacked already the geometry does not decide; the
    // trial move does.
    const bool attacked = controlOf(side)[enemyKing] != 0;
    int kept = 0;
    Kyokumen trial;
    for (int i = 0; i < count; ++i) {
        bool check;
        if (attacked || TOVIK55_VERIFY_CHECKS) {
            trial.copyBaseFrom(*this);
            trial.makeMove(side, moves[i]);
            check = trial.controlOf(side)[enemyKing] != 0;
            if (!attacked && check != givesCheckFromUnattacked(*this, side, moves[i], enemyKing)) {
                std::fprintf(stderr,
                             "generateChecks: the geometric test says %d, the trial move %d, for the move "
                             "%d-%d piece %d promote %d in the position with key %016llx\n",
                             !check, check, moves[i].from, moves[i].to, moves[i].piece, moves[i].promote,
                             static_cast<unsigned long long>(fullKey.value()));
                std::abort();
            }
        } else {
            check = givesCheckFromUnattacked(*this, side, moves[i], enemyKing);
        }
        if (check) moves[kept++] = moves[i];
    }
    return kept;
}

Te mateAtOnce(Kyokumen& position, int side) {
    Te checks[MAX_MOVES];
    const int count = position.generateChecks(side, checks);
    Kyokumen trial;
    for (int i = 0; i < count; ++i) {
        trial.copyBaseFrom(position);
        trial.makeMove(side, checks[i]);
        if (trial.countMoves(opponent(side)) == 0) return checks[i];
    }
    return NULL_MOVE;
}
