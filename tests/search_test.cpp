// SPDX-License-Identifier: GPL-3.0-or-later
// The transposition table, the alpha-beta search and the think driver.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/joseki.h"
#include "interface/engine.h"
#include "mate/matetable.h"
#include "platform/console.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"
#include "support/fixtures.h"

namespace {

constexpr int W = ROOT_WINDOW;

bool sameMove(const Te& a, const Te& b) { return a.sameMove(b); }

// A position ready for the search: evaluation prepared as the move request
// does, the moves played with the evaluating make-move (filling the histories).
struct Game {
    Kyokumen position;
    int side = SENTE;
};

Game gameFrom(const std::string& sfen, const std::vector<std::string>& moves = {}) {
    Game game;
    Sfen parsed;
    std::string error;
    EXPECT_TRUE(parseSfen(sfen, parsed, error)) << error;
    ensureFirstKeys();
    game.position = Kyokumen(0, parsed.board, parsed.hand);
    game.side = parsed.side;
    game.position.prepareEvaluation();
    for (const auto& text : moves) {
        UsiMove usi;
        Te te;
        EXPECT_TRUE(parseUsiMove(text, usi)) << text;
        EXPECT_TRUE(matchLegalMove(game.position, game.side, usi, te)) << text;
        game.position.makeMoveWithEval(game.side, te);
        game.side = opponent(game.side);
    }
    game.position.chooseFormation();
    return game;
}

Game gameAfter(const std::vector<std::string>& moves) { return gameFrom(START_SFEN, moves); }

std::vector<Te> legalMoves(Kyokumen position, int side) {
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    return std::vector<Te>(moves, moves + count);
}

bool isLegal(const Kyokumen& position, int side, const Te& te) {
    for (const Te& legal : legalMoves(position, side))
        if (legal.sameMove(te)) return true;
    return false;
}

Te firstOrdered(Kyokumen position, int side) {
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(side, moves);
    if (count == 0) return NULL_MOVE;
    position.orderMoves(side, count, moves);
    return moves[0];
}

// Everything the engine keeps between thinks, reset.
void freshEngine() {
    consoleConfigure("off", false);
    hashTable.clear();
    mateTable.clear();
    searcher = Searcher{};
    for (auto& te : currentLine) te = NULL_MOVE;
    stopFlag = nullptr;
    startPosition = nullptr;
    setNodeLimit(0);
    setThinkDepth(DEFAULT_THINK_DEPTH);
    setRootLineObserver(nullptr, nullptr);
}

struct RootLine {
    int value;
    int limit;
    std::vector<Te> line;
};

void recordLine(void* context, int value, int limit, const Te* line, int length) {
    static_cast<std::vector<RootLine>*>(context)->push_back({value, limit, std::vector<Te>(line, line + length)});
}

// The value printed after "bestVal:".
int bestValOf(const std::string& console) {
    const size_t at = console.rfind("bestVal:");
    EXPECT_NE(at, std::string::npos);
    return std::atoi(console.c_str() + at + 8);
}

// The value of each iteration (by limit) of a run: the last line of that limit.
std::vector<int> iterationValues(const std::vector<RootLine>& lines) {
    std::vector<int> values(DEFAULT_THINK_DEPTH + 1, -SCORE_WIN);
    for (const auto& line : lines) values[line.limit] = line.value;
    return values;
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override { freshEngine(); }
    void TearDown() override { freshEngine(); }
};

// ---------------------------------------------------------------------------
// Transposition table

const Te MOVE_A = {0x54, 0x53, 0x11, 0, 0, 0, 0};
const Te MOVE_B = {0x55, 0x44, 0x18, 0, 0, 0, 0};
const Te MOVE_C = {0x15, 0x14, 0x17, 0, 0, 0, 0};

Kyokumen keyed(int ply, uint32_t low, uint32_t high) {
    Kyokumen position = positionFromSfen(START_SFEN, ply);
    position.fullKey = {low, high};
    return position;
}

TEST_F(SearchTest, ProbeCutsOffOnlyWithAUsableEntryOfTheRightBound) {
    // Entries stored at ply 10, depth 2, limit 4 (remaining 2) with value 50.
    struct Case {
        const char* what;
        int storeAlpha, storeBeta;  // gives the bound of the stored 50
        int ply, depth, limit, alpha, beta;
        ProbeResult expected;
    };
    const Case cases[] = {
        {"lower bound, value >= beta", 0, 40, 10, 2, 4, 0, 40, ProbeResult::Cutoff},
        {"lower bound, value below beta", 0, 40, 10, 2, 4, 0, 60, ProbeResult::Match},
        {"lower bound never cuts for alpha", 0, 40, 10, 2, 4, 60, 100, ProbeResult::Match},
        {"upper bound, value <= alpha", 60, 100, 10, 2, 4, 60, 100, ProbeResult::Cutoff},
        {"upper bound never cuts for beta", 60, 100, 10, 2, 4, 0, 40, ProbeResult::Match},
        {"exact inside the window", 0, 100, 10, 2, 4, 0, 100, ProbeResult::Match},
        {"exact at or below alpha", 0, 100, 10, 2, 4, 50, 100, ProbeResult::Cutoff},
        {"exact at or above beta", 0, 100, 10, 2, 4, 0, 50, ProbeResult::Cutoff},
        {"other ply parity", 0, 40, 9, 1, 4, 0, 40, ProbeResult::Match},
        {"entry from an earlier ply than the node", 0, 40, 12, 4, 6, 0, 40, ProbeResult::Match},
        {"entry deeper than the node", 0, 40, 8, 0, 2, 0, 40, ProbeResult::Match},
        {"remaining depth too small", 0, 40, 10, 2, 5, 0, 40, ProbeResult::Match},
        {"remaining depth larger than needed", 0, 40, 10, 2, 3, 0, 40, ProbeResult::Cutoff},
        {"search rooted one move later", 0, 40, 10, 1, 3, 0, 40, ProbeResult::Match},
    };
    for (const auto& c : cases) {
        hashTable.clear();
        Kyokumen stored = keyed(10, 0xABC12345, 0x777);
        ASSERT_TRUE(hashTable.store(stored, 2, 4, c.storeAlpha, c.storeBeta, 50, MOVE_A));
        Kyokumen node = keyed(c.ply, 0xABC12345, 0x777);
        int value = 0;
        EXPECT_EQ(hashTable.probe(node, c.depth, c.limit, c.alpha, c.beta, value), c.expected) << c.what;
        if (c.expected == ProbeResult::Cutoff) {
            EXPECT_EQ(value, 50) << c.what;
        }
    }
    // Another key at the same index, and a key differing only in its high half.
    int value = 0;
    EXPECT_EQ(hashTable.probe(keyed(10, 0x00012345, 0x777), 2, 4, 0, 40, value), ProbeResult::Mismatch);
    EXPECT_EQ(hashTable.probe(keyed(10, 0xABC12345, 0x778), 2, 4, 0, 40, value), ProbeResult::Mismatch);
}

TEST_F(SearchTest, NeverWrittenEntryMatchesTheZeroKeyButNeverCutsOff) {
    Kyokumen zero = keyed(0, 0, 0);
    int value = 1;
    EXPECT_EQ(hashTable.probe(zero, 0, 1, -W, W, value), ProbeResult::Match);
    EXPECT_EQ(hashTable.probe(zero, 0, 1, 5, 6, value), ProbeResult::Match);
}

TEST_F(SearchTest, StoreKeepsTheOlderBestMoveAndWritesNullAfterAFailLow) {
    Kyokumen position = keyed(6, 0x1234, 0x99);
    const HashEntry& entry = hashTable.entryOf(position.fullKey);

    ASSERT_TRUE(hashTable.store(position, 1, 3, 0, 100, 50, MOVE_A));
    EXPECT_TRUE(sameMove(entry.bestMove, MOVE_A));
    EXPECT_TRUE(entry.previousMove.isNull());
    EXPECT_EQ(entry.bound, BOUND_EXACT);
    EXPECT_EQ(entry.ply, 6);
    EXPECT_EQ(entry.depth, 1);
    EXPECT_EQ(entry.remaining, 2);

    ASSERT_TRUE(hashTable.store(position, 1, 3, 0, 100, 120, MOVE_B));
    EXPECT_TRUE(sameMove(entry.bestMove, MOVE_B));
    EXPECT_TRUE(sameMove(entry.previousMove, MOVE_A));
    EXPECT_EQ(entry.bound, BOUND_LOWER);

    // A fail-low stores no best move, and that null moves one step back.
    ASSERT_TRUE(hashTable.store(position, 1, 3, 0, 100, 0, MOVE_C));
    EXPECT_TRUE(entry.bestMove.isNull());
    EXPECT_TRUE(sameMove(entry.previousMove, MOVE_B));
    EXPECT_EQ(entry.bound, BOUND_UPPER);
    EXPECT_EQ(entry.value, 0);
    ASSERT_TRUE(hashTable.store(position, 1, 3, 0, 100, 30, MOVE_C));
    EXPECT_TRUE(sameMove(entry.bestMove, MOVE_C));
    EXPECT_TRUE(entry.previousMove.isNull());
    // The null move is written as eight zero bytes.
    ASSERT_TRUE(hashTable.store(position, 1, 3, 0, 100, -5, MOVE_C));
    const Te zero = {0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&entry.bestMove, &zero, sizeof(Te)), 0);
}

