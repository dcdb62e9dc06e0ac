// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/searcher.h"

#include <cstring>

#include "book/joseki.h"
#include "mate/matesearch.h"
#include "platform/console.h"
#include "search/hashtable.h"
#include "search/observer.h"

Searcher searcher;
Te currentLine[MAX_PLY];

namespace {

// The repetition rule, applied to the position just after a root move: on
// its fourth occurrence with the same side to move, perpetual check loses
// and anything else is a draw. False when the position has not occurred four
// times.
bool repetitionValue(const Kyokumen& position, int& value) {
    const int n = position.ply;
    const HashKey& key = position.fullKey;
    if (n >= HISTORY_SIZE) return false;
    int occurrences = 0;
    for (int i = n; i >= 1 && occurrences < 4; i -= 2)
        if (keyHistory[i] == key) ++occurrences;
    if (occurrences < 4) return false;

    // The root side gave check in every position of the stretch.
    int count = 0;
    for (int i = n; i >= 1 && checkHistory[i] != 0 && count < 4; i -= 2)
        if (keyHistory[i] == key) ++count;
    if (count == 4) {
        value = SCORE_WIN;
        return true;
    }
    // The side to move here gave check in every position before them.
    count = 0;
    for (int i = n; i >= 2 && checkHistory[i - 1] != 0 && count < 4; i -= 2)
        if (keyHistory[i] == key) ++count;
    value = count == 4 ? -SCORE_WIN : 0;
    return true;
}

void printLine(FILE* stream, const Te* line, int length) {
    for (int k = 0; k < length; ++k) line[k].print(stream);
}

}  // namespace

bool Searcher::stopping() {
    if (!aborted) {
        const uint64_t budget = nodeLimit();
        if (stopRequested() || (budget != 0 && searchNodes >= budget)) aborted = true;
    }
    return aborted;
}

int Searcher::search(int side, Kyokumen& position, int alpha, int beta, int depth, int limit, bool allowDeepening) {
    ++searchNodes;
    if (depth > deepest) deepest = depth;
    // Nothing is in flight when a root is entered.
    if (depth == 0) aborted = false;
    if (stopping()) return -SCORE_WIN;

    if (depth == limit - 1) pumpMessages();

    if (depth == 1) {
        int value;
        if (repetitionValue(position, value)) return value;
    }

    if (depth == limit) {
        const int value = position.threatValue(side) + position.evaluate();
        return side == SENTE ? value : -value;
    }

    int tableValue = 0;
    const ProbeResult probe = hashTable.probe(position, depth, limit, alpha, beta, tableValue);
    // The root is always searched, so that it writes a move; the entry still
    // offers its moves as candidates.
    if (probe == ProbeResult::Cutoff && depth > 0) return tableValue;
    if (probe == ProbeResult::Mismatch && limit - depth > 2 && allowDeepening)
        return iterate(side, position, alpha, beta, depth, limit);

    int best = SCORE_FLOOR;
    Te moves[MAX_MOVES];
    bool mateFound = false;
    if (depth < 2) {
        if (position.mateSearch(side, MATE_PROBE_LIMIT, moves[0]) == 1) {
            pv[depth][depth] = moves[0];
            pv[depth][depth + 1] = NULL_MOVE;
            best = SCORE_MATE;
            mateFound = true;
        }
        // A solver stopped by the flag answers "undecided"; leave as well.
        if (stopping()) return -SCORE_WIN;
    }

    if (!mateFound) {
        Kyokumen child;
        bool cut = false;
        int count = hashMoves(side, depth, moves, position);
        if (count > 0) position.orderMoves(side, count, moves);
        for (int i = 0; i < count && !cut; ++i) {
            cut = tryMove(side, position, child, moves[i], alpha, beta, depth, limit, true, best);
            if (aborted) return -SCORE_WIN;
        }
        if (!cut) {
            count = position.generateMoves(side, moves);
            if (count == 0) return -SCORE_WIN;
            position.orderMoves(side, count, moves);
            for (int j = 0; j < count && !cut; ++j) {
                // The list is sorted, so every later move is ordered no higher.
                if (moves[j].value < ORDER_CUTOFF && j >= 1 && best > -SCORE_WIN) break;
                cut = tryMove(side, position, child, moves[j], alpha, beta, depth, limit, false, best);
                if (aborted) return -SCORE_WIN;
            }
        }
    }

    // Nothing learnt after the stop goes into the table.
    if (stopping()) return -SCORE_WIN;
    if (!hashTable.store(position, depth, limit, alpha, beta, best, pv[depth][depth]) && depth == 0) {
        FILE* out = console();
        position.print(out);
        pv[0][0].print(out);
    }
    return best;
}

