// SPDX-License-Identifier: GPL-3.0-or-later
// Think section of `tovik55 bench`: move requests for a fixed list of game
// records, from the start through openings and middle games to mating
// endgames. It prints time, nodes and nodes per second per record and in
// total, and returns the total node count, the engine's signature.
//
// The signature must not depend on what ran before in the process, so the
// section starts from empty tables, the keys of a fresh library, no book and
// the standard depth.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "interface/engine.h"
#include "mate/matetable.h"
#include "notation/notation.h"
#include "platform/console.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"

namespace {

// No depth per row: every record is searched at DEFAULT_THINK_DEPTH, which benchThink sets once
// for the whole list.
struct ThinkCase {
    const char* name;
    const char* moves;  // USI moves from the start
};

// The rows' order matters as well as their content. benchThink empties the tables once before the
// loop and not between rows, so a search may meet entries left by earlier records, and moving a
// row can change the counts of those after it.
const ThinkCase CASES[] = {
    {"start", ""},
    {"opening 1", "5d5c"},
    {"opening 2", "2e3d 3a4b"},
    {"opening 3", "5e4d 1a2b 5d5c"},
    {"opening 4", "4e4d 3a4b 2e3d 4a5b"},
    {"opening 5", "3e4d 3a4b 5d5c 4b5c 4d5c"},
    {"opening 6", "2e3d 4a3b 3d2e 3a4b 2e1d 2a2b"},
    {"opening 7", "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d"},
    {"middle 1", "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e"},
    {"middle 2", "5d5c 1b1c 5c5b 4a5b 1e1c 1a2b 1c5c P*3d 2e3d 5b3d 5c5a+ 3d2e+ P*4b 3a3b"},
    {"middle 3", "5d5c 5a5c 4e5d 5c1c 3e2d 1c1e+ 2d1e R*3e R*4e P*3d 1e2d 3e4e+"},
    {"middle 4", "3e4d 3a4b 5d5c 4b5c 4d5c 5a5c 5e4d S*2d 4d5c 2d1e+ 2e5b P*2d"},
    {"middle 5", "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b"},
    {"middle 6", "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d 1c1d 3d2e 1d1e+ R*1c 1a2b 1c1e 3a4b 2e3d 4b3a P*1b 3a4b"},
    {"middle 7",
     "4e4d 3a4b 2e3d 4a5b 1e1d 5b3d 1d3d 1b1c 5d5c 4b5c 4d4e P*5d 4e5d 5c5d 3d5d B*3c 3e4d 5a5d 5e5d "
     "3c1e+"},
    {"middle 8",
     "2e3d 4a3b 3d2e 3a4b 2e1d 2a2b 3e3d 5a5b 4e4d 1a2a 5d5c 5b5a 1d3b 2b3b 1e2e 2a1a 2e2d 4b5c 4d5c "
     "5a5c 5e4d 5c1c 4d5e G*1d 3d2e"},
    {"middle 9", "5e4d 1a2b 5d5c 1b1c 5c5b 4a5b 3e2d 5a4a 4d3e 5b2e+ 1e2e 1c1d 2d2c 2b1c 2c1d 1c1b P*5b P*5a"},
    {"middle 10",
     "5d5c 5a5c 4e5d 5c1c 3e2d 1c1e+ 2d1e R*3e R*4e P*3d 1e2d 3e4e+ 5e4e 4a5b 2e3d 5b3d 4e3d 1b1c "
     "P*5b 3a4b R*4a R*3b 3d2e 1c1d 5b5a+ 1d1e+ 2e1e 4b5a 4a5a+ P*1d"},
    {"middle 11",
     "4e4d 3a4b 2e3d 4a5b 1e1d 5b3d 1d3d 1b1c 5d5c 4b5c 4d4e P*5d 4e5d 5c5d 3d5d B*3c 3e4d 5a5d 5e5d "
     "3c1e+ P*5b 1c1d R*4a 1e2e 4a2a+ 1a2a 5b5a+ 1d1e+ G*4b 2a1b"},
    {"middle 12",
     "2e3d 4a3b 3d2e 3a4b 2e1d 2a2b 3e3d 5a5b 4e4d 1a2a 5d5c 5b5a 1d3b 2b3b 1e2e 2a1a 2e2d 4b5c 4d5c "
     "5a5c 5e4d 5c1c 4d5e G*1d 3d2e P*5d 2d5d 1d2e P*5b 3b4c S*4d 4c5d 5e5d 1c1e+ 5b5a+ 1b1c"},
    {"middle 13",
     "5e4d 1a2b 5d5c 1b1c 5c5b 4a5b 3e2d 5a4a 4d3e 5b2e+ 1e2e 1c1d 2d2c 2b1c 2c1d 1c1b P*5b P*5a "
     "1d2c 1b1c 2c3d 3a3b 2e1e 1c2b 1e2e 2b3a 5b5a+ 4a5a P*3c 3b4a 2e2d 4a4b 3e4d 5a5b 2d1d P*4c"},
    {"middle 14",
     "5d5c 5a5c 4e5d 5c1c 3e2d 1c1e+ 2d1e R*3e R*4e P*3d 1e2d 3e4e+ 5e4e 4a5b 2e3d 5b3d 4e3d 1b1c "
     "P*5b 3a4b R*4a R*3b 3d2e 1c1d 5b5a+ 1d1e+ 2e1e 4b5a 4a5a+ P*1d 1e2e 3b3a P*5b 3a3b 5a2a 1a2a "
     "5b5a+ R*5b 5a4a 5b5d S*2b 2a2b G*2c 2b1a"},
    {"middle 15",
     "4e4d 3a4b 2e3d 4a5b 1e1d 5b3d 1d3d 1b1c 5d5c 4b5c 4d4e P*5d 4e5d 5c5d 3d5d B*3c 3e4d 5a5d 5e5d "
     "3c1e+ P*5b 1c1d R*4a 1e2e 4a2a+ 1a2a 5b5a+ 1d1e+ G*4b 2a1b 5d5c 1b2c S*3b 2c1d 4d4c 2e2d 5c5b "
     "1d2e 3b4a+ 1e1d 4a3a 2e1e 4c3b 2d2e 5b4a R*5e 4b5b 5e5b+ 5a5b 2e5b"},
    {"middle 16",
     "5e4d 1a2b 5d5c 1b1c 5c5b 4a5b 3e2d 5a4a 4d3e 5b2e+ 1e2e 1c1d 2d2c 2b1c 2c1d 1c1b P*5b P*5a "
     "1d2c 1b1c 2c3d 3a3b 2e1e 1c2b 1e2e 2b3a 5b5a+ 4a5a P*3c 3b4a 2e2d 4a4b 3e4d 5a5b 2d1d P*4c "
     "3d4c 4b5c 4d3e 5b2b 4c3b 2a3b P*1b 2b2a 3c3b 3a3b 1d3d P*3c 3d2d 5c4b 2d2a+ 3b2a R*4a S*3a"},
    {"endgame 1",
     "5d5c 1b1c 5c5b 4a5b 1e1c 1a2b 1c5c P*3d 2e3d 5b3d 5c5a+ 3d2e+ P*4b 3a3b 4b4a+ 3b4a 5a4a P*1d "
     "P*5b 1d1e+ R*4b 2b1c 4a2a B*3c 4b4d 3c4d 4e4d R*4e 5e4e 2e3e 4e3e S*3d"},
    {"endgame 2",
     "5d5c 1b1c 5c5b 4a5b 1e1c 1a2b 1c5c P*3d 2e3d 5b3d 5c5a+ 3d2e+ P*4b 3a3b 4b4a+ 3b4a 5a4a P*1d "
     "P*5b 1d1e+ R*4b 2b1c 4a2a B*3c 4b4d 3c4d 4e4d R*4e 5e4e 2e3e 4e3e S*3d 4d3d 1e2e"},
    {"endgame 3",
     "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d 1c1d 3d2e 1d1e+ R*1c 1a2b 1c1e 3a4b 2e3d 4b3a P*1b 3a4b "
     "1e2e 2b3a 4e4d 2a2b 1b1a+ 4b3c 4d3c 5a5d 5e5d P*5c 5d4c 2b3c 4c3c G*4b 3c4d"},
    {"endgame 4",
     "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d 1c1d 3d2e 1d1e+ R*1c 1a2b 1c1e 3a4b 2e3d 4b3a P*1b 3a4b "
     "1e2e 2b3a 4e4d 2a2b 1b1a+ 4b3c 4d3c 5a5d 5e5d P*5c 5d4c 2b3c 4c3c G*4b 3c4d 4b3c 4d3c 3a4a"},
    {"endgame 5",
     "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e 5a2a "
     "4e3e 1b1c 3e4d 2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c G*3d 3c3d "
     "B*2b S*3c 2b3c"},
    {"endgame 6",
     "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e 5a2a "
     "4e3e 1b1c 3e4d 2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c G*3d 3c3d "
     "B*2b S*3c 2b3c 3d3c S*4c 3c4c"},
    {"endgame 7",
     "3e4d 3a4b 5d5c 4b5c 4d5c 5a5c 5e4d S*2d 4d5c 2d1e+ 2e5b P*2d 4e3e R*5e S*5d 5e3e+ 5c4b 4a5b "
     "4b5b B*4a 5b4a"},
    {"endgame 8",
     "3e4d 3a4b 5d5c 4b5c 4d5c 5a5c 5e4d S*2d 4d5c 2d1e+ 2e5b P*2d 4e3e R*5e S*5d 5e3e+ 5c4b 4a5b "
     "4b5b B*4a 5b4a 3e3b 4a5a"},
    {"endgame 9",
     "5d5c 5a5c 4e5d 5c1c 3e2d 1c1e+ 2d1e R*3e R*4e P*3d 1e2d 3e4e+ 5e4e 4a5b 2e3d 5b3d 4e3d 1b1c "
     "P*5b 3a4b R*4a R*3b 3d2e 1c1d 5b5a+ 1d1e+ 2e1e 4b5a 4a5a+ P*1d 1e2e 3b3a P*5b 3a3b 5a2a 1a2a "
     "5b5a+ R*5b 5a4a 5b5d S*2b 2a2b G*2c 2b1a B*3c 3b3c 2c3c B*5b R*3d 5d5e+ 2d3e G*1e 2e2d 5b4a "
     "3d4d P*2c 3c2c 4a2c P*1b 2c1b 4d4a+ 1b2a 4a2a 1a2a B*4c 2a3a 4c2a+ 3a2a 3e3d S*3e 2d2c P*2b"},
    {"endgame 10",
     "2e3d 4a3b 3d2e 3a4b 2e1d 2a2b 3e3d 5a5b 4e4d 1a2a 5d5c 5b5a 1d3b 2b3b 1e2e 2a1a 2e2d 4b5c "
     "4d5c 5a5c 5e4d 5c1c 4d5e G*1d 3d2e P*5d 2d5d 1d2e P*5b 3b4c S*4d 4c5d 5e5d 1c1e+ 5b5a+ 1b1c "
     "5d5c 1e2d 5a4a 1c1d 5c5b 2d4d G*4c 4d5e 5b4b 5e4e 4b5a 1d1e+ B*4b 1e1d 4b3a+ 4e4c"},
};

// Turns a space-separated USI record into the host's byte pairs, destination first and origin
// second. Two moves such as "5d5c 1b1c" become four bytes, which is why the caller passes half the
// size as the move count. When ok comes back false the bytes mean nothing and must not be used.
std::vector<unsigned char> hostRecord(const char* text, bool& ok) {
    std::vector<unsigned char> record;
    ok = true;
    std::string word;
    // The loop has no end condition because the terminating zero must still pass through the body:
    // it closes the last word just as a space does, and only then does the loop break.
    for (const char* c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            // An empty word, as from two spaces in a row, adds no move.
            if (!word.empty()) {
                UsiMove move;
                // ok stays false once a word fails, and the short circuit then leaves later words
                // unparsed. Their bytes are still appended, but benchThink never sends such a
                // record.
                ok = ok && parseUsiMove(word, move);
                uint8_t destination = 0, origin = 0;
                hostCode(move, destination, origin);
                record.push_back(destination);
                record.push_back(origin);
            }
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    return record;
}

// The answer in USI notation, from the host's three integers.
std::string usiAnswer(int origin, int destination, int promote) {
    // Starting from NULL_MOVE leaves the field that doesn't apply at its null value: the origin
    // square for a drop, the piece for a board move.
    Te te = NULL_MOVE;
    // An origin above HOST_DROP_BASE is a drop, and the excess is the kind of piece:
    // HOST_DROP_BASE + HI gives SENTE | HI. SENTE serves for either side's answer, since USI
    // writes a dropped piece with the same capital letter for both.
    if (origin > HOST_DROP_BASE) te.piece = static_cast<uint8_t>(SENTE | (origin - HOST_DROP_BASE));
    else te.from = static_cast<uint8_t>(hostToSquare(origin));
    te.to = static_cast<uint8_t>(hostToSquare(destination));
    te.promote = static_cast<uint8_t>(promote != 0);
    return usiOf(te);
}

}  // namespace

// The keys a freshly loaded library draws with its first tovik55_ini: the
// same generator and order as initHashKeys, started from its initial state.
void drawFirstKeys() {
    // A linear congruential generator whose modulus is the 32-bit wraparound, so the state must
    // stay unsigned and 32 bits wide. Each draw returns 15 bits, 0 to 32767. From state 1 the
    // first step gives 2745024, and shifted right by 16 that is 41.
    uint32_t state = 1;
    auto next = [&state]() {
        state = state * 214013u + 2531011u;
        return static_cast<uint64_t>((state >> 16) & 0x7FFF);
    };
    auto key = [&next]() {
        // Five draws make one key. Declarators are evaluated from left to right, so r1 is surely
        // the first draw; calls placed inside one expression would have no such fixed order. The
        // shifts put r1 in bits 49 to 63, r2 in 34 to 48, r3 in 19 to 33, r4 in 4 to 18, and the
        // low three bits of r5 at the bottom.
        uint64_t r1 = next(), r2 = next(), r3 = next(), r4 = next(), r5 = next();
        return HashKey::of((r1 << 49) | (r2 << 34) | (r3 << 19) | (r4 << 4) | (r5 & 7));
    };
    // The nesting decides which draws reach which key, so swapping the loops or changing a bound
    // would alter the keys that follow. Each code takes 69 keys, or 345 draws; entries outside 17
    // to 85 are left as they were.
    for (int code = EMPTY; code < WALL; ++code)
        for (int index = 17; index <= 85; ++index) BOARD_KEYS[code][index] = key();
    // The hand keys continue the same sequence, so they depend on the number of draws the board
    // keys used. Every code between the two ends takes three keys, for counts 0 to 2.
    for (int code = SENTE | FU; code <= (GOTE | HI); ++code)
        for (int count = 0; count <= 2; ++count) HAND_KEYS[code][count] = key();
}

uint64_t benchThink() {
    consoleFlush();
    consoleConfigure("off", false);
    // The keys change before the tables are emptied, so no entry stored under the earlier keys
    // remains to be found under the new ones.
    drawFirstKeys();
    hashTable.clear();
    mateTable.clear();
    // The engine's settings are globals, so they are kept here and put back at the end. Only the
    // pointers are saved; what they point to is neither copied nor freed.
    Kyokumen* savedStart = startPosition;
    int* savedFlag = stopFlag;
    const int savedDepth = thinkDepth();
    startPosition = nullptr;  // no book: the search is what is measured
    // A host's stop flag could end a search early and change the signature.
    stopFlag = nullptr;
    setThinkDepth(DEFAULT_THINK_DEPTH);
    // From zero, the counter itself becomes the total that is printed and returned; each record's
    // share is the difference across its request.
    searchNodes = 0;

    std::printf("%-12s %8s %12s %12s  %s\n", "position", "ms", "nodes", "nodes/s", "answer");
    double totalSeconds = 0;
    for (const auto& c : CASES) {
        bool ok = false;
        std::vector<unsigned char> record = hostRecord(c.moves, ok);
        const uint64_t before = searchNodes;
        int origin = 0, destination = 0, promote = 0;
        const auto start = std::chrono::steady_clock::now();
        // A record that could not be parsed is never sent and counts as unanswered. For a record
        // without moves data() may be null, passed along with a count of 0.
        const int answered =
            ok ? moveRequest(static_cast<int>(record.size() / 2), record.data(), &origin, &destination, &promote) : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        totalSeconds += seconds;
        const uint64_t nodes = searchNodes - before;
        char answer[32];
        // The parse failure is tested first, because a bad record also has answered at 0 and would
        // otherwise be shown as having no move.
        if (!ok) std::snprintf(answer, sizeof(answer), "(bad record)");
        else if (!answered) std::snprintf(answer, sizeof(answer), "(no move)");
        else std::snprintf(answer, sizeof(answer), "%s", usiAnswer(origin, destination, promote).c_str());
        std::printf("%-12s %8.1f %12" PRIu64 " %12.0f  %s\n", c.name, seconds * 1000, nodes,
                    seconds > 0 ? nodes / seconds : 0.0, answer);
    }
    std::printf("%-12s %8.1f %12" PRIu64 " %12.0f\n", "total", totalSeconds * 1000, searchNodes,
                totalSeconds > 0 ? searchNodes / totalSeconds : 0.0);

    // Only the settings are put back. The keys drawn above and the node counter are not, so code
    // that runs later must set those up itself if it depends on them.
    startPosition = savedStart;
    stopFlag = savedFlag;
    setThinkDepth(savedDepth);
    consoleConfigure(nullptr, false);
    return searchNodes;
}
