// SPDX-License-Identifier: GPL-3.0-or-later
// The sort of move ordering: descending by Te::value, equal values keeping
// their given order. Allocation-free, for the search's hot path.
#pragma once

#include "position/te.h"

void sortByOrderValue(Te* moves, int count);
