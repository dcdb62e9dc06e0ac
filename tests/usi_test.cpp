// SPDX-License-Identifier: GPL-3.0-or-later
// The USI line handler in the process: exact answers to fixed input, the
// game record it hands to the engine, and threads that end with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "book/joseki.h"
#include "mate/matetable.h"
#include "movegen/movegen.h"
#include "platform/console.h"
#include "play/session.h"
#include "search/hashtable.h"
#include "support/fixtures.h"
#include "tovik55_version.h"
#include "usi/usi.h"

namespace {

struct Session {
    std::mutex mutex;
    std::vector<std::string> lines;
    UsiEngine engine;

    explicit Session(bool threaded)
        : engine(
              [this](const std::string& line) {
                  std::lock_guard<std::mutex> lock(mutex);
                  lines.push_back(line);
              },
              threaded) {
        consoleConfigure("off", false);
    }
    // Output of the given input lines; with `wait`, once a think they
    // started has answered.
    std::vector<std::string> run(const std::vector<std::string>& input, bool wait = true) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.clear();
        }
        for (const auto& line : input) usiHandleLine(engine, line);
        if (wait) engine.waitForThink();
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// The bestmove of the output, after checking that it is the last line and
// the only one.
std::string bestMove(const std::vector<std::string>& out) {
    int count = 0;
    for (const auto& line : out) count += line.rfind("bestmove ", 0) == 0;
    EXPECT_EQ(count, 1);
    if (out.empty() || out.back().rfind("bestmove ", 0) != 0) return "";
    const std::string rest = out.back().substr(9);
    return rest.substr(0, rest.find(' '));
}

bool legalAfter(const std::vector<std::string>& moves, const std::string& answer) {
    int side = SENTE;
    Kyokumen position = positionAfter(moves, &side);
    UsiMove move;
    Te te;
    return parseUsiMove(answer, move) && matchLegalMove(position, side, move, te);
}

TEST(Usi, AnswersWithoutThinking) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> output;
    };
    const std::string resign = "; the next go answers bestmove resign";
    const std::vector<Case> cases = {
        {{"usi"},
         {"id name tovik55 " TOVIK55_VERSION, "id author the tovik55 developers",
          "option name Depth type spin default 30 min 1 max 30",
          "option name BookFile type string default public55.bin",
          "option name TimeMargin type spin default 50 min 0 max 10000",
          "option name ConsoleLog type filename default <empty>",
          "option name Search type combo default strong var strong var classic",
          "option name USI_Hash type spin default 64 min 1 max 65536",
          "option name Threads type spin default 1 min 1 max 64",
          "option name MultiPV type spin default 1 min 1 max 500",
          "option name EvalWeights type string default <empty>",
          "option name Evaluation type combo default network var network var linear",
          "option name EvalFile type filename default <empty>",
          "option name USI_Variant type combo default minishogi var minishogi",
          "option name UCI_Variant type combo default minishogi var minishogi", "usiok"}},
        {{"", "   \t ", "isready", "unknown command", "usinewgame", "gameover win", "stop", "ponderhit", "Stop"},
         {"readyok", "info string unknown command: unknown command", "info string unknown command: Stop"}},
        {{"setoption name USI_Variant value minishogi", "setoption name UCI_Variant value MiniShogi",
          "setoption name USI_Hash value 64", "setoption name USI_Ponder value true"},
         {}},
        {{"setoption name UCI_Variant value shogi"}, {"info string only minishogi is played, not 'shogi'"}},
        {{"setoption name EvalWeights value pawn=300, gold=1100", "setoption name EvalWeights value <empty>",
          "setoption name EvalWeights value pawn=3x"},
         {"info string EvalWeights: 'pawn=3x' needs a whole number from -100000 to 100000; the weights stay as they "
          "were"}},
        {{"setoption name EvalFile value nothere.nnue",
          "setoption name EvalFile value " TOVIK55_SOURCE_DIR "/README.md", "setoption name EvalFile value <empty>",
          "setoption name Evaluation value network", "setoption name Evaluation value linear",
          "setoption name Evaluation value deep"},
         {"info string EvalFile: cannot read 'nothere.nnue' (No such file or directory); the net stays as it was",
          "info string EvalFile: '" TOVIK55_SOURCE_DIR
          "/README.md': not a net file of this engine; the net stays as it was",
          "info string Evaluation is network or linear, not 'deep'"}},
        {{"setoption", "setoption value 3", "setoption name Depth value", "setoption name Depth value 0",
          "setoption name TimeMargin value 99999", "setoption name Hash value 1", "setoption name Search value fast",
          "setoption name Threads value 0", "setoption name USI_Hash value many"},
         {"info string setoption needs 'name <option> [value <value>]'",
          "info string setoption needs 'name <option> [value <value>]'",
          "info string setoption Depth needs a whole number, not ''", "info string Depth clamped to 1",
          "info string TimeMargin clamped to 10000", "info string unknown option 'Hash'",
          "info string Search is strong or classic, not 'fast'", "info string Threads clamped to 1",
          "info string setoption USI_Hash needs a whole number, not 'many'"}},
        {{"position"}, {"info string position needs startpos or sfen" + resign}},
        {{"position startpos 5d5c"}, {"info string position: expected moves, not '5d5c'" + resign}},
        {{"position start"}, {"info string position: expected startpos or sfen, not 'start'" + resign}},
        {{"position startpos moves 5d5c 1b1c 5c5c"},
         {"info string position: move 3 '5c5c' is not a USI move" + resign}},
        {{"position sfen rbsgk/4p/5/P4/KGSBR"},
         {"info string position sfen: an SFEN needs a board, a side to move and hands" + resign}},
        {{"position startpos moves \x01\xff"}, {"info string position: move 1 '\?\?' is not a USI move" + resign}},
        // Empty entries of a chain are skipped silently, however many.
        {{"setoption name BookFile value " + std::string(30000, ',') + "nothere.bin,,"},
         {"info string BookFile: cannot read 'nothere.bin' (No such file or directory)"}},
        {{"go mate infinite"}, {"checkmate nomate"}},
        {{"position", "go mate 100"},
         {"info string position needs startpos or sfen" + resign,
          "info string no think: position needs startpos or sfen", "checkmate nomate"}},
    };
    for (const auto& c : cases) {
        Session session(false);
        EXPECT_EQ(session.run(c.input), c.output) << c.input.front();
    }
}

