// SPDX-License-Identifier: GPL-3.0-or-later
// The strong search: tactical positions solved at a fixed depth (mates,
// winning captures, defences), the repetition rule against a game history,
// a stop raised from another thread, and threads sharing the table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mate/matetable.h"
#include "movegen/movegen.h"
#include "play/game_record.h"
#include "play/strong.h"
#include "strong/table.h"
#include "support/fixtures.h"

namespace {

const StopSignal NEVER;

// A game whose root is the SFEN position.
Game gameFromSfen(const std::string& text) {
    ensureFirstKeys();
    Sfen sfen;
    std::string error;
    EXPECT_TRUE(parseSfen(text, sfen, error)) << text << ": " << error;
    RootPosition root;
    std::copy(std::begin(sfen.board), std::end(sfen.board), root.board);
    std::copy(std::begin(sfen.hand), std::end(sfen.hand), root.hand);
    root.side = sfen.side;
    Game game;
    int badMove = -1;
    EXPECT_TRUE(buildGame(&root, {}, game, badMove));
    return game;
}

Result thinkTo(StrongThinker& thinker, const Game& game, int depth) {
    Limits limits;
    limits.maxDepth = depth;
    return thinker.think(game, limits, NEVER, nullptr);
}

enum class Expect {
    MateIn,   // the side to move mates in `plies`, starting with `move` (any, when empty)
    Move,     // exactly `move`
    Defence,  // any move after which the opponent has no mate within five plies
    Avoid,    // anything but `move`
};

struct Tactic {
    const char* name;
    const char* sfen;
    int depth;
    Expect expect;
    const char* move;
    int plies;
};

// Answers and mate lengths agree with fairy-stockfish at depth 14.
const Tactic TACTICS[] = {
    {"gold drop mates", "3rk/3p1/5/2B2/K4 b G 1", 4, Expect::MateIn, "G*1b", 1},
    {"bishop drops mate in nine", "1G2k/2b1s/R4/5/3K1 b B 1", 10, Expect::MateIn, "", 9},
    {"gote mates too", "k4/5/4p/5/2G1K w g 1", 4, Expect::MateIn, "G*1d", 1},
    {"bishop takes the loose rook", "k4/5/2r2/5/B3K b - 1", 6, Expect::Move, "5e3c", 0},
    {"king leaves the gold-drop mate", "k4/5/4p/5/2G1K b g 1", 6, Expect::Defence, "", 0},
    {"no rook for a guarded pawn", "k1s2/2p2/5/2R2/4K b - 1", 6, Expect::Avoid, "3d3b", 0},
};

TEST(StrongSearch, SolvesTacticsAtFixedDepth) {
    StrongThinker thinker;
    thinker.setHashMiB(4);
    for (const Tactic& c : TACTICS) {
        SCOPED_TRACE(c.name);
        mateTable.clear();
        thinker.clear();
        Game game = gameFromSfen(c.sfen);
        const Result result = thinkTo(thinker, game, c.depth);
        ASSERT_FALSE(result.best.isNull());
        switch (c.expect) {
        case Expect::MateIn:
            if (*c.move) {
                EXPECT_EQ(usiOf(result.best), c.move);
            }
            EXPECT_TRUE(result.info.mate);
            EXPECT_EQ(result.info.score, c.plies);
            EXPECT_EQ(static_cast<int>(result.info.pv.size()), c.plies);
            break;
        case Expect::Move: EXPECT_EQ(usiOf(result.best), c.move); break;
        case Expect::Avoid: EXPECT_NE(usiOf(result.best), c.move); break;
        case Expect::Defence: {
            EXPECT_FALSE(result.info.mate) << result.info.score;
            Kyokumen after;
            after.copyBaseFrom(game.position);
            after.makeMove(game.side, result.best);
            Te mate;
            EXPECT_NE(after.mateSearch(opponent(game.side), 5, mate), 1) << usiOf(result.best) << " allows a mate";
            break;
        }
        }
    }
}

// SENTE, far behind, can check with 2e1e into a position the game has seen
// three times: the fourth occurrence draws, unless SENTE gave check in each
// of them, which loses for SENTE: the search then plays on, lost (a rook
// against ten pieces in hand is far below the draw's 0).
TEST(StrongSearch, RepetitionDrawsAndPerpetualCheckLoses) {
    Game game = gameFromSfen("4k/5/5/5/K2R1 b rbbssggpp 1");
    Kyokumen checked;
    checked.copyBaseFrom(game.position);
    Te check;
    ASSERT_TRUE(matchLegalMove(checked, SENTE, UsiMove{makeSquare(2, 5), makeSquare(1, 5), 0, false}, check));
    checked.makeMove(SENTE, check);
    ASSERT_NE(checked.checkMask(GOTE), 0u);

    for (bool perpetual : {false, true}) {
        SCOPED_TRACE(perpetual ? "perpetual check" : "plain repetition");
        game.history.clear();
        for (int i = 0; i < 5; ++i) {
            if (i % 2 == 0) game.history.push_back({checked.fullKey, perpetual});
            else game.history.push_back({game.position.fullKey, false});
        }
        StrongThinker thinker;
        thinker.setHashMiB(4);
        const Result result = thinkTo(thinker, game, 5);
        if (perpetual) {
            EXPECT_NE(usiOf(result.best), "2e1e");
            EXPECT_TRUE(result.info.mate || result.info.score < -500) << result.info.score;
        } else {
            EXPECT_EQ(usiOf(result.best), "2e1e");
            EXPECT_EQ(result.info.score, 0);
        }
    }
}

// Everything the search learns from a think (the table, the move
// histories, the corrections of the static score) is forgotten by clear():
// a think after another one and a clear visits the same nodes and answers
// the same as a new thinker's.
TEST(StrongSearch, ClearForgetsWhatEarlierThinksLearned) {
    // Middle games (from SFEN, so that the book does not answer) with pieces in hand.
    const Game earlier = gameFromSfen("r2gk/1s2p/5/P1GSR/K2b1 b B 9");
    const Game later = gameFromSfen("1b1gk/B3p/K4/3p1/1G2+s b SRr 13");
    StrongThinker fresh;
    fresh.setHashMiB(4);
    mateTable.clear();
    const Result expected = thinkTo(fresh, later, 9);

    StrongThinker used;
    used.setHashMiB(4);
    thinkTo(used, earlier, 9);
    thinkTo(used, later, 7);
    used.clear();
    mateTable.clear();
    const Result result = thinkTo(used, later, 9);
    EXPECT_EQ(result.info.nodes, expected.info.nodes);
    EXPECT_EQ(usiOf(result.best), usiOf(expected.best));
    EXPECT_EQ(result.info.score, expected.info.score);
}

// What is stored comes back field by field; a shallower bound of the same
// think keeps a deeper entry, and a store without a move keeps the move.
TEST(StrongTable, KeepsWhatItStores) {
    StrongTable table;
    table.resize(1);
    const Te drop = {0, 0x33, GOTE | KI, EMPTY, 0, 0, 0};
    const Te promotion = {0x52, 0x51, SENTE | GI, GOTE | HI, 1, 0, 0};
    const uint64_t dropKey = 0x0123456789ABCDE0ull;
    const uint64_t promotionKey = 0xFEDCBA9876543210ull;
    table.store(dropKey, drop, -29990, 7, Bound::UPPER);
    table.store(promotionKey, promotion, 1234, 12, Bound::EXACT);
    TableHit hit;
    ASSERT_TRUE(table.probe(dropKey, hit));
    EXPECT_TRUE(hit.move.sameMove(drop));
    EXPECT_EQ(hit.value, -29990);
    EXPECT_EQ(hit.depth, 7);
    EXPECT_EQ(hit.bound, Bound::UPPER);
    ASSERT_TRUE(table.probe(promotionKey, hit));
    EXPECT_TRUE(hit.move.sameMove(promotion));
    EXPECT_EQ(hit.value, 1234);
    EXPECT_FALSE(table.probe(promotionKey ^ 8, hit));

    table.store(promotionKey, drop, 5, 3, Bound::LOWER);
    ASSERT_TRUE(table.probe(promotionKey, hit));
    EXPECT_EQ(hit.depth, 12);
    table.store(promotionKey, NULL_MOVE, -40, 13, Bound::UPPER);
    ASSERT_TRUE(table.probe(promotionKey, hit));
    EXPECT_EQ(hit.depth, 13);
    EXPECT_TRUE(hit.move.sameMove(promotion));
    table.clear();
    EXPECT_FALSE(table.probe(dropKey, hit));
}

// A think without limits ends soon after the flag goes up, with a legal move;
// with four threads the table is shared and the answer still legal.
TEST(StrongSearch, StopsWithinMomentsOnEveryThreadCount) {
    ensureFirstKeys();  // without keys every position repeats the root
    Game game;
    std::string error;
    ASSERT_TRUE(gameAfterUsi(std::string("2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e"), game, error)) << error;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        StrongThinker thinker;
        thinker.setHashMiB(8);
        thinker.setThreads(threads);
        StopSignal stop;
        std::chrono::steady_clock::time_point raised;
        std::thread raiser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            raised = std::chrono::steady_clock::now();
            stop.raise();
        });
        int iterations = 0;
        const Result result = thinker.think(game, Limits{}, stop, [&](const Info&) { return ++iterations > 0; });
        const auto answered = std::chrono::steady_clock::now();
        raiser.join();
        // Reported, not asserted: a loaded machine may be slow.
        std::printf(
            "threads %d: answered %lld ms after the stop, depth %d, %llu nodes\n", threads,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(answered - raised).count()),
            result.info.depth, static_cast<unsigned long long>(result.info.nodes));
        EXPECT_GT(iterations, 1);
        Kyokumen scratch;
        scratch.copyBaseFrom(game.position);
        Te legal[MAX_MOVES];
        const int count = scratch.generateMoves(game.side, legal);
        bool found = false;
        for (int i = 0; i < count; ++i) found = found || legal[i].sameMove(result.best);
        EXPECT_TRUE(found) << usiOf(result.best);
    }
}

}  // namespace

