// SPDX-License-Identifier: GPL-3.0-or-later
// Evaluation: terms of the starting position, the built tables, formations,
// the evaluating make-move against full recomputation, and the diagnostic
// print of an oversized positional part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    return {k.dangerSente, k.dangerGote, k.placementSente, k.placementGote,
            k.attackSente, k.attackGote, k.defenceSente,   k.defenceGote};
}

std::ostream& operator<<(std::ostream& out, const Terms& t) {
    return out << "danger " << t.dangerSente << "/" << t.dangerGote << " placement " << t.placementSente << "/"
               << t.placementGote << " attack " << t.attackSente << "/" << t.attackGote << " defence " << t.defenceSente
               << "/" << t.defenceGote;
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

// Colour swap with the board turned by 180 degrees; hands swap sides.
Kyokumen colourSwapped(const Kyokumen& position) {
    uint8_t swapped[25];
    for (int rank = 1; rank <= 5; ++rank)
        for (int file = 1; file <= 5; ++file) {
            int code = position.board[makeSquare(6 - file, 6 - rank)];
            if (code != EMPTY) code ^= SENTE | GOTE;
            swapped[5 * (rank - 1) + (5 - file)] = static_cast<uint8_t>(code);
        }
    int32_t hands[HAND_CODES] = {};
    for (int kind = FU; kind <= HI; ++kind) {
        hands[SENTE | kind] = position.hand[GOTE | kind];
        hands[GOTE | kind] = position.hand[SENTE | kind];
    }
    return Kyokumen(position.ply, swapped, hands);
}

}  // namespace

TEST(Evaluation, StartingPositionTerms) {
    Kyokumen start = evaluated(START_SFEN);
    EXPECT_EQ(formation, 1);
    EXPECT_EQ(termsOf(start), (Terms{-2, -2, -32, 19, -18, 18, 78, -78}));
    EXPECT_EQ(start.material, 0);
    EXPECT_EQ(start.evaluate(), -13);
}

TEST(Evaluation, BuiltProximityTables) {
    // SENTE gold two ranks below GOTE's king on its file; GOTE silver two ranks
    // above SENTE's king, one file away.
    EXPECT_EQ(ATTACK_TABLE_SENTE[0x23][0x21], 70);
    EXPECT_EQ(ATTACK_TABLE_GOTE[0x43][0x55], -60);
    EXPECT_EQ(DEFENCE_TABLE_SENTE[0x45][0x55], 42);  // beside its king: 142
    EXPECT_EQ(DEFENCE_TABLE_GOTE[0x11][0x55], 47);   // offset +4, distance 4: 53
    EXPECT_EQ(ATTACK_TABLE_SENTE[0x51][0x15], -47);  // offset -4, distance 4: 53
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
        {{0, 0, 0, 0, 160, -32, 48, -16}, 0},           // no danger: proximity counts nothing
        {{16, 16, 0, 0, 160, -32, 48, -16}, 160},       // full weight on both kings
        {{20, 30, 0, 0, 160, -32, 48, -16}, 160},       // danger above 16 weighs like 16
        {{-5, 8, 0, 0, 160, -32, 48, -16}, 72 + 1600},  // below 0 like 0; half weight on GOTE's king
        {{0, 1, 0, 0, -15, 0, 0, 0}, 200},              // -15/16 truncates to 0
        {{1, 0, 0, 0, 0, -15, -17, 0}, -200 - 1},       // -17/16 truncates to -1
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
        if (positional > 10000 || positional < -10000) expected = board + "ret=" + std::to_string(positional) + "\n";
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
        {"rbsgk/4p/5/R4/KGSB1 b - 1", 2},    // SENTE rook on file 5
        {"b1sgk/2r1p/5/P4/KGSBR b - 1", 0},  // GOTE rook off file 5
        {"bs1gk/4p/r4/P4/KGSBR b - 1", 1},   // GOTE rook on file 5, rank 3
        {"1bsgk/4p/5/+R4/KGSB1 b R 1", 0},   // SENTE dragon on file 5, the other rook in hand
        {"rbsgk/4p/5/P4/KGSB1 b R 1", 1},    // SENTE rook in hand
        {"4k/5/5/R1R2/K4 b - 1", 0},         // two SENTE rooks: the one on file 3 counts
        {"4k/R4/5/R4/K4 b - 1", 2},          // two SENTE rooks, both on file 5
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
        {"4k/2+r2/2G2/5/K4 b - 1", SENTE, "3c3b", 6},   // gold takes a dragon in GOTE's camp
        {"4k/5/2g2/5/K4 b S 1", SENTE, "S*2b", 3 - 2},  // drop into GOTE's camp
        {"4k/5/3g1/5/K4 w - 1", GOTE, "1a2b", 0},       // king move: proximity recounted
        {"3gk/3S1/5/5/K4 w - 1", GOTE, "1a2b", 0 - 3},  // king takes a proximity piece
        {"2g1k/1S3/5/5/K4 b - 1", SENTE, "4b3a+", 3},   // silver takes a gold and promotes
        {"4k/5/5/4s/K3G w - 1", GOTE, "1d1e+", 0},      // GOTE silver takes a gold and promotes
        {START_SFEN, SENTE, "1e1b", 4 + 0 + 0},         // rook takes the pawn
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
        Kyokumen mirror = colourSwapped(position);
        mirror.computeProximity();
        EXPECT_EQ(mirror.attackSente, -position.attackGote) << sfen;
        EXPECT_EQ(mirror.attackGote, -position.attackSente) << sfen;
        EXPECT_EQ(mirror.defenceSente, -position.defenceGote) << sfen;
        EXPECT_EQ(mirror.defenceGote, -position.defenceSente) << sfen;
    }
}