// BookFile and ConsoleLog take regular files only: a FIFO (or a directory)
// is refused before it is opened, so that it cannot block the engine.
TEST(Usi, FileOptionsRefuseWhatIsNotARegularFile) {
    OpenFifo fifo;
    const std::string refusedBook = "info string BookFile: cannot read '" + fifo.path() + "' (not a regular file)";
    const std::string refusedLog = "info string ConsoleLog: cannot open '" + fifo.path() +
                                   "' (not a regular file); the console stays where it was";
    Session session(false);
    EXPECT_EQ(session.run({"setoption name BookFile value " + fifo.path(), "isready"}),
              (std::vector<std::string>{refusedBook, "readyok"}));
    EXPECT_EQ(session.run({"setoption name ConsoleLog value " + fifo.path(), "isready"}),
              (std::vector<std::string>{refusedLog, "readyok"}));
    EXPECT_EQ(session.run({"setoption name EvalFile value " + fifo.path(), "setoption name EvalFile value /tmp"}),
              (std::vector<std::string>{"info string EvalFile: cannot read '" + fifo.path() +
                                            "' (not a regular file); the net stays as it was",
                                        "info string EvalFile: cannot read '/tmp' (not a regular file); the net "
                                        "stays as it was"}));
    EXPECT_EQ(session.run({"setoption name ConsoleLog value /tmp", "isready"}),
              (std::vector<std::string>{"info string ConsoleLog: cannot open '/tmp' (not a regular file); the "
                                        "console stays where it was",
                                        "readyok"}));
    consoleConfigure("off", false);
}

// A chain longer than a book takes: each name it keeps is checked, the rest
// are one line.
TEST(Usi, BookFileChainPastItsCap) {
    std::string names = "/";
    for (int i = 1; i < BOOK_CHAIN_FILES + 6; ++i) names += ",/";
    std::vector<std::string> expected(BOOK_CHAIN_FILES, "info string BookFile: cannot read '/' (not a regular file)");
    expected.push_back("info string book: 6 more files in the chain after the first 64 are ignored");
    Session session(false);
    EXPECT_EQ(session.run({"setoption name BookFile value " + names}), expected);
}

