// The USI line handler in the process: exact answers to fixed input, the
// game record it hands to the engine, and threads that end with the engine.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/fixtures.h"
#include "tools/usi.h"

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
    return out.back().substr(9);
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
         {"id name tovik55", "id author the tovik55 developers", "option name Depth type spin default 4 min 1 max 16",
          "option name BookFile type string default public55.bin",
          "option name TimeMargin type spin default 50 min 0 max 10000",
          "option name ConsoleLog type filename default <empty>", "usiok"}},
        {{"", "   \t ", "isready", "unknown command", "usinewgame", "gameover win", "stop", "ponderhit"}, {"readyok"}},
        {{"setoption name USI_Variant value minishogi", "setoption name UCI_Variant value MiniShogi",
          "setoption name USI_Hash value 64", "setoption name USI_Ponder value true"},
         {}},
        {{"setoption name UCI_Variant value shogi"}, {"info string only minishogi is played, not 'shogi'"}},
        {{"setoption", "setoption value 3", "setoption name Depth value", "setoption name Depth value 0",
          "setoption name TimeMargin value 99999", "setoption name Hash value 1"},
         {"info string setoption needs 'name <option> [value <value>]'",
          "info string setoption needs 'name <option> [value <value>]'",
          "info string setoption Depth needs a whole number, not ''", "info string Depth clamped to 1",
          "info string TimeMargin clamped to 10000", "info string unknown option 'Hash'"}},
        {{"position"}, {"info string position needs startpos or sfen" + resign}},
        {{"position startpos 5d5c"}, {"info string position: expected moves, not '5d5c'" + resign}},
        {{"position start"}, {"info string position: expected startpos or sfen, not 'start'" + resign}},
        {{"position startpos moves 5d5c 1b1c 5c5c"},
         {"info string position: move 3 '5c5c' is not a USI move" + resign}},
        {{"position sfen rbsgk/4p/5/P4/KGSBR w - 1", "go"},
         {"info string position sfen rbsgk/4p/5/P4/KGSBR w - 1: the engine replays every game from the starting "
          "position rbsgk/4p/5/P4/KGSBR b - 1 and cannot take another one" + resign,
          "info string no think: position sfen rbsgk/4p/5/P4/KGSBR w - 1: the engine replays every game from the "
          "starting position rbsgk/4p/5/P4/KGSBR b - 1 and cannot take another one",
          "bestmove resign"}},
        {{"position sfen rbsgk/4p/5/P4/KGSBR"},
         {"info string position sfen: an SFEN needs a board, a side to move and hands" + resign}},
        {{"position startpos moves \x01\xff"}, {"info string position: move 1 '\?\?' is not a USI move" + resign}},
        {{"go mate infinite"}, {"checkmate notimplemented"}},
        // Empty entries of a chain are skipped silently, however many.
        {{"setoption name BookFile value " + std::string(30000, ',') + "nothere.bin,,"},
         {"info string BookFile: cannot read 'nothere.bin' (No such file or directory)"}},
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
    const std::string refusedLog =
        "info string ConsoleLog: cannot open '" + fifo.path() + "' (not a regular file); the console stays where it was";
    Session session(false);
    EXPECT_EQ(session.run({"setoption name BookFile value " + fifo.path(), "isready"}),
              (std::vector<std::string>{refusedBook, "readyok"}));
    EXPECT_EQ(session.run({"setoption name ConsoleLog value " + fifo.path(), "isready"}),
              (std::vector<std::string>{refusedLog, "readyok"}));
    EXPECT_EQ(session.run({"setoption name ConsoleLog value /tmp", "isready"}),
              (std::vector<std::string>{"info string ConsoleLog: cannot open '/tmp' (not a regular file); the "
                                        "console stays where it was",
                                        "readyok"}));
    consoleConfigure("off", false);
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
        EXPECT_EQ(out.front().rfind("info depth 1 score ", 0), 0u) << out.front();
        const std::string answer = bestMove(out);
        EXPECT_TRUE(legalAfter(moves, answer)) << position << " -> " << answer;
    }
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

} // namespace
