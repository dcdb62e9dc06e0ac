// Hooks for programs that link the core (the USI engine, the bench): the
// root lines of a think as they improve, the node count, and the depth of
// the last iteration. Nothing here is exported from the library.
#pragma once

#include <cstdint>

#include "position/te.h"

// Called at each improving root line, at the moment the search prints
// "retval:" on the console: the value, the iteration's limit and the line
// (row 0 of the principal-variation table, `length` = limit moves).
using RootLineObserver = void (*)(void* context, int value, int limit, const Te* line, int length);
void setRootLineObserver(RootLineObserver observer, void* context);

// Nodes entered by the search and the mate solver since the counter was reset.
extern uint64_t searchNodes;

// A node budget: once searchNodes reaches it, the search stops as if the
// host had set its stop flag. 0 (the default) means no budget.
void setNodeLimit(uint64_t limit);
uint64_t nodeLimit();

// The limit of the last iteration of a think: 4 by default; the setting
// TOVIK55_DEPTH (read when the library is loaded) or setThinkDepth choose
// another, clamped to 1..16.
int thinkDepth();
void setThinkDepth(int depth);

// Reports a root line to the observer, if one is set (called by the search).
void notifyRootLine(int value, int limit, const Te* line, int length);
