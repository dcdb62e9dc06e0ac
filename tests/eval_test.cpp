// Evaluation: terms of the starting position, the built tables, formations,
// the evaluating make-move against full recomputation, and the diagnostic
// print of an oversized positional part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/evaluation.h"
#include "platform/console.h"
#include "support/fixtures.h"

namespace {

struct Terms {
    int dangerSente, dangerGote, placementSente, placementGote, attackSente, attackGote, defenceSente, defenceGote;
    bool operator==(const Terms&) const = default;
};

Terms termsOf(const Kyokumen& k) {
    return {k.dangerSente, k.dangerGote,  k.placementSente, k.placementGote,
            k.attackSente, k.attackGote,  k.defenceSente,   k.defenceGote};
}

std::ostream& operator<<(std::ostream& out, const Terms& t) {
    return out << "danger " << t.dangerSente << "/" << t.dangerGote << " placement " << t.placementSente << "/"
               << t.placementGote << " attack " << t.attackSente << "/" << t.attackGote << " defence "
               << t.defenceSente << "/" << t.defenceGote;
}

Terms recounted(const Kyokumen& position) {
    Kyokumen fresh = position;
    fresh.computeDanger();
    fresh.computeProximity();
    fresh.computePlacement();
    return termsOf(fresh);
}

// A position ready for evaluation: tables built, terms filled, formation chosen.
Kyokumen evaluated(const std::string& sfen) {
    Kyokumen position = positionFromSfen(sfen);
    position.prepareEvaluation();
    position.chooseFormation();
    return position;
}

// The move a USI text names in `position`, built from the board (no legality test).
Te moveOf(const Kyokumen& position, int side, const std::string& usi) {
    UsiMove parsed;
    EXPECT_TRUE(parseUsiMove(usi, parsed)) << usi;
    Te te = NULL_MOVE;
    te.from = static_cast<uint8_t>(parsed.from);
    te.to = static_cast<uint8_t>(parsed.to);
    te.piece = static_cast<uint8_t>(parsed.from ? position.board[parsed.from] : (side | parsed.kind));
    te.capture = position.board[parsed.to];
    te.promote = parsed.promote;
    return te;
}

} // namespace

TEST(Evaluation, StartingPositionTerms) {
    Kyokumen start = evaluated(START_SFEN);
    EXPECT_EQ(formation, 1);
    EXPECT_EQ(termsOf(start), (Terms{-2, -2, -32, 19, -18, 18, 78, -78}));
    EXPECT_EQ(start.material, 0);
    EXPECT_EQ(start.evaluate(), -13);
}

TEST(Evaluation, BuiltProximityTables) {
    buildProximityTables();
    // SENTE gold two ranks below GOTE's king on its file; GOTE silver two ranks
    // above SENTE's king, one file away.
    EXPECT_EQ(ATTACK_TABLE_SENTE[0x23][0x21], 70);
    EXPECT_EQ(ATTACK_TABLE_GOTE[0x43][0x55], -60);
    EXPECT_EQ(DEFENCE_TABLE_SENTE[0x45][0x55], 42);   // beside its king: 142
    EXPECT_EQ(DEFENCE_TABLE_GOTE[0x11][0x55], 47);    // offset +4, distance 4: 53
    EXPECT_EQ(ATTACK_TABLE_SENTE[0x51][0x15], -47);   // offset -4, distance 4: 53
    // A missing king (square 0) and wall squares read 0.
    EXPECT_EQ(ATTACK_TABLE_SENTE[0x33][0], 0);
    EXPECT_EQ(DEFENCE_TABLE_GOTE[0x06][0x33], 0);
}

TEST(Evaluation, PositionalFormula) {
    struct Case {
        Terms terms;
        int positional;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 160, -32, 48, -16}, 0},             // no danger: proximity counts nothing
        {{16, 16, 0, 0, 160, -32, 48, -16}, 160},         // full weight on both kings
        {{20, 30, 0, 0, 160, -32, 48, -16}, 160},         // danger above 16 weighs like 16
        {{-5, 8, 0, 0, 160, -32, 48, -16}, 72 + 1600},    // below 0 like 0; half weight on GOTE's king
        {{0, 1, 0, 0, -15, 0, 0, 0}, 200},                // -15/16 truncates to 0
        {{1, 0, 0, 0, 0, -15, -17, 0}, -200 - 1},         // -17/16 truncates to -1
        {{3, 1, -32, 19, 0, 0, 0, 0}, -400 - 13},
    };
    Kyokumen position = evaluated(START_SFEN);
    for (const auto& c : cases) {
        const Terms& t = c.terms;
        position.dangerSente = t.dangerSente;
        position.dangerGote = t.dangerGote;
        position.placementSente = t.placementSente;
        position.placementGote = t.placementGote;
        position.attackSente = t.attackSente;
        position.attackGote = t.attackGote;
        position.defenceSente = t.defenceSente;
        position.defenceGote = t.defenceGote;
        EXPECT_EQ(position.evaluate(), c.positional) << t;
    }
}

