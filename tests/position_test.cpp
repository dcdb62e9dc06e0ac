// SPDX-License-Identifier: GPL-3.0-or-later
// Position record: key generator, construction, control maps, host coding,
// and the incremental make-move against a full rebuild.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/print.h"
#include "support/fixtures.h"

namespace {

// Pins the position record to fixed values and then to itself: keys, material, control maps and
// host codes are compared with constants, and positions reached through makeMove are compared with
// ones rebuilt from scratch. Constructing a position and making a move both write to the global
// keyHistory and checkHistory, so a test builds its position before it reads them. The key tables
// have to be filled before they are read, hence the calls of ensureFirstKeys ahead of direct table
// access.
Kyokumen start() { return positionFromSfen(START_SFEN); }

}  // namespace

TEST(Keys, FirstDrawnKeysAndBitThree) {
    ensureFirstKeys();
    EXPECT_EQ(BOARD_KEYS[0][17].value(), 0x0053208CC5F67841ull);
    EXPECT_EQ(BOARD_KEYS[0][18].value(), 0x7AD8B35B95769520ull);
    EXPECT_EQ(BOARD_KEYS[0][19].value(), 0x2C93B7C6D78C1BB1ull);
    // Squares run from 17 (0x11) to 85 (0x55), so this range also crosses the border entries
    // between files, such as 0x16. Bit three has to be clear there too.
    for (int code = 0; code < 0x30; ++code)
        for (int index = 17; index <= 85; ++index) ASSERT_EQ(BOARD_KEYS[code][index].value() & 8, 0u);
    for (int code = 0x11; code <= 0x27; ++code)
        for (int count = 0; count < 3; ++count) ASSERT_EQ(HAND_KEYS[code][count].value() & 8, 0u);
    // Neither index 16 nor hand code 0x10 stands for anything on the board or in hand. A zero key
    // leaves an XOR unchanged, so using such an entry has no effect.
    EXPECT_EQ(BOARD_KEYS[0][16].value(), 0u);
    EXPECT_EQ(HAND_KEYS[0x10][1].value(), 0u);
}

TEST(Construction, StartingPosition) {
    Kyokumen p = start();
    EXPECT_EQ(p.material, 0);
    EXPECT_EQ(p.kingSente, 0x55);
    EXPECT_EQ(p.kingGote, 0x11);
    // With both hands empty the hand key is zero, which is why the full key below must equal the
    // board key.
    EXPECT_EQ(p.handKey.value(), 0u);
    EXPECT_EQ(p.boardKey.value(), 0x4B7438354846A231ull);
    EXPECT_EQ(p.fullKey.value(), p.boardKey.value());
    // A position built at ply 0 records its own key and check state at index 0.
    EXPECT_EQ(keyHistory[0].value(), p.fullKey.value());
    EXPECT_EQ(checkHistory[0], 0);
    for (int i = 0; i < BOARD_SIZE; ++i)
        if (!isPlayingSquare(i)) {
            ASSERT_EQ(p.board[i], WALL) << i;
        }
}

TEST(Construction, EmptySquaresAreKeyedAndHandsCount) {
    Kyokumen p = start();
    Sfen sfen;
    std::string error;
    ASSERT_TRUE(parseSfen("rbsgk/4p/5/P4/KGSBR b 2P 1", sfen, error));
    Kyokumen withPawns(0, sfen.board, sfen.hand);
    // Two pawns contribute the entries for the first and the second pawn, XORed together, not the
    // entry for 2 alone.
    EXPECT_EQ(withPawns.handKey.value(), (HAND_KEYS[0x11][1] ^ HAND_KEYS[0x11][2]).value());
    // The board itself is balanced, so what remains is two pawns in hand at 105 each.
    EXPECT_EQ(withPawns.material, 210);
    // Moving the lone SENTE pawn changes the key through the EMPTY keys too.
    ASSERT_TRUE(parseSfen("rbsgk/4p/P4/5/KGSBR b - 1", sfen, error));
    Kyokumen moved(0, sfen.board, sfen.hand);
    EXPECT_NE(moved.boardKey.value(), p.boardKey.value());
}

TEST(Construction, HistoryAroundThePly) {
    ensureFirstKeys();
    // Nonzero marks let the checks below tell entries that were cleared from entries that were
    // left alone.
    for (int i = 0; i < 10; ++i) {
        keyHistory[i] = HashKey{1, 1};
        checkHistory[i] = 7;
    }
    Sfen sfen;
    std::string error;
    ASSERT_TRUE(parseSfen(START_SFEN, sfen, error));
    Kyokumen p(5, sfen.board, sfen.hand);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keyHistory[i].value(), 0u);
        EXPECT_EQ(checkHistory[i], 0);
    }
    EXPECT_EQ(keyHistory[5].value(), p.fullKey.value());
    // Construction at ply 5 clears entries 0 to 4 and writes entry 5; entry 6 must still hold its
    // mark.
    EXPECT_EQ(keyHistory[6].value(), HashKey({1, 1}).value());
}

