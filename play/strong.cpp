// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/strong.h"

#include "book/joseki.h"
#include "platform/console.h"
#include "play/classic.h"
#include "strong/evaluate.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};
// The search that scores a book move: short, so that the book still answers at once.
constexpr uint64_t BOOK_SCORE_NODES = 20000;

// A score as reported: plies to a mate, or centipawns.
int reported(int score) { return strongIsMate(score) ? strongMatePlies(score) : centipawns(score, strongPawnValue()); }

Info infoOf(const StrongInfo& strong) {
    Info info;
    info.depth = strong.depth;
    info.seldepth = strong.seldepth;
    info.mate = strong.isMate();
    info.score = reported(strong.score);
    info.nodes = strong.nodes;
    info.elapsedMs = strong.milliseconds;
    info.hashfull = strong.hashfull;
    info.pv = strong.pv;
    info.bound = strong.bound;
    for (const StrongLine& line : strong.alternatives)
        info.alternatives.push_back({strongIsMate(line.score), reported(line.score), line.pv});
    return info;
}

Info progressOf(const StrongProgress& strong) {
    Info info;
    info.progress = true;
    info.depth = strong.depth;
    info.seldepth = strong.seldepth;
    info.nodes = strong.nodes;
    info.elapsedMs = strong.milliseconds;
    info.hashfull = strong.hashfull;
    info.currentMove = strong.currentMove;
    info.currentMoveNumber = strong.currentMoveNumber;
    return info;
}

}  // namespace

Result StrongThinker::think(const Game& game, const Limits& limits, const StopSignal& stop,
                            const std::function<bool(const Info&)>& onIteration) {
    // The console shows what the classic think shows first: the moves and the board.
    FILE* out = console();
    for (const Te& te : game.moves) te.print(out);
    game.position.print(out);
    std::fputs("\n", out);
    // A game from the start plays the book's move while the book has one,
    // with the score of a short search of that move.
    if (game.fromStart && limits.book) {
        const Kyokumen start(0, INITIAL_BOARD, EMPTY_HAND);
        restoreHistories(game);
        Kyokumen root = game.position;
        Te move;
        if (bookMove(start, root, move)) {
            StrongLimits scoring;
            scoring.nodes =
                limits.maxNodes > 0 ? std::min<uint64_t>(limits.maxNodes, BOOK_SCORE_NODES) : BOOK_SCORE_NODES;
            scoring.searchMoves = {move};
            StopScope scope(stop);
            const StrongResult scored =
                search_.think(game.position, game.side, game.history, scoring, stop.atomic(), nullptr);
            Result result;
            result.best = move;
            result.fromBook = true;
            result.info = infoOf(scored.info);
            if (result.info.pv.empty() || !result.info.pv[0].sameMove(move)) result.info.pv = {move};
            return result;
        }
    }

    StrongLimits strongLimits;
    strongLimits.depth = limits.maxDepth;
    strongLimits.nodes = limits.maxNodes;
    strongLimits.lines = limits.lines;
    strongLimits.progressMs = limits.progressMs;
    strongLimits.boundsAfterMs = limits.boundsAfterMs;
    strongLimits.deadline = limits.deadline;
    std::function<bool(const StrongInfo&)> report;
    std::function<void(const StrongProgress&)> progress;
    if (onIteration) {
        report = [&onIteration](const StrongInfo& info) { return onIteration(infoOf(info)); };
        progress = [&onIteration](const StrongProgress& info) { onIteration(progressOf(info)); };
    }
    // The mate solver at the root polls the core's stop flag.
    StopScope scope(stop);
    const StrongResult strong =
        search_.think(game.position, game.side, game.history, strongLimits, stop.atomic(), report, progress);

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
