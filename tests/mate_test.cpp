// The mate table (keys, hand codes, chains, full sequences) and the mate
// solver on hand-built positions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mate/matetable.h"
#include "position/kyokumen.h"
#include "support/fixtures.h"

namespace {

// A hand array indexed by piece code, with counts for one side's kinds.
struct Hand {
    int32_t counts[HAND_CODES] = {};
    Hand(int side, std::initializer_list<std::pair<int, int>> kinds) {
        for (auto [kind, count] : kinds) counts[side | kind] = count;
    }
    operator const int32_t*() const { return counts; }
};

constexpr uint32_t slot(uint32_t keyLow, int probe) {
    return (keyLow + static_cast<uint32_t>(probe) * MATE_PROBE_STRIDE) & (MATE_TABLE_SIZE - 1);
}

uint32_t indexOf(const MateEntry* entry) { return static_cast<uint32_t>(entry - mateTable.entries); }

Te move(int from, int to, int piece) { return Te{static_cast<uint8_t>(from), static_cast<uint8_t>(to), static_cast<uint8_t>(piece), 0, 0, 0, 0}; }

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
        {GOTE, {{FU, 2}, {GI, 2}, {KI, 2}, {KA, 2}, {HI, 2}},
         G | 0x3 | (uint64_t{3} << 28) | (uint64_t{3} << 32) | (uint64_t{3} << 36) | (uint64_t{3} << 38)},
    };
    for (const auto& c : cases) {
        int32_t hand[HAND_CODES] = {};
        for (auto [kind, count] : c.kinds) hand[c.side | kind] = count;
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

TEST_F(MateTableTest, EmptySlotsDoNotEndTheProbeSequence) {
    // Keys whose first slots are taken push BOARD to its fourth slot; the
    // lookup walks past the others' entries to find it.
    for (int probe = 0; probe < 3; ++probe)
        mateTable.store(HashKey{slot(BOARD.low, probe), 7u + probe}, HAND_KEY, SENTE, PAWN, -1, NULL_MOVE);
    mateTable.store(BOARD, HAND_KEY, SENTE, SILVER, 1, SILVER_DROP);
    const MateEntry* entry = mateTable.findFirst(BOARD);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(indexOf(entry), slot(BOARD.low, 3));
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

} // namespace
