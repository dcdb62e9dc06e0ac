// SPDX-License-Identifier: GPL-3.0-or-later
// The legal move generator. Legality comes from the pins, the check mask
// and the control maps alone: no trial moves, no copies, no allocation.
// The emission order is fixed; move ordering starts from it.
#include "position/kyokumen.h"

namespace {

// Where the generator's moves go: written as records (the lists), or only
// counted (the last ply of perft). One generator serves both, so the counts
// are those of the lists by construction.
struct MoveWriter {
    Te* moves;
    int count = 0;
    // The record is built whole and stored at once: stores of its single
    // bytes could alias the count and the board, which would then be read again.
    void add(int from, int to, int piece, int capture, int promote) {
        const Te te = {static_cast<uint8_t>(from),
                       static_cast<uint8_t>(to),
                       static_cast<uint8_t>(piece),
                       static_cast<uint8_t>(capture),
                       static_cast<uint8_t>(promote),
                       0,
                       0};
        moves[count++] = te;
    }
};

struct MoveCounter {
    int count = 0;
    void add(int, int, int, int, int) { ++count; }
};

template <typename Sink>
constexpr bool ONLY_COUNTS = false;
template <>
constexpr bool ONLY_COUNTS<MoveCounter> = true;

inline int lowestBit(uint32_t word) { return __builtin_ctz(word); }

// Step offsets in emission order.
constexpr int SENTE_GI_STEPS[] = {-1, -17, +15, +17, -15};
constexpr int GOTE_GI_STEPS[] = {+1, +17, -15, -17, +15};
constexpr int SENTE_KI_STEPS[] = {-1, -17, +15, +1, -16, +16};
constexpr int GOTE_KI_STEPS[] = {+1, +17, -15, -1, -16, +16};
constexpr int UM_STEPS[] = {+1, +16, -16, -1};
constexpr int RY_STEPS[] = {+17, -15, -17, +15};
// Slide directions in emission order.
constexpr int KA_SLIDES[] = {DOWN_LEFT, UP_RIGHT, UP_LEFT, DOWN_RIGHT};
constexpr int HI_SLIDES[] = {DOWN, UP, RIGHT, LEFT};

constexpr int DROP_KINDS[] = {GI, KI, KA, HI};

// Building blocks of the generator; each hands its moves to the sink.

template <typename Sink>
[[gnu::always_inline]] inline void addMove(const Kyokumen& position, int side, int origin, int offset, int32_t pin,
                                           Sink& sink) {
    if (pin != 0 && offset != pin && offset != -pin) return;
    const int to = origin + offset;
    const int target = position.board[to];
    if (target & side) return;  // own piece or wall
    const int piece = position.board[origin];
    const int promotionRank = lastRank(side);
    if (piece == (side | FU) && rankOf(to) == promotionRank) {
        sink.add(origin, to, piece, target, 1);
        return;
    }
    if (CAN_PROMOTE[piece] && (rankOf(to) == promotionRank || rankOf(origin) == promotionRank))
        sink.add(origin, to, piece, target, 1);
    sink.add(origin, to, piece, target, 0);
}

template <typename Sink>
[[gnu::always_inline]] inline void addSlides(const Kyokumen& position, int side, int origin, int d, int32_t pin,
                                             Sink& sink) {
    const int offset = DIRECTION[d];
    if (pin != 0 && offset != pin && offset != -pin) return;
    int to = origin + offset;
    while (position.board[to] == EMPTY) {
        addMove(position, side, origin, to - origin, 0, sink);
        to += offset;
    }
    const int code = position.board[to];
    if (code != WALL && !(code & side)) addMove(position, side, origin, to - origin, 0, sink);
}

template <typename Sink>
void generateKingMoves(const Kyokumen& position, int side, uint32_t checks, Sink& sink) {
    const int king = position.kingOf(side);
    const ControlWord* enemyMap = position.controlOf(opponent(side));
    // The enemy map is taken with the king still at home, which equals the
    // board's attack word there; a checking slider's ray beyond the king is
    // caught by its slide bit instead.
    auto tryStep = [&](int g) {
        const int x = king + DIRECTION[g];
        if (position.board[x] & side) return;
        if (enemyMap[x] != 0) return;
        if (checks & slideBit(g)) return;
        addMove(position, side, king, DIRECTION[g], 0, sink);
    };
    int skipped = -1;
    if (checks & STEP_BITS) {
        skipped = 7 - lowestBit(checks & STEP_BITS);
        tryStep(skipped);  // taking the stepping checker comes first
    }
    for (int g = 7; g >= 0; --g)
        if (g != skipped) tryStep(g);
}

template <typename Sink>
void generatePieceMoves(const Kyokumen& position, int side, int origin, int32_t pin, Sink& sink) {
    const int piece = position.board[origin];
    switch (kindOf(piece)) {
    case FU: addMove(position, side, origin, side == SENTE ? -1 : +1, pin, sink); break;
    case GI:
        for (int offset : side == SENTE ? SENTE_GI_STEPS : GOTE_GI_STEPS)
            addMove(position, side, origin, offset, pin, sink);
        break;
    case KI:
    case TO:
    case NG:
        for (int offset : side == SENTE ? SENTE_KI_STEPS : GOTE_KI_STEPS)
            addMove(position, side, origin, offset, pin, sink);
        break;
    case KA:
        for (int d : KA_SLIDES) addSlides(position, side, origin, d, pin, sink);
        break;
    case HI:
        for (int d : HI_SLIDES) addSlides(position, side, origin, d, pin, sink);
        break;
    case UM:
        for (int offset : UM_STEPS) addMove(position, side, origin, offset, pin, sink);
        for (int d : KA_SLIDES) addSlides(position, side, origin, d, pin, sink);
        break;
    case RY:
        for (int offset : RY_STEPS) addMove(position, side, origin, offset, pin, sink);
        for (int d : HI_SLIDES) addSlides(position, side, origin, d, pin, sink);
        break;
    case OU: generateKingMoves(position, side, 0, sink); break;
    default: break;  // lance, knight and their promotions do not occur on this board
    }
}

template <typename Sink>
void generateMovesTo(const Kyokumen& position, int side, int target, Sink& sink) {
    for (int d = 0; d < 8; ++d) {
        int x = target - DIRECTION[d];
        if (position.board[x] == EMPTY) {
            do x -= DIRECTION[d];
            while (position.board[x] == EMPTY);
            const int code = position.board[x];
            if ((code & side) && CAN_SLIDE[d][code])
                addMove(position, side, x, target - x, position.pinOf(side, x), sink);
        } else {
            const int code = position.board[x];
            if ((code & side) && code != (side | OU) && (CAN_STEP[d][code] || CAN_SLIDE[d][code]))
                addMove(position, side, x, DIRECTION[d], position.pinOf(side, x), sink);
        }
    }
}

template <typename Sink>
void generateDropsTo(Kyokumen& position, int side, int target, Sink& sink) {
    if (position.hand[side | FU] > 0 && rankOf(target) != lastRank(side)) {
        if (!pawnOnFile(position.board, target, side | FU) && !position.isPawnDropMate(side, target))
            sink.add(0, target, side | FU, EMPTY, 0);
    }
    for (int kind : DROP_KINDS)
        if (position.hand[side | kind] > 0) sink.add(0, target, side | kind, EMPTY, 0);
}

template <typename Sink>
void generateEvasions(Kyokumen& position, int side, uint32_t checks, Sink& sink) {
    if (checks & (checks - 1)) {
        generateKingMoves(position, side, checks, sink);  // double check: only the king can answer
        return;
    }
    const int king = position.kingOf(side);
    int checker;
    int outward = 0;  // step from the king toward a sliding checker
    if (checks & STEP_BITS) {
        checker = king - DIRECTION[lowestBit(stepDirections(checks))];
    } else {
        outward = -DIRECTION[lowestBit(slideDirections(checks))];
        checker = king + outward;
        while (position.board[checker] == EMPTY) checker += outward;
    }
    generateMovesTo(position, side, checker, sink);
    generateKingMoves(position, side, checks, sink);
    if (outward == 0) return;
    for (int x = king + outward; x != checker; x += outward) generateMovesTo(position, side, x, sink);
    for (int x = king + outward; x != checker; x += outward) generateDropsTo(position, side, x, sink);
}

// The number of drops the loops below write, out of check: every kind in
// hand on every empty square, a pawn only on the files without one of its
// own and off its last rank, less a pawn-drop mate, which can only be the
// drop straight in front of the enemy king.
inline int countDrops(Kyokumen& position, int side) {
    const uint8_t* board = position.board;
    const int pawn = side | FU;
    int kinds = 0;
    for (int kind : DROP_KINDS) kinds += position.hand[side | kind] > 0;
    const bool pawnInHand = position.hand[pawn] > 0;
    if (kinds == 0 && !pawnInHand) return 0;
    const int last = lastRank(side);
    int empties = 0;
    int pawnSquares = 0;
    for (int file = 1; file <= 5; ++file) {
        const int base = makeSquare(file, 0);
        int fileEmpties = 0;
        bool pawnHere = false;
        for (int rank = 1; rank <= 5; ++rank) {
            fileEmpties += board[base + rank] == EMPTY;
            pawnHere |= board[base + rank] == pawn;
        }
        empties += fileEmpties;
        if (!pawnHere) pawnSquares += fileEmpties - (board[base + last] == EMPTY);
    }
    int count = kinds * empties;
    if (pawnInHand) {
        count += pawnSquares;
        const int king = position.kingOf(opponent(side));
        const int front = side == SENTE ? king + 1 : king - 1;
        if (king != 0 && board[front] == EMPTY && rankOf(front) != last && !pawnOnFile(board, front, pawn) &&
            position.isPawnDropMate(side, front))
            --count;
    }
    return count;
}

// Every legal move of `side`, in the fixed emission order.
template <typename Sink>
void generateAll(Kyokumen& position, int side, Sink& sink) {
    const uint8_t* board = position.board;
    // A side without a king (a mate problem's attacker) is never in check; its
    // square 0 lies in the wall, where a ray from the corner may end.
    const uint32_t checks = position.kingOf(side) != 0 ? position.checkMask(side) : 0;
    if (checks != 0) {
        generateEvasions(position, side, checks, sink);
        return;
    }
    // The side's squares as a bit set in file-then-rank order, gathered
    // without a branch per square: which squares hold a piece of the side is
    // too irregular for the branch predictor.
    uint32_t own = 0;
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank)
            own |= static_cast<uint32_t>((board[makeSquare(file, rank)] & side) != 0) << (5 * (file - 1) + (rank - 1));
    while (own != 0) {
        const int index = lowestBit(own);
        own &= own - 1;
        const int square = makeSquare(index / 5 + 1, index % 5 + 1);
        generatePieceMoves(position, side, square, position.pinOf(side, square), sink);
    }
    if constexpr (ONLY_COUNTS<Sink>) {
        sink.count += countDrops(position, side);
        return;
    }
    if (position.hand[side | FU] > 0) {
        const int firstRank = side == SENTE ? 2 : 1;
        for (int file = 1; file <= 5; ++file) {
            const int base = makeSquare(file, 0);
            if (pawnOnFile(board, base, side | FU)) continue;
            for (int rank = firstRank; rank < firstRank + 4; ++rank) {
                const int square = base + rank;
                if (board[square] == EMPTY && !position.isPawnDropMate(side, square))
                    sink.add(0, square, side | FU, EMPTY, 0);
            }
        }
    }
    for (int kind : DROP_KINDS) {
        if (position.hand[side | kind] == 0) continue;
        for (int file = 1; file <= 5; ++file) {
            for (int rank = 1; rank <= 5; ++rank) {
                const int square = makeSquare(file, rank);
                if (board[square] == EMPTY) sink.add(0, square, side | kind, EMPTY, 0);
            }
        }
    }
}

