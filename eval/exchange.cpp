// SPDX-License-Identifier: GPL-3.0-or-later
// Static exchange: the capture sequence on one square, each side taking with
// its least valuable attacker first and free to stop, played on one copy of
// the base record so that promotion and hand values count exactly.
#include <cstdlib>

#include "position/kyokumen.h"

namespace {

// Room for every piece that can stand on the lines through one square.
constexpr int MAX_ATTACKERS = 24;

// A capture onto `target` by the piece on `origin`, promoting whenever the
// piece may: in the exchange promotion is always taken.
Te captureMove(const uint8_t* board, int origin, int target) {
    int piece = board[origin];
    int promotionRank = lastRank(sideOf(piece));
    Te te = NULL_MOVE;
    te.from = static_cast<uint8_t>(origin);
    te.to = static_cast<uint8_t>(target);
    te.piece = static_cast<uint8_t>(piece);
    te.promote = CAN_PROMOTE[piece] && (rankOf(target) == promotionRank || rankOf(origin) == promotionRank);
    return te;
}

// Least valuable first, by selection; equal values keep whatever order the swaps leave.
void sortByValue(Te* list, int count) {
    for (int i = 0; i < count - 1; ++i) {
        int least = i;
        for (int j = i + 1; j < count; ++j)
            if (std::abs(PIECE_VALUE[list[j].piece]) < std::abs(PIECE_VALUE[list[least].piece])) least = j;
        Te swapped = list[i];
        list[i] = list[least];
        list[least] = swapped;
    }
}

// Moves entry `index` to the front, the entries before it shifting up in order.
void bringToFront(Te* list, int index) {
    Te chosen = list[index];
    for (int k = index; k > 0; --k) list[k] = list[k - 1];
    list[0] = chosen;
}

// The exchange on one copy with SENTE (exchangeSente) or GOTE to capture
// next: the material after the best stopping point for the side to capture.
// The first capture in the list that is still possible is played.
int exchangeGote(Kyokumen& position, Te* senteList, int senteCount, Te* goteList, int goteCount);

int exchangeSente(Kyokumen& position, Te* senteList, int senteCount, Te* goteList, int goteCount) {
    int standPat = position.material;
    int index = 0;
    while (index < senteCount && !position.isMovePossible(senteList[index])) ++index;
    if (index == senteCount) return standPat;
    bringToFront(senteList, index);
    senteList[0].capture = position.board[senteList[0].to];
    position.makeMove(SENTE, senteList[0]);
    int result = exchangeGote(position, senteList + 1, senteCount - 1, goteList, goteCount);
    return result > standPat ? result : standPat;
}

int exchangeGote(Kyokumen& position, Te* senteList, int senteCount, Te* goteList, int goteCount) {
    int standPat = position.material;
    int index = 0;
    while (index < goteCount && !position.isMovePossible(goteList[index])) ++index;
    if (index == goteCount) return standPat;
    bringToFront(goteList, index);
    goteList[0].capture = position.board[goteList[0].to];
    position.makeMove(GOTE, goteList[0]);
    int result = exchangeSente(position, senteList, senteCount, goteList + 1, goteCount - 1);
    return result < standPat ? result : standPat;
}

}  // namespace

int Kyokumen::exchangeValue(int square) const {
    int target = board[square];
    if (target == EMPTY || target == WALL) return 0;
    if ((target & SENTE) && controlGote[square] == 0) return 0;
    if ((target & GOTE) && controlSente[square] == 0) return 0;

    Te senteList[MAX_ATTACKERS];
    Te goteList[MAX_ATTACKERS];
    int senteCount = 0;
    int goteCount = 0;
    auto collect = [&](int origin) {
        Te te = captureMove(board, origin, square);
        if (sideOf(board[origin]) == GOTE) goteList[goteCount++] = te;
        else senteList[senteCount++] = te;
    };
    for (int d = 0; d < 8; ++d) {
        int adjacent = square - DIRECTION[d];
        int walk = square;
        if (controlSente[square] & stepBit(d)) {
            senteList[senteCount++] = captureMove(board, adjacent, square);
            walk = adjacent;
        } else if (controlGote[square] & stepBit(d)) {
            goteList[goteCount++] = captureMove(board, adjacent, square);
            walk = adjacent;
        }
        // Sliders along the line, nearest first; those behind a stepper or
        // another slider join as x-ray attackers. Nothing is seen through a king.
        if (board[adjacent] == (SENTE | OU) || board[adjacent] == (GOTE | OU)) continue;
        while ((controlSente[walk] | controlGote[walk]) & slideBit(d)) {
            do walk -= DIRECTION[d];
            while (board[walk] == EMPTY);
            collect(walk);
        }
    }
    sortByValue(senteList, senteCount);
    sortByValue(goteList, goteCount);

    Kyokumen scratch;
    if (target & GOTE) {
        if (senteCount == 0) return 0;
        scratch.copyBaseFrom(*this);
        return exchangeSente(scratch, senteList, senteCount, goteList, goteCount) - material;
    }
    if (goteCount == 0) return 0;
    scratch.copyBaseFrom(*this);
    return material - exchangeGote(scratch, senteList, senteCount, goteList, goteCount);
}

int Kyokumen::threatValue(int side) const {
    int best = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            int square = makeSquare(file, rank);
            if (board[square] & side) continue;
            int gain = exchangeValue(square);
            if (gain > best) best = gain;
        }
    }
    return side == SENTE ? best : -best;
}