TEST(Control, StartingWords) {
    Kyokumen p = start();
    // 5d is covered by the king from 5e, stepping up, and by the gold from 4e, stepping up-left.
    // The bit names the direction of travel.
    EXPECT_EQ(p.controlSente[0x54], stepBit(UP_LEFT) | stepBit(UP));
    EXPECT_EQ(p.controlSente[0x14], slideBit(UP) | slideBit(UP_RIGHT));
    EXPECT_EQ(p.controlSente[0x12], slideBit(UP));
    // 0x03 is off the board, one step past 1d on the diagonal of the bishop on 2e: a slide marks
    // the wall square that ends it as well.
    EXPECT_EQ(p.controlSente[0x03], slideBit(UP_RIGHT));
    EXPECT_EQ(p.controlGote[0x52], slideBit(DOWN_LEFT) | slideBit(DOWN));
    // On 3b the bishop slides in from 4a, the gold steps from 2a and the silver from 3a.
    EXPECT_EQ(p.controlGote[0x32], slideBit(DOWN_RIGHT) | stepBit(DOWN_LEFT) | stepBit(DOWN));
}

TEST(MakeMove, PawnAdvanceFromTheStart) {
    Kyokumen p = start();
    Te te = Te::decode(SENTE, 20, 15, p.board);
    p.makeMove(SENTE, te);
    EXPECT_EQ(p.ply, 1);
    EXPECT_EQ(p.fullKey.value(), 0x3BB48E7F5EC06515ull);
    EXPECT_EQ(keyHistory[1].value(), p.fullKey.value());
    EXPECT_EQ(checkHistory[1], 0);
    // The pawn now attacks 5b from 5c, and the bishop on 2e still reaches it through 3d and 4c.
    EXPECT_EQ(p.controlSente[0x52], slideBit(UP_LEFT) | stepBit(UP));
    expectSameState(p, rebuilt(p), "after 5d5c");
}

TEST(MakeMove, PromotionsCapturesAndKingMovesMatchRebuild) {
    // Captures of promoted pieces (dragon, horse), promotions, king captures,
    // drops, and sliders whose lines open and close as pieces move.
    const std::vector<std::vector<std::string>> games = {
        {"1e1b", "1a1b", "5d5c", "R*3c", "2e4c", "3c3e+", "4e3e", "4a2c", "4c2a+", "1b2a", "G*2b", "2a2b"},
        {"5d5c", "1b1c", "5c5b", "1c1d", "5b5a+", "4a5b", "5a4a", "1d1e+", "2e1d", "5b4c", "1d2c", "4c3d"},
    };
    for (const auto& game : games) {
        ensureFirstKeys();
        Replay replay = replayUsi({});
        Kyokumen p = replay.position;
        int side = SENTE;
        for (size_t i = 0; i < game.size(); ++i) {
            UsiMove parsed;
            ASSERT_TRUE(parseUsiMove(game[i], parsed)) << game[i];
            Te te;
            ASSERT_TRUE(matchLegalMove(p, side, parsed, te)) << game[i];
            int materialBefore = p.material;
            p.makeMove(side, te);
            // A capture changes the material as well, so the plain difference of values holds for
            // quiet promotions alone. A SENTE pawn gains 1200 - 100 = 1100.
            if (te.promote && te.capture == EMPTY) {
                EXPECT_EQ(p.material - materialBefore, PIECE_VALUE[te.piece | PROMOTED] - PIECE_VALUE[te.piece]);
            }
            expectSameState(p, rebuilt(p), "after " + game[i]);
            side = opponent(side);
        }
    }
}

TEST(MakeMove, CapturedPromotedPieceGoesToHandUnpromoted) {
    // SENTE's gold takes GOTE's horse on 3c.
    Kyokumen p = positionFromSfen("4k/5/2+b2/2G2/K4 b - 1");
    int before = p.material;
    Te te = Te::decode(SENTE, squareToHost(0x34), squareToHost(0x33), p.board);
    ASSERT_EQ(te.capture, 0x2E);
    p.makeMove(SENTE, te);
    EXPECT_EQ(int{p.hand[0x16]}, 1);
    // GOTE's pieces have negative board values, so removing the horse raises the material, and the
    // bishop in hand adds another 1890.
    EXPECT_EQ(p.material - before, -PIECE_VALUE[0x2E] + HAND_VALUE[0x16]);
    expectSameState(p, rebuilt(p), "gold takes horse");
}