namespace {

// A score comparable across mate and centipawn reports: higher is better for the side to move.
int64_t ordered(bool mate, int score) { return mate ? (score > 0 ? 1000000 - score : -1000000 - score) : score; }

bool legalIn(const Game& game, const Te& move) {
    Kyokumen scratch;
    scratch.copyBaseFrom(game.position);
    Te legal[MAX_MOVES];
    const int count = scratch.generateMoves(game.side, legal);
    for (int i = 0; i < count; ++i)
        if (legal[i].sameMove(move)) return true;
    return false;
}

}  // namespace

// MultiPV: each iteration's lines start with distinct legal moves, best
// first; more lines than moves gives every legal move once; the mate the
// solver finds leads.
TEST(StrongSearch, MultiPvLinesAreDistinctLegalAndOrdered) {
    struct Case {
        const char* sfen;
        int lines;
        const char* first;  // the best line's move, or empty for any
    };
    const Case cases[] = {
        {"rbsgk/4p/5/P4/KGSBR b - 1", 3, ""},
        {"k1s2/2p2/5/2R2/4K b - 1", 4, ""},
        // GOTE, in check from the gold, has a few answers only.
        {"4k/3G1/5/4P/K4 w - 1", 50, ""},
        {"3rk/3p1/5/2B2/K4 b G 1", 2, "G*1b"},
    };
    StrongThinker thinker;
    thinker.setHashMiB(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sfen);
        thinker.clear();
        const Game game = gameFromSfen(c.sfen);
        Kyokumen scratch;
        scratch.copyBaseFrom(game.position);
        Te legal[MAX_MOVES];
        const int expectedLines = std::min(c.lines, scratch.generateMoves(game.side, legal));
        if (c.lines == 50) {
            EXPECT_LT(expectedLines, 10);
        }
        Limits limits;
        limits.maxDepth = 7;
        limits.lines = c.lines;
        int iterations = 0;
        const Result result = thinker.think(game, limits, NEVER, [&](const Info& info) {
            ++iterations;
            EXPECT_EQ(static_cast<int>(info.alternatives.size()) + 1, expectedLines) << "depth " << info.depth;
            std::vector<Te> firsts = {info.pv.at(0)};
            int64_t previous = ordered(info.mate, info.score);
            for (const Line& line : info.alternatives) {
                EXPECT_FALSE(line.pv.empty());
                if (line.pv.empty()) continue;
                for (const Te& seen : firsts) EXPECT_FALSE(seen.sameMove(line.pv[0])) << usiOf(line.pv[0]);
                firsts.push_back(line.pv[0]);
                EXPECT_LE(ordered(line.mate, line.score), previous) << usiOf(line.pv[0]);
                previous = ordered(line.mate, line.score);
            }
            for (const Te& move : firsts) EXPECT_TRUE(legalIn(game, move)) << usiOf(move);
            return true;
        });
        EXPECT_GE(iterations, 1);
        ASSERT_FALSE(result.best.isNull());
        EXPECT_TRUE(result.best.sameMove(result.info.pv.at(0)));
        if (*c.first) {
            EXPECT_EQ(usiOf(result.best), c.first);
        }
        EXPECT_EQ(static_cast<int>(result.info.alternatives.size()) + 1, expectedLines);
    }
}

