// SPDX-License-Identifier: GPL-3.0-or-later
// One table of requests through both front-ends of the engine session: the
// USI engine's text and the web server's JSON over real HTTP. Each row gets
// the same verdict from both: the same refusal (each front-end in its own
// words, both naming the fault), or a legal answer, or the same mate.
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "notation/notation.h"
#include "notation/tokens.h"
#include "platform/console.h"
#include "server/engine_host.h"
#include "server/web_server.h"
#include "usi/usi.h"

using nlohmann::json;

namespace {

// What a front-end made of a request.
struct Verdict {
    // A failed HTTP request leaves these defaults: not refused, with an empty answer.
    bool refused = false;
    std::string reason;         // the refusal's words
    // Over HTTP a refusal leaves this empty. Over USI a refusal still fills it, because the
    // engine's last line carries "resign" or "nomate".
    std::string answer;         // the move, "resign", or the mating line
    bool answerIsMate = false;  // a mate search's answer
};

struct Case {
    std::string sfen;  // empty: the starting position
    std::vector<std::string> moves;
    json limits;           // the server's fields; the USI go is made from them
    bool mate = false;     // a mate search instead of a think
    const char* refusal;   // a phrase both refusals hold; null: answered
    const char* expected;  // the answer both give; null: any legal move
};

// The limits {"depth": 2} become "go depth 2". The clock row becomes "go btime 1000 byoyomi 100
// wtime 1000", because a json object keeps its keys sorted.
std::string usiGo(const Case& c) {
    std::string go = c.mate ? "go mate" : "go";
    // The time of a mate search follows "go mate" as a bare number, so {"movetime": 300} gives "go
    // mate 300". Other limits are not passed on.
    if (c.mate) return go + " " + std::to_string(c.limits.value("movetime", 2000));
    if (c.limits.contains("depth")) go += " depth " + std::to_string(c.limits["depth"].get<int>());
    if (c.limits.contains("movetime")) go += " movetime " + std::to_string(c.limits["movetime"].get<int>());
    // The clock's keys are the USI words themselves and go through unchanged. Its values must be
    // numbers: dump() would put quotes around a string.
    if (c.limits.contains("clock"))
        for (const auto& [key, value] : c.limits["clock"].items()) go += " " + key + " " + value.dump();
    return go;
}

// Each call drives an engine of its own through option, position and go, then reads the verdict
// from the lines it wrote.
Verdict throughUsi(const Case& c) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback holds references to the mutex and the lines, so both are declared before the
    // engine and outlive it. The lock taken further down is released before the engine is
    // destroyed, so a line written during destruction would not deadlock.
    UsiEngine engine(
        [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        },
        false);
    std::string position = c.sfen.empty() ? "position startpos" : "position sfen " + c.sfen;
    if (!c.moves.empty()) position += " moves";
    for (const std::string& move : c.moves) position += " " + move;
    engine.handleLine("setoption name USI_Hash value 1");
    engine.handleLine(position);
    engine.handleLine(usiGo(c));
    // The lines are read only after the think has ended; earlier, the last one might not be the
    // answer yet.
    engine.waitForThink();
    std::lock_guard<std::mutex> lock(mutex);
    Verdict verdict;
    for (const std::string& line : lines) {
        // rfind with position 0 tests for a prefix. The prefix is 22 characters long, so
        // substr(22) leaves just the reason.
        if (line.rfind("info string no think: ", 0) == 0) {
            verdict.refused = true;
            verdict.reason = line.substr(22);
        }
    }
    // The last line is the one taken as the answer. With no lines at all neither prefix matches
    // and the answer stays empty.
    const std::string last = lines.empty() ? "" : lines.back();
    if (last.rfind("bestmove ", 0) == 0) {
        // Only the second word is the move; anything after it, such as a ponder move, is dropped.
        const std::vector<std::string_view> words = tokensOf(last);
        verdict.answer = std::string(words[1]);
    } else if (last.rfind("checkmate ", 0) == 0) {
        // Everything after the 10 characters of "checkmate " is kept: "nomate", or the whole
        // mating line with its moves separated by spaces.
        verdict.answerIsMate = true;
        verdict.answer = last.substr(10);
    }
    return verdict;
}

