// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/classic.h"

#include <chrono>

#include "book/joseki.h"
#include "mate/matesearch.h"
#include "movegen/movegen.h"
#include "platform/console.h"
#include "play/mate.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

struct PartialLine {
    int value = 0;
    int limit = 0;
    std::vector<Te> line;

    static void record(void* context, int value, int limit, const Te* line, int length) {
        auto* partial = static_cast<PartialLine*>(context);
        partial->value = value;
        partial->limit = limit;
        partial->line.clear();
        for (int k = 0; k < length && !line[k].isNull(); ++k) partial->line.push_back(line[k]);
    }
};

bool isMateValue(int value) { return value >= SCORE_WIN - 1 || value <= -(SCORE_WIN - 1); }

// The search's line up to the position whose side to move has no legal
// move (the table's line holds stale moves beyond it); false if it has none.
bool trimToMate(const Kyokumen& root, int side, std::vector<Te>& line) {
    Kyokumen position;
    position.copyBaseFrom(root);
    Te moves[MAX_MOVES];
    for (size_t k = 0; k <= line.size(); ++k) {
        const int count = position.generateMoves(side, moves);
        if (count == 0) {
            line.resize(k);
            return true;
        }
        if (k == line.size()) return false;
        bool legal = false;
        for (int i = 0; i < count && !legal; ++i) legal = moves[i].sameMove(line[k]);
        if (!legal) return false;
        position.makeMove(side, line[k]);
        side = opponent(side);
    }
    return false;
}

// A proven result: the sign says who mates; the solver's line, or else the
// search's, says in how many plies. A proof without a mate at its end (a
// perpetual check) counts the search's whole line.
void describeMate(const Kyokumen& root, int side, int value, Info& info) {
    const bool pvMates = trimToMate(root, side, info.pv);
    if (value > 0) {
        // The line of the move the think answers.
        std::vector<Te> line = info.pv.empty() ? mateLine(root, side, MATE_PROBE_LIMIT)
                                               : mateLineAfter(root, side, info.pv[0], MATE_PROBE_LIMIT);
        if (!line.empty() && (!pvMates || line.size() <= info.pv.size())) info.pv = std::move(line);
        info.score = static_cast<int>(info.pv.size());
        return;
    }
    if (!info.pv.empty()) {
        Kyokumen child;
        child.copyBaseFrom(root);
        child.makeMove(side, info.pv[0]);
        std::vector<Te> line = mateLine(child, opponent(side), MATE_PROBE_LIMIT);
        if (!line.empty() && (!pvMates || line.size() + 1 <= info.pv.size())) {
            line.insert(line.begin(), info.pv[0]);
            info.pv = std::move(line);
        }
    }
    // No legal move at all: mated now.
    info.score = -static_cast<int>(info.pv.size());
}

}  // namespace

void restoreHistories(const Game& game) {
    const int rootPly = game.position.ply - static_cast<int>(game.history.size());
    for (int p = 0; p < rootPly && p < HISTORY_SIZE; ++p) {
        keyHistory[p] = HashKey{0, 0};
        checkHistory[p] = 0;
    }
    for (size_t i = 0; i < game.history.size(); ++i) {
        const size_t ply = static_cast<size_t>(rootPly) + i;
        if (ply >= static_cast<size_t>(HISTORY_SIZE)) break;
        keyHistory[ply] = game.history[i].key;
        checkHistory[ply] = game.history[i].inCheck ? 1 : 0;
    }
    if (game.position.ply >= 0 && game.position.ply < HISTORY_SIZE) {
        keyHistory[game.position.ply] = game.position.fullKey;
        checkHistory[game.position.ply] = game.position.checkMask(game.side) != 0 ? 1 : 0;
    }
}

int hashfullPermille() {
    int used = 0;
    for (int i = 0; i < 1000; ++i) {
        const HashEntry& entry = hashTable.entries[i];
        if (entry.keyLow != 0 || entry.keyHigh != 0) ++used;
    }
    return used;
}

