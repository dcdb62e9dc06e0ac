// SPDX-License-Identifier: GPL-3.0-or-later
// Hooks for programs that link the core (the USI engine, the bench): the
// root lines of a think as they improve. The node count, the node budget and
// the depth of the last iteration that such programs read and set are the
// think's limits (position/limits.h). Nothing here is exported from the
// library.
#pragma once

#include "position/limits.h"
#include "position/te.h"

// Called at each improving root line, at the moment the search prints
// "retval:" on the console: the value, the iteration's limit and the line
// (row 0 of the principal-variation table, `length` = limit moves).
using RootLineObserver = void (*)(void* context, int value, int limit, const Te* line, int length);
void setRootLineObserver(RootLineObserver observer, void* context);

// Reports a root line to the observer, if one is set (called by the search).
void notifyRootLine(int value, int limit, const Te* line, int length);