// The record handed to the engine holds board moves, promotions and drops
// of both sides; the answer is legal in the position they lead to.
TEST(Usi, ThinksOnTheGameRecord) {
    const std::vector<std::vector<std::string>> games = {
        {},
        {"5d5c", "1b1c", "5c5b", "1c1d", "5b5a+", "4a5b", "R*3c", "1d1e+"},
        {"2e4c", "2a3b", "4c3d", "3b2b", "4e4d", "1b1c", "3e2d", "4a1d", "5e4e", "3a4b", "1e3e", "1a2a"},
    };
    for (const auto& moves : games) {
        Session session(false);
        std::string position = "position startpos moves";
        for (const auto& move : moves) position += " " + move;
        const auto out = session.run({"setoption name Depth value 2", position, "go"});
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.front().rfind("info depth 1 seldepth ", 0), 0u) << out.front();
        EXPECT_EQ(out[out.size() - 2].rfind("info depth 2 seldepth ", 0), 0u) << out[out.size() - 2];
        const std::string answer = bestMove(out);
        EXPECT_TRUE(legalAfter(moves, answer)) << position << " -> " << answer;
    }
}

// The classic think's isready leaves the strong search's table unallocated;
// switching to the strong search afterwards thinks as from a fresh engine.
TEST(Usi, StrongSearchAfterAClassicIsready) {
    const std::vector<std::string> think = {"position startpos moves 2e3d 4a3b", "go depth 3"};
    Session fresh(false);
    fresh.run({"setoption name Search value strong", "setoption name USI_Hash value 1", "isready"});
    const auto expected = fresh.run(think);
    Session switched(false);
    switched.run({"setoption name Search value classic", "setoption name USI_Hash value 1", "isready"});
    EXPECT_TRUE(legalAfter({"2e3d", "4a3b"}, bestMove(switched.run(think))));
    switched.run({"setoption name Search value strong", "usinewgame", "isready"});
    const auto out = switched.run(think);
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_EQ(out[i].substr(0, out[i].find(" nps ")), expected[i].substr(0, expected[i].find(" nps ")));
    EXPECT_EQ(out.back(), expected.back());
}

// Evaluation network thinks with the built-in net; EvalFile naming the
// repository's copy of it thinks node for node the same, and so does a
// file that is refused afterwards, which leaves the net in force. The linear
// evaluation thinks otherwise.
TEST(Usi, EvaluationNetworkAndEvalFile) {
    const std::vector<std::string> think = {"position startpos moves 2e3d 4a3b", "go depth 5"};
    auto lines = [&](const std::vector<std::string>& setup) {
        Session session(false);
        session.run(setup);
        std::vector<std::string> out = session.run(think);
        for (std::string& line : out) line = line.substr(0, line.find(" nps "));
        return out;
    };
    const auto builtIn = lines({"setoption name Evaluation value network", "isready"});
    EXPECT_TRUE(legalAfter({"2e3d", "4a3b"}, bestMove(builtIn)));
    EXPECT_EQ(lines({"setoption name EvalFile value " TOVIK55_SOURCE_DIR "/net/default.nnue",
                     "setoption name Evaluation value network", "isready"}),
              builtIn);
    EXPECT_EQ(lines({"setoption name Evaluation value network",
                     "setoption name EvalFile value " TOVIK55_SOURCE_DIR "/README.md", "isready"}),
              builtIn);
    EXPECT_NE(lines({"setoption name Evaluation value linear", "isready"}), builtIn);
}

// A threaded engine: go infinite is answered once, after stop; a go during
// a think ends the first; destroying the engine mid-think stops and joins.
TEST(Usi, ThreadedThinksEndOnStopAndDestruction) {
    {
        Session session(true);
        session.run({"setoption name Depth value 16", "position startpos", "go infinite"}, false);
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            for (const auto& line : session.lines) EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
        }
        const auto out = session.run({"stop", "stop"});
        EXPECT_TRUE(legalAfter({}, bestMove(out)));
    }
    {
        Session session(true);
        const auto out = session.run({"setoption name Depth value 16", "go infinite", "go depth 1"});
        int answers = 0;
        for (const auto& line : out) answers += line.rfind("bestmove ", 0) == 0;
        EXPECT_EQ(answers, 2);
    }
    {
        Session session(true);
        session.run({"setoption name Depth value 16", "go infinite"}, false);
    }
}

}  // namespace

