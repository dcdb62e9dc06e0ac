// SPDX-License-Identifier: GPL-3.0-or-later
// The mate table (keys, hand codes, chains, full sequences) and the mate
// solver on hand-built positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interface/engine.h"
#include "mate/matesearch.h"
#include "mate/matetable.h"
#include "play/mate.h"
#include "position/kyokumen.h"
#include "search/observer.h"
#include "support/fixtures.h"

namespace {

// A hand array indexed by piece code, with counts for one side's kinds.
struct Hand {
    HandCount counts[HAND_CODES] = {};
    Hand(int side, std::initializer_list<std::pair<int, int>> kinds) {
        for (auto [kind, count] : kinds) counts[side | kind] = static_cast<HandCount>(count);
    }
    operator const HandCount*() const { return counts; }
};

constexpr uint32_t slot(uint32_t keyLow, int probe) {
    return (keyLow + static_cast<uint32_t>(probe) * MATE_PROBE_STRIDE) & (MATE_TABLE_SIZE - 1);
}

uint32_t indexOf(const MateEntry* entry) { return static_cast<uint32_t>(entry - mateTable.entries); }

Te move(int from, int to, int piece) {
    return Te{static_cast<uint8_t>(from), static_cast<uint8_t>(to), static_cast<uint8_t>(piece), 0, 0, 0, 0};
}

const HashKey BOARD = {0x12345u, 0xABCDEF01u};
const HashKey HAND_KEY = {0x00F0F0F0u, 0x11111111u};
const Hand EMPTY_HAND(SENTE, {});
const Hand SILVER(SENTE, {{GI, 1}});
const Hand SILVER_PAWN(SENTE, {{GI, 1}, {FU, 1}});
const Hand PAWN(SENTE, {{FU, 1}});
const Te SILVER_DROP = move(0, makeSquare(1, 2), SENTE | GI);
const Te ROOK_MOVE = move(makeSquare(1, 5), makeSquare(1, 2), SENTE | HI);

class MateTableTest : public ::testing::Test {
protected:
    void SetUp() override { mateTable.clear(); }
    void TearDown() override { mateTable.clear(); }
};

TEST(MateHandCode, CodesCountsOfEachKindAndTheAttacker) {
    struct Case {
        int side;
        std::vector<std::pair<int, int>> kinds;
        uint64_t code;
    };
    const uint64_t S = uint64_t{1} << 62, G = uint64_t{1} << 63;
    const Case cases[] = {
        {SENTE, {}, S},
        {GOTE, {}, G},
        {SENTE, {{FU, 1}}, S | 0x1},
        {SENTE, {{FU, 2}}, S | 0x3},
        {SENTE, {{GI, 1}, {KI, 2}}, S | (uint64_t{1} << 28) | (uint64_t{3} << 32)},
        {GOTE, {{KA, 2}, {HI, 1}}, G | (uint64_t{3} << 36) | (uint64_t{1} << 38)},
        {GOTE,
         {{FU, 2}, {GI, 2}, {KI, 2}, {KA, 2}, {HI, 2}},
         G | 0x3 | (uint64_t{3} << 28) | (uint64_t{3} << 32) | (uint64_t{3} << 36) | (uint64_t{3} << 38)},
    };
    for (const auto& c : cases) {
        HandCount hand[HAND_CODES] = {};
        for (auto [kind, count] : c.kinds) hand[c.side | kind] = static_cast<HandCount>(count);
        // The other side's pieces never enter the code.
        int other = opponent(c.side);
        for (int kind : {FU, GI, KI, KA, HI}) hand[other | kind] = 2;
        EXPECT_EQ(MateTable::handCode(c.side, hand), c.code) << "side " << c.side;
    }
}

TEST_F(MateTableTest, ExactProbeFindsOnlyTheStoredHand) {
    EXPECT_EQ(mateTable.findFirst(BOARD), nullptr);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    const MateEntry* entry = mateTable.probeExact(BOARD, SENTE, SILVER);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(indexOf(entry), slot(BOARD.low, 0));
    EXPECT_EQ(entry->result, 1);
    EXPECT_TRUE(entry->move.sameMove(SILVER_DROP));
    EXPECT_EQ(entry->next, 0u);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, SILVER_PAWN), nullptr);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, EMPTY_HAND), nullptr);
    EXPECT_EQ(mateTable.probeExact(HashKey{BOARD.low, BOARD.high + 1}, SENTE, SILVER), nullptr);
}