// Counts only the targets of the moves handed to it: a move offered with and
// without promotion counts once, a pawn's forced promotion once.
struct TargetCounter {
    int count = 0;
    void add(int, int, int piece, int, int promote) { count += !promote || kindOf(piece) == FU; }
};

// Squares as bits of a 25-bit set, file by file: bit 5 * (file - 1) + (rank - 1).
constexpr int squareIndex(int square) { return 5 * (fileOf(square) - 1) + (rankOf(square) - 1); }

// For each square's index, the set of the other squares on its ranks, files
// and diagonals: the only squares where a piece can be pinned to a king there.
struct KingLines {
    uint32_t of[25] = {};
    constexpr KingLines() {
        for (int a = 0; a < 25; ++a) {
            for (int b = 0; b < 25; ++b) {
                const int files = b / 5 - a / 5, ranks = b % 5 - a % 5;
                if (a != b && (files == 0 || ranks == 0 || files == ranks || files == -ranks)) of[a] |= 1u << b;
            }
        }
    }
};
constexpr KingLines KING_LINES;
// The enemy's back rank of `side` (rank 1 for SENTE, 5 for GOTE) as a set.
constexpr uint32_t backRankSet(int side) { return (side == SENTE ? 0x0108421u : 0x1084210u); }

// The number of moves generateAll writes for a side not in check, read off
// the side's control map: every bit of the word on a square the side does
// not hold is one piece's move there. Corrected from it are the king (its
// steps give way to its legal moves), the pieces that are pinned or stand on
// the enemy's back rank (their own counts replace their bits), and the
// second choice of a promotable piece arriving on the back rank.
int countOutOfCheck(Kyokumen& position, int side) {
    const uint8_t* board = position.board;
    const ControlWord* mine = position.controlOf(side);
    const int last = lastRank(side);
    const int king = position.kingOf(side);
    int count = 0;
    uint32_t own = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            const int square = makeSquare(file, rank);
            const bool held = (board[square] & side) != 0;
            own |= static_cast<uint32_t>(held) << (5 * (file - 1) + (rank - 1));
            count += held ? 0 : controlCount(mine[square]);
        }
    }
    if (king != 0) {
        // The king's steps are among the bits; a step onto a square the enemy controls is no move.
        const ControlWord* theirs = position.controlOf(opponent(side));
        for (int d = 0; d < 8; ++d) {
            const int x = king + DIRECTION[d];
            count -= !(board[x] & side) & (theirs[x] != 0);
        }
    }
    // Whether the piece on `square` has its moves counted on its own.
    auto apart = [&](int square) {
        return (rankOf(square) == last && CAN_PROMOTE[board[square]]) || position.pinOf(side, square) != 0;
    };
    // Only a piece on one of the king's lines can be pinned.
    uint32_t candidates = own & (backRankSet(side) | (king != 0 ? KING_LINES.of[squareIndex(king)] : 0));
    while (candidates != 0) {
        const int index = lowestBit(candidates);
        candidates &= candidates - 1;
        const int square = makeSquare(index / 5 + 1, index % 5 + 1);
        if (square == king || !apart(square)) continue;
        MoveCounter legal;
        generatePieceMoves(position, side, square, position.pinOf(side, square), legal);
        TargetCounter targets;
        generatePieceMoves(position, side, square, 0, targets);
        count += legal.count - targets.count;
    }
    for (int file = 1; file <= 5; ++file) {
        const int target = makeSquare(file, last);
        if (board[target] & side) continue;
        const uint32_t word = mine[target];
        for (uint32_t steps = stepDirections(word); steps != 0; steps &= steps - 1) {
            const int origin = target - DIRECTION[lowestBit(steps)];
            const int piece = board[origin];
            count += CAN_PROMOTE[piece] && kindOf(piece) != FU && !apart(origin);
        }
        for (uint32_t slides = slideDirections(word); slides != 0; slides &= slides - 1) {
            const int d = lowestBit(slides);
            int origin = target - DIRECTION[d];
            while (board[origin] == EMPTY) origin -= DIRECTION[d];
            count += CAN_PROMOTE[board[origin]] && !apart(origin);
        }
    }
    return count + countDrops(position, side);
}

}  // namespace

int Kyokumen::generateMoves(int side, Te* moves) {
    MoveWriter writer{moves};
    generateAll(*this, side, writer);
    return writer.count;
}

int Kyokumen::countMoves(int side) {
    if (kingOf(side) == 0 || checkMask(side) == 0) return countOutOfCheck(*this, side);
    MoveCounter counter;
    generateAll(*this, side, counter);
    return counter.count;
}
