// SPDX-License-Identifier: GPL-3.0-or-later
// The library's load-time effects, all in one place: they run while the
// library is loaded, before any export is called, and only here.
#include <cstdio>
#include <cstdlib>

#include "book/joseki.h"
#include "interface/engine.h"

namespace {

char depthProblem[160];

// TOVIK55_DEPTH: unset or empty keeps the default; a value that is not a
// whole number keeps the default and is reported; a number outside the
// range is clamped into it and reported.
int depthFromSetting() {
    const char* setting = std::getenv("TOVIK55_DEPTH");
    if (!setting || !*setting) return DEFAULT_THINK_DEPTH;
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    if (*end) {
        std::snprintf(depthProblem, sizeof depthProblem,
                      "TOVIK55_DEPTH=%.60s is not a number (%d..%d); the depth is %d\n", setting, MIN_THINK_DEPTH,
                      MAX_THINK_DEPTH, DEFAULT_THINK_DEPTH);
        return DEFAULT_THINK_DEPTH;
    }
    const int depth = clampThinkDepth(static_cast<int>(value < -100 ? -100 : value > 100 ? 100 : value));
    if (depth != value)
        std::snprintf(depthProblem, sizeof depthProblem,
                      "TOVIK55_DEPTH=%.60s is out of range (%d..%d); the depth is %d\n", setting, MIN_THINK_DEPTH,
                      MAX_THINK_DEPTH, depth);
    return depth;
}

struct LoadTimeSettings {
    LoadTimeSettings() {
        setThinkDepth(depthFromSetting());
        const char* books = std::getenv("TOVIK55_BOOK");
        joseki.load(books ? books : "public55.bin");
    }
};

LoadTimeSettings loadTimeSettings;

}  // namespace

const char* depthSettingProblem() { return depthProblem[0] ? depthProblem : nullptr; }