TEST_F(MateTableTest, SecondHandIsChainedAndOverwriteKeepsTheChain) {
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    mateTable.store(BOARD, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    const MateEntry* head = mateTable.findFirst(BOARD);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(indexOf(head), slot(BOARD.low, 0));  // the head keeps its slot
    const MateEntry* chained = mateTable.next(head);
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(indexOf(chained), slot((BOARD ^ HAND_KEY).low, 0));
    EXPECT_EQ(mateTable.next(chained), nullptr);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, SILVER), head);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, PAWN), chained);
    EXPECT_EQ(chained->result, -1);

    // Same board and hand again: result and move replaced in place.
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, -1, NULL_MOVE);
    mateTable.store(BOARD, HAND_KEY, SENTE, PAWN, 1, ROOK_MOVE);
    EXPECT_EQ(mateTable.findFirst(BOARD), head);
    EXPECT_EQ(mateTable.next(head), chained);
    EXPECT_EQ(mateTable.next(chained), nullptr);
    EXPECT_EQ(head->result, -1);
    EXPECT_TRUE(head->move.isNull());
    EXPECT_EQ(chained->result, 1);
    EXPECT_TRUE(chained->move.sameMove(ROOK_MOVE));
    // A third hand goes behind the last entry of the chain.
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER_PAWN, 1, SILVER_DROP);
    const MateEntry* third = mateTable.next(chained);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(indexOf(third), slot((BOARD ^ HAND_KEY).low, 1));
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, SILVER_PAWN), third);
}

TEST_F(MateTableTest, DominatingProbeNeedsEveryPieceOfTheProvenHand) {
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    const MateEntry* found = mateTable.probeDominating(BOARD, SENTE, SILVER_PAWN);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->move.sameMove(SILVER_DROP));
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, SILVER), found);
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, PAWN), nullptr);
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, EMPTY_HAND), nullptr);
    // A -1 for a smaller hand is no proof for a larger one.
    mateTable.clear();
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, -1, NULL_MOVE);
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, SILVER_PAWN), nullptr);
}

TEST_F(MateTableTest, ExactHandWithoutMateHidesALaterMateInTheChain) {
    // The exact hand's -1 comes first in the chain: no answer, although the
    // chained entry proves a mate with a smaller hand.
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER_PAWN, -1, NULL_MOVE);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, SILVER_PAWN), nullptr);
    EXPECT_NE(mateTable.probeDominating(BOARD, SENTE, SILVER), nullptr);
    // In the other order the smaller hand's mate is met first and answers.
    mateTable.clear();
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER_PAWN, -1, NULL_MOVE);
    const MateEntry* found = mateTable.probeDominating(BOARD, SENTE, SILVER_PAWN);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->result, 1);
}