// Plays `move` on the child copy and searches it. True on a beta cut-off.
// After a stop the child's value is dropped and best is left alone.
bool Searcher::tryMove(int side, Kyokumen& position, Kyokumen& child, const Te& move, int alpha, int beta, int depth,
                       int limit, bool candidate, int& best) {
    child = position;
    currentLine[depth] = move;
    child.makeMoveWithEval(side, move);
    const int other = opponent(side);
    const int floor = alpha > best ? alpha : best;
    int value = -search(other, child, -beta, -floor, depth + 1, limit, true);
    if (aborted) return false;

    // Recapture extension: the opponent's move to this square was ordered
    // as a loss for it. Not taken where the deeper line would leave the tables.
    if (depth >= 2 && limit + 2 <= MAX_PLY) {
        const Te& previous = currentLine[depth - 1];
        if (previous.value < 0 && move.to == previous.to && (candidate ? value <= best : value <= beta)) {
            value = -search(other, child, -beta, -floor, depth + 1, limit + 2, true);
            if (aborted) return false;
        }
    }

    if (value <= best) return false;
    best = value;
    pv[depth][depth] = move;
    for (int k = depth + 1; k < limit; ++k) pv[depth][k] = pv[depth + 1][k];
    if (depth == 0) {
        FILE* out = console();
        std::fprintf(out, "retval:%d,te:", value);
        printLine(out, pv[0], limit);
        std::fputs("\n", out);
        notifyRootLine(value, limit, pv[0], limit);
    }
    return value >= beta;
}

int Searcher::iterate(int side, Kyokumen& position, int alpha, int beta, int depth, int limit) {
    int value = -SCORE_WIN;
    for (int run = depth + 1; run <= limit; ++run) {
        const int result = search(side, position, alpha, beta, depth, run, false);
        if (aborted) break;
        value = result;
    }
    return value;
}

int Searcher::hashMoves(int side, int depth, Te* moves, const Kyokumen& position) {
    const HashEntry& entry = hashTable.entryOf(position.fullKey);
    if (!entry.matches(position.fullKey) || ((entry.ply ^ position.ply) & 1) != 0) return 0;
    // Not compared with each other: the same move may be offered twice.
    Te offered[3] = {entry.bestMove, entry.previousMove, depth >= 2 ? pv[depth - 1][depth] : NULL_MOVE};
    Kyokumen scratch;
    bool copied = false;
    int count = 0;
    for (const Te& candidate : offered) {
        if (candidate.isNull()) continue;
        if (!copied) {
            scratch.copyBaseFrom(position);
            copied = true;
        }
        moves[count] = candidate;
        if (scratch.isLegalMove(side, moves[count])) ++count;
    }
    return count;
}

void Searcher::beginThink() {
    for (auto& row : pv)
        for (auto& te : row) te = NULL_MOVE;
    aborted = false;
}

int Searcher::searchRoot(int side, Kyokumen& position, int limit) {
    deepest = 0;
    return search(side, position, -ROOT_WINDOW, ROOT_WINDOW, 0, limit, false);
}

Te Searcher::finishThink(int side, Kyokumen& position, int value) {
    // Stopped before any root move was searched to its end: rather than no
    // move, the move the root orders first.
    if (aborted && pv[0][0].isNull()) {
        Te moves[MAX_MOVES];
        const int count = position.generateMoves(side, moves);
        if (count > 0) {
            position.orderMoves(side, count, moves);
            pv[0][0] = moves[0];
        }
    }
    FILE* out = console();
    std::fprintf(out, "bestVal:%d,te:", value);
    printLine(out, pv[0], BEST_LINE_PRINTED);
    std::fputs("\n", out);
    return pv[0][0];
}

Te Searcher::think(int side, Kyokumen position, const Kyokumen* bookStart) {
    Te move;
    if (bookStart && bookMove(*bookStart, position, move)) return move;
    beginThink();
    const int value = iterate(side, position, -ROOT_WINDOW, ROOT_WINDOW, 0, thinkDepth());
    return finishThink(side, position, value);
}
