// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the USI command loop on arbitrary lines.
//
// The first byte chooses the engine's mode (odd: thinks on a worker thread,
// as `tovik55 usi` runs it; even: inside the line handler); the rest is cut
// into lines at line breaks and handed to a fresh engine, which is then
// ended as at the end of the input, so every thread is joined before the
// next input. Each go must get exactly one bestmove, and the engine must
// never report an answer of its own that is not a legal move.
//
// Every think is bounded (see boundedGo), and the options that name files are pointed at
// harmless ones: the fuzzer must not read devices or write files. The
// strong search's table, threads and lines are kept small for speed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "search/observer.h"
#include "usi/usi.h"

namespace {

constexpr size_t MAX_LINES = 64;
constexpr int MAX_GOS = 8;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view firstToken(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isSeparator(line[i])) ++i;
    size_t end = i;
    while (end < line.size() && !isSeparator(line[end])) ++end;
    return line.substr(i, end - i);
}

// The token after the first one ("perft" in "go perft 3").
std::string_view secondToken(std::string_view line) {
    const std::string_view first = firstToken(line);
    if (first.empty()) return first;
    return firstToken(line.substr(static_cast<size_t>(first.data() + first.size() - line.data())));
}

bool containsLetters(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) break;
            ++k;
        }
        if (k == word.size()) return true;
    }
    return false;
}

// What bounds every think of an input: the classic think's node budget
// (set once), and in each go line the times, the mate solver's among them,
// and the nodes cut to these, with a node limit added where the line gives
// none. The strong search keeps no global budget, so a go to depth 30 or on
// an hour's clock would otherwise be thought out in the line handler.
// A thousand nodes take either search a few plies deep. The thinks of one
// input share a budget: the first ones may use it up, each later one still
// gets a short think of its own, so an input of eight thinks costs little
// more than one of two (the thinks, not the engine's set-up, are what an
// input costs).
constexpr uint64_t THINK_NODES = 1000;
constexpr uint64_t INPUT_NODES = 1000;
constexpr uint64_t LATER_THINK_NODES = 64;
constexpr uint64_t THINK_MS = 100;
// The mate solver's nodes in each of its calls (go mate makes one for each
// limit it tries, the classic think one at its root and at each reply).
constexpr uint64_t MATE_NODES = 2000;

bool isWholeNumber(std::string_view word) {
    size_t i = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (i == word.size()) return false;
    for (; i < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9') return false;
    return true;
}

// `word` as a number no larger than `cap` (a negative one is left as it is).
std::string capped(std::string_view word, uint64_t cap) {
    if (word[0] == '-') return std::string(word);
    uint64_t value = 0;
    for (char c : word)
        if (c >= '0' && c <= '9') value = value > cap ? value : value * 10 + static_cast<uint64_t>(c - '0');
    return std::to_string(value < cap ? value : cap);
}

// `line`, a go, with every limit cut to what bounds a think and `nodes`
// cut to (or added as) `maxNodes`.
std::string boundedGo(std::string_view line, uint64_t maxNodes) {
    static const std::string_view TIMED[] = {"btime", "wtime", "binc", "winc", "byoyomi", "movetime", "mate"};
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && isSeparator(line[i])) ++i;
        size_t end = i;
        while (end < line.size() && !isSeparator(line[end])) ++end;
        if (end > i) words.emplace_back(line.substr(i, end - i));
        i = end;
    }
    bool noded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        bool timed = false;
        for (std::string_view token : TIMED) timed = timed || words[i] == token;
        const bool nodes = words[i] == "nodes";
        const bool numbered = i + 1 < words.size() && isWholeNumber(words[i + 1]);
        // go mate without a time (or with infinite) would solve for a second, or until stop.
        if (words[i] == "mate" && !numbered) {
            if (i + 1 < words.size() && words[i + 1] == "infinite")
                words.erase(words.begin() + static_cast<long>(i) + 1);
            words.insert(words.begin() + static_cast<long>(i) + 1, std::to_string(THINK_MS));
        } else if ((timed || nodes) && numbered) {
            words[i + 1] = capped(words[i + 1], nodes ? maxNodes : THINK_MS);
        }
        noded = noded || (nodes && numbered);
    }
    if (!noded) words.insert(words.end(), {"nodes", std::to_string(maxNodes)});
    std::string bounded;
    for (const std::string& word : words) bounded += (bounded.empty() ? "" : " ") + word;
    return bounded;
}

struct Output {
    std::vector<std::string> lines;
    int answers = 0;  // bestmove and checkmate lines
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleConfigure("off", false);
    setNodeLimit(THINK_NODES);
    setMateNodeBudget(MATE_NODES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool threaded = data[0] % 2 == 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    Output output;
    int gos = 0;
    uint64_t nodesLeft = INPUT_NODES;
    {
        UsiEngine engine(
            [&output](const std::string& line) {
                output.lines.push_back(line);
                if (line.rfind("bestmove ", 0) == 0 || line.rfind("checkmate ", 0) == 0) ++output.answers;
                // The engine's own check of its answer (input echoed in other
                // info lines may hold any text, so only these prefixes count).
                if (line.rfind("info string the engine's answer ", 0) == 0 ||
                    line.rfind("info string the engine answered an unreadable move", 0) == 0)
                    std::abort();
            },
            threaded);
        // A small table: each input's engine would otherwise clear the default
        // one at its first think, which costs more than the input itself.
        usiHandleLine(engine, "setoption name USI_Hash value 1");
        size_t at = 0, handled = 0;
        bool open = true;
        while (open && at <= input.size() && handled < MAX_LINES) {
            size_t end = input.find('\n', at);
            if (end == std::string_view::npos) end = input.size();
            std::string line(input.substr(at, end - at));
            at = end + 1;
            ++handled;
            if (containsLetters(line, "consolelog")) line = "setoption name ConsoleLog value off";
            else if (containsLetters(line, "bookfile")) line = "setoption name BookFile value /nonexistent/book.bin";
            else if (containsLetters(line, "usi_hash")) line = "setoption name USI_Hash value 1";
            else if (containsLetters(line, "threads")) line = "setoption name Threads value 2";
            // Each line of MultiPV is a search of its own: a few keep the input fast.
            else if (containsLetters(line, "multipv")) line = "setoption name MultiPV value 3";
            // go perft prints leaf counts and no bestmove: it is no think to
            // count, and a shallow one keeps the input fast.
            if (firstToken(line) == "go" && secondToken(line) == "perft") line = "go perft 2";
            const bool go = firstToken(line) == "go" && secondToken(line) != "perft";
            if (go) {
                const uint64_t granted = std::max(std::min(nodesLeft, THINK_NODES), LATER_THINK_NODES);
                nodesLeft -= std::min(nodesLeft, granted);
                line = boundedGo(line, granted);
            }
            if (go && ++gos > MAX_GOS) continue;
            const int before = output.answers;
            open = usiHandleLine(engine, line);
            // Without a worker the think ends inside the handler with its answer.
            if (go && !threaded && output.answers != before + 1) std::abort();
        }
        if (open) engine.endOfInput();
    }
    // Every go had its answer once the engine was ended.
    if (output.answers != (gos > MAX_GOS ? MAX_GOS : gos)) std::abort();
    return 0;
}