TEST_F(MateTableTest, ResultsOfOneAttackerAreNotAnswersForTheOther) {
    // The same board with both hands empty, once with each side attacking.
    const Hand goteEmpty(GOTE, {});
    const Hand goteSilver(GOTE, {{GI, 1}});
    mateTable.store(BOARD, HAND_KEY, SENTE, EMPTY_HAND, 1, ROOK_MOVE);
    EXPECT_NE(mateTable.probeExact(BOARD, SENTE, EMPTY_HAND), nullptr);
    EXPECT_EQ(mateTable.probeExact(BOARD, GOTE, goteEmpty), nullptr);
    EXPECT_EQ(mateTable.probeDominating(BOARD, GOTE, goteEmpty), nullptr);
    EXPECT_EQ(mateTable.probeDominating(BOARD, GOTE, goteSilver), nullptr);
    // And the other way round: GOTE's proof, SENTE asking with a larger hand.
    mateTable.clear();
    mateTable.store(BOARD, HAND_KEY, GOTE, goteEmpty, 1, ROOK_MOVE);
    EXPECT_EQ(mateTable.probeDominating(BOARD, SENTE, SILVER), nullptr);
    EXPECT_NE(mateTable.probeDominating(BOARD, GOTE, goteSilver), nullptr);
    // Both sides' results live side by side in one chain.
    mateTable.store(BOARD, HAND_KEY, SENTE, EMPTY_HAND, -1, NULL_MOVE);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, EMPTY_HAND)->result, -1);
    EXPECT_EQ(mateTable.probeExact(BOARD, GOTE, goteEmpty)->result, 1);
}

TEST_F(MateTableTest, AKeyTakesTheFirstEmptySlotOfItsSequence) {
    // Other keys hold BOARD's slots 0, 1 and 3: BOARD goes to slot 2, the
    // first empty one, and the lookup walks past the others' entries to it.
    // The lookup may stop at the first empty slot only because of this.
    for (int probe : {0, 1, 3})
        mateTable.store(HashKey{slot(BOARD.low, probe), 7u + probe}, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    EXPECT_EQ(mateTable.findFirst(BOARD), nullptr);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    const MateEntry* entry = mateTable.findFirst(BOARD);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(indexOf(entry), slot(BOARD.low, 2));
    // A second hand's entry lies elsewhere; the first stays where it was.
    mateTable.store(BOARD, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    EXPECT_EQ(indexOf(mateTable.findFirst(BOARD)), slot(BOARD.low, 2));
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, PAWN)->result, -1);
}

TEST_F(MateTableTest, FullSequencePrintsOverMaxAndChangesNothing) {
    for (int probe = 0; probe < MATE_PROBES; ++probe)
        mateTable.store(HashKey{slot(BOARD.low, probe), 100u + probe}, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    std::vector<MateEntry> before(mateTable.entries, mateTable.entries + MATE_TABLE_SIZE);
    ConsoleCapture capture;
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    EXPECT_EQ(capture.bytes(), "OVER MAX\n");
    EXPECT_EQ(std::memcmp(before.data(), mateTable.entries, sizeof(mateTable.entries)), 0);
    EXPECT_EQ(mateTable.findFirst(BOARD), nullptr);
}

// The probe sequences written out as slot numbers, not by the formula: a
// walk of another length or stride fails here. Nine slots per walk, then the
// tenth is left alone.
TEST_F(MateTableTest, ProbeSequencesAreTheNineSlotsOfTheKey) {
    // Slots of BOARD.low 0x12345, and of (BOARD ^ HAND_KEY).low 0xf1d3b5.
    const uint32_t boardSlots[10] = {74565, 169890, 265215, 360540, 455865, 551190, 646515, 741840, 837165, 932490};
    const uint32_t fullSlots[10] = {119733, 215058, 310383, 405708, 501033, 596358, 691683, 787008, 882333, 977658};
    auto occupy = [](uint32_t index, uint32_t tag) { mateTable.entries[index].boardKey = HashKey{tag, 0xFEEDu}; };
    for (int i = 0; i < 8; ++i) occupy(boardSlots[i], 300u + i);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    const MateEntry* head = mateTable.findFirst(BOARD);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(indexOf(head), boardSlots[8]);

    for (int i = 0; i < 8; ++i) occupy(fullSlots[i], 400u + i);
    mateTable.store(BOARD, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    ASSERT_NE(mateTable.probeExact(BOARD, SENTE, PAWN), nullptr);
    EXPECT_EQ(indexOf(mateTable.probeExact(BOARD, SENTE, PAWN)), fullSlots[8]);
    EXPECT_EQ(head->next, fullSlots[8]);

    // With the ninth slots taken too, a new board key and a new hand find no room.
    occupy(fullSlots[8], 500u);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER_PAWN, 1, SILVER_DROP);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, SILVER_PAWN), nullptr);
    EXPECT_TRUE(mateTable.entries[fullSlots[9]].isEmpty());
    mateTable.clear();
    for (int i = 0; i < 9; ++i) occupy(boardSlots[i], 600u + i);
    ConsoleCapture capture;
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    EXPECT_EQ(capture.bytes(), "OVER MAX\n");
    EXPECT_EQ(mateTable.findFirst(BOARD), nullptr);
    EXPECT_TRUE(mateTable.entries[boardSlots[9]].isEmpty());
}