TEST(Tables, MaterialValues) {
    const int board[][2] = {{0x11, 100},   {0x14, 1000}, {0x15, 1200}, {0x16, 1800}, {0x17, 2000}, {0x18, 10000},
                            {0x19, 1200},  {0x1C, 1200}, {0x1E, 2000}, {0x1F, 2200}, {0x21, -100}, {0x28, -10000},
                            {0x2F, -2200}, {0x10, 0},    {0x20, 0},    {0x30, 0},    {0x00, 0}};
    for (auto [code, value] : board) EXPECT_EQ(PIECE_VALUE[code], value) << std::hex << code;
    // A piece in hand is worth a twentieth more than on the board: 1800 becomes 1890. The king has
    // no hand value.
    const int inHand[][2] = {{0x11, 105},  {0x14, 1050}, {0x15, 1260},  {0x16, 1890},
                             {0x17, 2100}, {0x21, -105}, {0x27, -2100}, {0x18, 0}};
    for (auto [code, value] : inHand) EXPECT_EQ(HAND_VALUE[code], value) << std::hex << code;
}

TEST(HostCoding, SquaresBothWays) {
    // Host numbers run along the ranks from file 1, while a square keeps its file in the high
    // digit and its rank in the low one. Number 6 is therefore file 1, rank 2: 0x12.
    const int cases[][2] = {{1, 0x11}, {5, 0x51}, {6, 0x12}, {13, 0x33}, {25, 0x55}};
    for (auto [host, square] : cases) {
        EXPECT_EQ(hostToSquare(host), square) << host;
        EXPECT_EQ(squareToHost(square), host) << square;
    }
    for (int n = 1; n <= 25; ++n) EXPECT_EQ(squareToHost(hostToSquare(n)), n);
}

TEST(HostCoding, Decode) {
    Kyokumen p = start();
    Te pawn = Te::decode(SENTE, 20, 15, p.board);
    EXPECT_EQ(pawn.from, 0x54);
    EXPECT_EQ(pawn.to, 0x53);
    EXPECT_EQ(pawn.piece, 0x11);
    EXPECT_EQ(pawn.capture, 0);
    EXPECT_EQ(pawn.promote, 0);
    EXPECT_EQ(pawn.value, 0);
    // Origin 104 is a drop of kind 4; GOTE's side bit makes it 0x24.
    Te drop = Te::decode(GOTE, 104, 13, p.board);
    EXPECT_EQ(drop.piece, 0x24);
    EXPECT_EQ(drop.from, 0);
    // Decoding just splits the codes, 113 into square 13 and a promotion. It does not ask whether
    // the move is legal, so even a promoting drop comes out.
    Te promotingDrop = Te::decode(SENTE, 101, 113, p.board);
    EXPECT_EQ(promotingDrop.promote, 1);
    EXPECT_EQ(promotingDrop.to, 0x33);
}

TEST(Tables, DirectionsAndMovement) {
    for (int d = 0; d < 8; ++d) EXPECT_EQ(DIRECTION[d] + DIRECTION[7 - d], 0);
    for (int code = 0; code < PIECE_CODES; ++code) {
        for (int d = 0; d < 8; ++d) EXPECT_FALSE(CAN_STEP[d][code] && CAN_SLIDE[d][code]) << code;
        // Board names take three bytes, a side mark and a two-byte character, which keeps the
        // columns aligned.
        EXPECT_EQ(std::strlen(BOARD_PIECE_NAME[code]), 3u) << code;
        EXPECT_EQ(std::strlen(MOVE_PIECE_NAME[code]), code == WALL ? 3u : 2u) << code;
    }
    const int promotable[] = {0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x21, 0x22, 0x23, 0x24, 0x26, 0x27};
    int count = 0;
    for (int code = 0; code < PIECE_CODES; ++code) count += CAN_PROMOTE[code];
    // Together with the twelve codes checked next, this total rules out any other promotable code,
    // such as the gold's or the king's.
    EXPECT_EQ(count, 12);
    for (int code : promotable) EXPECT_TRUE(CAN_PROMOTE[code]) << code;
    // GOTE's silver mirrors SENTE's: forward is DOWN.
    EXPECT_TRUE(CAN_STEP[DOWN][0x24]);
    EXPECT_FALSE(CAN_STEP[UP][0x24]);
    EXPECT_TRUE(CAN_STEP[UP_LEFT][0x24]);
    EXPECT_TRUE(CAN_STEP[UP][0x25]);
    EXPECT_FALSE(CAN_STEP[UP_LEFT][0x25]);
}
