// SPDX-License-Identifier: GPL-3.0-or-later
#include "nnue/network.h"

#include <algorithm>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Only the functions marked target("avx2") use these instructions, so the rest of the program
// still runs on a CPU without them. simdAvailable decides at run time.
#define TOVIK55_NNUE_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr int WIDTH = NNUE_ACCUMULATOR_WIDTH;
constexpr int HIDDEN = NNUE_HIDDEN_WIDTH;

// The feature's kind index (0..8) of a piece code's kind; -1 for kings and codes that are no piece.
constexpr int8_t KIND_INDEX[16] = {-1, 0, -1, -1, 1, 2, 3, 4, -1, 5, -1, -1, 6, -1, 7, 8};
// The hand's kind index (0..4) of an unpromoted kind.
constexpr int8_t HAND_INDEX[8] = {-1, 0, -1, -1, 1, 2, 3, 4};

// Numbers the squares 0..24 file by file: file 2, rank 3 is 1 * 5 + 2 = 7.
int square25(int square) { return (fileOf(square) - 1) * 5 + rankOf(square) - 1; }
// Squares as `perspective` sees them: GOTE looks at the board turned round.
int oriented(int square, int perspective) {
    // Subtracting from 24 turns the board by half a circle: 7 (file 2, rank 3) becomes 17, which
    // is file 4, rank 3.
    const int index = square25(square);
    return perspective == SENTE ? index : 24 - index;
}
// Start of the block of 495 features that belongs to this king square. A king on index 24 gives 24
// * 495 = 11880. Without a king the first block is used, which keeps the indices in range.
int kingBase(const Kyokumen& position, int perspective) {
    const int king = position.kingOf(perspective);
    return king == 0 ? 0 : oriented(king, perspective) * NNUE_FEATURES_PER_KING;
}
// A piece on the board (not a king) as a feature of `perspective`.
int pieceFeature(int base, int perspective, int code, int square) {
    // The caller must have ruled out kinds whose KIND_INDEX is -1, as they would land in a
    // neighbouring group. The highest offset is an enemy piece of kind 8 on square 24: (9 + 8) *
    // 25 + 24 = 449, just below the enemy king's features.
    const int colour = sideOf(code) == perspective ? 0 : 1;
    return base + (colour * 9 + KIND_INDEX[kindOf(code)]) * 25 + oriented(square, perspective);
}
int enemyKingFeature(int base, int perspective, int square) {
    return base + NNUE_PIECE_FEATURES + oriented(square, perspective);
}
// The n-th (1 or 2) piece of `kind` in `owner`'s hand.
int handFeature(int base, int perspective, int owner, int kind, int n) {
    // The offsets run from 475 to 475 + (5 + 4) * 2 + 1 = 494, the end of the king's block. A hand
    // with two of a kind has both n = 1 and n = 2 active.
    const int colour = owner == perspective ? 0 : 1;
    return base + NNUE_PIECE_FEATURES + NNUE_ENEMY_KING_FEATURES + (colour * 5 + HAND_INDEX[kind]) * 2 + (n - 1);
}

