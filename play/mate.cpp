// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/mate.h"

#include "mate/matesearch.h"
#include "movegen/movegen.h"

namespace {

// Solver calls allowed for reading one line; past it only the first reply
// of each defender node is followed.
constexpr int LINE_PROBE_BUDGET = 4000;

bool attackerLine(const Kyokumen& position, int attacker, int limit, int pliesLeft, int& budget, std::vector<Te>& line);

// `move` played, then the defender's reply that holds out longest and the
// attacker's line after it; false when a reply escapes the proof.
bool lineAfter(const Kyokumen& position, int attacker, const Te& move, int limit, int pliesLeft, int& budget,
               std::vector<Te>& line) {
    Kyokumen after;
    after.copyBaseFrom(position);
    after.makeMove(attacker, move);
    const int defender = opponent(attacker);
    Te replies[MAX_MOVES];
    const int count = after.generateMoves(defender, replies);
    line.push_back(move);
    if (count == 0) return true;

    std::vector<Te> longest;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && budget <= 0) break;
        Kyokumen reply;
        reply.copyBaseFrom(after);
        reply.makeMove(defender, replies[i]);
        std::vector<Te> rest{replies[i]};
        // A reply the solver does not see mated ends the line: the proof is not whole.
        if (!attackerLine(reply, attacker, limit, pliesLeft - 2, budget, rest)) return false;
        if (rest.size() > longest.size()) longest = std::move(rest);
    }
    line.insert(line.end(), longest.begin(), longest.end());
    return true;
}

bool attackerLine(const Kyokumen& position, int attacker, int limit, int pliesLeft, int& budget,
                  std::vector<Te>& line) {
    if (pliesLeft <= 0) return false;
    Kyokumen scratch;
    scratch.copyBaseFrom(position);
    // The solver takes the first check that mates within its limit, which
    // reaches two plies beyond it: a mate at once comes first.
    const Te mate = mateAtOnce(scratch, attacker);
    if (!mate.isNull()) {
        line.push_back(mate);
        return true;
    }
    Te move;
    --budget;
    if (scratch.mateSearch(attacker, limit, move) != 1 || move.isNull()) return false;
    return lineAfter(position, attacker, move, limit, pliesLeft, budget, line);
}

}  // namespace

std::vector<Te> mateLine(const Kyokumen& position, int attacker, int limit) {
    std::vector<Te> line;
    int budget = LINE_PROBE_BUDGET;
    if (!attackerLine(position, attacker, limit, MATE_LIMIT_MAX + 2, budget, line)) line.clear();
    return line;
}

std::vector<Te> mateLineAfter(const Kyokumen& position, int attacker, const Te& first, int limit) {
    std::vector<Te> line;
    int budget = LINE_PROBE_BUDGET;
    if (!lineAfter(position, attacker, first, limit, MATE_LIMIT_MAX + 2, budget, line)) line.clear();
    return line;
}

MateAnswer solveMate(const Game& game, const StopSignal& stop, std::vector<Te>& line) {
    line.clear();
    int proven = 0;
    int limit = 1;
    {
        StopScope scope(stop);
        Kyokumen position;
        position.copyBaseFrom(game.position);
        for (; limit <= MATE_LIMIT_MAX; limit += 2) {
            Te move;
            proven = position.mateSearch(game.side, limit, move);
            // Cut short by the stop or by the solver's node budget: nothing proven.
            if (stop.raised() || mateBudgetRanOut()) return MateAnswer::Timeout;
            if (proven != 0) break;
        }
    }
    if (proven != 1) return MateAnswer::NoMate;
    // Read once the stop can no longer cut the proof short.
    line = mateLine(game.position, game.side, limit > MATE_LIMIT_MAX ? MATE_LIMIT_MAX : limit);
    return line.empty() ? MateAnswer::Timeout : MateAnswer::Mate;
}
