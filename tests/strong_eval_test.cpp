// SPDX-License-Identifier: GPL-3.0-or-later
// The strong evaluation: its terms against the colour-mirrored position and
// against the record's own material, the score as the weighted sum of the
// terms, and the weight lists that the USI option and the tuner read.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "movegen/movegen.h"
#include "strong/evaluate.h"
#include "support/fixtures.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

// The same position with the colours exchanged: the board turned round,
// every piece handed to the other side, and the hands swapped.
Kyokumen mirrored(const Kyokumen& position) {
    uint8_t board[25];
    int32_t hand[HAND_CODES] = {};
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank) {
            const int code = position.board[makeSquare(6 - file, 6 - rank)];
            // The board string runs rank 1 to 5, each rank from file 5 to file 1.
            board[(rank - 1) * 5 + (5 - file)] = static_cast<uint8_t>(code == EMPTY ? EMPTY : code ^ SIDES);
        }
    for (int kind = FU; kind <= HI; ++kind) {
        hand[SENTE | kind] = position.hand[GOTE | kind];
        hand[GOTE | kind] = position.hand[SENTE | kind];
    }
    return Kyokumen(position.ply, board, hand);
}

struct Placed {
    Kyokumen position;
    int side;  // to move
};

// Positions of random legal games from the start, in order.
std::vector<Placed> randomGamePositions(int games, uint32_t seed) {
    ensureFirstKeys();
    std::mt19937 random(seed);
    std::vector<Placed> positions;
    for (int game = 0; game < games; ++game) {
        Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
        int side = SENTE;
        for (int ply = 0; ply < 120; ++ply) {
            positions.push_back({position, side});
            Te moves[MAX_MOVES];
            const int count = position.generateMoves(side, moves);
            if (count == 0) break;
            position.makeMove(side, moves[std::uniform_int_distribution<int>(0, count - 1)(random)]);
            side = opponent(side);
        }
    }
    return positions;
}

}  // namespace

// Every term is SENTE's count less GOTE's: the mirrored position, the other
// side to move, has every term negated. Random games reach hands, promotions, checks and bare kings.
TEST(StrongEvaluation, MirroredPositionNegatesEveryTerm) {
    ConsoleCapture quiet;
    for (const auto& [position, side] : randomGamePositions(20, 5)) {
        int32_t terms[STRONG_TERMS], mirror[STRONG_TERMS];
        strongTerms(position, side, terms);
        strongTerms(mirrored(position), opponent(side), mirror);
        for (int term = 0; term < STRONG_TERMS; ++term)
            ASSERT_EQ(mirror[term], -terms[term]) << STRONG_TERM_NAMES[term] << " at ply " << position.ply;
    }
}

// With the classic material values the material terms add up to the
// record's incrementally kept material (the kings cancel), and with any
// weights the score is the weighted sum of the terms.
TEST(StrongEvaluation, ScoreIsTheWeightedSumOfTheTerms) {
    ConsoleCapture quiet;
    StrongWeights classic;
    std::string error;
    ASSERT_TRUE(
        parseStrongWeights("pawn=100,silver=1000,gold=1200,bishop=1800,rook=2000,tokin=1200,"
                           "promotedSilver=1200,horse=2000,dragon=2200,handPawn=105,handSilver=1050,"
                           "handGold=1260,handBishop=1890,handRook=2100",
                           classic, error));
    StrongWeights scrambled;
    std::mt19937 random(9);
    for (int32_t& weight : scrambled.value) weight = std::uniform_int_distribution<int32_t>(-3000, 3000)(random);
    const StrongWeights saved = strongWeights;
    for (const auto& [position, side] : randomGamePositions(10, 7)) {
        int32_t terms[STRONG_TERMS];
        strongTerms(position, side, terms);
        int material = 0;
        for (int term = TERM_PAWN; term <= TERM_HAND_ROOK; ++term) material += terms[term] * classic.value[term];
        ASSERT_EQ(material, position.material) << "ply " << position.ply;
        int sum = 0;
        for (int term = 0; term < STRONG_TERMS; ++term) sum += terms[term] * scrambled.value[term];
        strongWeights = scrambled;
        ASSERT_EQ(strongEvaluate(position, side), sum) << "ply " << position.ply;
        strongWeights = saved;
    }
}

