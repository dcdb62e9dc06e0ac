// SPDX-License-Identifier: GPL-3.0-or-later
// The game driver: game states built like the move request's replay, and the
// classic thinker giving the library's own think.
#include <gtest/gtest.h>

#include <array>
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
        int64_t moveNumber, soft, hard;
        bool useAll;
    };
    const std::vector<Case> cases = {
        {{-1, -1, -1, 100}, 1, 90, 90, true},           // movetime: all of it less the margin
        {{0, 0, 1000, -1}, 1, 990, 990, true},          // byoyomi alone
        {{60000, 0, 1000, -1}, 1, 3990, 15990, false},  // main time, then byoyomi
        {{10000, 100, -1, -1}, 1, 590, 2590, false},    // 10 s + 0.1 s, shared over 20 moves
        {{10000, 100, -1, -1}, 49, 923, 2590, false},   // ... and over 12 from the 25th move of the side
        {{100, 100, -1, -1}, 1, 90, 90, false},         // nearly flagged: the margin stays on the clock
        {{8, 100, -1, -1}, 1, 2, 2, false},             // less than the margin left: a quarter of it
        {{-1, -1, -1, -1}, 1, -1, -1, false},           // no clock
        {{0, 0, 0, -1}, 1, -1, -1, false},              // a clock of zeros is none
    };
    for (const auto& c : cases) {
        const Budget budget = timeBudget(c.clock, 10, c.moveNumber);
        EXPECT_EQ(budget.soft, c.soft) << c.clock.remaining << "+" << c.clock.increment << "/" << c.clock.byoyomi;
        EXPECT_EQ(budget.hard, c.hard) << c.clock.remaining << "+" << c.clock.increment << "/" << c.clock.byoyomi;
        EXPECT_EQ(budget.useAll, c.useAll);
    }
    // A movetime keeps back the margin, but never more than a tenth of itself.
    for (const auto& [movetime, margin, budget] : std::vector<std::array<int64_t, 3>>{
             {1000, 50, 950}, {300, 50, 270}, {100, 50, 90}, {100, 0, 100}, {5, 50, 5}, {1, 50, 1}}) {
        EXPECT_EQ(timeBudget({-1, -1, -1, movetime}, margin, 1).hard, budget) << movetime << " margin " << margin;
        EXPECT_EQ(timeBudget({-1, -1, -1, movetime}, margin, 1).soft, budget) << movetime << " margin " << margin;
    }
    EXPECT_EQ(movesToGo(1), 20);
    EXPECT_EQ(movesToGo(2), 20);   // GOTE's first move
    EXPECT_EQ(movesToGo(13), 18);  // the seventh move of SENTE
    EXPECT_EQ(movesToGo(999), 12);
    // A single legal move: an eighth of the soft budget, unless the time is lost if unused.
    EXPECT_EQ(onlyMoveBudget({590, 2590, false}).soft, 73);
    EXPECT_EQ(onlyMoveBudget({590, 2590, false}).hard, 2590);
    EXPECT_EQ(onlyMoveBudget({990, 990, true}).soft, 990);
    EXPECT_EQ(onlyMoveBudget(Budget{}).soft, -1);
}

// The last seconds of a sudden-death clock: a game of 300 moves in which
// every think runs to its hard budget and its answer comes as late as the
// margin allows (at most half the increment, which is all that can come
// back with less than the margin left) never runs out of time.
TEST(TimeManager, TheLastSecondsOfAClockNeverFlag) {
    for (int64_t start : {300, 2000, 10000, 60000})
        for (int64_t increment : {20, 100, 1000})
            for (int64_t margin : {10, 50, 100}) {
                const int64_t late = std::min(margin, increment / 2);
                int64_t left = start;
                for (int64_t move = 1; move <= 300; ++move) {
                    const Budget budget = timeBudget({left, increment, -1, -1}, margin, move);
                    ASSERT_GE(budget.hard, 1);
                    ASSERT_LE(budget.soft, budget.hard);
                    left -= budget.hard + late;
                    ASSERT_GE(left, 0) << start << "+" << increment << " margin " << margin << " move " << move;
                    left += increment;
                }
            }
}

TEST(TimeManager, AnotherIterationOnlyIfItCanFinish) {
    const Budget sudden{400, 1200, false};
    Iterations early;
    recordIteration(early, 10, 0, false);
    recordIteration(early, 40, 0, false);
    EXPECT_TRUE(startAnotherIteration(sudden, 100, early));  // 100 + 4 * 40 fits
    Iterations slow;
    recordIteration(slow, 50, 0, false);
    recordIteration(slow, 250, 0, false);
    EXPECT_FALSE(startAnotherIteration(sudden, 300, slow));   // 300 + 5 * 250 does not
    EXPECT_FALSE(startAnotherIteration(sudden, 400, early));  // the soft budget is spent
    const Budget byoyomi{990, 990, true};
    EXPECT_TRUE(startAnotherIteration(byoyomi, 900, slow));  // unused byoyomi is lost: go on
    EXPECT_FALSE(startAnotherIteration(byoyomi, 990, early));
    EXPECT_TRUE(startAnotherIteration(Budget{}, 100000, slow));  // no clock
}

// The soft budget as the iterations leave it: shrunk when the best move has
// held for four iterations, stretched when it has just changed or the score
// has fallen, never past the hard budget.
TEST(TimeManager, SettledIterationsShrinkTheBudgetUnsettledStretchIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> iterations;  // score, best move changed
        int64_t target;
    };
    const Case cases[] = {
        {"one iteration", {{20, false}}, 1000},
        {"the same move four times", {{20, false}, {25, false}, {18, false}, {22, false}, {20, false}}, 750},
        {"a new move last", {{20, false}, {25, false}, {18, false}, {22, false}, {40, true}}, 1750},
        {"a change two iterations ago", {{20, false}, {25, true}, {18, false}}, 1375},
        {"a fall of 80 cp", {{20, false}, {25, false}, {-60, false}}, 1312},
        {"a fall of a mate's size, with a change", {{20, false}, {25, false}, {-30000, true}}, 2625},
        {"a rise", {{20, false}, {25, false}, {300, false}}, 1000},
    };
    const Budget budget{1000, 3000, false};
    for (const Case& c : cases) {
        Iterations iterations;
        for (const auto& [score, changed] : c.iterations) recordIteration(iterations, 10, score, changed);
        EXPECT_EQ(softTarget(budget, iterations), c.target) << c.what;
    }
    Iterations changing;
    for (int i = 0; i < 8; ++i) recordIteration(changing, 10, -100 * i, true);
    EXPECT_EQ(softTarget(Budget{1000, 1500, false}, changing), 1500);  // capped by the hard budget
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
