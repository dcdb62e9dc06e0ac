// SPDX-License-Identifier: GPL-3.0-or-later
// What bounds a think, shared by every layer: the host's stop flag, the node
// count and budget, and the depth of the last iteration. The interface sets
// them; the search and the mate solver read them. A leaf: it includes no
// header of the engine, so any layer may read it.
#pragma once

#include <cstdint>

// The host's stop flag; null until tovik55_ini records one (or when the host
// passed none), which means a flag that is never set.
inline int* stopFlag = nullptr;

// The host may set its flag from another thread: read it with an atomic load.
inline bool stopRequested() { return stopFlag && __atomic_load_n(stopFlag, __ATOMIC_RELAXED) != 0; }

// Nodes entered by the search and the mate solver since the counter was reset.
inline uint64_t searchNodes = 0;

// A node budget: once searchNodes reaches it, the search stops as if the
// host had set its stop flag. 0 (the default) means no budget.
inline uint64_t searchNodeLimit = 0;
inline void setNodeLimit(uint64_t limit) { searchNodeLimit = limit; }
inline uint64_t nodeLimit() { return searchNodeLimit; }

// A node budget for each call of the mate solver (Kyokumen::mateSearch):
// a call may enter this many nodes; at the next it answers undecided, as
// when the stop flag is up, and stores nothing more. 0 (the default) means none.
// Nothing in the engine sets it, so the solver, the searches that probe it
// and the library's answers stay node for node the same; the fuzz harnesses
// set it so that no input solves for long.
inline uint64_t mateNodeBudget = 0;
inline void setMateNodeBudget(uint64_t nodes) { mateNodeBudget = nodes; }

// The limit of the think's last iteration: DEFAULT_THINK_DEPTH unless the
// setting TOVIK55_DEPTH (read when the library is loaded) or setThinkDepth
// chooses another, clamped to MIN_THINK_DEPTH..MAX_THINK_DEPTH.
constexpr int DEFAULT_THINK_DEPTH = 4;
constexpr int MIN_THINK_DEPTH = 1;
constexpr int MAX_THINK_DEPTH = 16;

constexpr int clampThinkDepth(int depth) {
    return depth < MIN_THINK_DEPTH ? MIN_THINK_DEPTH : depth > MAX_THINK_DEPTH ? MAX_THINK_DEPTH : depth;
}

inline int configuredThinkDepth = DEFAULT_THINK_DEPTH;
inline int thinkDepth() { return configuredThinkDepth; }
inline void setThinkDepth(int depth) { configuredThinkDepth = clampThinkDepth(depth); }