Result ClassicThinker::think(const Game& game, const Limits& limits, const StopSignal& stop,
                             const std::function<bool(const Info&)>& onIteration) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t startNodes = searchNodes;
    StopScope scope(stop);
    auto elapsed = [&started] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    };

    Result result;
    Kyokumen root = game.position;
    // The formation and its placement table are shared by every position.
    root.chooseFormation();
    // The console shows what a move request shows: the moves and the board.
    FILE* out = console();
    for (const Te& te : game.moves) te.print(out);
    root.print(out);
    std::fputs("\n", out);
    if (game.fromStart && limits.book) {
        const Kyokumen start(0, INITIAL_BOARD, EMPTY_HAND);
        restoreHistories(game);
        Te move;
        if (bookMove(start, root, move)) {
            result.best = move;
            result.fromBook = true;
            result.info.pv = {move};
            result.info.elapsedMs = elapsed();
            return result;
        }
    }
    restoreHistories(game);

    // A node limit already set (a test's, a fuzzer's) still holds.
    // The think's own node limit starts after the first iteration, so that
    // even a small one gets a move with a score.
    const uint64_t savedNodeLimit = nodeLimit();
    const uint64_t ownLimit = limits.maxNodes ? startNodes + limits.maxNodes : 0;
    const uint64_t nodeBudget = savedNodeLimit && (!ownLimit || savedNodeLimit < ownLimit) ? savedNodeLimit : ownLimit;
    // The latest improved root line, for a think stopped in its first iteration.
    PartialLine partial;
    setRootLineObserver(&PartialLine::record, &partial);
    const int cap = limits.maxDepth > 0 && limits.maxDepth < SEARCH_LIMIT_MAX ? limits.maxDepth : SEARCH_LIMIT_MAX;
    searcher.beginThink();
    int value = -SCORE_WIN;
    for (int limit = 1; limit <= cap; ++limit) {
        if (limit == 2) setNodeLimit(nodeBudget);
        const int iterationValue = searcher.searchRoot(game.side, root, limit);
        if (searcher.stopped()) break;
        value = iterationValue;
        Info& info = result.info;
        info.depth = limit;
        info.seldepth = searcher.deepest;
        info.mate = isMateValue(value);
        info.score = value;
        info.pv.clear();
        for (int k = 0; k < limit && !searcher.pv[0][k].isNull(); ++k) info.pv.push_back(searcher.pv[0][k]);
        if (info.mate) describeMate(root, game.side, value, info);
        info.nodes = searchNodes - startNodes;
        info.elapsedMs = elapsed();
        info.hashfull = hashfullPermille();
        if (!onIteration(info)) break;
    }
    setRootLineObserver(nullptr, nullptr);
    setNodeLimit(savedNodeLimit);
    result.best = searcher.finishThink(game.side, root, value);
    if (result.info.depth == 0 && partial.limit > 0 && !result.best.isNull() && partial.line[0].sameMove(result.best) &&
        !isMateValue(partial.value)) {
        result.info.depth = partial.limit;
        result.info.score = partial.value;
        result.info.pv = partial.line;
        result.info.hashfull = hashfullPermille();
    }
    result.info.nodes = searchNodes - startNodes;
    result.info.elapsedMs = elapsed();
    // The last iteration's line when it starts with the answer (a stopped
    // iteration may have found a better move), else the table's line.
    if (result.info.pv.empty() || !result.info.pv[0].sameMove(result.best)) {
        result.info.pv = {result.best};
        if (result.best.sameMove(searcher.pv[0][0]) && !searcher.pv[0][1].isNull())
            result.info.pv.push_back(searcher.pv[0][1]);
    }
    if (result.best.isNull()) result.info.pv.clear();
    if (result.info.pv.size() > 1) result.ponder = result.info.pv[1];
    return result;
}
