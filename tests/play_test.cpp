// SPDX-License-Identifier: GPL-3.0-or-later
// The game driver: game states built like the move request's replay, and the
// classic thinker giving the library's own think.
#include <gtest/gtest.h>

#include <cstring>

#include "interface/tovik55.h"
#include "mate/matetable.h"
#include "movegen/movegen.h"
#include "platform/console.h"
#include "play/classic.h"
#include "play/clock.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"
#include "support/fixtures.h"

namespace {

// A deterministic game of `plies` moves from the start, picked by `seed`.
std::vector<Te> gameMoves(int plies, int seed) {
    std::vector<Te> moves;
    Kyokumen position = positionAfter({});
    int side = SENTE;
    Te legal[MAX_MOVES];
    for (int i = 0; i < plies; ++i) {
        const int count = position.generateMoves(side, legal);
        if (count == 0) break;
        const Te te = legal[(i * 7 + seed * 13) % count];
        moves.push_back(te);
        position.makeMove(side, te);
        side = opponent(side);
    }
    return moves;
}

void freshTables() {
    hashTable.clear();
    mateTable.clear();
    searcher = Searcher{};
}

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        consoleConfigure("off", false);
        ensureFirstKeys();
        tovik55_ini(nullptr);
    }
    void TearDown() override { tovik55_end(); }
};

}  // namespace

// The same records through the library's request and through the thinker at
// the library's depth: the same move after the same number of nodes.
TEST_F(PlayTest, ClassicThinkerIsTheLibrarysThink) {
    for (int seed = 0; seed < 6; ++seed) {
        const std::vector<Te> moves = gameMoves(seed * 5, seed);
        Game game;
        int bad = 0;
        ASSERT_TRUE(buildGame(nullptr, moves, game, bad)) << bad;

        freshTables();
        searchNodes = 0;
        int origin = 0, destination = 0, promote = 0;
        const int answered =
            tovik55(static_cast<int>(game.record.size() / 2), game.record.data(), 0, &origin, &destination, &promote);
        const uint64_t libraryNodes = searchNodes;

        freshTables();
        searchNodes = 0;
        ClassicThinker thinker;
        StopSignal stop;
        int iterations = 0;
        Limits limits;
        limits.maxDepth = DEFAULT_THINK_DEPTH;
        const Result result = thinker.think(game, limits, stop, [&](const Info& info) {
            EXPECT_EQ(info.depth, ++iterations);
            EXPECT_FALSE(info.pv.empty());
            return true;
        });
        ASSERT_EQ(answered, result.best.isNull() ? 0 : 1) << seed;
        EXPECT_EQ(searchNodes, libraryNodes) << seed;
        EXPECT_EQ(result.best.to, hostToSquare(destination % 100)) << seed;
        EXPECT_EQ(result.best.promote, promote) << seed;
        EXPECT_EQ(iterations, DEFAULT_THINK_DEPTH);
        EXPECT_EQ(result.info.depth, DEFAULT_THINK_DEPTH);
    }
}

// The game state equals a fresh recomputation after its moves, and records
// where it has been.
TEST_F(PlayTest, GameStateAfterMovesFromAnyRoot) {
    Sfen sfen;
    std::string error;
    ASSERT_TRUE(parseSfen("2k2/5/5/5/2K2 w G 1", sfen, error));
    RootPosition root;
    std::copy(std::begin(sfen.board), std::end(sfen.board), root.board);
    std::copy(std::begin(sfen.hand), std::end(sfen.hand), root.hand);
    root.side = sfen.side;
    Game start;
    int bad = 0;
    ASSERT_TRUE(buildGame(&root, {}, start, bad));
    EXPECT_EQ(start.position.ply % 2, 1);
    EXPECT_EQ(start.side, GOTE);
    EXPECT_FALSE(start.fromStart);

    Te moves[MAX_MOVES];
    Kyokumen scratch = start.position;
    ASSERT_GT(scratch.generateMoves(GOTE, moves), 0);
    Game after;
    ASSERT_TRUE(buildGame(&root, {moves[0]}, after, bad));
    EXPECT_EQ(after.side, SENTE);
    ASSERT_EQ(after.history.size(), 1u);
    EXPECT_EQ(after.history[0].key, start.position.fullKey);
    const Kyokumen fresh = rebuilt(after.position);
    EXPECT_EQ(0, std::memcmp(&fresh, &after.position, BASE_RECORD_SIZE));

    // An illegal move is named by its index.
    Te wrong = moves[0];
    EXPECT_FALSE(buildGame(&root, {moves[0], wrong}, after, bad));
    EXPECT_EQ(bad, 1);
}

