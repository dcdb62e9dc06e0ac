// SPDX-License-Identifier: GPL-3.0-or-later
// A position passed on the way to the one a search starts from: what the
// repetition rule of either search reads of it.
#pragma once

#include "position/hashkey.h"

struct PastPosition {
    HashKey key;           // full key
    bool inCheck = false;  // its side to move was in check
};
