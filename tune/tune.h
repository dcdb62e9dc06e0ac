// SPDX-License-Identifier: GPL-3.0-or-later
// Tuning the strong evaluation by self-play: games of the strong search
// against itself at a small node budget from random openings, then a
// logistic fit of the evaluation's weights to the games' results on the
// quiet positions of those games (Texel's method).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nnue/network.h"
#include "play/thinker.h"
#include "strong/evaluate.h"

// One self-play game: its result for SENTE (1, 0.5 or 0) and its USI moves.
struct TuningGame {
    double result = 0.5;
    std::vector<std::string> moves;
};

struct SelfPlaySettings {
    uint64_t nodes = 5000;                 // per move
    int randomPlies = 4;                   // random legal moves at the start
    int maxPlies = 300;                    // a game this long is a draw
    const NnueWeights* network = nullptr;  // the evaluation network; null for the linear evaluation
};

// Plays one game with the weights in force. It ends in a mate, a fourfold
// repetition (a draw, or a loss for the side that gave check all along) or
// at the ply limit. `onThink`, when given, hears every searched position
// (not the random plies) with the search's result there.
TuningGame playSelfPlayGame(const SelfPlaySettings& settings, std::mt19937_64& random,
                            const std::function<void(const Game& game, const Result& result)>& onThink = nullptr);

// The game as a line of the data file: "1-0", "0-1" or "1/2-1/2", then the moves.
std::string tuningLine(const TuningGame& game);

// A position of the data: its evaluation terms and the game's result.
struct TuningPosition {
    int16_t terms[STRONG_TERMS];
    float result;
    int32_t game;  // the game's number in the file, counting from 0
};

// Reads the games of a data file and keeps their quiet positions: from ply
// `skipPlies` on, the side to move not in check, reached by a move that
// captured nothing and left by one that captures nothing. False, with
// `error` naming the line, when a line is malformed or holds an illegal move.
bool readTuningPositions(const std::string& path, int skipPlies, std::vector<TuningPosition>& positions,
                         std::string& error);

// The expected result for SENTE of a score: the logistic of scale times
// the score plus a bias, SENTE's edge from moving first.
struct Logistic {
    double scale = 1e-3;
    double bias = 0;
};

// The mean squared error between the results and the expected results.
double tuningError(const std::vector<TuningPosition>& positions, const double* weights, const Logistic& logistic);
// The scale and bias that make `weights` fit the results best.
Logistic fitLogistic(const std::vector<TuningPosition>& positions, const double* weights);

struct FitSettings {
    int iterations = 2000;
    double rate = 2.0;              // Adam's step, in score units
    bool fixed[STRONG_TERMS] = {};  // weights left as they are
};

// Moves `weights` and the bias down the error's gradient (full batch, Adam)
// at the given scale; `progress` hears the iteration and the error now and then.
void fitWeights(const std::vector<TuningPosition>& positions, Logistic& logistic, const FitSettings& settings,
                double* weights, const std::function<void(int iteration, double error)>& progress);
