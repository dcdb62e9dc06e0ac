// SPDX-License-Identifier: GPL-3.0-or-later
// Global state owned by the exports: the start position that every book
// replay copies. The host's stop flag lives with the other limits of a think
// (position/limits.h), which the exports set and the layers below read.
#pragma once

#include "position/kyokumen.h"
#include "position/limits.h"

extern Kyokumen* startPosition;

// The move request behind tovik55: 1 with the answer written, 0 for no move.
// Also 0, with the outputs untouched, for a record that is not a legal game
// (one console line names the first bad move and its two bytes), a negative
// count, a null record with moves, a null output, or 1000 moves or more.
int moveRequest(int count, const unsigned char* record, int* origin, int* destination, int* promote);

// What the library does when it is loaded, before any export is called
// (interface/loading.cpp): the depth of the last iteration from the setting
// TOVIK55_DEPTH and the book chain from TOVIK55_BOOK (default public55.bin in
// the working directory).
//
// The console line about a TOVIK55_DEPTH that is not a depth, or null when it
// is one or is not set; tovik55_ini prints it once the console is open.
const char* depthSettingProblem();
