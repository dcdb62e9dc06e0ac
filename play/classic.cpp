#include "play/classic.h"

#include <chrono>
#include <thread>

// The search and the mate solver read the stop flag that the library's
// host hands over; the think points it at a flag of its own while it runs.
#include "interface/engine.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

// Mirrors a stop flag given as std::atomic<bool> into the int flag the core
// polls, for as long as it lives.
class StopBridge {
public:
    explicit StopBridge(const std::atomic<bool>& stop) : stop_(stop), saved_(stopFlag) {
        stopFlag = &flag_;
        if (stop_.load()) __atomic_store_n(&flag_, 1, __ATOMIC_RELAXED);
        watcher_ = std::thread([this] {
            while (!done_.load()) {
                if (stop_.load()) {
                    __atomic_store_n(&flag_, 1, __ATOMIC_RELAXED);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~StopBridge() {
        done_.store(true);
        watcher_.join();
        stopFlag = saved_;
    }
    StopBridge(const StopBridge&) = delete;
    StopBridge& operator=(const StopBridge&) = delete;

private:
    const std::atomic<bool>& stop_;
    int* saved_;
    int flag_ = 0;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

bool isMateValue(int value) { return value >= SCORE_WIN - 1 || value <= -(SCORE_WIN - 1); }

} // namespace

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

Result ClassicThinker::think(const Game& game, const Limits& limits, const std::atomic<bool>& stop,
                             const std::function<bool(const Info&)>& onIteration) {
    const auto started = std::chrono::steady_clock::now();
    const uint64_t startNodes = searchNodes;
    StopBridge bridge(stop);
    auto elapsed = [&started] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    };

    Result result;
    Kyokumen root = game.position;
    // The formation and its placement table are shared by every position.
    root.chooseFormation();
    if (game.fromStart) {
        const Kyokumen start = startPosition ? *startPosition : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
        restoreHistories(game);
        Te move;
        if (searcher.bookMove(start, root, move)) {
            result.best = move;
            result.fromBook = true;
            result.info.pv = {move};
            result.info.elapsedMs = elapsed();
            return result;
        }
    }
    restoreHistories(game);

    const uint64_t savedNodeLimit = nodeLimit();
    setNodeLimit(limits.maxNodes ? startNodes + limits.maxNodes : 0);
    const int cap = limits.maxDepth > 0 && limits.maxDepth < SEARCH_LIMIT_MAX ? limits.maxDepth : SEARCH_LIMIT_MAX;
    searcher.beginThink();
    int value = -SCORE_WIN;
    for (int limit = 1; limit <= cap; ++limit) {
        const int iterationValue = searcher.searchRoot(game.side, root, limit);
        if (searcher.stopped()) break;
        value = iterationValue;
        Info& info = result.info;
        info.depth = limit;
        info.mate = isMateValue(value);
        info.score = value;
        info.pv.clear();
        for (int k = 0; k < limit && !searcher.pv[0][k].isNull(); ++k) info.pv.push_back(searcher.pv[0][k]);
        if (info.mate) {
            // A proven result: the sign says who mates, the line how soon.
            const int plies = static_cast<int>(info.pv.size());
            info.score = value > 0 ? (plies | 1) : -((plies + 1) & ~1);
        }
        info.nodes = searchNodes - startNodes;
        info.elapsedMs = elapsed();
        info.hashfull = hashfullPermille();
        if (!onIteration(info)) break;
    }
    setNodeLimit(savedNodeLimit);
    result.best = searcher.finishThink(game.side, root, value);
    if (!result.best.isNull() && result.best.sameMove(searcher.pv[0][0]) && !searcher.pv[0][1].isNull())
        result.ponder = searcher.pv[0][1];
    result.info.nodes = searchNodes - startNodes;
    result.info.elapsedMs = elapsed();
    if (result.info.pv.empty() || !result.info.pv[0].sameMove(result.best)) {
        result.info.pv = {result.best};
        if (!result.ponder.isNull()) result.info.pv.push_back(result.ponder);
    }
    return result;
}
