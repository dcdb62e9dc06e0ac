// tovik55 show: replays moves and prints the position on the engine's console.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/commands.h"
#include "tools/notation.h"

// Nothing is replayed until all arguments are read, so --help wins wherever it stands.
int commandShow(int argc, char** argv) {
    std::vector<std::string> moves;
    bool utf8 = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: tovik55 show [--utf8] [MOVE ...]\n"
                      "Replays the USI moves from the starting position and prints the position\n"
                      "(keys, hands, board) on the engine's console. --utf8 shows it readable on a\n"
                      "UTF-8 terminal.");
            return 0;
        }
        // The option may stand anywhere among the moves. Any other word, a misspelt option
        // included, is taken as a move and left for replayUsi to judge.
        if (std::strcmp(argv[i], "--utf8") == 0) utf8 = true;
        else moves.emplace_back(argv[i]);
    }
    if (utf8) consoleConfigure(nullptr, true);
    initHashKeys();
    Replay replay = replayUsi(moves);
    if (!replay.error.empty()) {
        // Flushed first, so that console text from the replay comes out ahead of the error
        // message.
        consoleFlush();
        std::fprintf(stderr, "tovik55 show: %s\n", replay.error.c_str());
        return 2;
    }
    replay.position.print(console());
    consoleFlush();
    return 0;
}
