// SPDX-License-Identifier: GPL-3.0-or-later
// Japanese move notation: what it writes, what it reads, and that every
// legal move of random games reads back from its own text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "movegen/movegen.h"
#include "notation/japanese.h"
#include "notation/notation.h"
#include "support/fixtures.h"

namespace {

TEST(Japanese, WritesMoves) {
    ensureFirstKeys();
    int side = SENTE;
    Kyokumen position = positionAfter({"5d5c"}, &side);
    struct Case {
        const char* usi;
        int previousTo;
        const char* text;
    } cases[] = {
        {"5a5c", makeSquare(5, 3), "同\u3000飛(51)"},
        {"5a5c", 0, "５三飛(51)"},
        {"4a3b", 0, "３二角(41)"},
    };
    for (const Case& c : cases) {
        UsiMove usi;
        Te te;
        ASSERT_TRUE(parseUsiMove(c.usi, usi) && matchLegalMove(position, side, usi, te)) << c.usi;
        EXPECT_EQ(japaneseMove(te, c.previousTo), c.text) << c.usi;
    }
    // A drop, a promotion and a move that could promote but does not.
    Kyokumen drops = positionFromSfen("4k/5/1B3/5/K4 b G 1");
    Te te;
    UsiMove usi;
    ASSERT_TRUE(parseUsiMove("G*1b", usi) && matchLegalMove(drops, SENTE, usi, te));
    EXPECT_EQ(japaneseMove(te, 0), "１二金打");
    ASSERT_TRUE(parseUsiMove("4c2a+", usi) && matchLegalMove(drops, SENTE, usi, te));
    EXPECT_EQ(japaneseMove(te, 0), "２一角成(43)");
    ASSERT_TRUE(parseUsiMove("4c2a", usi) && matchLegalMove(drops, SENTE, usi, te));
    EXPECT_EQ(japaneseMove(te, 0), "２一角不成(43)");
}

TEST(Japanese, ReadsMovesAndExplainsRefusals) {
    ensureFirstKeys();
    struct Case {
        const char* sfen;
        const char* text;
        int previousTo;
        const char* usi;    // the move read, or null for a refusal
        const char* error;  // part of the refusal
    } cases[] = {
        {"rbsgk/4p/5/P4/KGSBR b - 1", "５三歩", 0, "5d5c", nullptr},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "▲53歩", 0, "5d5c", nullptr},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "五三歩", 0, "5d5c", nullptr},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "５三 歩 (54)", 0, "5d5c", nullptr},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "５三金", 0, nullptr, "no legal move"},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "５三", 0, nullptr, "no piece"},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "歩", 0, nullptr, "starts with its square"},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "同歩", 0, nullptr, "needs a last move"},
        {"rbsgk/4p/5/P4/KGSBR b - 1", "５三歩x", 0, nullptr, "cannot read 'x'"},
        // GOTE's rook takes back on 5c.
        {"rbsgk/4p/P4/5/KGSBR w - 1", "同飛", makeSquare(5, 3), "5a5c", nullptr},
        {"rbsgk/4p/P4/5/KGSBR w - 1", "△同　飛", makeSquare(5, 3), "5a5c", nullptr},
        // A gold on the board and one in hand: without 打 the board move.
        {"4k/5/3G1/5/K4 b G 1", "１二金", 0, "2c1b", nullptr},
        {"4k/5/3G1/5/K4 b G 1", "１二金打", 0, "G*1b", nullptr},
        {"4k/5/5/5/K4 b G 1", "１二金", 0, "G*1b", nullptr},
        // A bishop that may promote: 成 or 不成 must be said.
        {"4k/5/1B3/5/K4 b - 1", "２一角", 0, nullptr, "成"},
        {"4k/5/1B3/5/K4 b - 1", "２一角成", 0, "4c2a+", nullptr},
        {"4k/5/1B3/5/K4 b - 1", "２一角不成", 0, "4c2a", nullptr},
        // A pawn to the last rank can only promote.
        {"2k2/P4/5/5/K4 b - 1", "５一歩成", 0, "5b5a+", nullptr},
        {"2k2/P4/5/5/K4 b - 1", "５一歩", 0, "5b5a+", nullptr},
        // SENTE's golds on 4d and 2d both reach 3c and 3d; SENTE's right is the lower file.
        {"2k2/5/5/1G1G1/K4 b - 1", "３三金", 0, nullptr, "several pieces"},
        {"2k2/5/5/1G1G1/K4 b - 1", "３三金右", 0, "2d3c", nullptr},
        {"2k2/5/5/1G1G1/K4 b - 1", "３三金左", 0, "4d3c", nullptr},
        {"2k2/5/5/1G1G1/K4 b - 1", "３三金(24)", 0, "2d3c", nullptr},
        {"2k2/5/5/1G1G1/K4 b - 1", "３四金寄", 0, nullptr, "several pieces"},
        {"2k2/5/5/1G1G1/K4 b - 1", "２三金直", 0, "2d2c", nullptr},
        {"2k2/5/5/1G1G1/K4 b - 1", "２三金上", 0, "2d2c", nullptr},
        {"2k2/5/5/1G1G1/K4 b - 1", "２三金引", 0, nullptr, "no legal move"},
        // GOTE's right is the higher file.
        {"1g1g1/5/5/5/K3k w - 1", "３二金右", 0, "4a3b", nullptr},
        {"1g1g1/5/5/5/K3k w - 1", "３二金左", 0, "2a3b", nullptr},
        {"1g1g1/5/5/5/K3k w - 1", "３一金引", 0, nullptr, "no legal move"},
    };
    for (const Case& c : cases) {
        Sfen sfen;
        std::string error;
        ASSERT_TRUE(parseSfen(c.sfen, sfen, error)) << c.sfen;
        Kyokumen position = positionFromSfen(c.sfen, sfen.side == SENTE ? 0 : 1);
        Te te;
        const bool read = parseJapaneseMove(position, sfen.side, c.text, c.previousTo, te, error);
        if (c.usi) {
            EXPECT_TRUE(read) << c.text << ": " << error;
            if (read) {
                EXPECT_EQ(usiOf(te), c.usi) << c.text;
            }
        } else {
            EXPECT_FALSE(read) << c.text << " read as " << usiOf(te);
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

// Every legal move of random games, written and read back, is the same move,
// with and without 同 for the last move's square.
TEST(Japanese, EveryLegalMoveReadsBackFromItsText) {
    ensureFirstKeys();
    std::mt19937 random(7);
    int checked = 0;
    for (int game = 0; game < 40; ++game) {
        Kyokumen position = positionAfter({});
        int side = SENTE;
        int previousTo = 0;
        for (int ply = 0; ply < 80; ++ply) {
            Te moves[MAX_MOVES];
            const int count = position.generateMoves(side, moves);
            if (count == 0) break;
            for (int i = 0; i < count; ++i) {
                for (int last : {0, previousTo}) {
                    const std::string text = japaneseMove(moves[i], last);
                    Te read;
                    std::string error;
                    ASSERT_TRUE(parseJapaneseMove(position, side, text, last, read, error)) << text << ": " << error;
                    ASSERT_TRUE(read.sameMove(moves[i])) << text << " read as " << usiOf(read);
                    ++checked;
                }
            }
            const Te& played = moves[random() % count];
            position.makeMove(side, played);
            previousTo = played.to;
            side = opponent(side);
        }
    }
    EXPECT_GT(checked, 10000);
}

}  // namespace
