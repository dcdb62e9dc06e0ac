// SPDX-License-Identifier: GPL-3.0-or-later
#include "position/te.h"

// The board must be the one before the move, since piece and capture are read from it. For SENTE,
// origin 101 gives a drop of piece 0x11; destination 103 gives a promotion on host square 3, which
// is square 49.
Te Te::decode(int side, uint8_t originCode, uint8_t destinationCode, const uint8_t* board) {
    Te te = NULL_MOVE;
    if (originCode <= HOST_DROP_BASE) {
        te.from = static_cast<uint8_t>(hostToSquare(originCode));
        te.piece = board[te.from];
    } else {
        te.from = 0;
        te.piece = static_cast<uint8_t>(side + originCode - HOST_DROP_BASE);
    }
    if (destinationCode > HOST_PROMOTE) {
        te.promote = 1;
        destinationCode = static_cast<uint8_t>(destinationCode - HOST_PROMOTE);
    }
    te.to = static_cast<uint8_t>(hostToSquare(destinationCode));
    te.capture = board[te.to];
    return te;
}

// Reverses decode; side, capture and value are not part of the code.
void hostMoveCode(const Te& te, uint8_t& destinationCode, uint8_t& originCode) {
    // A drop names its kind: the side bits are taken off the piece code.
    originCode = static_cast<uint8_t>(te.isDrop() ? HOST_DROP_BASE + kindOf(te.piece) : squareToHost(te.from));
    destinationCode = static_cast<uint8_t>(squareToHost(te.to) + (te.promote ? HOST_PROMOTE : 0));
}

bool isHostMoveCode(uint8_t destinationCode, uint8_t originCode) {
    const bool destinationInRange = (destinationCode >= 1 && destinationCode <= 25) ||
                                    (destinationCode >= HOST_PROMOTE + 1 && destinationCode <= HOST_PROMOTE + 25);
    const bool originInRange = (originCode >= 1 && originCode <= 25) ||
                               (originCode >= HOST_DROP_BASE + FU && originCode <= HOST_DROP_BASE + HI);
    // The round trip below cannot replace this range test: 26 decodes to square 22, which codes
    // back to 26.
    if (!destinationInRange || !originInRange) return false;
    // The side and the board do not enter a move's code.
    const uint8_t emptyBoard[BOARD_SIZE] = {};
    uint8_t destination = 0, origin = 0;
    hostMoveCode(Te::decode(SENTE, originCode, destinationCode, emptyBoard), destination, origin);
    // Only the coding is tested, not legality: 101 with 101, a FU drop marked as promoting,
    // passes.
    return destination == destinationCode && origin == originCode;
}