namespace {

// Each rule of a legal position, broken once; the refusal names it and the
// next go resigns.
TEST(Usi, IllegalSfensAreRefusedWithTheirReason) {
    struct Case {
        std::string sfen;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"5/5/5/5/K4 b - 1", "each side needs exactly one king"},
        {"kk3/5/5/5/K4 b - 1", "each side needs exactly one king"},
        {"4k/5/5/5/KK3 b - 1", "each side needs exactly one king"},
        {"4k/5/5/PP3/K4 b P 1", "more pawns than the set holds (3, at most 2)"},
        {"4k/5/+s4/5/K4 b 2S 1", "more silvers than the set holds (3, at most 2)"},
        {"4k/5/g4/5/K4 b 2G 1", "more golds than the set holds (3, at most 2)"},
        {"4k/5/+b4/5/K4 b b2B 1", "more bishops than the set holds"},
        {"4k/5/r4/5/K4 b 2R 1", "more rooks than the set holds (3, at most 2)"},
        {"P3k/5/5/5/K4 b - 1", "a pawn on 5a can never move"},
        {"4k/5/5/5/K3p w - 1", "a pawn on 1e can never move"},
        {"4k/P4/5/P4/K4 b - 1", "two unpromoted pawns of SENTE on file 5"},
        {"4k/4p/4p/5/K4 b - 1", "two unpromoted pawns of GOTE on file 1"},
        {"4k/4R/5/5/K4 b - 1", "the side not to move is in check"},
        {"4k/5/5/5/K4 x - 1", "the side to move must be b or w"},
        {"4k/5/5/5 b - 1", "the board does not hold five ranks of five squares"},
        {"4k/6/5/5/K4 b - 1", "unexpected '6' in the board"},
        {"4k/33/5/5/K4 b - 1", "rank 2 is malformed"},
        {"4k/5/5/5/K4/5 b - 1", "rank 5 does not hold five squares"},
        {"4k/5/2x2/5/K4 b - 1", "unexpected 'x' in the board"},
        {"4k/5/5/5/K4 b 3P 1", "a hand holds at most two pieces of a kind"},
        {"4k/5/5/5/K4 b K 1", "unexpected 'K' in the hands"},
        {"4k/5/5/5/K4 b - 0", "the move number must be a positive number"},
    };
    for (const auto& c : cases) {
        Session session(false);
        const auto out = session.run({"position sfen " + c.sfen, "go depth 1"});
        ASSERT_EQ(out.size(), 3u) << c.sfen;
        EXPECT_NE(out[0].find(c.reason), std::string::npos) << c.sfen << ": " << out[0];
        EXPECT_EQ(out[0].rfind("info string position", 0), 0u) << out[0];
        EXPECT_EQ(out[2], "bestmove resign") << c.sfen;
    }
}

// Plays `line` from the SFEN position; true when every move is legal and
// the side to move at the end has none.
bool mates(const std::string& sfenText, const std::vector<std::string>& line) {
    Sfen sfen;
    std::string error;
    if (!parseSfen(sfenText, sfen, error)) return false;
    Kyokumen position(sfen.side == SENTE ? 0 : 1, sfen.board, sfen.hand);
    int side = sfen.side;
    for (const std::string& text : line) {
        UsiMove move;
        Te te;
        if (!parseUsiMove(text, move) || !matchLegalMove(position, side, move, te)) return false;
        position.makeMove(side, te);
        side = opponent(side);
    }
    Te moves[MAX_MOVES];
    return position.generateMoves(side, moves) == 0;
}