TEST(Exchange, CaptureSequences) {
    struct Case {
        const char* sfen;
        int square;
        int gain;
    };
    const Case cases[] = {
        {START_SFEN, 0x33, 0},                  // empty square
        {START_SFEN, 0x41, 0},                  // a piece nobody attacks
        {"4k/2g2/2R2/5/K4 b - 1", 0x32, 2460},  // undefended gold, adjacent rook
        {"4k/2g2/5/2R2/K4 b - 1", 0x32, 2460},  // the same rook from a distance
        {"4k/2g2/2p2/2R2/K4 b - 1", 0x33, 0},   // defended pawn: SENTE stands pat
        // Gold takes the silver, GOTE's gold retakes, the rook behind joins in.
        {"2g1k/2s2/2G2/5/K1R2 b - 1", 0x32, 2050},
        {"2g1k/2s2/2G2/5/K4 b - 1", 0x32, 0},
        // Silver capturing on rank 1 promotes (+200); from rank 3 onto rank 2 it does not.
        {"k1g2/2S2/5/5/4K b - 1", 0x31, 2660},
        {"k4/2g2/2S2/5/4K b - 1", 0x32, 2460},
        // GOTE's silver capturing on rank 5 promotes.
        {"k4/5/5/2s2/2G1K w - 1", 0x35, 2660},
        // The king captures only a square the opponent no longer controls.
        {"k2s1/2g2/2K2/5/5 b - 1", 0x32, 0},
        {"k2s1/2gG1/2K2/5/5 b - 1", 0x32, 2050},
        // Nothing behind a king joins: GOTE's rook, checking SENTE's king through
        // the exchange line, cannot retake once the king has captured.
        {"k4/2g2/2K2/5/2r2 b - 1", 0x32, 2460},
    };
    for (const auto& c : cases) {
        Kyokumen position = positionFromSfen(c.sfen);
        Kyokumen before = position;
        EXPECT_EQ(position.exchangeValue(c.square), c.gain) << c.sfen;
        EXPECT_EQ(std::memcmp(&before, &position, BASE_RECORD_SIZE), 0) << c.sfen;
    }
}

TEST(Exchange, ThreatValue) {
    EXPECT_EQ(positionFromSfen(START_SFEN).threatValue(SENTE), 0);
    EXPECT_EQ(positionFromSfen(START_SFEN).threatValue(GOTE), 0);
    // GOTE's rook can take the undefended gold; the gold can take the rook.
    Kyokumen position = positionFromSfen("k4/5/2r2/2G2/4K b - 1");
    EXPECT_EQ(position.threatValue(SENTE), 4100);
    EXPECT_EQ(position.threatValue(GOTE), -2460);
}

namespace {

int orderedValue(Kyokumen position, int side, const std::string& usi) {
    Te te = moveOf(position, side, usi);
    position.orderMoves(side, 1, &te);
    return te.value;
}

}  // namespace

TEST(Ordering, ValuesOfSingleMoves) {
    struct Case {
        const char* sfen;
        int side;
        const char* move;
        int value;
    };
    const Case cases[] = {
        // Silver uncovers the rook on the gold that also attacks its new square:
        // exposure 2050, the gold counted by the step and by the line.
        {"4k/2g2/5/2S2/K1R2 b - 1", SENTE, "3d2c", -2050 + 2 * 2460 / 10},
        // Checks: rook from a square GOTE does not control (150), gold beside
        // the king defended by a silver (100), undefended gold (50).
        {"4k/5/5/5/K4 b R 1", SENTE, "R*1d", -700 + 150},
        {"4k/5/3S1/5/K4 b G 1", SENTE, "G*1b", 147 + 100},
        {"4k/5/5/5/K4 b G 1", SENTE, "G*1b", 143 - 2460 + 50},
        // GOTE's values are its own gains: the rook check seen from GOTE.
        {"4k/5/5/5/K4 w r 1", GOTE, "R*5b", -700 + 150},
    };
    for (const auto& c : cases) {
        Kyokumen position = evaluated(c.sfen);
        EXPECT_EQ(orderedValue(position, c.side, c.move), c.value) << c.sfen << " " << c.move;
    }
}