TEST_F(MateTableTest, FullFreeSlotSearchDropsTheNewHandSilently) {
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    uint32_t fullLow = (BOARD ^ HAND_KEY).low;
    for (int probe = 0; probe < MATE_PROBES; ++probe)
        mateTable.store(HashKey{slot(fullLow, probe), 200u + probe}, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    std::vector<MateEntry> before(mateTable.entries, mateTable.entries + MATE_TABLE_SIZE);
    ConsoleCapture capture;
    mateTable.store(BOARD, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    EXPECT_EQ(capture.bytes(), "");
    EXPECT_EQ(std::memcmp(before.data(), mateTable.entries, sizeof(mateTable.entries)), 0);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, PAWN), nullptr);
    // The existing hand can still be overwritten.
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, -1, NULL_MOVE);
    EXPECT_EQ(mateTable.probeExact(BOARD, SENTE, SILVER)->result, -1);
    EXPECT_EQ(capture.bytes(), "");
}

// Mate search. Boards are drawn file 5 to file 1 from the left, rank a (GOTE's
// camp) at the top; upper case is SENTE, who attacks in every case.

// The pawn-drop net: GOTE's king in the corner, walled in by its own rook and
// pawn; the bishop guards 1b through 2c.
//   5 4 3 2 1
// a . . . r k
// b . . . p .
// c . . . . .
// d . . B . .
// e K . . . .
// With a gold in hand G*1b mates at once; with a pawn, P*1b would mate too,
// but a pawn-drop mate is no legal move and SENTE has no other check.
const char* const NET_GOLD = "3rk/3p1/5/2B2/K4 b G 1";
const char* const NET_GOLD_PAWN = "3rk/3p1/5/2B2/K4 b GP 1";
const char* const NET_PAWN = "3rk/3p1/5/2B2/K4 b P 1";

// The same net without the bishop, SENTE holding a rook: R*1c, R*1d and R*1e
// mate, because GOTE cannot get between rook and king. With a pawn in GOTE's
// hand every distant check is met by P*1b, and after Rx1b Kx1b nothing is left.
//   5 4 3 2 1
// a . . . r k
// b . . . p .
// c . . . . .
// d . . . . .
// e K . . . .
const char* const FILE_ROOK = "3rk/3p1/5/5/K4 b R 1";
const char* const FILE_ROOK_GOTE_PAWN = "3rk/3p1/5/5/K4 b Rp 1";

// Bare kings: no check at all.
const char* const BARE_KINGS = "4k/5/5/5/K4 b - 1";

// Five attacking moves, SENTE holding a bishop:
//   5 4 3 2 1
// a . G . . k
// b . . b . s
// c R . . . .
// d . . . . .
// e . . . K .
// B*3c K2a (the only reply), G3a Kx3a, R5a+ (promoting; GOTE interposes
// B4a or drops the captured gold G*4a), then after B4a: +R4b K2a, +R2b mate.
// An independent full-width search finds no shorter mate, checking or not.
const char* const FIVE_MOVES = "1G2k/2b1s/R4/5/3K1 b B 1";
const char* const FIVE_MOVES_MORE_HAND = "1G2k/2b1s/R4/5/3K1 b BP 1";