std::vector<std::string> wordsAfter(const std::string& line, const std::string& prefix) {
    std::vector<std::string> words;
    size_t at = line.find(prefix);
    if (at == std::string::npos) return words;
    std::string rest = line.substr(at + prefix.size());
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find(' ', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) words.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Mates by drops, by a quiet first move and against SENTE: the think scores
// the line of its own move as a mate in plies, with a line that mates; go
// mate answers the solver's shortest line; a position whose only mates
// begin with a quiet move has none for the solver, which plays checks only.
// Depth 8 leaves the quiet first moves room past the pruning and the
// reductions (of quiet checks too) near the leaves.
TEST(Usi, MatesAreScoredInPliesAndSolved) {
    struct Case {
        std::string sfen;
        int thinkPlies;  // the think's own move mates in at most this many
        int matePlies;   // go mate's line, 0: none by checks alone
    };
    const std::vector<Case> cases = {
        {"4k/5/4P/5/K4 b G 1", 1, 1},
        {"3k1/5/2P2/5/K4 b GR 1", 3, 3},
        // The classic think's move mates in three; the solver's line takes the mate at once.
        {"4k/5/3P1/5/K4 b GS 1", 3, 1},
        {"4k/5/5/5/K4 w rg 1", 3, 0},
        {"3k1/5/5/5/K4 b GR 1", 3, 0},
    };
    for (const auto& c : cases) {
        Session session(false);
        const auto out = session.run({"position sfen " + c.sfen, "go depth 8"});
        ASSERT_GE(out.size(), 2u);
        const std::string& last = out[out.size() - 2];
        const auto pv = wordsAfter(last, " pv ");
        EXPECT_NE(last.find(" score mate " + std::to_string(pv.size()) + " "), std::string::npos) << last;
        EXPECT_LE(static_cast<int>(pv.size()), c.thinkPlies) << c.sfen << ": " << last;
        EXPECT_GE(static_cast<int>(pv.size()), c.matePlies) << c.sfen << ": " << last;
        EXPECT_TRUE(mates(c.sfen, pv)) << c.sfen << ": " << last;
        EXPECT_EQ(bestMove(out), pv.empty() ? "" : pv[0]);

        const auto solved = session.run({c.matePlies > 0 ? "go mate 2000" : "go mate 300"});
        ASSERT_EQ(solved.size(), 1u);
        if (c.matePlies > 0) {
            const auto line = wordsAfter(solved[0], "checkmate ");
            EXPECT_EQ(static_cast<int>(line.size()), c.matePlies) << solved[0];
            EXPECT_TRUE(mates(c.sfen, line)) << c.sfen << ": " << solved[0];
        } else {
            EXPECT_TRUE(solved[0] == "checkmate nomate" || solved[0] == "checkmate timeout") << solved[0];
        }
    }
    // Mated: the side to move can only delay the mate.
    for (const char* search : {"classic", "strong"}) {
        SCOPED_TRACE(search);
        Session session(false);
        session.run({std::string("setoption name Search value ") + search});
        const auto out = session.run({"position sfen 4k/5/3P1/5/K4 b GS 1 moves S*2b", "go depth 4"});
        EXPECT_NE(out[out.size() - 2].find(" score mate -2 "), std::string::npos) << out[out.size() - 2];
        const auto mated = session.run({"position sfen 4k/4G/4P/5/K4 w - 1", "go depth 2"});
        EXPECT_NE(mated.front().find(" score mate -0 "), std::string::npos) << mated.front();
        EXPECT_EQ(mated.back(), "bestmove resign");
        EXPECT_EQ(session.run({"position sfen 4k/5/5/5/K4 b G 1", "go mate infinite"}),
                  std::vector<std::string>{"checkmate nomate"});
    }
}

// The starting position written as an SFEN, with any move number, is a game
// from the start: the same think, line for line, as startpos.
TEST(Usi, StartingSfenThinksAsStartpos) {
    const std::vector<std::string> positions = {
        "position startpos moves 2e3d 4a3b",
        "position sfen rbsgk/4p/5/P4/KGSBR b - 1 moves 2e3d 4a3b",
        "position sfen rbsgk/4p/5/P4/KGSBR b - 7 moves 2e3d 4a3b",
        "position sfen rbsgk/4p/5/P4/KGSBR b - moves 2e3d 4a3b",
    };
    std::vector<std::string> first;
    for (const auto& position : positions) {
        hashTable.clear();
        mateTable.clear();
        Session session(false);
        auto out = session.run({position, "go depth 5"});
        for (auto& line : out) {
            // Speed, and the table's fill, which the keys drawn for the session decide.
            const size_t nps = line.find(" nps ");
            if (nps != std::string::npos) line.erase(nps, line.find(" pv ") - nps);
        }
        if (first.empty()) first = out;
        else EXPECT_EQ(out, first) << position;
    }
    EXPECT_EQ(first.size(), 6u);
}

// go nodes stops a think without other limits after about that many nodes.
// The clock of a go as the side to move's own: its main time and its
// increment, read from the words of the line in any order. Unequal
// increments and main times show a swap of SENTE's and GOTE's fields.
TEST(Usi, GoBudgetIsTheMoversOwnClock) {
    struct Case {
        const char* go;
        int side;
        int64_t soft, hard;
    };
    const Case cases[] = {
        {"go btime 1000 wtime 1000 binc 0 winc 60000", SENTE, 50, 250},
        {"go btime 1000 wtime 1000 binc 0 winc 60000", GOTE, 900, 900},
        {"go btime 1000 wtime 1000 binc 60000 winc 0", SENTE, 900, 900},
        {"go btime 1000 wtime 1000 binc 60000 winc 0", GOTE, 50, 250},
        {"go winc 60000 wtime 1000 binc 0 btime 1000", SENTE, 50, 250},
        {"go btime 60000 wtime 3000 binc 1000 winc 0", SENTE, 3900, 15900},
        {"go btime 60000 wtime 3000 binc 1000 winc 0", GOTE, 150, 750},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notes;
        const GoLimits limits = usiGoLimits(c.go, [&notes](const std::string& note) { notes.push_back(note); });
        EXPECT_TRUE(notes.empty()) << c.go;
        const Budget budget = goBudget(limits, c.side, 10, 1);
        const char* side = c.side == SENTE ? "SENTE" : "GOTE";
        EXPECT_EQ(budget.soft, c.soft) << c.go << " as " << side;
        EXPECT_EQ(budget.hard, c.hard) << c.go << " as " << side;
    }
}

TEST(Usi, GoNodesBoundsTheThink) {
    // Several limits, so that the node the search stops at falls in different
    // places of the tree (an overrun by the nodes searched after the stop
    // shows at some limits only).
    for (const uint64_t limit : {777u, 5000u, 12345u, 30000u}) {
        Session session(false);
        const auto out = session.run({"position startpos", "go nodes " + std::to_string(limit)});
        ASSERT_GE(out.size(), 2u);
        const auto words = wordsAfter(out[out.size() - 2], " nodes ");
        ASSERT_FALSE(words.empty());
        EXPECT_LE(std::stoull(words[0]), limit);
        EXPECT_TRUE(legalAfter({}, bestMove(out))) << limit;
    }
}

}  // namespace

