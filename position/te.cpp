#include "position/te.h"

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