// Hand-counted terms of one position: SENTE's gold beside the GOTE king.
TEST(StrongEvaluation, KingSafetyTermsOfAFixedPosition) {
    ConsoleCapture quiet;
    // GOTE king 1a, SENTE gold 2b (guarded by the bishop 4d), SENTE king 5e; SENTE holds a silver.
    const Kyokumen position = positionFromSfen("4k/3G1/5/1B3/K4 w S 1");
    int32_t terms[STRONG_TERMS];
    strongTerms(position, GOTE, terms);
    EXPECT_EQ(terms[TERM_TEMPO], -1);
    // GOTE's zone is 1a 2a 1b 2b: the gold covers the first three, the bishop 2b; each
    // is covered more often than GOTE (its king aside) covers it.
    EXPECT_EQ(terms[TERM_ZONE_ATTACK], 4);
    EXPECT_EQ(terms[TERM_ZONE_WEAK], 4);
    // GOTE's king has no free neighbour; SENTE's has 4e and 5d (its bishop holds 4d).
    EXPECT_EQ(terms[TERM_ESCAPE], 2);
    EXPECT_EQ(terms[TERM_HAND_ATTACK], 1);  // the silver in hand, with the zone attacked
    EXPECT_EQ(terms[TERM_ATTACKER], 1);     // the gold; the bishop is three steps from 1a
    EXPECT_EQ(terms[TERM_GUARD], 1);        // the bishop beside SENTE's king
    EXPECT_EQ(terms[TERM_GOLD], 1);
    EXPECT_EQ(terms[TERM_HAND_SILVER], 1);
}

// The hand-attack term counts every piece in hand but pawns, one by one,
// while the enemy king's zone is attacked (the position above), and nothing
// when it is not (the gold and the bishop taken off).
TEST(StrongEvaluation, HandAttackCountsEachPieceButPawns) {
    ConsoleCapture quiet;
    const struct {
        const char* hand;
        int expected;
    } cases[] = {{"P", 0}, {"S", 1}, {"G", 1}, {"B", 1}, {"R", 1}, {"2S", 2}, {"2R", 2}, {"PSGBR", 4}, {"2S2R", 4}};
    for (const auto& c : cases) {
        const std::string hand = c.hand;
        int32_t terms[STRONG_TERMS];
        strongTerms(positionFromSfen("4k/3G1/5/1B3/K4 w " + hand + " 1"), GOTE, terms);
        EXPECT_EQ(terms[TERM_HAND_ATTACK], c.expected) << "SENTE holds " << hand;
        // The same hand for GOTE against SENTE's king on 5e, attacked by a gold on 4d.
        std::string gote = hand;
        for (char& letter : gote) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        strongTerms(positionFromSfen("4k/5/5/1g3/K4 b " + gote + " 1"), SENTE, terms);
        EXPECT_EQ(terms[TERM_HAND_ATTACK], -c.expected) << "GOTE holds " << gote;
        strongTerms(positionFromSfen("4k/5/5/5/K4 w " + hand + " 1"), GOTE, terms);
        EXPECT_EQ(terms[TERM_HAND_ATTACK], 0) << "SENTE holds " << hand << " without an attack";
    }
}

TEST(StrongEvaluation, WeightLists) {
    struct Case {
        const char* text;
        bool ok;
        const char* error;  // the start of the error
    };
    const Case cases[] = {
        {"", true, ""},
        {"pawn=300, silver=900,,mobility=-4", true, ""},
        {"pawn=300 escape=7", true, ""},
        {"pawn=300,queen=9000", false, "'queen=9000' is not a weight"},
        {"pawn", false, "'pawn' is not a weight"},
        {"pawn=3x", false, "'pawn=3x' needs a whole number"},
        {"pawn=", false, "'pawn=' needs a whole number"},
        {"rook=200000", false, "'rook=200000' needs a whole number"},
    };
    for (const Case& c : cases) {
        StrongWeights weights;
        std::string error;
        EXPECT_EQ(parseStrongWeights(c.text, weights, error), c.ok) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(strongWeightsText(weights), strongWeightsText(StrongWeights())) << c.text;
        }
    }
    StrongWeights weights;
    std::string error;
    ASSERT_TRUE(parseStrongWeights("pawn=300, silver=900,,mobility=-4", weights, error));
    EXPECT_EQ(weights.value[TERM_PAWN], 300);
    EXPECT_EQ(weights.value[TERM_SILVER], 900);
    EXPECT_EQ(weights.value[TERM_MOBILITY], -4);
    EXPECT_EQ(weights.value[TERM_GOLD], StrongWeights().value[TERM_GOLD]);
    // The text form reads back as the same weights.
    StrongWeights again;
    ASSERT_TRUE(parseStrongWeights(strongWeightsText(weights), again, error));
    EXPECT_EQ(strongWeightsText(again), strongWeightsText(weights));
}