namespace {

// go ponder answers only after ponderhit (then on its clock) or stop, once,
// with a legal move and its expected reply.
TEST(Usi, PonderAnswersAfterPonderhitOrStop) {
    for (const std::string ending : {"ponderhit", "stop"}) {
        Session session(true);
        session.run({"position startpos moves 2e3d 4a3b", "go ponder btime 0 wtime 0 byoyomi 200"}, false);
        // For 300 ms, and until an iteration has a reply in its line (however
        // slowly the machine runs the think), no answer may come.
        bool replyFound = false;
        for (int waited = 0; (!replyFound || waited < 300) && waited < 60000; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(session.mutex);
            for (const auto& line : session.lines) {
                EXPECT_NE(line.rfind("bestmove", 0), 0u) << line;
                if (line.rfind("info ", 0) == 0 && wordsAfter(line, " pv ").size() >= 2) replyFound = true;
            }
        }
        ASSERT_TRUE(replyFound) << ending << ": no line with a reply in a minute of pondering";
        auto out = session.run({ending});
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            out = session.lines;
        }
        const std::string answer = bestMove(out);
        EXPECT_TRUE(legalAfter({"2e3d", "4a3b"}, answer)) << ending << ": " << out.back();
        EXPECT_NE(out.back().find(" ponder "), std::string::npos) << out.back();
    }
}

}  // namespace

namespace {

// Repetitions count from the SFEN's position on: SENTE, lost with GOTE's
// rook and bishop in hand, draws by stepping its king to 4e for the fourth
// time after three cycles of both kings' steps, and only then.
TEST(Usi, RepetitionsCountFromTheSfen) {
    const std::string cycle = " 5e4e 1a2a 4e5e 2a1a";
    const std::string root = "position sfen 4k/5/5/5/K4 b rb 1";
    for (const std::string search : {"classic", "strong"}) {
        struct Case {
            std::string moves;
            bool draw;
        };
        for (const Case& c :
             {Case{"", false}, Case{" moves" + cycle + cycle, false}, Case{" moves" + cycle + cycle + cycle, true}}) {
            Session session(false);
            const auto out = session.run({"setoption name Search value " + search, root + c.moves, "go depth 3"});
            ASSERT_GE(out.size(), 2u);
            const bool drawn = out[out.size() - 2].find(" score cp 0 ") != std::string::npos;
            EXPECT_EQ(drawn, c.draw) << search << c.moves << ": " << out[out.size() - 2];
            if (c.draw) {
                EXPECT_EQ(bestMove(out), "5e4e") << search;
            }
        }
    }
}

}  // namespace