class Frontends : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a connection the other end has closed raises SIGPIPE, which by default would
        // end the whole test process.
        signal(SIGPIPE, SIG_IGN);
        consoleConfigure("off", false);
        ServeOptions options;
        // Port 0 lets the system pick a free port; bind() returns the one in use, which the client
        // needs.
        options.port = 0;
        server_ = std::make_unique<WebServer>(options);
        std::string error;
        port_ = server_->bind(error);
        ASSERT_GT(port_, 0) << error;
        // The thread starts only after bind() has succeeded. If the assertion above fails, SetUp
        // returns without a thread, and TearDown, which still runs, finds nothing to join.
        thread_ = std::thread([this] { server_->run(); });
    }

    void TearDown() override {
        // The order matters: stop() comes first so that run() can return, the join waits for that,
        // and only then may the server the thread was using be destroyed.
        server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
        consoleConfigure("off", false);
    }

    // The limits are the top level of the request body, with the position and moves added beside
    // them. An empty sfen is left out, so the server uses its own default.
    Verdict throughHttp(const Case& c) {
        json body = c.limits;
        if (!c.sfen.empty()) body["sfen"] = c.sfen;
        body["moves"] = c.moves;
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        auto response = client.Post(c.mate ? "/api/mate" : "/api/think", body.dump(), "application/json");
        Verdict verdict;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the return follows separately.
        EXPECT_TRUE(response);
        if (!response) return verdict;
        const json answer = json::parse(response->body, nullptr, false);
        if (response->status != 200) {
            EXPECT_EQ(response->status, 400) << response->body;
            verdict.refused = true;
            verdict.reason = answer.value("error", "");
            // The flag is taken from the request, to match the USI side, where a refused mate
            // search still ends in a "checkmate" line.
            verdict.answerIsMate = c.mate;
            return verdict;
        }
        if (c.mate) {
            verdict.answerIsMate = true;
            // For a mate the answer starts empty and the moves are joined with spaces, giving the
            // same text as USI: "G*1b". Any other result, such as "nomate", stands as the word
            // itself.
            verdict.answer = answer["result"] == "mate" ? "" : answer["result"].get<std::string>();
            for (const json& move : answer["moves"]) {
                if (!verdict.answer.empty()) verdict.answer += ' ';
                verdict.answer += move.get<std::string>();
            }
        } else {
            verdict.answer = answer["bestmove"];
        }
        return verdict;
    }

    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// Replays the row's moves from its position, then looks for the answer among the legal moves of
// the side whose turn it is. After "2e3d" and "4a3b" from a position with "b" to move, that is
// SENTE again.
bool legalIn(const Case& c, const std::string& answer) {
    Sfen sfen;
    std::string error;
    if (!parseSfen(c.sfen.empty() ? START_SFEN : c.sfen, sfen, error)) return false;
    Kyokumen position(sfen.side == SENTE ? 0 : 1, sfen.board, sfen.hand);
    int side = sfen.side;
    for (const std::string& text : c.moves) {
        UsiMove move;
        Te te;
        // The text gives only a UsiMove; matchLegalMove supplies the Te that makeMove needs.
        if (!parseUsiMove(text, move) || !matchLegalMove(position, side, move, te)) return false;
        position.makeMove(side, te);
        side = opponent(side);
    }
    UsiMove move;
    Te te;
    return parseUsiMove(answer, move) && matchLegalMove(position, side, move, te);
}

