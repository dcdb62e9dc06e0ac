// tovik55 bench: the benchmarks, section by section. The last line,
// "Nodes: N", is the total node count of the think section: it changes only
// when the engine's behaviour changes.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tools/bench.h"
#include "tools/commands.h"

namespace {

// A section is run through a function without a result, so the ones that return a node count go in
// through a wrapper that stores it.
struct Section {
    const char* name;
    void (*run)();
};

// Kept outside the sections so that commandBench can print a count after its loop. The flags tell
// a count of zero from a section that did not run.
uint64_t thinkNodes = 0;
uint64_t strongNodes = 0;
bool thinkRan = false;
bool strongRan = false;
void runThink() {
    thinkNodes = benchThink();
    thinkRan = true;
}
void runStrong() {
    strongNodes = benchStrong();
    strongRan = true;
}

const Section SECTIONS[] = {
    {"perft", benchPerft},
    {"eval", benchEval},
    {"mate", benchMate},
    {"think", runThink},
    {"strong", runStrong},
};

} // namespace

int commandBench(int argc, char** argv) {
    bool any = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: tovik55 bench [perft] [eval] [mate] [think] [strong]\n"
                      "Runs the named sections (all by default) and prints their figures;\n"
                      "the last line is the think section's total node count, or the strong\n"
                      "search's when only its section runs.");
            return 0;
        }
    }
    for (const auto& section : SECTIONS) {
        // Without arguments every section runs. Otherwise the table sets the order: "eval perft"
        // still runs perft first, and a name given twice runs once.
        bool wanted = argc == 0;
        for (int i = 0; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], section.name) == 0;
        if (!wanted) continue;
        any = true;
        std::printf("== %s\n", section.name);
        // Flushed before the run so that the heading shows while a long section is still working.
        std::fflush(stdout);
        section.run();
        std::fflush(stdout);
    }
    // An unknown name beside a known one is passed over; it is an error only when nothing matched.
    if (!any) {
        std::fprintf(stderr, "tovik55 bench: unknown section\n");
        return 2;
    }
    std::printf("Nodes: %" PRIu64 "\n", strongRan && !thinkRan ? strongNodes : thinkNodes);
    return 0;
}