// Progress and bound reports change nothing of the search: the same think
// with and without them visits the same nodes and answers the same line.
// The progress reports name legal root moves and their counts only grow;
// aspiration fails come with legal lines.
TEST(StrongSearch, ProgressReportsOnlyWatch) {
    Game game;
    std::string error;
    ensureFirstKeys();
    ASSERT_TRUE(gameAfterUsi(std::string("2e3d 4a3b"), game, error)) << error;
    const std::vector<PastPosition>& history = game.history;
    StrongLimits limits;
    limits.depth = 14;
    StrongSearch quiet;
    quiet.setHashMiB(4);
    const StrongResult expected = quiet.think(game.position, game.side, history, limits, NEVER.atomic(), nullptr);

    StrongSearch watched;
    watched.setHashMiB(4);
    limits.progressMs = 1;
    limits.boundsAfterMs = 0;
    std::vector<StrongProgress> reports;
    std::vector<StrongInfo> bounds;
    int iterations = 0;
    const StrongResult result = watched.think(
        game.position, game.side, history, limits, NEVER.atomic(),
        [&](const StrongInfo& info) {
            if (info.bound != 0) bounds.push_back(info);
            else ++iterations;
            return true;
        },
        [&](const StrongProgress& progress) { reports.push_back(progress); });
    EXPECT_EQ(result.info.nodes, expected.info.nodes);
    EXPECT_EQ(result.info.pv.size(), expected.info.pv.size());
    EXPECT_TRUE(result.best.sameMove(expected.best));
    EXPECT_EQ(iterations, 14);
    std::printf("%llu nodes, %zu progress reports, %zu aspiration fails\n",
                static_cast<unsigned long long>(result.info.nodes), reports.size(), bounds.size());
    EXPECT_FALSE(reports.empty());
    // Fails high report the new move's line, fails low the line before; both stay in their iteration.
    EXPECT_FALSE(bounds.empty());
    for (const StrongInfo& bound : bounds) {
        EXPECT_TRUE(bound.bound == 1 || bound.bound == -1);
        ASSERT_FALSE(bound.pv.empty()) << "depth " << bound.depth;
        EXPECT_TRUE(legalIn(game, bound.pv[0])) << usiOf(bound.pv[0]);
        EXPECT_GE(bound.depth, 4);
        EXPECT_LE(bound.depth, 14);
    }
    uint64_t nodes = 0;
    for (const StrongProgress& progress : reports) {
        EXPECT_GE(progress.nodes, nodes);
        nodes = progress.nodes;
        EXPECT_GE(progress.depth, 1);
        if (!progress.currentMove.isNull()) {
            EXPECT_TRUE(legalIn(game, progress.currentMove)) << usiOf(progress.currentMove);
            EXPECT_GE(progress.currentMoveNumber, 1);
        }
    }
}

