// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 move: stands in for a host. It loads the shared library, asks for
// one move through the three exports and prints it in USI notation.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "movegen/movegen.h"
#include "notation/notation.h"
#include "paths/paths.h"
#include "platform/console.h"

namespace {

using IniFunction = void* (*)(int*);
using MoveFunction = int (*)(int, const unsigned char*, int, int*, int*, int*);
using EndFunction = int (*)();

constexpr const char* COMMAND = "tovik55 move";
constexpr const char* USAGE =
    "usage: tovik55 move [--utf8] [--] [MOVE ...]\n"
    "       tovik55 move --codes [--utf8] [--] D,O [D,O ...]\n"
    "Asks the engine for the next move of the game given as USI moves from the\n"
    "starting position (SENTE first), acting as a host: it loads the library,\n"
    "calls tovik55_ini, tovik55 with the record in the host's two-byte codes, and\n"
    "tovik55_end. The engine's console goes where TOVIK55_CONSOLE says (standard\n"
    "output by default), in Shift-JIS; on a terminal with a UTF-8 locale, and\n"
    "with --utf8 anywhere, in UTF-8. The last line on standard output is\n"
    "'bestmove MOVE' or 'bestmove resign'; without a move, standard error says why.\n"
    "--codes takes the record as raw host codes instead: destination (1..25, +100\n"
    "promoting) and origin (1..25, or 100 + kind for a drop), each 0..255.\n"
    "The library is ../lib/" TOVIK55_LIBRARY_FILE
    " beside this program unless\n"
    "TOVIK55_LIBRARY names another. The library reads the book public55.bin in the working\n"
    "directory, or the files in TOVIK55_BOOK; without either, this program hands\n"
    "it the book shipped beside it (../share/tovik55/public55.bin).\n"
    "Exit status: 0 with a move, 1 without one, 2 for bad input.\n";

constexpr int CODES = 'c';
constexpr int UTF8 = 'u';

std::string libraryPath() {
    const char* setting = std::getenv("TOVIK55_LIBRARY");
    if (setting && *setting) return setting;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return TOVIK55_LIBRARY_FILE;
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/../lib/" TOVIK55_LIBRARY_FILE;
}

// One "D,O" pair of byte values.
bool parseCode(const char* text, uint8_t& destination, uint8_t& origin) {
    int values[2];
    const char* p = text;
    for (int i = 0; i < 2; ++i) {
        char* end = nullptr;
        if (*p < '0' || *p > '9') return false;
        const long value = std::strtol(p, &end, 10);
        if (value > 255 || end == p) return false;
        values[i] = static_cast<int>(value);
        p = end;
        if (i == 0 && *p++ != ',') return false;
    }
    if (*p) return false;
    destination = static_cast<uint8_t>(values[0]);
    origin = static_cast<uint8_t>(values[1]);
    return true;
}

// The answer in USI notation, from the host's three integers.
std::string usiAnswer(int origin, int destination, int promote) {
    Te te = NULL_MOVE;
    if (origin > HOST_DROP_BASE) {
        te.from = 0;
        te.piece = static_cast<uint8_t>(SENTE | (origin - HOST_DROP_BASE));
    } else {
        te.from = static_cast<uint8_t>(hostToSquare(origin));
    }
    te.to = static_cast<uint8_t>(hostToSquare(destination));
    te.promote = static_cast<uint8_t>(promote != 0);
    return usiOf(te);
}

// Why the engine gave no move for the record, found by replaying it as the
// library does: a code that is no move, a move that is not legal where it
// stands, or a game already over.
std::string whyNoMove(const std::vector<unsigned char>& record) {
    consoleConfigure("off", false);
    initHashKeys();
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
    int side = SENTE;
    MoveList legal;
    for (size_t i = 0; i + 1 < record.size(); i += 2) {
        const int number = static_cast<int>(i / 2) + 1;
        const std::string code = std::to_string(record[i]) + "," + std::to_string(record[i + 1]);
        if (!isHostMoveCode(record[i], record[i + 1]))
            return "code " + std::to_string(number) + " '" + code +
                   "' is not a host move code, so the engine refused the record";
        const Te te = Te::decode(side, record[i + 1], record[i], position.board);
        legal.count = position.generateMoves(side, legal.moves);
        if (!legal.contains(te))
            return "move " + std::to_string(number) + " (" + usiOf(te) + ", code " + code +
                   ") is not legal where it stands, " + "so the engine refused the record";
        position.makeMove(side, te);
        side = opponent(side);
    }
    if (position.generateMoves(side, legal.moves) == 0)
        return std::string(side == SENTE ? "SENTE" : "GOTE") + " to move has no legal move: the game is over";
    return "the engine found none";
}

// The record the moves make in host codes; false (with a line on standard
// error) for a code or move that is malformed, or a game that is not legal.
bool recordOf(bool codes, const std::vector<std::string>& moves, std::vector<unsigned char>& record) {
    for (size_t i = 0; i < moves.size(); ++i) {
        uint8_t destination, origin;
        if (codes) {
            if (!parseCode(moves[i].c_str(), destination, origin)) {
                std::fprintf(stderr, "%s: code %zu '%s' is not D,O with values 0..255\n", COMMAND, i + 1,
                             moves[i].c_str());
                return false;
            }
        } else {
            UsiMove usiMove;
            if (!parseUsiMove(moves[i], usiMove)) {
                std::fprintf(stderr, "%s: move %zu '%s' is not a USI move\n", COMMAND, i + 1, moves[i].c_str());
                return false;
            }
            hostCode(usiMove, destination, origin);
        }
        record.push_back(destination);
        record.push_back(origin);
    }
    if (codes) return true;
    // A host knows the rules: refuse an illegal game before asking the
    // engine. This program's own console (not the engine's) stays quiet.
    consoleConfigure("off", false);
    Replay replay = replayUsi(moves);
    if (!replay.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", COMMAND, replay.error.c_str());
        return false;
    }
    return true;
}

// Loads the library as a host does, asks it for the move after `record` and
// prints its answer; the exit status of tovik55 move.
int askLibrary(const std::vector<unsigned char>& record, bool utf8) {
    // The library reads public55.bin in the working directory, or TOVIK55_BOOK,
    // as it loads; without either, it is handed the book shipped beside this program.
    if (!workingBookGiven()) {
        const std::string shipped = shippedBook();
        if (!shipped.empty()) {
            setenv("TOVIK55_BOOK", shipped.c_str(), 1);
            std::fprintf(stderr, "tovik55 move: book %s\n", shipped.c_str());
        }
    }
    // The library's console reads its encoding when tovik55_ini opens it.
    if (utf8 || consoleOnUtf8Terminal()) setenv("TOVIK55_CONSOLE_ENCODING", "utf-8", 1);
    const std::string path = libraryPath();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", COMMAND, path.c_str(), dlerror());
        return 2;
    }
    auto ini = reinterpret_cast<IniFunction>(dlsym(library, "tovik55_ini"));
    auto move = reinterpret_cast<MoveFunction>(dlsym(library, "tovik55"));
    auto end = reinterpret_cast<EndFunction>(dlsym(library, "tovik55_end"));
    if (!ini || !move || !end) {
        std::fprintf(stderr, "%s: %s lacks the tovik55 exports\n", COMMAND, path.c_str());
        dlclose(library);
        return 2;
    }