TEST_F(SearchTest, DeeperEntryOfTheSameSearchIsProtectedFromAnotherPosition) {
    // Held: ply 10, depth 2, remaining 2, root ply 8.
    Kyokumen held = keyed(10, 0x0005A5A5, 1);
    const HashEntry& entry = hashTable.entryOf(held.fullKey);
    struct Case {
        const char* what;
        int ply, depth, limit;
        bool written;
    };
    const Case cases[] = {
        {"same root ply, smaller remaining", 11, 3, 4, false},
        {"same root ply, equal remaining", 11, 3, 5, true},
        {"same root ply, larger remaining", 9, 1, 4, true},
        {"other root ply, smaller remaining", 11, 2, 3, true},
    };
    for (const auto& c : cases) {
        hashTable.clear();
        ASSERT_TRUE(hashTable.store(held, 2, 4, 0, 100, 50, MOVE_A));
        const HashEntry before = entry;
        Kyokumen other = keyed(c.ply, 0x7775A5A5, 2);
        EXPECT_EQ(hashTable.store(other, c.depth, c.limit, 0, 100, 70, MOVE_B), c.written) << c.what;
        if (c.written) {
            EXPECT_TRUE(entry.matches(other.fullKey)) << c.what;
            EXPECT_TRUE(entry.previousMove.isNull()) << c.what;
            EXPECT_TRUE(sameMove(entry.bestMove, MOVE_B)) << c.what;
        } else {
            EXPECT_EQ(std::memcmp(&entry, &before, sizeof(HashEntry)), 0) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Candidate moves

TEST_F(SearchTest, CandidatesComeFromAMatchingEntryAndTheParentsLine) {
    Game game = gameAfter({"5d5c", "1b1c"});
    Kyokumen& position = game.position;
    const std::vector<Te> legal = legalMoves(position, SENTE);
    ASSERT_GE(legal.size(), 2u);
    const Te m = legal[0];
    const Te other = legal[1];
    Te notInHand = {0, 0x33, SENTE | GI, 0, 0, 0, 0};

    struct Case {
        const char* what;
        bool sameKey;
        int plyShift;  // entry's ply minus the position's
        Te best, previous, reply;
        int depth;
        std::vector<Te> expected;
    };
    const Case cases[] = {
        {"the same move three times", true, 0, m, m, m, 2, {m, m, m}},
        {"no line reply at depth 1", true, 0, m, other, m, 1, {m, other}},
        {"no line reply at depth 0", true, 2, m, other, m, 0, {m, other}},
        {"illegal candidate dropped", true, 0, notInHand, other, m, 3, {other, m}},
        {"null moves skipped", true, 0, NULL_MOVE, NULL_MOVE, other, 2, {other}},
        {"other ply parity: nothing, not even the reply", true, 1, m, m, m, 2, {}},
        {"other key: nothing, not even the reply", false, 0, m, m, m, 2, {}},
    };
    for (const auto& c : cases) {
        hashTable.clear();
        searcher = Searcher{};
        HashEntry& entry = hashTable.entryOf(position.fullKey);
        entry.keyLow = position.fullKey.low;
        entry.keyHigh = position.fullKey.high ^ (c.sameKey ? 0 : 1);
        entry.ply = position.ply + c.plyShift;
        entry.bestMove = c.best;
        entry.previousMove = c.previous;
        if (c.depth >= 1) searcher.pv[c.depth - 1][c.depth] = c.reply;
        Te moves[MAX_MOVES];
        const Kyokumen before = position;
        const int count = searcher.hashMoves(SENTE, c.depth, moves, position);
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << c.what;
        for (int i = 0; i < count; ++i) EXPECT_TRUE(sameMove(moves[i], c.expected[i])) << c.what << " #" << i;
        EXPECT_EQ(std::memcmp(&before, &position, sizeof(Kyokumen)), 0) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Search and think

TEST_F(SearchTest, RootWithoutLegalMoveAnswersNothing) {
    // SENTE's king on 5e is mated by the gold on 5d, guarded by the rook.
    Game game = gameFrom("r3k/5/5/g4/K4 b - 1");
    ASSERT_TRUE(legalMoves(game.position, SENTE).empty());
    EXPECT_EQ(searcher.iterate(SENTE, game.position, -W, W, 0, 4), -SCORE_WIN);
    EXPECT_TRUE(searcher.pv[0][0].isNull());

    ConsoleCapture capture;
    const Te answer = searcher.think(SENTE, game.position, nullptr);
    EXPECT_TRUE(answer.isNull());
    const std::string nullText = printedBytes(NULL_MOVE);
    EXPECT_EQ(capture.bytes(), "bestVal:-999999,te:" + nullText + nullText + nullText + nullText + "\n");
}

TEST_F(SearchTest, MateAtTheRootGivesTheSolversMoveAndValue) {
    // G*1b mates: the gold is guarded by the pawn on 1c.
    Game game = gameFrom("4k/5/4P/5/K4 b G 1");
    Kyokumen probe;
    probe.copyBaseFrom(game.position);
    Te mate = NULL_MOVE;
    ASSERT_EQ(probe.mateSearch(SENTE, 7, mate), 1);

    ConsoleCapture capture;
    const Te answer = searcher.think(SENTE, game.position, nullptr);
    EXPECT_TRUE(sameMove(answer, mate));
    const std::string nullText = printedBytes(NULL_MOVE);
    const std::string text = capture.bytes();
    EXPECT_EQ(text.substr(text.rfind("bestVal:")),
              "bestVal:1000000,te:" + printedBytes(answer) + nullText + nullText + nullText + "\n");
}

TEST_F(SearchTest, RootLinesHaveLimitMovesAndMatchTheObserver) {
    Game game = gameAfter({"2e3d", "3a4b"});
    std::vector<RootLine> lines;
    setRootLineObserver(recordLine, &lines);
    ConsoleCapture capture;
    const Te answer = searcher.think(game.side, game.position, nullptr);
    const std::string text = capture.bytes();

    // Split the console into "retval:" lines and check each against the observer.
    std::vector<std::string> printedLines;
    for (size_t at = text.find("retval:"); at != std::string::npos; at = text.find("retval:", at + 1))
        printedLines.push_back(text.substr(at, text.find('\n', at) - at));
    ASSERT_EQ(printedLines.size(), lines.size());
    ASSERT_FALSE(lines.empty());
    int previousLimit = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const RootLine& line = lines[i];
        EXPECT_GE(line.limit, previousLimit);
        previousLimit = line.limit;
        std::string expected = "retval:" + std::to_string(line.value) + ",te:";
        ASSERT_EQ(static_cast<int>(line.line.size()), line.limit);
        for (const Te& te : line.line) expected += printedBytes(te);
        EXPECT_EQ(printedLines[i], expected);
    }
    EXPECT_EQ(lines.back().limit, DEFAULT_THINK_DEPTH);
    // The conclusion: the last line's value and move, four moves printed.
    const size_t at = text.rfind("bestVal:");
    const std::string bestLine = text.substr(at, text.find('\n', at) - at);
    const std::string head = "bestVal:" + std::to_string(lines.back().value) + ",te:";
    EXPECT_EQ(bestLine.substr(0, head.size()), head);
    EXPECT_EQ(bestLine.size(), head.size() + 4 * 10);
    EXPECT_TRUE(sameMove(answer, lines.back().line[0]));
    EXPECT_TRUE(isLegal(game.position, game.side, answer));
}

TEST_F(SearchTest, ThinkDepthSetsTheLastIteration) {
    Game game = gameAfter({"5d5c"});
    std::vector<RootLine> lines;
    setRootLineObserver(recordLine, &lines);
    setThinkDepth(2);
    ConsoleCapture capture;
    searcher.think(game.side, game.position, nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().limit, 2);
    // Still four moves after "bestVal:".
    const std::string text = capture.bytes();
    const size_t at = text.rfind("bestVal:");
    const size_t te = text.find("te:", at) + 3;
    EXPECT_EQ(text.find('\n', at) - te, 40u);
}

TEST_F(SearchTest, RootTakesNoCutoffFromTheTable) {
    // An earlier think left a winning value for this very root and ply with
    // the full remaining depth: every iteration would have been cut off.
    Game game = gameAfter({"5d5c", "1b1c"});
    ASSERT_TRUE(hashTable.store(game.position, 0, DEFAULT_THINK_DEPTH, -W, W, SCORE_WIN, NULL_MOVE));
    int value = 0;
    ASSERT_EQ(hashTable.probe(game.position, 0, DEFAULT_THINK_DEPTH, -W, W, value), ProbeResult::Cutoff);

    const Te answer = searcher.think(game.side, game.position, nullptr);
    EXPECT_TRUE(isLegal(game.position, game.side, answer));

    // The same for a lost value with a best move: the move is still tried as a candidate.
    freshEngine();
    const Te offered = legalMoves(game.position, game.side).back();
    ASSERT_TRUE(hashTable.store(game.position, 0, DEFAULT_THINK_DEPTH, 0, 1, -SCORE_WIN, offered));
    hashTable.entryOf(game.position.fullKey).bestMove = offered;
    std::vector<RootLine> lines;
    setRootLineObserver(recordLine, &lines);
    EXPECT_TRUE(isLegal(game.position, game.side, searcher.think(game.side, game.position, nullptr)));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(sameMove(lines.front().line[0], offered));
}

TEST_F(SearchTest, StopBeforeTheThinkAnswersTheFirstOrderedMoveAndStoresNothing) {
    Game game = gameAfter({"5d5c", "1b1c"});
    int flag = 1;
    stopFlag = &flag;
    static HashTable before;
    std::memcpy(&before, &hashTable, sizeof(HashTable));
    ConsoleCapture capture;
    const Te answer = searcher.think(game.side, game.position, nullptr);
    EXPECT_TRUE(sameMove(answer, firstOrdered(game.position, game.side)));
    EXPECT_EQ(bestValOf(capture.bytes()), -SCORE_WIN);
    EXPECT_EQ(capture.bytes().find("retval:"), std::string::npos);
    EXPECT_EQ(std::memcmp(&before, &hashTable, sizeof(HashTable)), 0);

    // Without a legal move there is still nothing to answer.
    Game mated = gameFrom("r3k/5/5/g4/K4 b - 1");
    EXPECT_TRUE(searcher.think(SENTE, mated.position, nullptr).isNull());
}

// Sets the stop flag at the chosen root line and keeps the table as it was then.
struct StopAtLine {
    int stopAt = 0;
    int seen = 0;
    int flag = 0;
    std::vector<RootLine> lines;
    HashTable* snapshot = nullptr;
};

void stopAtLine(void* context, int value, int limit, const Te* line, int length) {
    auto* stop = static_cast<StopAtLine*>(context);
    stop->lines.push_back({value, limit, std::vector<Te>(line, line + length)});
    if (++stop->seen == stop->stopAt) {
        stop->flag = 1;
        std::memcpy(stop->snapshot, &hashTable, sizeof(HashTable));
    }
}

TEST_F(SearchTest, StopDuringTheThinkKeepsTheLastFinishedResults) {
    const std::vector<std::string> record = {"2e3d", "3a4b", "3e2d"};
    Game game = gameAfter(record);
    std::vector<RootLine> reference;
    setRootLineObserver(recordLine, &reference);
    searcher.think(game.side, game.position, nullptr);
    const std::vector<int> values = iterationValues(reference);
    ASSERT_GE(reference.size(), 4u);

    static HashTable snapshot;
    for (size_t k = 1; k <= reference.size(); ++k) {
        freshEngine();
        game = gameAfter(record);
        StopAtLine stop;
        stop.stopAt = static_cast<int>(k);
        stop.snapshot = &snapshot;
        stopFlag = &stop.flag;
        setRootLineObserver(stopAtLine, &stop);
        ConsoleCapture capture;
        const Te answer = searcher.think(game.side, game.position, nullptr);
        // Nothing after the stop replaces the root move or enters the table.
        ASSERT_EQ(stop.lines.size(), k);
        EXPECT_TRUE(sameMove(answer, reference[k - 1].line[0])) << "stop at line " << k;
        EXPECT_EQ(std::memcmp(&snapshot, &hashTable, sizeof(HashTable)), 0) << "stop at line " << k;
        // The iteration that was stopped does not count.
        const int stoppedLimit = reference[k - 1].limit;
        EXPECT_EQ(bestValOf(capture.bytes()), values[stoppedLimit - 1]) << "stop at line " << k;
    }
}

bool tableHoldsAWin() {
    for (const HashEntry& entry : hashTable.entries)
        if (entry.value >= ROOT_WINDOW || entry.value <= -ROOT_WINDOW) return true;
    return false;
}

TEST_F(SearchTest, StopDeepInTheTreeLeavesNoFalseResults) {
    // A quiet position: a full think stores no value beyond the root window,
    // so any such value after a stop would come from an abandoned node.
    const std::vector<std::string> record = {"5e4d", "1a2b", "5d5c"};
    Game game = gameAfter(record);
    std::vector<RootLine> reference;
    setRootLineObserver(recordLine, &reference);
    const uint64_t start = searchNodes;
    searcher.think(game.side, game.position, nullptr);
    const uint64_t total = searchNodes - start;
    const std::vector<int> values = iterationValues(reference);
    ASSERT_FALSE(tableHoldsAWin());

    const std::vector<uint64_t> budgets = {1, 2, 3, 7, 20, 60, 150, 400, total / 3, total / 2, total - 5};
    for (uint64_t budget : budgets) {
        freshEngine();
        game = gameAfter(record);
        std::vector<RootLine> lines;
        setRootLineObserver(recordLine, &lines);
        setNodeLimit(searchNodes + budget);
        ConsoleCapture capture;
        const Te answer = searcher.think(game.side, game.position, nullptr);
        setNodeLimit(0);
        EXPECT_TRUE(searcher.stopped()) << budget;
        EXPECT_TRUE(isLegal(game.position, game.side, answer)) << budget;
        EXPECT_FALSE(tableHoldsAWin()) << budget;
        // The answer is the last line the root reported, or the first ordered move.
        const Te expected = lines.empty() ? firstOrdered(game.position, game.side) : lines.back().line[0];
        EXPECT_TRUE(sameMove(answer, expected)) << budget;
        // The lines are those of the full think, up to the stop.
        ASSERT_LE(lines.size(), reference.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].value, reference[i].value) << budget;
        // The value is that of the last finished iteration.
        const int reached = lines.empty() ? 1 : lines.back().limit;
        const int value = bestValOf(capture.bytes());
        EXPECT_TRUE(value == values[reached - 1] || value == values[reached]) << budget << ": " << value;
    }
}

// Writes a fabricated game history for plies 1..n: `key` at the plies listed,
// other keys elsewhere, and the check words given.
Kyokumen withHistory(int n, const std::vector<int>& keyPlies, const std::vector<int>& checkPlies) {
    Game game = gameAfter({"5d5c", "1b1c"});
    Kyokumen position = game.position;
    position.ply = n;
    for (int i = 1; i <= n; ++i) {
        keyHistory[i] = HashKey{0x1000u + static_cast<uint32_t>(i), 0x55};
        checkHistory[i] = 0;
    }
    for (int i : keyPlies) keyHistory[i] = position.fullKey;
    for (int i : checkPlies) checkHistory[i] = 1 << 6;
    return position;
}

TEST_F(SearchTest, RepetitionRuleAfterARootMove) {
    const std::vector<int> evens = {16, 14, 12, 10, 8, 6, 4, 2};
    const std::vector<int> odds = {15, 13, 11, 9, 7, 5, 3, 1};
    std::vector<int> both = evens;
    both.insert(both.end(), odds.begin(), odds.end());
    struct Case {
        const char* what;
        int ply;
        std::vector<int> keyPlies;
        std::vector<int> checkPlies;
        bool repeated;
        int expected;
    };
    const Case cases[] = {
        {"fourth occurrence: draw", 16, {16, 12, 8, 4}, {}, true, 0},
        {"the side that moved gave check throughout", 16, {16, 12, 8, 4}, evens, true, SCORE_WIN},
        {"the side to move gave check throughout", 16, {16, 12, 8, 4}, odds, true, -SCORE_WIN},
        {"both gave check: the root side's perpetual check is tested first", 16, {16, 12, 8, 4}, both, true, SCORE_WIN},
        {"a break in the checks makes it a draw", 16, {16, 12, 8, 4}, {16, 14, 12, 8, 6, 4}, true, 0},
        {"third occurrence is no repetition", 16, {16, 12, 8}, {}, false, 0},
        {"ply 0 does not count", 12, {12, 8, 4}, {}, false, 0},
    };
    for (const auto& c : cases) {
        Kyokumen position = withHistory(c.ply, c.keyPlies, c.checkPlies);
        keyHistory[0] = position.fullKey;
        // The horizon value of the same position, for comparison.
        const int horizon = position.threatValue(SENTE) + position.evaluate();
        const int value = searcher.search(SENTE, position, -W, W, 1, 1, true);
        if (c.repeated) EXPECT_EQ(value, c.expected) << c.what;
        else EXPECT_EQ(value, horizon) << c.what;
    }
    // Deeper in the tree a repetition is searched normally.
    Kyokumen position = withHistory(16, {16, 12, 8, 4}, {});
    EXPECT_EQ(searcher.search(SENTE, position, -W, W, 2, 2, true), position.threatValue(SENTE) + position.evaluate());
}

TEST_F(SearchTest, PerpetualCheckInAPlayedGame) {
    // SENTE's rook checks from 1c and 2c while GOTE's king steps between 1a and 2a.
    const std::string sfen = "4k/5/3R1/5/K4 b - 1";
    const std::vector<std::string> cycle = {"2c1c", "1a2a", "1c2c", "2a1a"};
    std::vector<std::string> moves;
    for (int i = 0; i < 4; ++i) moves.insert(moves.end(), cycle.begin(), cycle.end());

    // After 13 moves the position after 2c1c stands for the fourth time with
    // GOTE in check each time: SENTE's check is perpetual.
    std::vector<std::string> first(moves.begin(), moves.begin() + 13);
    Game checked = gameFrom(sfen, first);
    EXPECT_EQ(searcher.search(GOTE, checked.position, -W, W, 1, 2, true), SCORE_WIN);
    // At move 9 it is only the third time.
    std::vector<std::string> third(moves.begin(), moves.begin() + 9);
    Game earlier = gameFrom(sfen, third);
    EXPECT_NE(searcher.search(GOTE, earlier.position, -W, W, 1, 1, true), SCORE_WIN);

    // After 16 moves the first position stands for the fourth time since
    // ply 1 (plies 4, 8, 12, 16), now reached by GOTE's king move: at depth 1
    // SENTE is to move and is the side that gave check all along.
    Game back = gameFrom(sfen, moves);
    EXPECT_EQ(searcher.search(SENTE, back.position, -W, W, 1, 2, true), -SCORE_WIN);

    // At the root the checking move that repeats scores as a loss, so the
    // search at the root chooses something else.
    std::vector<std::string> beforeCheck(moves.begin(), moves.begin() + 12);
    Game root = gameFrom(sfen, beforeCheck);
    const Te answer = searcher.think(SENTE, root.position, nullptr);
    EXPECT_TRUE(isLegal(root.position, SENTE, answer));
    EXPECT_FALSE(usiOf(answer) == "2c1c");
}

// Searches a GOTE node that may take back on 5b, where SENTE's last move
// (ordered as a loss) went, placed at the given depth of the tables.
uint64_t recaptureNodes(int depth, int limit) {
    freshEngine();
    // SENTE's pawn has just taken on 5b; GOTE can take back with the rook.
    Game game = gameAfter({"5d5c", "1b1c", "5c5b"});
    Te pawnMove = {0x53, 0x52, SENTE | FU, 0, 0, 0, -5};
    currentLine[depth - 1] = pawnMove;
    const uint64_t before = searchNodes;
    searcher.search(GOTE, game.position, -W, W, depth, limit, true);
    return searchNodes - before;
}

TEST_F(SearchTest, RecaptureExtensionStaysWithinTheTables) {
    // Well inside the tables the depth makes no difference.
    const uint64_t extended = recaptureNodes(2, 4);
    EXPECT_EQ(recaptureNodes(12, 14), extended);
    // limit + 2 = 33 or more would pass the tables: no extension, fewer nodes.
    const uint64_t withinTables = recaptureNodes(29, 31);
    EXPECT_LT(withinTables, extended);
    EXPECT_EQ(recaptureNodes(30, 32), withinTables);
}

// GOTE's king, in check from the gold SENTE just put on 1b, has one legal
// move: taking it. The opponent's move was ordered at `orderValue`.
uint64_t onlyRecaptureNodes(int orderValue) {
    freshEngine();
    Game game = gameFrom("3pk/3sG/5/5/K4 w - 1");
    EXPECT_EQ(legalMoves(game.position, GOTE).size(), 1u);
    currentLine[1] = Te{0x13, 0x12, SENTE | KI, 0, 0, 0, static_cast<int16_t>(orderValue)};
    const uint64_t before = searchNodes;
    searcher.search(GOTE, game.position, -W, W, 2, 4, true);
    return searchNodes - before;
}

TEST_F(SearchTest, RecaptureInTheMainLoopIsSearchedAgainUpToBeta) {
    // The first move tried already beats best, but its value is within beta:
    // the main loop still searches it again two plies deeper.
    EXPECT_GT(onlyRecaptureNodes(-5), onlyRecaptureNodes(5));
    // A move ordered at 0 was no loss for the opponent: no extension.
    EXPECT_EQ(onlyRecaptureNodes(0), onlyRecaptureNodes(5));
}

// The book's move is the most frequent continuation; among equal counts the
// one the book showed first.
TEST(BookMove, MostFrequentContinuationAndTheFirstAmongEquals) {
    freshEngine();
    struct Case {
        std::vector<std::vector<unsigned char>> records;  // host codes of each record's moves
        const char* answer;
    };
    const Case cases[] = {
        {{{18, 23}, {15, 20}}, "3e3d"},                      // 1 : 1, the first shown
        {{{15, 20}, {18, 23}}, "5d5c"},                      // the same, in the other order
        {{{15, 20}, {18, 23}, {18, 23}}, "3e3d"},            // 1 : 2, the later one
        {{{18, 23}, {15, 20}, {15, 20}, {18, 23}}, "3e3d"},  // 2 : 2
    };
    char name[] = "/tmp/tovik55-book-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const Kyokumen start = positionFromSfen(START_SFEN);
    for (const auto& c : cases) {
        FILE* file = std::fopen(name, "wb");
        for (auto record : c.records) {
            record.resize(BOOK_RECORD_SIZE, 0);
            std::fwrite(record.data(), 1, record.size(), file);
        }
        std::fclose(file);
        reloadBook(name);
        Game game = gameAfter({});
        Te move = NULL_MOVE;
        ASSERT_TRUE(bookMove(start, game.position, move));
        EXPECT_EQ(usiOf(move), c.answer);
    }
    reloadBook("/nonexistent/tovik55-no-book.bin");
    std::remove(name);
}

}  // namespace