// Six attacking moves with a single reply to each, SENTE holding rook and pawn:
//   5 4 3 2 1
// a b . k . .
// b . . b . .
// c . . G . .
// d . . . K .
// e . . . . .
// R*1a B2a, P*3b K4a, Rx2a+ K5b, B*3d K5c, +R5a K4d, G4c mate.
const char* const SIX_MOVES = "b1k2/2b2/2G2/3K1/5 b RP 1";
// The position after R*1a B2a: a mate of five more attacking moves.
const char* const SIX_MOVES_AFTER_FIRST = "b1kbR/5/2G2/3K1/5 b P 1";

// SENTE mates with the gold from 1c, hands empty; GOTE to move on the same
// board has a rook check but no mate within nine plies.
//   5 4 3 2 1
// a . . . r k
// b . . . p .
// c . . . . G
// d . . B . .
// e K . . . .
const char* const EITHER_SIDE = "3rk/3p1/4G/2B2/K4 b - 1";

Te usiMove(Kyokumen& position, int side, const std::string& text) {
    UsiMove parsed;
    EXPECT_TRUE(parseUsiMove(text, parsed)) << text;
    Te te = NULL_MOVE;
    EXPECT_TRUE(matchLegalMove(position, side, parsed, te)) << text;
    return te;
}

const Te SENTINEL = {0x55, 0x55, 0x55, 0x55, 0, 0, 0x1234};

bool sameRecord(const Te& a, const Te& b) { return std::memcmp(&a, &b, sizeof(Te)) == 0; }

class MateSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        mateTable.clear();
        stopFlag = nullptr;
    }
    void TearDown() override {
        mateTable.clear();
        stopFlag = nullptr;
        setMateNodeBudget(0);
    }

    // Runs the search and returns its result; `nodes` gets the nodes entered.
    int solve(const char* sfen, int limit, Te& out, uint64_t* nodes = nullptr, int side = SENTE) {
        Kyokumen position = positionFromSfen(sfen);
        uint64_t before = searchNodes;
        int result = position.mateSearch(side, limit, out);
        if (nodes) *nodes = searchNodes - before;
        return result;
    }
};

TEST_F(MateSearchTest, NoCheckIsRecordedAndTheSecondCallAnswersFromTheTable) {
    Kyokumen position = positionFromSfen(BARE_KINGS);
    Te out = SENTINEL;
    uint64_t nodes = 0;
    EXPECT_EQ(solve(BARE_KINGS, MATE_PROBE_LIMIT, out, &nodes), -1);
    EXPECT_EQ(nodes, 1u);
    EXPECT_TRUE(sameRecord(out, SENTINEL));
    const MateEntry* entry = mateTable.probeExact(position.boardKey, SENTE, position.hand);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->result, -1);
    EXPECT_TRUE(entry->move.isNull());
    EXPECT_EQ(solve(BARE_KINGS, MATE_PROBE_LIMIT, out, &nodes), -1);
    EXPECT_EQ(nodes, 0u);  // the root's exact probe answered
    EXPECT_TRUE(sameRecord(out, SENTINEL));
}

TEST_F(MateSearchTest, MateInOneIsFoundInTheFirstPass) {
    Kyokumen position = positionFromSfen(NET_GOLD);
    Te out = SENTINEL;
    uint64_t nodes = 0;
    ASSERT_EQ(solve(NET_GOLD, 1, out, &nodes), 1);
    EXPECT_EQ(usiOf(out), "G*1b");
    EXPECT_EQ(nodes, 2u);  // the root and the defender without a reply
    const MateEntry* entry = mateTable.probeExact(position.boardKey, SENTE, position.hand);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->result, 1);
    EXPECT_EQ(usiOf(entry->move), "G*1b");
}