// A raised stop still answers a legal move (the first the root orders).
TEST_F(PlayTest, StoppedBeforeTheFirstIterationAnswersAMove) {
    Game game;
    int bad = 0;
    ASSERT_TRUE(buildGame(nullptr, gameMoves(2, 0), game, bad));
    freshTables();
    ClassicThinker thinker;
    StopSignal stop;
    stop.raise();
    const Result result = thinker.think(game, Limits{}, stop, [](const Info&) { return true; });
    EXPECT_FALSE(result.best.isNull());
}

// The time manager: budgets of typical clocks, and a sudden-death budget
// never reaching the main time the think can spend.
TEST(TimeManager, BudgetsFromTheClock) {
    struct Case {
        Clock clock;
        int64_t soft, hard;
        bool useAll;
    };
    const std::vector<Case> cases = {
        {{-1, -1, -1, 100}, 90, 90, true},          // movetime: all of it less the margin
        {{0, 0, 1000, -1}, 990, 990, true},         // byoyomi alone
        {{60000, 0, 1000, -1}, 2990, 6990, false},  // main time, then byoyomi
        {{10000, 100, -1, -1}, 423, 1259, false},   // 10 s + 0.1 s
        {{100, 100, -1, -1}, 80, 80, false},        // nearly flagged: the main time bounds it
        {{-1, -1, -1, -1}, -1, -1, false},          // no clock
        {{0, 0, 0, -1}, -1, -1, false},             // a clock of zeros is none
    };
    for (const auto& c : cases) {
        const Budget budget = timeBudget(c.clock, 10);
        EXPECT_EQ(budget.soft, c.soft) << c.clock.remaining << "+" << c.clock.increment << "/" << c.clock.byoyomi;
        EXPECT_EQ(budget.hard, c.hard) << c.clock.remaining << "+" << c.clock.increment << "/" << c.clock.byoyomi;
        EXPECT_EQ(budget.useAll, c.useAll);
    }
    for (int64_t remaining = 1; remaining <= 200000; remaining = remaining * 3 / 2 + 1)
        for (int64_t increment : {0, 100, 1000, 5000}) {
            const Budget budget = timeBudget({remaining, increment, -1, -1}, 10);
            EXPECT_LE(budget.hard, std::max<int64_t>(remaining * 9 / 10, 1)) << remaining << "+" << increment;
            EXPECT_GE(budget.hard, 1);
            EXPECT_LE(budget.soft, budget.hard);
        }
}

TEST(TimeManager, AnotherIterationOnlyIfItCanFinish) {
    const Budget sudden{400, 1200, false};
    EXPECT_TRUE(startAnotherIteration(sudden, 100, 40, 10));    // 100 + 4 * 40 fits
    EXPECT_FALSE(startAnotherIteration(sudden, 300, 250, 50));  // 300 + 5 * 250 does not
    EXPECT_FALSE(startAnotherIteration(sudden, 400, 1, 1));     // the soft budget is spent
    const Budget byoyomi{990, 990, true};
    EXPECT_TRUE(startAnotherIteration(byoyomi, 900, 800, 100));  // unused byoyomi is lost: go on
    EXPECT_FALSE(startAnotherIteration(byoyomi, 990, 1, 1));
    EXPECT_TRUE(startAnotherIteration(Budget{}, 100000, 50000, 1));  // no clock
}

// Reported scores: an evaluation's units on the scale where its pawn is 100,
// rounded to the nearest centipawn, the same on both sides of zero.
TEST(Scores, CentipawnsOfTheEvaluationsPawn) {
    struct Case {
        int score, pawn, expected;
    };
    const Case cases[] = {
        {170, 170, 100}, {-170, 170, -100},  {0, 170, 0},     {85, 170, 50},       {-85, 170, -50}, {84, 170, 49},
        {-84, 170, -49}, {12512, 170, 7360}, {300, 100, 300}, {20000, 1, 2000000}, {7, 0, 7},  // no pawn value: the
                                                                                               // units as they are
    };
    for (const Case& c : cases) EXPECT_EQ(centipawns(c.score, c.pawn), c.expected) << c.score << " / " << c.pawn;
}
