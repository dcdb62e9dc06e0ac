// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation network: an efficiently updatable network over the pieces
// seen from each side's king, evaluated in integers.
//
// Features, for each perspective (SENTE, and GOTE with the board turned
// round so that its camp is at the bottom too), by the perspective's own
// king square k (25) and, within it:
//   (colour, kind, square) of every piece but the kings: own or enemy, nine
//     kinds (pawn silver gold bishop rook tokin promoted-silver horse
//     dragon), 25 squares                                           450
//   the enemy king's square                                          25
//   pieces in hand: own or enemy, five kinds, "at least n" for n = 1, 2   20
// The accumulator of a perspective is the bias plus the columns of its
// active features (16-bit, ACCUMULATOR_WIDTH wide, in 512ths). The side to
// move's accumulator and then the other's, each clipped to 0..NNUE_ONE and
// squared (into NNUE_SQUARED_ONE's 8192ths), feed two hidden layers of
// HIDDEN_WIDTH (16-bit weights in 1024ths, 32-bit sums, clipped to
// 0..NNUE_ONE after the shift to 512ths) and one output. The trainer
// (nnue/train.py) writes the same layout; netfile.cpp reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "position/kyokumen.h"

constexpr int NNUE_KING_SQUARES = 25;
constexpr int NNUE_PIECE_FEATURES = 2 * 9 * 25;
constexpr int NNUE_ENEMY_KING_FEATURES = 25;
constexpr int NNUE_HAND_FEATURES = 2 * 5 * 2;
constexpr int NNUE_FEATURES_PER_KING = NNUE_PIECE_FEATURES + NNUE_ENEMY_KING_FEATURES + NNUE_HAND_FEATURES;
constexpr int NNUE_FEATURES = NNUE_KING_SQUARES * NNUE_FEATURES_PER_KING;
constexpr int NNUE_ACCUMULATOR_WIDTH = 128;
constexpr int NNUE_HIDDEN_WIDTH = 32;
constexpr int NNUE_WEIGHT_SHIFT = 10;  // hidden and output weights are in 1024ths
constexpr int NNUE_ONE = 512;          // an activation of 1, the most there is
// The accumulator's activation: its value clipped to 0..NNUE_ONE, squared
// and shifted right by NNUE_SQUARE_SHIFT. An activation of 1 is then 8192,
// so the squares of small values keep 16 times the accumulator's resolution.
constexpr int NNUE_SQUARE_SHIFT = 5;
constexpr int NNUE_SQUARED_ONE = NNUE_ONE * NNUE_ONE >> NNUE_SQUARE_SHIFT;
// The first hidden layer's sums are in 8192ths x 1024ths; this takes them to 512ths.
constexpr int NNUE_HIDDEN1_SHIFT = NNUE_WEIGHT_SHIFT + 4;
static_assert(NNUE_SQUARED_ONE == NNUE_ONE << (NNUE_HIDDEN1_SHIFT - NNUE_WEIGHT_SHIFT));
// The trainer keeps the first hidden layer's weights within this and its
// biases within NNUE_SQUARED_ONE << NNUE_WEIGHT_SHIFT (an input of 1), so that
// none of its 32-bit sums can overflow.
constexpr int NNUE_HIDDEN1_LIMIT = 1016;
static_assert(int64_t{2} * NNUE_ACCUMULATOR_WIDTH * NNUE_SQUARED_ONE * NNUE_HIDDEN1_LIMIT +
                  (int64_t{NNUE_SQUARED_ONE} << NNUE_WEIGHT_SHIFT) <
              (int64_t{1} << 31));
// The output sum is in units of 1 / (512 * 1024); the score is that times NNUE_OUTPUT_SCALE.
constexpr int NNUE_OUTPUT_SCALE = 1000;
// The most features a perspective can have at once: ten pieces on the board
// besides the kings, the enemy king, and two of each kind in hand.
constexpr int NNUE_MAX_ACTIVE = 32;

struct NnueWeights {
    int16_t featureBias[NNUE_ACCUMULATOR_WIDTH];
    int16_t feature[NNUE_FEATURES][NNUE_ACCUMULATOR_WIDTH];
    int32_t hidden1Bias[NNUE_HIDDEN_WIDTH];
    int16_t hidden1[NNUE_HIDDEN_WIDTH][2 * NNUE_ACCUMULATOR_WIDTH];
    int32_t hidden2Bias[NNUE_HIDDEN_WIDTH];
    int16_t hidden2[NNUE_HIDDEN_WIDTH][NNUE_HIDDEN_WIDTH];
    int32_t outputBias;
    int16_t output[NNUE_HIDDEN_WIDTH];
};

// Both perspectives' sums, indexed by 0 for SENTE and 1 for GOTE.
struct alignas(32) NnueAccumulator {
    int16_t values[2][NNUE_ACCUMULATOR_WIDTH];
};

// The active features of `perspective` (SENTE or GOTE) in `position`;
// returns their number.
int nnueActiveFeatures(const Kyokumen& position, int perspective, int* features);

// Computes both perspectives from scratch.
void nnueRefresh(const NnueWeights& weights, const Kyokumen& position, NnueAccumulator& accumulator);
// The accumulator of `after`, reached from `before` (whose accumulator is
// `parent`) by `side` playing `move`. A perspective whose own king moved is
// computed from scratch; the other follows the move's few changes.
void nnueUpdate(const NnueWeights& weights, const Kyokumen& before, const Kyokumen& after, int side, const Te& move,
                const NnueAccumulator& parent, NnueAccumulator& accumulator);
// The score for `side` to move, in the engine's units.
int nnueEvaluate(const NnueWeights& weights, const NnueAccumulator& accumulator, int side);

// Whether the AVX2 code runs (the CPU has it and it is not turned off).
bool nnueSimdActive();
// Turns the AVX2 code off (false) or back on where the CPU has it (true),
// so that both paths can be compared.
void nnueUseSimd(bool use);
// Makes nnueUpdate compute every accumulator from scratch (false) or follow
// the moves again (true, the default): a search must not tell the difference.
void nnueUseIncremental(bool use);

// The net file: a 32-byte header, then the weights in the order of
// NnueWeights, little-endian.
//   bytes  0..7   magic "T55NNUE\n"
//   bytes  8..11  format version (2)
//   bytes 12..15  architecture hash: FNV-1a of the layout's sizes
//   bytes 16..23  payload size in bytes
//   bytes 24..27  FNV-1a of the payload
//   bytes 28..31  zero
constexpr size_t NNUE_HEADER_SIZE = 32;
constexpr uint32_t NNUE_FORMAT_VERSION = 2;
uint32_t nnueArchitectureHash();
size_t nnuePayloadSize();

// Reads a net file's bytes into `weights`. False, with `error` saying what
// is wrong (too short, not a net file, another version or layout, a size or
// checksum that does not match), and `weights` untouched.
bool nnueLoad(const uint8_t* bytes, size_t size, NnueWeights& weights, std::string& error);
bool nnueLoadFile(const std::string& path, NnueWeights& weights, std::string& error);

// The net built into the program, and the one in force for every strong
// search of the process (set only while no strong search runs).
const NnueWeights& nnueBuiltIn();
extern const NnueWeights* nnueWeights;