TEST_F(MateSearchTest, PawnDropMateIsNeverFound) {
    Te out = SENTINEL;
    EXPECT_EQ(solve(NET_PAWN, MATE_PROBE_LIMIT, out), -1);
    EXPECT_TRUE(sameRecord(out, SENTINEL));
    // The drop itself would leave GOTE without a reply.
    Kyokumen position = positionFromSfen(NET_PAWN);
    Te drop = {0, static_cast<uint8_t>(makeSquare(1, 2)), SENTE | FU, 0, 0, 0, 0};
    position.makeMove(SENTE, drop);
    Te replies[MAX_MOVES];
    EXPECT_EQ(position.generateMoves(GOTE, replies), 0);
}

TEST_F(MateSearchTest, DepthLimitDecidesHowLongAMateCanBe) {
    struct Case {
        const char* sfen;
        int limit;
        int result;
        const char* move;
    };
    const Case cases[] = {
        {FIVE_MOVES, 5, 0, nullptr},
        {FIVE_MOVES, 7, 1, "B*3c"},
        {SIX_MOVES, 7, 0, nullptr},
        {SIX_MOVES, 9, 1, "R*1a"},
        {FILE_ROOK, 1, 1, nullptr},
        {FILE_ROOK_GOTE_PAWN, 1, 0, nullptr},
        {FILE_ROOK_GOTE_PAWN, 7, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sfen) + " limit " + std::to_string(c.limit));
        mateTable.clear();
        Te out = SENTINEL;
        ASSERT_EQ(solve(c.sfen, c.limit, out), c.result);
        if (c.result != 1) {
            EXPECT_TRUE(sameRecord(out, SENTINEL));
        } else if (c.move) {
            EXPECT_EQ(usiOf(out), c.move);
        }
    }
}

TEST_F(MateSearchTest, ProofOnTheWayLetsAShorterLimitFindTheLongerMate) {
    Te out = SENTINEL;
    ASSERT_EQ(solve(SIX_MOVES_AFTER_FIRST, MATE_PROBE_LIMIT, out), 1);
    EXPECT_EQ(usiOf(out), "P*3b");
    out = SENTINEL;
    ASSERT_EQ(solve(SIX_MOVES, MATE_PROBE_LIMIT, out), 1);
    EXPECT_EQ(usiOf(out), "R*1a");
}

TEST_F(MateSearchTest, MateProvenWithASmallerHandIsReused) {
    Te out = SENTINEL;
    ASSERT_EQ(solve(FIVE_MOVES, MATE_PROBE_LIMIT, out), 1);
    Kyokumen larger = positionFromSfen(FIVE_MOVES_MORE_HAND);
    EXPECT_EQ(mateTable.probeExact(larger.boardKey, SENTE, larger.hand), nullptr);
    out = SENTINEL;
    uint64_t nodes = 0;
    ASSERT_EQ(solve(FIVE_MOVES_MORE_HAND, 1, out, &nodes), 1);
    EXPECT_EQ(usiOf(out), "B*3c");
    EXPECT_EQ(nodes, 1u);  // the root's checks, then the dominating probe
    EXPECT_EQ(mateTable.probeExact(larger.boardKey, SENTE, larger.hand), nullptr);  // nothing stored

    // The same with the mate in one: a pawn more in hand.
    mateTable.clear();
    ASSERT_EQ(solve(NET_GOLD, 1, out), 1);
    out = SENTINEL;
    ASSERT_EQ(solve(NET_GOLD_PAWN, 1, out, &nodes), 1);
    EXPECT_EQ(usiOf(out), "G*1b");
    EXPECT_EQ(nodes, 1u);
}