bool simdAvailable() {
#ifdef TOVIK55_NNUE_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
// This switch and the next are plain globals without synchronisation, so they must not be changed
// while another thread evaluates.
bool useSimd = simdAvailable();
bool incremental = true;

// The accumulator of one perspective: `from` plus the added columns, less the removed ones.
void applyPortable(const NnueWeights& weights, const int16_t* from, int16_t* to, const int* added, int addedCount,
                   const int* removed, int removedCount) {
    // Summing in a local buffer lets `from` and `to` be the same array. The 16-bit sums wrap, so
    // the order of additions and subtractions does not matter, and an updated accumulator equals a
    // refreshed one bit for bit.
    int16_t sum[WIDTH];
    std::copy(from, from + WIDTH, sum);
    for (int k = 0; k < addedCount; ++k) {
        const int16_t* column = weights.feature[added[k]];
        for (int i = 0; i < WIDTH; ++i) sum[i] = static_cast<int16_t>(sum[i] + column[i]);
    }
    for (int k = 0; k < removedCount; ++k) {
        const int16_t* column = weights.feature[removed[k]];
        for (int i = 0; i < WIDTH; ++i) sum[i] = static_cast<int16_t>(sum[i] - column[i]);
    }
    std::copy(sum, sum + WIDTH, to);
}

int32_t dotPortable(const int16_t* input, const int16_t* row, int count) {
    uint32_t sum = 0;  // wraps, as the vector lanes do
    // A product of two 16-bit values fits 32 bits. The sum is unsigned because signed overflow
    // would be undefined.
    for (int i = 0; i < count; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(input[i]) * row[i]);
    return static_cast<int32_t>(sum);
}

#ifdef TOVIK55_NNUE_AVX2
__attribute__((target("avx2"))) void applyAvx2(const NnueWeights& weights, const int16_t* from, int16_t* to,
                                               const int* added, int addedCount, const int* removed, int removedCount) {
    // 128 values make eight registers of 16. WIDTH has to stay a multiple of 16, or the remainder
    // would be left out.
    constexpr int REGISTERS = WIDTH / 16;
    __m256i sum[REGISTERS];
    // The whole source is loaded before anything is stored, so `from` may equal `to` here as well.
    // The loads and stores accept unaligned addresses.
    for (int r = 0; r < REGISTERS; ++r) sum[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + r);
    for (int k = 0; k < addedCount; ++k) {
        const auto* column = reinterpret_cast<const __m256i*>(weights.feature[added[k]]);
        for (int r = 0; r < REGISTERS; ++r) sum[r] = _mm256_add_epi16(sum[r], _mm256_loadu_si256(column + r));
    }
    for (int k = 0; k < removedCount; ++k) {
        const auto* column = reinterpret_cast<const __m256i*>(weights.feature[removed[k]]);
        for (int r = 0; r < REGISTERS; ++r) sum[r] = _mm256_sub_epi16(sum[r], _mm256_loadu_si256(column + r));
    }
    for (int r = 0; r < REGISTERS; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to) + r, sum[r]);
}

// Inputs are at most 8192, so a product and the sum of two fit the 32-bit
// lanes of madd; the sums wrap as the portable ones do (the trainer keeps the
// weights small enough that they never do). count is a multiple of 16.
__attribute__((target("avx2"))) int32_t dotAvx2(const int16_t* input, const int16_t* row, int count) {
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < count; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        // madd multiplies 16 pairs and adds neighbouring products, which gives eight 32-bit
        // partial sums a step.
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(a, b));
    }
    // Folds the eight lanes to one: the upper four are added to the lower four, then the two
    // halves of those are added, then the last two neighbours. Wrapping addition gives the same
    // total in any order, so this matches dotPortable.
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    return _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1)));
}

// The squared activation of one accumulator, 16 values at a time. With x in
// 0..512, (x << 6) fits an unsigned 16-bit lane and the high half of
// (x << 6) * (x << 5) is exactly x * x >> 5, as squaredPortable computes it.
static_assert(6 + 5 == 16 - NNUE_SQUARE_SHIFT && (NNUE_ONE << 6) <= 65535);
__attribute__((target("avx2"))) void squaredAvx2(const int16_t* values, int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(NNUE_ONE);
    for (int i = 0; i < WIDTH; i += 16) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        x = _mm256_min_epi16(_mm256_max_epi16(x, zero), one);
        // The multiplication must be the unsigned one: 512 << 6 is 32768, which is negative as a
        // signed lane. For x = 512, 32768 * 16384 >> 16 = 8192. For x = 100, 6400 * 3200 >> 16 =
        // 312, the same as 10000 >> 5.
        const __m256i square = _mm256_mulhi_epu16(_mm256_slli_epi16(x, 6), _mm256_slli_epi16(x, 5));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), square);
    }
}
#endif

// The shift drops the fraction: 5 gives 25 >> 5 = 0, 6 gives 1, and 512 or more gives 8192.
// Negative values give 0.
void squaredPortable(const int16_t* values, int16_t* out) {
    for (int i = 0; i < WIDTH; ++i) {
        const int x = std::clamp<int>(values[i], 0, NNUE_ONE);
        out[i] = static_cast<int16_t>(x * x >> NNUE_SQUARE_SHIFT);
    }
}