TEST_F(Frontends, OneTableTheSameVerdicts) {
    const json depth1 = {{"depth", 1}};
    // Some rows explained: after "5d5c" it is GOTE's turn, so "5c5b" is illegal as move 2. "PP3"
    // with the "p" above makes three pawns where the set has two. Without the pawn on 1b, SENTE's
    // rook on 1e already attacks the king on 1a while SENTE is to move. In the resign row the gold
    // on 1b, guarded by the pawn on 1c, mates the king; "G*1b" in the first mate row reaches that
    // same position.
    const std::vector<Case> cases = {
        // Answered
        {"", {}, depth1, false, nullptr, nullptr},
        {"", {"5d5c", "1b1c"}, {{"depth", 2}}, false, nullptr, nullptr},
        {"", {}, {{"movetime", 50}}, false, nullptr, nullptr},
        {"", {"2e3d"}, {{"clock", {{"btime", 1000}, {"wtime", 1000}, {"byoyomi", 100}}}}, false, nullptr, nullptr},
        {"rbsgk/4p/5/P4/KGSBR b - 7", {"2e3d", "4a3b"}, depth1, false, nullptr, nullptr},
        {"rbsgk/4p/5/P4/KGSBR b -", {}, depth1, false, nullptr, nullptr},
        {"4k/5/5/5/K4 w rb 1", {}, depth1, false, nullptr, nullptr},
        // Any positive move number (the server took 1 to 999 only).
        {"4k/5/5/5/K4 b G 1000", {}, depth1, false, nullptr, nullptr},
        {"4k/5/5/5/K4 b G 99999999999999999999", {"5e4e"}, depth1, false, nullptr, nullptr},
        // Mated: both resign.
        {"4k/4G/4P/5/K4 w - 1", {}, depth1, false, nullptr, "resign"},
        // Refused, each front-end in its words
        {"", {"5d5c", "5c5b"}, depth1, false, "move 2 '5c5b' is illegal in this position", nullptr},
        {"", {"zz"}, depth1, false, "move 1 'zz' is not a USI move", nullptr},
        {"rbsgk/4p/5/PP3/KGSBR b - 1", {}, depth1, false, "more pawns than the set holds", nullptr},
        {"P1sgk/4p/5/5/KGSBR b rb 1", {}, depth1, false, "can never move", nullptr},
        {"rbsgk/5/5/5/KGSBR b P 1", {}, depth1, false, "not to move", nullptr},
        {"rbsgk/4p/5/P4/KGSBX b - 1", {}, depth1, false, "unexpected 'X'", nullptr},
        {"rbsgk/4p/5/P4 b - 1", {}, depth1, false, "five ranks", nullptr},
        {"4k/5/5/5/K4 b - 0", {}, depth1, false, "move number must be a positive", nullptr},
        {"4k/5/5/5/K4 b - x", {}, depth1, false, "move number must be a positive", nullptr},
        {"4k/5/5/5/K4 b - 1 2", {}, depth1, false, "fields", nullptr},
        // Mate searches
        {"4k/5/4P/5/K4 b G 1", {}, {{"movetime", 2000}}, true, nullptr, "G*1b"},
        {"4k/5/5/5/K4 b G 1", {}, {{"movetime", 300}}, true, nullptr, "nomate"},
        {"rbsgk/4p/5/PP3/KGSBR b - 1", {}, {{"movetime", 300}}, true, "more pawns than the set holds", "nomate"},
    };
    for (const Case& c : cases) {
        const std::string shown =
            (c.sfen.empty() ? "startpos" : c.sfen) + " moves " + std::to_string(c.moves.size()) + " " + c.limits.dump();
        // The checks in this loop do not stop the test, so the trace tells which row a failure
        // belongs to.
        SCOPED_TRACE(shown);
        // The USI engine of a row is gone before the HTTP request starts, while one server answers
        // all the rows.
        const Verdict usi = throughUsi(c);
        const Verdict http = throughHttp(c);
        EXPECT_EQ(usi.refused, http.refused) << usi.reason << " | " << http.reason;
        EXPECT_EQ(usi.answerIsMate, http.answerIsMate);
        // A refusal is looked at first. Checking usi.refused is enough here, since the comparison
        // above ties the HTTP flag to it.
        if (c.refusal) {
            EXPECT_TRUE(usi.refused);
            EXPECT_NE(usi.reason.find(c.refusal), std::string::npos) << usi.reason;
            EXPECT_NE(http.reason.find(c.refusal), std::string::npos) << http.reason;
            // A USI go has to be answered even when refused, so the engine still ends with a
            // resignation or "nomate".
            EXPECT_EQ(usi.answer, c.mate ? "nomate" : "resign");
        } else if (c.expected) {
            EXPECT_EQ(usi.answer, c.expected);
            EXPECT_EQ(http.answer, c.expected);
        } else {
            // The two moves are not compared with each other: two searches may choose differently,
            // above all under a time limit, and each needs only to be legal.
            EXPECT_TRUE(legalIn(c, usi.answer)) << usi.answer;
            EXPECT_TRUE(legalIn(c, http.answer)) << http.answer;
        }
    }
}