TEST_F(MateSearchTest, InterpositionDropsAreAmongTheDefendersReplies) {
    std::vector<Te> buffer(MATE_MOVE_BUFFER);
    for (const char* sfen : {FILE_ROOK, FILE_ROOK_GOTE_PAWN}) {
        SCOPED_TRACE(sfen);
        Kyokumen position = positionFromSfen(sfen);
        position.makeMove(SENTE, usiMove(position, SENTE, "R*1c"));
        bool gotePawn = position.hand[GOTE | FU] > 0;
        int replies = position.generateMoves(GOTE, buffer.data());
        ASSERT_EQ(replies, gotePawn ? 1 : 0);
        if (gotePawn) {
            EXPECT_EQ(usiOf(buffer[0]), "P*1b");
        }
        // Without the pawn GOTE has lost; with it the line goes on past the limit.
        EXPECT_EQ(position.mateDefenderNode(GOTE, 1, 1, buffer.data()), gotePawn ? 0 : 1);
    }
    // In the five-move mate GOTE may answer the dragon's check by dropping
    // the gold it has just taken; both interpositions still lose.
    Kyokumen position = positionFromSfen(FIVE_MOVES);
    int side = SENTE;
    for (const char* move : {"B*3c", "1a2a", "4a3a", "2a3a", "5c5a+"}) {
        position.makeMove(side, usiMove(position, side, move));
        side = opponent(side);
    }
    int replies = position.generateMoves(GOTE, buffer.data());
    std::vector<std::string> texts;
    for (int i = 0; i < replies; ++i) texts.push_back(usiOf(buffer[i]));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "G*4a"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "3b4a"), texts.end());
    EXPECT_EQ(position.mateDefenderNode(GOTE, 1, 3, buffer.data()), 1);
}

TEST_F(MateSearchTest, OneSidesProofIsNoAnswerForTheOtherSide) {
    // Reference: GOTE attacking on a fresh table.
    Te reference = SENTINEL;
    int goteResult = solve(EITHER_SIDE, MATE_PROBE_LIMIT, reference, nullptr, GOTE);
    EXPECT_EQ(goteResult, 0);
    mateTable.clear();
    Te out = SENTINEL;
    ASSERT_EQ(solve(EITHER_SIDE, MATE_PROBE_LIMIT, out), 1);
    EXPECT_EQ(usiOf(out), "1c1b");
    // Same board, same (empty) hands: GOTE must not be handed SENTE's mate.
    out = SENTINEL;
    EXPECT_EQ(solve(EITHER_SIDE, MATE_PROBE_LIMIT, out, nullptr, GOTE), goteResult);
    EXPECT_TRUE(sameRecord(out, reference));
    // And SENTE's answer survives GOTE's entries.
    out = SENTINEL;
    uint64_t nodes = 0;
    ASSERT_EQ(solve(EITHER_SIDE, MATE_PROBE_LIMIT, out, &nodes), 1);
    EXPECT_EQ(usiOf(out), "1c1b");
    EXPECT_EQ(nodes, 0u);
}

TEST_F(MateSearchTest, StopFlagAnswersUndecidedAndStoresNothing) {
    int flag = 1;
    stopFlag = &flag;
    Kyokumen position = positionFromSfen(NET_GOLD);
    Te out = SENTINEL;
    EXPECT_EQ(position.mateSearch(SENTE, MATE_PROBE_LIMIT, out), 0);
    EXPECT_TRUE(sameRecord(out, SENTINEL));
    EXPECT_EQ(mateTable.findFirst(position.boardKey), nullptr);
    // A result already on record is not read either.
    stopFlag = nullptr;
    ASSERT_EQ(position.mateSearch(SENTE, 1, out), 1);
    stopFlag = &flag;
    out = SENTINEL;
    EXPECT_EQ(position.mateSearch(SENTE, MATE_PROBE_LIMIT, out), 0);
    EXPECT_TRUE(sameRecord(out, SENTINEL));
}