    // The host's own stop flag; this host never sets it.
    static int hostStopFlag = 0;
    ini(&hostStopFlag);
    int origin = 0, destination = 0, promote = 0;
    const int count = static_cast<int>(record.size() / 2);
    const int answered = move(count, record.empty() ? nullptr : record.data(), 0, &origin, &destination, &promote);
    end();
    // The engine's console may share standard output: its text comes first.
    std::fflush(stdout);
    // The reason for no move comes first: 'bestmove' stays the last line even
    // where standard error joins standard output.
    if (!answered) std::fprintf(stderr, "%s: no move: %s\n", COMMAND, whyNoMove(record).c_str());
    if (answered) std::printf("bestmove %s\n", usiAnswer(origin, destination, promote).c_str());
    else std::puts("bestmove resign");
    std::fflush(stdout);
    return answered ? 0 : 1;
}

}  // namespace

int commandMove(int argc, char** argv) {
    bool codes = false;
    bool utf8 = false;
    std::vector<std::string> moves;
    const Parsed parsed = parseCommandLine(
        COMMAND, USAGE, argc, argv, "", {{"codes", no_argument, nullptr, CODES}, {"utf8", no_argument, nullptr, UTF8}},
        [&](int code, const char*) {
            if (code == CODES) codes = true;
            if (code == UTF8) utf8 = true;
            return true;
        },
        moves);
    if (parsed != Parsed::Run) return parsed == Parsed::Help ? 0 : 2;
    std::vector<unsigned char> record;
    if (!recordOf(codes, moves, record)) return 2;
    return askLibrary(record, utf8);
}