void apply(const NnueWeights& weights, const int16_t* from, int16_t* to, const int* added, int addedCount,
           const int* removed, int removedCount) {
#ifdef TOVIK55_NNUE_AVX2
    // Both paths must return identical bits, or the same position would score differently on
    // another CPU.
    if (useSimd) return applyAvx2(weights, from, to, added, addedCount, removed, removedCount);
#endif
    applyPortable(weights, from, to, added, addedCount, removed, removedCount);
}

// Callers pass a multiple of 16, here 256 or 32, because the vector path reads 16 values a step.
int32_t dot(const int16_t* input, const int16_t* row, int count) {
#ifdef TOVIK55_NNUE_AVX2
    if (useSimd) return dotAvx2(input, row, count);
#endif
    return dotPortable(input, row, count);
}

// An accumulator's values clipped to 0..NNUE_ONE and squared, in NNUE_SQUARED_ONE's units.
void squared(const int16_t* values, int16_t* out) {
#ifdef TOVIK55_NNUE_AVX2
    if (useSimd) return squaredAvx2(values, out);
#endif
    squaredPortable(values, out);
}

// Adds as unsigned for the reason given in dotPortable, so a bias wraps together with the sum it
// joins.
int32_t wrappingSum(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int16_t activation(int32_t value) { return static_cast<int16_t>(std::clamp(value, 0, NNUE_ONE)); }

// Starts from the bias and adds every active column. With a removed count of 0 the null pointer is
// not read.
void refreshPerspective(const NnueWeights& weights, const Kyokumen& position, int perspective, int16_t* values) {
    int features[NNUE_MAX_ACTIVE];
    const int count = nnueActiveFeatures(position, perspective, features);
    apply(weights, weights.featureBias, values, features, count, nullptr, 0);
}

}  // namespace

// Starts out null, so it has to point at loaded weights before anything evaluates through it.
const NnueWeights* nnueWeights = nullptr;

// `features` needs room for NNUE_MAX_ACTIVE entries. The order of the indices does not matter to
// the sum, but their meaning does: nnueUpdate has to produce the same set step by step.
int nnueActiveFeatures(const Kyokumen& position, int perspective, int* features) {
    const int base = kingBase(position, perspective);
    int count = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            const int square = makeSquare(file, rank);
            const int code = position.board[square];
            if (!isPieceCode(code)) continue;
            if (kindOf(code) == OU) {
                // The perspective's own king adds no feature, since its square already chose the
                // block in `base`.
                if (sideOf(code) != perspective) features[count++] = enemyKingFeature(base, perspective, square);
            } else if (KIND_INDEX[kindOf(code)] >= 0 && count < NNUE_MAX_ACTIVE) {
                features[count++] = pieceFeature(base, perspective, code, square);
            }
        }
    }
    // A count above 2 is treated as 2, the highest the features distinguish.
    for (int owner : {SENTE, GOTE})
        for (int kind : {FU, GI, KI, KA, HI})
            for (int n = 1; n <= std::min<int>(position.hand[owner | kind], 2) && count < NNUE_MAX_ACTIVE; ++n)
                features[count++] = handFeature(base, perspective, owner, kind, n);
    return count;
}

void nnueRefresh(const NnueWeights& weights, const Kyokumen& position, NnueAccumulator& accumulator) {
    refreshPerspective(weights, position, SENTE, accumulator.values[0]);
    refreshPerspective(weights, position, GOTE, accumulator.values[1]);
}