TEST(Evaluation, OversizedPositionalPartIsPrinted) {
    Kyokumen position = evaluated("rbsgk/4p/5/P4/KGSBR b P 1");  // material 105
    std::string board;
    {
        ConsoleCapture capture;
        position.print(console());
        board = capture.bytes();
    }
    ASSERT_FALSE(board.empty());
    position.dangerSente = position.dangerGote = 0;
    position.placementGote = 0;
    for (int positional : {10000, -10000, 10001, -10001, 25000}) {
        position.placementSente = positional;
        ConsoleCapture capture;
        EXPECT_EQ(position.evaluate(), 105 + positional);
        std::string expected;
        if (positional > 10000 || positional < -10000)
            expected = board + "ret=" + std::to_string(positional) + "\n";
        EXPECT_EQ(capture.bytes(), expected) << positional;
    }
}

TEST(Formation, ChosenByTheRookFiles) {
    struct Case {
        const char* sfen;
        int formation;
    };
    const Case cases[] = {
        {START_SFEN, 1},
        {"rbsgk/4p/5/R4/KGSB1 b - 1", 2},          // SENTE rook on file 5
        {"b1sgk/2r1p/5/P4/KGSBR b - 1", 0},        // GOTE rook off file 5
        {"bs1gk/4p/r4/P4/KGSBR b - 1", 1},         // GOTE rook on file 5, rank 3
        {"1bsgk/4p/5/+R4/KGSB1 b R 1", 0},         // SENTE dragon on file 5, the other rook in hand
        {"rbsgk/4p/5/P4/KGSB1 b R 1", 1},          // SENTE rook in hand
        {"4k/5/5/R1R2/K4 b - 1", 0},               // two SENTE rooks: the one on file 3 counts
        {"4k/R4/5/R4/K4 b - 1", 2},                // two SENTE rooks, both on file 5
        {"r3k/5/5/R1R2/K4 b - 1", 1},
    };
    for (const auto& c : cases) {
        Kyokumen position = evaluated(c.sfen);
        EXPECT_EQ(formation, c.formation) << c.sfen;
        EXPECT_EQ(termsOf(position), recounted(position)) << c.sfen;
    }
}

TEST(Formation, PlacementTableSamples) {
    evaluated("b1sgk/2r1p/5/P4/KGSBR b - 1");
    ASSERT_EQ(formation, 0);
    EXPECT_EQ(PLACEMENT_TABLE[0x24][0x43], -6);
    EXPECT_EQ(PLACEMENT_TABLE[0x25][0x52], -4);
    EXPECT_EQ(PLACEMENT_TABLE[0x28][0x33], 10);
    EXPECT_EQ(PLACEMENT_TABLE[0x11][0x11], 0);
    EXPECT_EQ(PLACEMENT_TABLE[0x11][0x13], 15);
    EXPECT_EQ(PLACEMENT_TABLE[0x27][0x15], -10);
    EXPECT_EQ(PLACEMENT_TABLE[0x14][0x33], -10);
    EXPECT_EQ(PLACEMENT_TABLE[0x1F][0x11], 0);
    evaluated("rbsgk/4p/5/R4/KGSB1 b - 1");
    ASSERT_EQ(formation, 2);
    EXPECT_EQ(PLACEMENT_TABLE[0x25][0x52], -5);
    EXPECT_EQ(PLACEMENT_TABLE[0x25][0x51], 10);
    EXPECT_EQ(PLACEMENT_TABLE[0x24][0x31], 10);
    // Drops (square 0) and empty squares read 0.
    EXPECT_EQ(PLACEMENT_TABLE[0x11][0], 0);
    EXPECT_EQ(PLACEMENT_TABLE[EMPTY][0x33], 0);
    // Set-up clears the table until the formation is chosen.
    Kyokumen start = positionFromSfen(START_SFEN);
    start.prepareEvaluation();
    EXPECT_EQ(PLACEMENT_TABLE[0x25][0x52], 0);
}