namespace {

// MultiPV numbers each iteration's lines 1..N, best first, and the answer
// is line 1's move; with MultiPV 1 the lines are not numbered.
TEST(Usi, MultiPvNumbersItsLines) {
    Session session(false);
    const auto out = session.run({"setoption name MultiPV value 3", "position startpos moves 2e3d 4a3b", "go depth 4"});
    int depth = 0, next = 1;
    std::string best;
    for (const auto& line : out) {
        if (line.rfind("bestmove ", 0) == 0) break;
        const auto depthWords = wordsAfter(line, "info depth ");
        const auto numberWords = wordsAfter(line, " multipv ");
        ASSERT_FALSE(depthWords.empty()) << line;
        ASSERT_FALSE(numberWords.empty()) << line;
        const int number = std::stoi(numberWords[0]);
        if (number == 1) depth = std::stoi(depthWords[0]);
        EXPECT_EQ(std::stoi(depthWords[0]), depth) << line;
        EXPECT_EQ(number, next) << line;
        next = number % 3 + 1;
        if (number == 1) best = wordsAfter(line, " pv ").at(0);
    }
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(bestMove(out), best);

    const auto single = session.run({"setoption name MultiPV value 1", "go depth 4"});
    for (const auto& line : single) EXPECT_EQ(line.find("multipv"), std::string::npos) << line;
}

// With the book loaded, go infinite on a book position searches it (lines
// with scores) and names the book's moves, and so does go ponder until
// ponderhit plays the book's move; a played go answers from the book with a
// scored line that starts with its move.
TEST(Usi, BookPositionsAreAnalysedAndScored) {
    const std::string book = "setoption name BookFile value " TOVIK55_SOURCE_DIR "/book/public55.bin";
    {
        Session session(true);
        session.run({book, "position startpos", "go infinite"}, false);
        for (int waited = 0; waited < 100; ++waited) {
            {
                std::lock_guard<std::mutex> lock(session.mutex);
                if (session.lines.size() >= 4) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::vector<std::string> all;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            all = session.lines;
        }
        const auto out = session.run({"stop"});
        all.insert(all.end(), out.begin(), out.end());
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().rfind("info string book ", 0), 0u) << all.front();
        const auto bookMoves = wordsAfter(all.front(), "info string book ");
        EXPECT_FALSE(bookMoves.empty());
        for (const auto& move : bookMoves) EXPECT_TRUE(legalAfter({}, move)) << move;
        int scored = 0;
        for (const auto& line : all) scored += line.find(" score cp ") != std::string::npos;
        EXPECT_GE(scored, 1);
        EXPECT_EQ(std::count(all.begin(), all.end(), "info string book"), 0);
        EXPECT_TRUE(legalAfter({}, bestMove(all)));
    }
    // A ponder on a book position searches it; at ponderhit the book's first move is played.
    {
        Session session(true);
        session.run({book, "position startpos", "go ponder btime 0 wtime 0 byoyomi 60000"}, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<std::string> all;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            all = session.lines;
        }
        const auto out = session.run({"ponderhit"});
        all.insert(all.end(), out.begin(), out.end());
        ASSERT_FALSE(all.empty());
        const auto bookMoves = wordsAfter(all.front(), "info string book ");
        ASSERT_FALSE(bookMoves.empty()) << all.front();
        EXPECT_EQ(bestMove(all), bookMoves[0]);
        EXPECT_EQ(std::count(all.begin(), all.end(), "info string book"), 1);
    }
    {
        Session session(false);
        const auto out = session.run({book, "position startpos", "go depth 6"});
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[out.size() - 3], "info string book");
        const std::string& scoreLine = out[out.size() - 2];
        EXPECT_NE(scoreLine.find(" score cp "), std::string::npos) << scoreLine;
        EXPECT_EQ(wordsAfter(scoreLine, " pv ").at(0), bestMove(out)) << scoreLine;
    }
}

}  // namespace
