// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55: the command-line program around the engine.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "tovik55_version.h"

namespace {

// Picks a subcommand by its exact name and hands it the rest of the command line. One table feeds
// both the dispatch and the command list in the help, so an entry added there shows up in both. An
// empty command line and the version and help flags are settled before the table is searched. The
// subcommand's return value becomes the exit status of the process, and a word that matches
// nothing gives 2.
struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* synopsis;  // the command and its arguments
    const char* summary;   // what it does, in a line (also the NAME of its man page)
};

const Command COMMANDS[] = {
    {"move", commandMove, "move [--codes D,O ...] [MOVE ...]", "ask the engine (through the library) for a move"},
    {"show", commandShow, "show [--utf8] [MOVE ...]", "print the position after the moves"},
    {"perft", commandPerft, "perft DEPTH [MOVE ...]", "count the leaf nodes of the legal-move tree"},
    {"play", commandPlay, "play [--side S] [--movetime MS] [--depth N]",
     "play a game against the engine in the terminal"},
    {"usi", commandUsi, "usi", "run as a USI engine on standard input/output"},
    {"book", commandBook, "book build|dump|probe|generate ...", "build, inspect and generate opening books"},
    {"serve", commandServe, "serve [--port N] [--host ADDR] [--open]", "the web page to play and analyse"},
    {"tune", commandTune, "tune generate|fit ...", "self-play data and the fit of the strong evaluation"},
    {"nnue", commandNnue, "nnue data OUT ...", "self-play training data for the evaluation network"},
    {"bench", commandBench, "bench [SECTION ...]", "benchmarks; the last line is the node signature"},
};

void usage(FILE* out) {
    std::fputs(
        "usage: tovik55 [--help | --version | COMMAND [ARGS...]]\n\n"
        "Without a command the engine runs as a USI engine (as 'tovik55 usi').\n\ncommands:\n",
        out);
    // The width pads but does not cut: the synopsis of play has 43 characters, so its summary
    // starts three columns further right than the others.
    for (const auto& command : COMMANDS) std::fprintf(out, "  %-40s  %s\n", command.synopsis, command.summary);
    std::fputs(
        "\nMoves are USI moves from the starting position, SENTE first: 5d5c, 2b1a+, P*3c.\n"
        "Run 'tovik55 COMMAND --help' for the options of one command.\n"
        "The engine's console goes to standard output unless TOVIK55_CONSOLE says otherwise\n"
        "(stdout, stderr, off or a file); TOVIK55_CONSOLE_ENCODING=utf-8 shows it readable.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Started without arguments, as a shogi GUI starts an engine: the USI loop.
    if (argc < 2) return commandUsi(0, argv + 1);
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        std::fputs("tovik55 " TOVIK55_VERSION "\n" TOVIK55_VERSION_NOTICE, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        usage(stdout);
        return 0;
    }
    // Both the program's and the command's names are dropped, so argv[0] is already an argument:
    // 'tovik55 perft 5' has argc 3 and calls commandPerft with argc 1 and "5" first.
    for (const auto& command : COMMANDS)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    // An empty argument also ends here; its first character is the terminator, so it is reported
    // as a command.
    std::fprintf(stderr, "tovik55: unknown %s '%s'\n", argv[1][0] == '-' ? "option" : "command", argv[1]);
    usage(stderr);
    return 2;
}