TEST(Ordering, ValueWrapsInSixteenBits) {
    // Two GOTE golds balance the silver in hand: the drop into GOTE's camp
    // lifts its danger from 0 to 1 sixteenth of a huge attack term.
    Kyokumen position = evaluated("g2gk/5/5/5/K4 b S 1");
    ASSERT_EQ(position.dangerGote, 0);
    int plain = orderedValue(position, SENTE, "S*3b");
    position.attackSente += 16 * 60000;
    ConsoleCapture quiet;
    int wrapped = orderedValue(position, SENTE, "S*3b");
    EXPECT_EQ(wrapped, static_cast<int16_t>(plain + 60000));
    EXPECT_EQ(wrapped, plain + 60000 - 65536);
}

TEST(Ordering, CountZeroAndOne) {
    Kyokumen position = evaluated(START_SFEN);
    Te untouched = NULL_MOVE;
    untouched.value = 77;
    position.orderMoves(SENTE, 0, &untouched);
    EXPECT_EQ(untouched.value, 77);
    Te one = moveOf(position, SENTE, "5d5c");
    Te copy = one;
    position.orderMoves(SENTE, 1, &one);
    copy.value = one.value;
    EXPECT_EQ(std::memcmp(&one, &copy, sizeof(Te)), 0);
}

// Seeded random legal games played with the evaluating make-move: every term
// stays equal to its recount, ordering sorts stably without touching the
// position, and the colour-swapped position evaluates to the negated score
// (with the placement table cleared, the evaluation is colour-symmetric).
// Ordering values are not compared across colours: attackers of equal value
// are taken in direction order, which a colour swap does not preserve.
TEST(RandomGames, TermsOrderingAndSymmetry) {
    ensureFirstKeys();
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    Te moves[1024];
    Te ordered[1024];
    int checkedPositions = 0;
    ConsoleCapture quiet;
    for (int game = 0; game < 60; ++game) {
        Kyokumen position = positionFromSfen(START_SFEN);
        position.prepareEvaluation();
        position.chooseFormation();
        int side = SENTE;
        for (int plyCount = 0; plyCount < 120; ++plyCount) {
            int count = position.generateMoves(side, moves);
            if (count == 0) break;
            ASSERT_EQ(termsOf(position), recounted(position)) << "game " << game << " ply " << plyCount;

            std::copy(moves, moves + count, ordered);
            Kyokumen before = position;
            position.orderMoves(side, count, ordered);
            ASSERT_EQ(std::memcmp(&before, &position, sizeof(Kyokumen)), 0);
            for (int i = 1; i < count; ++i) ASSERT_GE(ordered[i - 1].value, ordered[i].value);
            // Stable: equal values keep the generator's order.
            for (int i = 1; i < count; ++i) {
                if (ordered[i - 1].value != ordered[i].value) continue;
                int first = -1, second = -1;
                for (int j = 0; j < count; ++j) {
                    if (moves[j].sameMove(ordered[i - 1])) first = j;
                    if (moves[j].sameMove(ordered[i])) second = j;
                }
                ASSERT_LT(first, second);
            }
            for (int q = 0x11; q <= 0x55; ++q) {
                if (!isPlayingSquare(q)) continue;
                ASSERT_GE(position.exchangeValue(q), 0);
            }

            if (plyCount % 4 == 0) {
                ++checkedPositions;
                Kyokumen plain = position;
                Kyokumen mirror = colourSwapped(position);
                plain.prepareEvaluation();
                mirror.prepareEvaluation();
                plain.placementSente = plain.placementGote = 0;
                mirror.placementSente = mirror.placementGote = 0;
                EXPECT_EQ(mirror.attackSente, -plain.attackGote);
                EXPECT_EQ(mirror.defenceGote, -plain.defenceSente);
                EXPECT_EQ(mirror.dangerSente, plain.dangerGote);
                EXPECT_EQ(mirror.evaluate(), -plain.evaluate());
                // The set-ups above cleared the placement table: choose again.
                position.chooseFormation();
            }

            Te chosen = moves[next() % count];
            position.makeMoveWithEval(side, chosen);
            side = opponent(side);
        }
    }
    EXPECT_GT(checkedPositions, 200);
}
