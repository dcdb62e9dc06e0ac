// Single-move tests for moves produced elsewhere (the transposition table,
// the principal variation, exchange sequences) and the checking-move filter
// of the mate solver.
#include <cstdlib>

#include "position/kyokumen.h"

int squareDistance(int a, int b) {
    const int ranks = std::abs(rankOf(a) - rankOf(b));
    const int files = std::abs(fileOf(a) - fileOf(b));
    return ranks > files ? ranks : files;
}

namespace {

bool pawnOnFile(const uint8_t* board, int square, int pawn) {
    const int base = makeSquare(fileOf(square), 0);
    for (int rank = 1; rank <= 5; ++rank)
        if (board[base + rank] == pawn) return true;
    return false;
}

} // namespace

bool Kyokumen::isMovePossible(Te& te) {
    const int to = te.to;
    if (te.isDrop()) {
        if (board[to] != EMPTY) return false;
        if (te.piece == (SENTE | FU) || te.piece == (GOTE | FU)) {
            const int side = te.piece & (SENTE | GOTE);
            if (pawnOnFile(board, to, te.piece)) return false;
            const int inFront = side == SENTE ? kingGote + 1 : kingSente - 1;
            if (to == inFront) {
                int32_t pins[BOARD_SIZE];
                computePins(pins);
                if (isPawnDropMate(side, to, pins)) return false;
            }
        }
        return true;
    }
    const int from = te.from;
    const int code = board[from];
    if (code == (SENTE | OU) || code == (GOTE | OU)) {
        const uint32_t* enemyMap = code == (SENTE | OU) ? controlGote : controlSente;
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

int Kyokumen::generateChecks(int side, Te* moves, const int32_t* pins) {
    const int enemyKing = kingOf(opponent(side));
    const int count = generateMoves(side, moves, pins);
    if (enemyKing == 0) return 0;  // no king, no check
    int kept = 0;
    Kyokumen trial;
    for (int i = 0; i < count; ++i) {
        trial.copyBaseFrom(*this);
        trial.makeMove(side, moves[i]);
        if (trial.controlOf(side)[enemyKing] != 0) moves[kept++] = moves[i];
    }
    return kept;
}