TEST(Danger, HandAndCampWeights) {
    EXPECT_EQ(evaluated("rbsgk/4p/5/P4/KGSB1 b R 1").dangerGote, 1);
    EXPECT_EQ(evaluated("rbsgk/4p/5/P4/KGSBR b - 1").dangerGote, -2);
    // GOTE dragon and horse in SENTE's camp, a GOTE bishop in hand.
    Kyokumen invaded = evaluated("4k/5/5/+r4/K+b3 b b 1");
    EXPECT_EQ(invaded.dangerSente, 5 + 4 + 2);
}

TEST(EvaluatingMakeMove, SingleMovesMatchRecount) {
    struct Case {
        const char* sfen;
        int side;
        const char* move;
        int dangerGoteChange;
    };
    const Case cases[] = {
        {"4k/2+r2/2G2/5/K4 b - 1", SENTE, "3c3b", 6},      // gold takes a dragon in GOTE's camp
        {"4k/5/2g2/5/K4 b S 1", SENTE, "S*2b", 3 - 2},      // drop into GOTE's camp
        {"4k/5/3g1/5/K4 w - 1", GOTE, "1a2b", 0},           // king move: proximity recounted
        {"3gk/3S1/5/5/K4 w - 1", GOTE, "1a2b", 0 - 3},      // king takes a proximity piece
        {"2g1k/1S3/5/5/K4 b - 1", SENTE, "4b3a+", 3},       // silver takes a gold and promotes
        {"4k/5/5/4s/K3G w - 1", GOTE, "1d1e+", 0},          // GOTE silver takes a gold and promotes
        {START_SFEN, SENTE, "1e1b", 4 + 0 + 0},             // rook takes the pawn
        {START_SFEN, SENTE, "5d5c", 0},
    };
    for (const auto& c : cases) {
        Kyokumen position = evaluated(c.sfen);
        ASSERT_EQ(termsOf(position), recounted(position)) << c.sfen;
        int dangerGote = position.dangerGote;
        int placementSente = position.placementSente;
        Te te = moveOf(position, c.side, c.move);
        position.makeMoveWithEval(c.side, te);
        EXPECT_EQ(termsOf(position), recounted(position)) << c.sfen << " " << c.move;
        EXPECT_EQ(position.dangerGote - dangerGote, c.dangerGoteChange) << c.sfen << " " << c.move;
        if (te.from == 0) {
            EXPECT_EQ(position.placementSente - placementSente, PLACEMENT_TABLE[te.piece][te.to]);
        }
    }
}

TEST(EvaluatingMakeMove, ReplayLeavesPlacementUntouched) {
    Kyokumen position = positionFromSfen(START_SFEN);
    position.prepareEvaluation();
    position.placementSente = 7;
    position.placementGote = -3;
    const char* moves[] = {"5d5c", "1b1c", "4e5d", "2a1b"};
    int side = SENTE;
    for (const char* usi : moves) {
        position.makeMoveWithEval(side, moveOf(position, side, usi));
        side = opponent(side);
    }
    EXPECT_EQ(position.placementSente, 7);
    EXPECT_EQ(position.placementGote, -3);
    Terms terms = termsOf(position);
    Terms fresh = recounted(position);
    fresh.placementSente = terms.placementSente;
    fresh.placementGote = terms.placementGote;
    EXPECT_EQ(terms, fresh);
}

TEST(Proximity, ColourSwapNegates) {
    const char* sfens[] = {
        START_SFEN,
        "r1s1k/2g1p/1G3/P1S2/K2BR b - 1",
        "4k/1+S+P2/2G2/s2g1/K4 b - 1",
    };
    for (const char* sfen : sfens) {
        Kyokumen position = evaluated(sfen);
        // Turn the board by 180 degrees and swap the colours.
        uint8_t swapped[25];
        for (int rank = 1; rank <= 5; ++rank)
            for (int file = 1; file <= 5; ++file) {
                int code = position.board[makeSquare(6 - file, 6 - rank)];
                if (code != EMPTY) code ^= SENTE | GOTE;
                swapped[5 * (rank - 1) + (5 - file)] = static_cast<uint8_t>(code);
            }
        int32_t hands[HAND_CODES] = {};
        Kyokumen mirror(0, swapped, hands);
        mirror.computeProximity();
        EXPECT_EQ(mirror.attackSente, -position.attackGote) << sfen;
        EXPECT_EQ(mirror.attackGote, -position.attackSente) << sfen;
        EXPECT_EQ(mirror.defenceSente, -position.defenceGote) << sfen;
        EXPECT_EQ(mirror.defenceGote, -position.defenceSente) << sfen;
    }
}
