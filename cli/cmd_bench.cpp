// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 bench: the benchmarks, section by section. The last line,
// "Nodes: N", is the total node count of the think section: it changes only
// when the engine's behaviour changes.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "nnue/network.h"

namespace {

// Runs the benchmark sections named on the command line, or the whole table when none is named, in
// the order of the table and not of the arguments. The sections that search go through small
// wrappers, which leave their node counts in file-level variables. Once the sections are done, the
// command chooses one of these counts for its closing line, so the wrappers must have run before
// it prints.
struct Section {
    const char* name;
    void (*run)();
};

// The flags are kept apart from the counts, so that the closing line depends on whether a section
// ran and not on its count being nonzero.
uint64_t thinkNodes = 0;
uint64_t strongNodes = 0;
bool thinkRan = false;
bool strongRan = false;
void runThink() {
    thinkNodes = benchThink();
    thinkRan = true;
}
void runStrong() {
    strongNodes = benchStrong(&nnueBuiltIn());
    strongRan = true;
}
uint64_t linearNodes = 0;
bool linearRan = false;
void runLinear() {
    linearNodes = benchStrong(nullptr);
    linearRan = true;
}

const Section SECTIONS[] = {
    {"perft", benchPerft}, {"eval", benchEval},   {"mate", benchMate},
    {"think", runThink},   {"strong", runStrong}, {"linear", runLinear},
};

constexpr const char* COMMAND = "tovik55 bench";
constexpr const char* USAGE =
    "usage: tovik55 bench [--] [SECTION ...]\n"
    "Runs the named sections (all by default) and prints their figures; the\n"
    "sections are perft, eval, mate, think, strong (the strong search with the\n"
    "built-in evaluation network) and linear (the same with the linear\n"
    "evaluation). The last line is the think section's total node count, or\n"
    "else the strong search's, or else the linear one's.\n"
    "Exit status: 0 done, 2 bad usage.\n";

}  // namespace

int commandBench(int argc, char** argv) {
    std::vector<std::string> wanted;
    const Parsed parsed = parseCommandLine(
        COMMAND, USAGE, argc, argv, "", {}, [](int, const char*) { return true; }, wanted);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    std::string names;
    for (const auto& section : SECTIONS) names += std::string(names.empty() ? "" : ", ") + section.name;
    // The names are checked before any section starts, so a mistyped last name does not cost the
    // time of the sections before it.
    for (const std::string& name : wanted) {
        bool known = false;
        for (const auto& section : SECTIONS) known = known || name == section.name;
        if (!known) return usageError(COMMAND, "unknown section '" + name + "' (sections: " + names + ")");
    }
    bool any = false;
    for (const auto& section : SECTIONS) {
        bool run = wanted.empty();
        // A name given twice still runs its section once, since it merely sets `run` again.
        for (const std::string& name : wanted) run = run || name == section.name;
        if (!run) continue;
        any = true;
        std::printf("== %s\n", section.name);
        // Puts the heading out before a long section starts, even when stdout is a fully buffered
        // pipe.
        std::fflush(stdout);
        section.run();
        std::fflush(stdout);
    }
    if (!any) return usageError(COMMAND, "no section to run");
    // The order of the tests ranks the counts: "linear strong" prints the count of strong. With
    // just perft, eval or mate chosen, linearNodes is still 0 and the line reads "Nodes: 0".
    std::printf("Nodes: %" PRIu64 "\n", thinkRan ? thinkNodes : strongRan ? strongNodes : linearNodes);
    return 0;
}
