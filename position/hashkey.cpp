// SPDX-License-Identifier: GPL-3.0-or-later
#include "position/hashkey.h"

#include "position/types.h"

HashKey BOARD_KEYS[48][86];
HashKey HAND_KEYS[40][3];
HashKey keyHistory[HISTORY_SIZE];
int32_t checkHistory[HISTORY_SIZE];
bool recordingHistory = true;

namespace {

// Linear congruential generator; outputs bits 16..30 of the state.
uint32_t generatorState = 1;

uint32_t nextRandom() {
    generatorState = generatorState * 214013u + 2531011u;
    return (generatorState >> 16) & 0x7FFF;
}

// Five outputs per key: four 15-bit pieces for bits 63..4, three bits for 2..0; bit 3 stays clear.
HashKey nextKey() {
    uint64_t r1 = nextRandom(), r2 = nextRandom(), r3 = nextRandom(), r4 = nextRandom(), r5 = nextRandom();
    return HashKey::of((r1 << 49) | (r2 << 34) | (r3 << 19) | (r4 << 4) | (r5 & 7));
}

}  // namespace

void initHashKeys() {
    for (int code = EMPTY; code < WALL; ++code)
        for (int index = 17; index <= 85; ++index) BOARD_KEYS[code][index] = nextKey();
    for (int code = SENTE | FU; code <= (GOTE | HI); ++code)
        for (int count = 0; count <= 2; ++count) HAND_KEYS[code][count] = nextKey();
}