// The JSON of a report holds what the protocol's info line holds, field for
// field: numbered lines, mate scores of either sign, bounds, progress.
TEST(ReportJson, FieldsOfEachKindOfReport) {
    // Gets a real Te by matching the text against the legal moves. The position is always set up
    // for SENTE, so the sfen must have "b" to move.
    auto moveIn = [](const char* sfenText, const char* text) {
        Sfen sfen;
        std::string error;
        EXPECT_TRUE(parseSfen(sfenText, sfen, error)) << error;
        Kyokumen position(0, sfen.board, sfen.hand);
        UsiMove move;
        Te te = NULL_MOVE;
        EXPECT_TRUE(parseUsiMove(text, move) && matchLegalMove(position, SENTE, move, te)) << text;
        return te;
    };
    const Te step = moveIn(START_SFEN, "5d5c");
    const Te gold = moveIn("4k/5/4P/5/K4 b G 1", "G*1b");
    Report line;
    line.depth = 3;
    line.seldepth = 5;
    line.score = -42;
    line.nodes = 1200;
    line.nps = 600000;
    line.time = 2;
    line.hashfull = 7;
    line.pv = {step};
    // The later reports copy this one and change only the fields under test.
    Report mated = line;
    mated.mate = true;
    mated.score = -2;
    Report several = line;
    // Asking for more than one line is what brings "multipv" into the JSON; the single-line
    // reports have none.
    several.linesAsked = 2;
    several.bound = 1;
    several.alternatives = {Line{true, 1, {gold}}};
    Report progress;
    progress.progress = true;
    progress.depth = 4;
    progress.nodes = 10;
    progress.currentMove = gold;
    progress.currentMoveNumber = 3;
    const json counts = {{"nodes", 1200}, {"nps", 600000}, {"time", 2}, {"hashfull", 7}};
    // The fields are taken by value, so each expected object gets its own copy of the counts. Key
    // order does not matter when json objects are compared.
    auto with = [&](json fields) {
        fields.update(counts);
        return fields;
    };
    EXPECT_EQ(reportJson(line),
              json::array({with({{"depth", 3}, {"seldepth", 5}, {"score", {{"cp", -42}}}, {"pv", {"5d5c"}}})}));
    EXPECT_EQ(reportJson(mated),
              json::array({with({{"depth", 3}, {"seldepth", 5}, {"score", {{"mate", -2}}}, {"pv", {"5d5c"}}})}));
    EXPECT_EQ(reportJson(several),
              json::array(
                  {with({{"depth", 3},
                         {"seldepth", 5},
                         {"multipv", 1},
                         {"score", {{"cp", -42}, {"lowerbound", true}}},
                         {"pv", {"5d5c"}}}),
                   with({{"depth", 3}, {"seldepth", 5}, {"multipv", 2}, {"score", {{"mate", 1}}}, {"pv", {"G*1b"}}})}));
    // A progress report has no score, pv or seldepth. The counts it never set still appear, as 0.
    EXPECT_EQ(reportJson(progress), json::array({{{"depth", 4},
                                                  {"currmove", "G*1b"},
                                                  {"currmovenumber", 3},
                                                  {"nodes", 10},
                                                  {"nps", 0},
                                                  {"time", 0},
                                                  {"hashfull", 0}}}));
}

}  // namespace