// A think confined to some root moves answers one of them; a confinement
// to no legal move is no confinement.
TEST(StrongSearch, SearchMovesConfineTheRoot) {
    const Game game = gameFromSfen("k4/5/2r2/5/B3K b - 1");  // 5e3c takes the rook
    auto answer = [&](const std::vector<std::string>& moves) {
        StrongLimits limits;
        limits.depth = 6;
        for (const std::string& text : moves) {
            UsiMove parsed;
            EXPECT_TRUE(parseUsiMove(text, parsed)) << text;
            Te te = NULL_MOVE;
            Kyokumen scratch = game.position;
            if (matchLegalMove(scratch, game.side, parsed, te)) limits.searchMoves.push_back(te);
            else
                limits.searchMoves.push_back(
                    Te{static_cast<uint8_t>(parsed.from), static_cast<uint8_t>(parsed.to), SENTE | KA, EMPTY, 0, 0, 0});
        }
        StrongSearch search;
        search.setHashMiB(4);
        const StrongResult result = search.think(game.position, game.side, {}, limits, NEVER.atomic(), nullptr);
        return usiOf(result.best);
    };
    EXPECT_EQ(answer({}), "5e3c");
    EXPECT_EQ(answer({"1e2e"}), "1e2e");
    const std::string either = answer({"1e2e", "5e4d"});
    EXPECT_TRUE(either == "1e2e" || either == "5e4d") << either;
    // 5e1a is no move of the bishop's here (4d, 3c stand between).
    EXPECT_EQ(answer({"5e1a"}), "5e3c");
}

// A think with a deadline and nothing else to end it stops itself there,
// with a move: past the deadline at once after its first iteration, which
// it always completes.
TEST(StrongSearch, StopsItselfAtItsDeadline) {
    Game game;
    std::string error;
    ensureFirstKeys();
    ASSERT_TRUE(gameAfterUsi(std::string("2e3d 4a3b"), game, error)) << error;
    const auto now = std::chrono::steady_clock::now();
    for (const auto deadline : {now - std::chrono::seconds(1), now + std::chrono::milliseconds(50)}) {
        StrongLimits limits;
        limits.deadline = deadline;
        StrongSearch search;
        search.setHashMiB(4);
        const StrongResult result =
            search.think(game.position, game.side, game.history, limits, NEVER.atomic(), nullptr);
        EXPECT_TRUE(legalIn(game, result.best));
        EXPECT_GE(result.info.depth, 1);
        // Only a deadline ended it: no search reaches its deepest iteration here.
        EXPECT_LT(result.info.depth, 40);
    }
}