// `parent` must have been computed from `before` with the same weights. Hand counts come from
// `before`, while the king squares and the arrived piece come from `after`. The parent is left
// alone, so taking a move back needs no work here.
void nnueUpdate(const NnueWeights& weights, const Kyokumen& before, const Kyokumen& after, int side, const Te& move,
                const NnueAccumulator& parent, NnueAccumulator& accumulator) {
    const bool kingMoved = !move.isDrop() && kindOf(move.piece) == OU;
    for (int perspective : {SENTE, GOTE}) {
        const int index = perspective == SENTE ? 0 : 1;
        // When a perspective's own king moves, `base` changes and with it every feature index, so
        // no column of the parent can be kept.
        if ((kingMoved && side == perspective) || !incremental) {
            refreshPerspective(weights, after, perspective, accumulator.values[index]);
            continue;
        }
        const int base = kingBase(after, perspective);
        // No move fills these: a drop changes one feature each way and a capture two.
        int added[3], removed[3];
        int addedCount = 0, removedCount = 0;
        if (move.isDrop()) {
            const int kind = unpromotedKind(move.piece);
            // Dropping one of two removes the "at least 2" feature and leaves "at least 1"
            // standing. Dropping the last removes "at least 1".
            const int had = std::clamp<int>(before.hand[side | kind], 1, 2);
            removed[removedCount++] = handFeature(base, perspective, side, kind, had);
            added[addedCount++] = pieceFeature(base, perspective, side | kind, move.to);
        } else {
            // Taken from the new position, so a promotion shows here as the promoted piece, while
            // move.piece is the piece as it stood on the origin.
            const int arrived = after.board[move.to];
            if (kingMoved) {
                // Only the opponent's king can reach this branch, as a move of the own king was
                // refreshed above.
                removed[removedCount++] = enemyKingFeature(base, perspective, move.from);
                added[addedCount++] = enemyKingFeature(base, perspective, move.to);
            } else {
                removed[removedCount++] = pieceFeature(base, perspective, move.piece, move.from);
                added[addedCount++] = pieceFeature(base, perspective, arrived, move.to);
            }
            // A king has no piece feature and no hand slot, so its capture changes neither.
            if (isPieceCode(move.capture) && kindOf(move.capture) != OU) {
                // The captured piece leaves the board in the form it had, promoted or not, but
                // enters the hand unpromoted. With one silver already in hand, `has` is 2, and the
                // feature for the first stays active.
                removed[removedCount++] = pieceFeature(base, perspective, move.capture, move.to);
                const int kind = unpromotedKind(move.capture);
                const int has = std::min<int>(before.hand[side | kind] + 1, 2);
                added[addedCount++] = handFeature(base, perspective, side, kind, has);
            }
        }
        apply(weights, parent.values[index], accumulator.values[index], added, addedCount, removed, removedCount);
    }
}

int nnueEvaluate(const NnueWeights& weights, const NnueAccumulator& accumulator, int side) {
    alignas(32) int16_t input[2 * WIDTH];
    const int16_t* own = accumulator.values[side == SENTE ? 0 : 1];
    const int16_t* other = accumulator.values[side == SENTE ? 1 : 0];
    // The side to move fills the first 128 inputs and the opponent the rest. The first hidden
    // layer's weights depend on that order.
    squared(own, input);
    squared(other, input + WIDTH);
    // The sums are in units of 1 / (8192 * 1024), or 2^-23, and the shift by 14 takes them to
    // 2^-9, which is 512ths. The bias is in the sum's units and so has to be added before the
    // shift.
    alignas(32) int16_t first[HIDDEN];
    for (int j = 0; j < HIDDEN; ++j)
        first[j] = activation(wrappingSum(weights.hidden1Bias[j], dot(input, weights.hidden1[j], 2 * WIDTH)) >>
                              NNUE_HIDDEN1_SHIFT);
    // Its inputs are 512ths, not 8192ths, so a shift by 10 is enough here.
    alignas(32) int16_t second[HIDDEN];
    for (int j = 0; j < HIDDEN; ++j)
        second[j] = activation(wrappingSum(weights.hidden2Bias[j], dot(first, weights.hidden2[j], HIDDEN)) >>
                               NNUE_WEIGHT_SHIFT);
    const int64_t output = weights.outputBias + dotPortable(second, weights.output, HIDDEN);
    // The product with 1000 can exceed 32 bits, hence the 64-bit value. The divisor is 524288, so
    // an output of 262144 scores 500. The division truncates toward zero, which treats both signs
    // alike.
    return static_cast<int>(output * NNUE_OUTPUT_SCALE / (NNUE_ONE << NNUE_WEIGHT_SHIFT));
}

bool nnueSimdActive() { return useSimd; }
// Asking for it on a CPU without AVX2 leaves it off, so the vector code cannot be reached there.
void nnueUseSimd(bool use) { useSimd = use && simdAvailable(); }
void nnueUseIncremental(bool use) { incremental = use; }