TEST_F(MateSearchTest, StopDuringTheSearchLeavesNoFalseResults) {
    // The flag is set from another thread at some point of the search; what
    // the table keeps afterwards must not change any later answer.
    struct Case {
        const char* sfen;
        int result;
    };
    const Case cases[] = {{FIVE_MOVES, 1}, {SIX_MOVES, 0}, {"2k2/1s1g1/5/5/2K2 b RBP 1", 0}};
    for (int delayMicroseconds : {0, 200, 1000, 5000}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.sfen) + " stop after " + std::to_string(delayMicroseconds) + " us");
            mateTable.clear();
            int flag = 0;
            stopFlag = &flag;
            Kyokumen position = positionFromSfen(c.sfen);
            Te out = SENTINEL;
            std::thread stopper([&flag, delayMicroseconds] {
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
                __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
            });
            int stopped = position.mateSearch(SENTE, MATE_PROBE_LIMIT, out);
            stopper.join();
            EXPECT_TRUE(stopped == 0 || stopped == c.result);
            if (stopped == 0) {
                EXPECT_TRUE(sameRecord(out, SENTINEL));
            }
            stopFlag = nullptr;
            EXPECT_EQ(position.mateSearch(SENTE, MATE_PROBE_LIMIT, out), c.result);
        }
    }
}

TEST_F(MateSearchTest, NodeBudgetCutsTheSearchLikeTheStopAndStoresNothingFalse) {
    // Each position's whole search takes `whole` nodes: with that budget the
    // answer is the same, with any less it is undecided and marked as cut,
    // and what the table keeps from the cut search changes no later answer.
    struct Case {
        const char* sfen;
        int result;
    };
    const Case cases[] = {{FIVE_MOVES, 1}, {SIX_MOVES, 0}, {"2k2/1s1g1/5/5/2K2 b RBP 1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sfen);
        mateTable.clear();
        Te out = SENTINEL;
        uint64_t whole = 0;
        ASSERT_EQ(solve(c.sfen, MATE_PROBE_LIMIT, out, &whole), c.result);
        EXPECT_FALSE(mateBudgetRanOut());
        ASSERT_GT(whole, 4u);
        for (uint64_t budget : {uint64_t{1}, whole / 3, whole - 1, whole}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(whole));
            mateTable.clear();
            setMateNodeBudget(budget);
            out = SENTINEL;
            uint64_t nodes = 0;
            const int cut = solve(c.sfen, MATE_PROBE_LIMIT, out, &nodes);
            EXPECT_LE(nodes, budget + 1);  // the node past the budget answers at once
            if (budget < whole) {
                EXPECT_EQ(cut, 0);
                EXPECT_TRUE(mateBudgetRanOut());
                EXPECT_TRUE(sameRecord(out, SENTINEL));
            } else {
                EXPECT_EQ(cut, c.result);
                EXPECT_FALSE(mateBudgetRanOut());
            }
            setMateNodeBudget(0);
            EXPECT_EQ(solve(c.sfen, MATE_PROBE_LIMIT, out), c.result);
        }
    }
}

TEST_F(MateSearchTest, GoMateCutByTheNodeBudgetIsATimeoutNotANoMate) {
    // A solver that ran out of nodes proved nothing: go mate must not say
    // "nomate" for a mate it did not finish, nor for a position it did not finish.
    struct Case {
        const char* sfen;
        MateAnswer whole;
    };
    const Case cases[] = {{FIVE_MOVES, MateAnswer::Mate}, {"2k2/1s1g1/5/5/2K2 b RBP 1", MateAnswer::NoMate}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sfen);
        Game game;
        game.position = positionFromSfen(c.sfen);
        game.side = SENTE;
        StopSignal stop;
        std::vector<Te> line;
        mateTable.clear();
        setMateNodeBudget(20);
        EXPECT_EQ(solveMate(game, stop, line), MateAnswer::Timeout);
        EXPECT_TRUE(line.empty());
        mateTable.clear();
        setMateNodeBudget(0);
        EXPECT_EQ(solveMate(game, stop, line), c.whole);
    }
}

}  // namespace
