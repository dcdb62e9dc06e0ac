// SPDX-License-Identifier: GPL-3.0-or-later
#include "tune/tune.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include "movegen/movegen.h"
#include "notation/notation.h"
#include "play/game_record.h"
#include "play/strong.h"

namespace {

// Generates games by self-play, turns saved games into rows of evaluation terms, and fits the
// evaluation to the results. playSelfPlayGame yields a TuningGame, which tuningLine writes as text
// and readTuningPositions replays move by move into TuningPosition rows. fitLogistic then finds
// the curve from score to expected result for given weights, and fitWeights moves the weights and
// the bias while holding that curve's scale. Results are SENTE's throughout, whichever side is to
// move.
const StopSignal NEVER;
constexpr size_t SELF_PLAY_HASH_MIB = 4;

// The result for SENTE when the position after `moves.size()` moves has
// occurred for the fourth time with the same side to move, or -1 when it
// has not. Perpetual check loses for the side that gives it.
double repetitionResult(const Game& game) {
    const size_t now = game.history.size();
    const HashKey key = game.position.fullKey;
    int seen = 1;
    // Ends as the index of the earliest occurrence, where the cycle to test for checks begins.
    size_t first = now;
    // Going back two plies at a time visits only positions with the same side to move. With 12
    // entries in the history it looks at 10, 8, ... 0.
    for (size_t i = now; i >= 2;) {
        i -= 2;
        if (game.history[i].key == key) {
            ++seen;
            first = i;
        }
    }
    if (seen < 4) return -1;
    const bool nowInCheck = game.position.checkMask(game.side) != 0;
    // Tests every second position from `from`, so one side's positions only. The current position
    // is not in the history and is tested separately.
    auto allInCheck = [&](size_t from, bool includeNow) {
        for (size_t i = from; i < now; i += 2)
            if (!game.history[i].inCheck) return false;
        return !includeNow || nowInCheck;
    };
    // The side to move now, checked in every one of its positions of the cycle, wins.
    const double moverWins = game.side == SENTE ? 1.0 : 0.0;
    // If the key stood at 0, 4 and 8 and stands again at 12, this tests 0, 2, ... 10 and the
    // current position.
    if (allInCheck(first, true)) return moverWins;
    // The opponent's positions are the odd ones between, 1, 3, ... 11 in that example. The current
    // one belongs to the mover, so it is left out.
    if (allInCheck(first + 1, false)) return 1.0 - moverWins;
    return 0.5;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The evaluation of a position of the data with `weights`.
double scoreOf(const TuningPosition& position, const double* weights) {
    // Linear in the weights, so each term is also the derivative of the score by its weight;
    // fitWeights relies on this.
    double value = 0;
    for (int term = 0; term < STRONG_TERMS; ++term) value += weights[term] * position.terms[term];
    return value;
}

}  // namespace

TuningGame playSelfPlayGame(const SelfPlaySettings& settings, std::mt19937_64& random,
                            const std::function<void(const Game& game, const Result& result)>& onThink) {
    StrongThinker thinker;
    thinker.setHashMiB(SELF_PLAY_HASH_MIB);
    thinker.setThreads(1);
    thinker.setNetwork(settings.network);
    TuningGame result;
    std::vector<Te> moves;
    Te list[MAX_MOVES];
    for (;;) {
        Game game;
        int badMove = -1;
        // The whole game is rebuilt from the moves on every pass, which also gives
        // repetitionResult its history.
        buildGame(nullptr, moves, game, badMove);
        // No book: the openings come from the random plies.
        game.fromStart = false;
        const int count = game.position.generateMoves(game.side, list);
        // A side without a legal move loses. Testing this first lets a mate on the last permitted
        // ply count as a win, and guarantees that `count - 1` below is a valid upper bound.
        if (count == 0) {
            result.result = game.side == SENTE ? 0.0 : 1.0;
            break;
        }
        const double repeated = repetitionResult(game);
        if (repeated >= 0) {
            result.result = repeated;
            break;
        }
        if (static_cast<int>(moves.size()) >= settings.maxPlies) {
            result.result = 0.5;
            break;
        }
        Te move;
        if (static_cast<int>(moves.size()) < settings.randomPlies) {
            move = list[std::uniform_int_distribution<int>(0, count - 1)(random)];
        } else {
            Limits limits;
            limits.maxNodes = settings.nodes;
            // The stop signal is never raised, and the node budget is the only limit set here.
            const Result thought = thinker.think(game, limits, NEVER, nullptr);
            if (onThink) onThink(game, thought);
            move = thought.best;
        }
        moves.push_back(move);
        result.moves.push_back(usiOf(move));
    }
    return result;
}

std::string tuningLine(const TuningGame& game) {
    // Exact comparison works because results are assigned as exactly 0, 0.5 or 1; any other value
    // would print as a draw.
    std::string line = game.result == 1.0 ? "1-0" : game.result == 0.0 ? "0-1" : "1/2-1/2";
    for (const std::string& move : game.moves) line += " " + move;
    return line;
}

// Appends to `positions` without clearing it. On failure the rows of earlier games remain, but the
// failing line adds none, because its moves are all checked before any row is stored.
bool readTuningPositions(const std::string& path, int skipPlies, std::vector<TuningPosition>& positions,
                         std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read '" + path + "'";
        return false;
    }
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    std::string line;
    int32_t games = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string resultText;
        // Blank lines and lines starting with # are skipped. They count in the line number of
        // errors but not in the game number.
        if (!(words >> resultText) || resultText[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(number);
        float result;
        if (resultText == "1-0") result = 1.0f;
        else if (resultText == "0-1") result = 0.0f;
        else if (resultText == "1/2-1/2") result = 0.5f;
        else {
            error = where + ": '" + resultText + "' is no result (1-0, 0-1 or 1/2-1/2)";
            return false;
        }
        std::vector<Te> moves;
        Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
        int side = SENTE;
        std::vector<Kyokumen> seen;
        std::vector<int> sides;
        for (std::string text; words >> text;) {
            UsiMove usi;
            Te te;
            if (!parseUsiMove(text, usi) || !matchLegalMove(position, side, usi, te)) {
                error = where + ": move " + std::to_string(moves.size() + 1) + " '" + text + "' is not legal";
                return false;
            }
            seen.push_back(position);
            sides.push_back(side);
            moves.push_back(te);
            position.makeMove(side, te);
            side = opponent(side);
        }
        // seen[i] is the position before moves[i].
        for (size_t i = static_cast<size_t>(skipPlies > 1 ? skipPlies : 1); i < moves.size(); ++i) {
            if (moves[i - 1].capture != EMPTY || moves[i].capture != EMPTY) continue;
            if (seen[i].checkMask(sides[i]) != 0) continue;
            int32_t terms[STRONG_TERMS];
            strongTerms(seen[i], sides[i], terms);
            TuningPosition kept;
            // The narrowing requires every term to fit in 16 bits.
            for (int term = 0; term < STRONG_TERMS; ++term) kept.terms[term] = static_cast<int16_t>(terms[term]);
            kept.result = result;
            kept.game = games;
            positions.push_back(kept);
        }
        ++games;
    }
    return true;
}

double tuningError(const std::vector<TuningPosition>& positions, const double* weights, const Logistic& logistic) {
    double sum = 0;
    for (const TuningPosition& p : positions) {
        const double miss = p.result - sigmoid(logistic.scale * scoreOf(p, weights) + logistic.bias);
        sum += miss * miss;
    }
    return positions.empty() ? 0 : sum / static_cast<double>(positions.size());
}

Logistic fitLogistic(const std::vector<TuningPosition>& positions, const double* weights) {
    // Golden-section searches, on the logarithm of the scale and on the
    // bias in turn; the error is smooth and has one minimum in each.
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    auto minimise = [&](double low, double high, const std::function<double(double)>& error) {
        for (int step = 0; step < 40; ++step) {
            // For the interval -2 to 2 the probes are about -0.472 and 0.472. The part beyond the
            // worse probe is dropped; a tie drops the low end.
            const double a = high - ratio * (high - low);
            const double b = low + ratio * (high - low);
            if (error(a) < error(b)) high = b;
            else low = a;
        }
        return (low + high) / 2;
    };
    Logistic logistic;
    // The best scale depends on the bias and the reverse, so the pair is refined in rounds, the
    // first scale search using bias 0. Every probe is a full pass over the positions, 480 in all.
    for (int round = 0; round < 3; ++round) {
        // Searching the logarithm keeps the scale positive and gives each power of ten between
        // 1e-5 and 1e-1 equal room.
        logistic.scale = std::exp(minimise(std::log(1e-5), std::log(1e-1), [&](double x) {
            return tuningError(positions, weights, {std::exp(x), logistic.bias});
        }));
        logistic.bias = minimise(-2, 2, [&](double x) { return tuningError(positions, weights, {logistic.scale, x}); });
    }
    return logistic;
}

void fitWeights(const std::vector<TuningPosition>& positions, Logistic& logistic, const FitSettings& settings,
                double* weights, const std::function<void(int iteration, double error)>& progress) {
    constexpr double BETA1 = 0.9;
    constexpr double BETA2 = 0.999;
    // The weights, then the bias, whose step is in its own units.
    constexpr int PARAMETERS = STRONG_TERMS + 1;
    double first[PARAMETERS] = {};
    double second[PARAMETERS] = {};
    const double count = static_cast<double>(positions.size());
    // Stays fixed during the fit: doubling the scale and halving the weights would give the same
    // predictions, so fitting both would leave the weights' size undetermined.
    const double scale = logistic.scale;
    for (int iteration = 1; iteration <= settings.iterations; ++iteration) {
        double gradient[PARAMETERS] = {};
        double sum = 0;
        for (const TuningPosition& p : positions) {
            const double predicted = sigmoid(scale * scoreOf(p, weights) + logistic.bias);
            const double miss = p.result - predicted;
            sum += miss * miss;
            // Derivative of the squared miss by the sigmoid's argument. A won game predicted at
            // 0.5 gives -2 * 0.5 * 0.25 = -0.25, so weights with positive terms rise.
            const double slope = -2 * miss * predicted * (1 - predicted);
            for (int term = 0; term < STRONG_TERMS; ++term) gradient[term] += slope * scale * p.terms[term];
            gradient[STRONG_TERMS] += slope;
        }
        for (int parameter = 0; parameter < PARAMETERS; ++parameter) {
            const bool isBias = parameter == STRONG_TERMS;
            // The bias test must come first, since `fixed` has no entry for the bias.
            if (!isBias && settings.fixed[parameter]) continue;
            const double g = gradient[parameter] / count;
            first[parameter] = BETA1 * first[parameter] + (1 - BETA1) * g;
            second[parameter] = BETA2 * second[parameter] + (1 - BETA2) * g * g;
            // Undoes the pull of the zero starting values. At iteration 1 `first` is 0.1 g and is
            // divided by 0.1, giving g. Counting from 1 matters: iteration 0 would divide by zero.
            const double m = first[parameter] / (1 - std::pow(BETA1, iteration));
            const double v = second[parameter] / (1 - std::pow(BETA2, iteration));
            // The first step is about `rate` whatever the gradient's size. The bias is added after
            // scaling, so its rate is scaled too: 2.0 at scale 1e-3 becomes 0.002. The small
            // constant leaves a weight unchanged when its gradient has always been zero.
            const double step = (isBias ? settings.rate * scale : settings.rate) * m / (std::sqrt(v) + 1e-12);
            (isBias ? logistic.bias : weights[parameter]) -= step;
        }
        // The error reported was summed before this iteration's update.
        if (progress && (iteration % 100 == 0 || iteration == settings.iterations))
            progress(iteration, count > 0 ? sum / count : 0);
    }
}
