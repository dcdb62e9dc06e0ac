// Global state owned by the exports: the host's stop flag and the start
// position that every book replay copies.
#pragma once

#include "position/kyokumen.h"

// The host's stop flag; null until tovik55_ini records one (or when the host
// passed none), which means a flag that is never set.
extern int* stopFlag;
extern Kyokumen* startPosition;

// The host may set its flag from another thread: read it with an atomic load.
inline bool stopRequested() { return stopFlag && __atomic_load_n(stopFlag, __ATOMIC_RELAXED) != 0; }

// The move request behind tovik55: 1 with the answer written, 0 for no move.
// Also 0, with the outputs untouched, for a record that is not a legal game
// (one console line names the first bad move and its two bytes), a negative
// count, a null record with moves, a null output, or 1000 moves or more.
int moveRequest(int count, const unsigned char* record, int* origin, int* destination, int* promote);
