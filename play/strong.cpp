// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/strong.h"

#include "book/joseki.h"
#include "platform/console.h"
#include "play/classic.h"
#include "play/stop_bridge.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

Info infoOf(const StrongInfo& strong) {
    Info info;
    info.depth = strong.depth;
    info.seldepth = strong.seldepth;
    info.mate = strong.isMate();
    info.score = info.mate ? strong.matePlies() : strong.score;
    info.nodes = strong.nodes;
    info.elapsedMs = strong.milliseconds;
    info.hashfull = strong.hashfull;
    info.pv = strong.pv;
    return info;
}

}  // namespace

Result StrongThinker::think(const Game& game, const Limits& limits, const std::atomic<bool>& stop,
                            const std::function<bool(const Info&)>& onIteration) {
    // The console shows what the classic think shows first: the moves and the board.
    FILE* out = console();
    for (const Te& te : game.moves) te.print(out);
    game.position.print(out);
    std::fputs("\n", out);
    // A game from the start plays the book's move while the book has one.
    if (game.fromStart) {
        const Kyokumen start(0, INITIAL_BOARD, EMPTY_HAND);
        restoreHistories(game);
        Kyokumen root = game.position;
        Te move;
        if (bookMove(start, root, move)) {
            Result result;
            result.best = move;
            result.fromBook = true;
            result.info.pv = {move};
            return result;
        }
    }

    StrongLimits strongLimits;
    strongLimits.depth = limits.maxDepth;
    strongLimits.nodes = limits.maxNodes;
    std::function<bool(const StrongInfo&)> report;
    if (onIteration) report = [&onIteration](const StrongInfo& info) { return onIteration(infoOf(info)); };
    // The mate solver at the root polls the core's stop flag.
    StopBridge bridge(stop);
    const StrongResult strong = search_.think(game.position, game.side, game.history, strongLimits, stop, report);

    Result result;
    result.best = strong.best;
    result.ponder = strong.ponder;
    result.info = infoOf(strong.info);
    if (result.info.pv.empty() || !result.info.pv[0].sameMove(result.best)) {
        result.info.pv.clear();
        if (!result.best.isNull()) result.info.pv.push_back(result.best);
    }
    return result;
}
