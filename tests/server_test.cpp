// SPDX-License-Identifier: GPL-3.0-or-later
// The web server's JSON API, through a real HTTP client against a server on
// a free loopback port that each test starts and stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "notation/notation.h"
#include "server/engine_host.h"
#include "server/web_server.h"
#include "support/fixtures.h"

using nlohmann::json;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        // Folders of their own: a run that was killed leaves its folders
        // behind, and a later process can be given the same pid.
        root_ = freshFolder("tovik55-page-");
        std::filesystem::create_directories(root_ / "assets");
        std::ofstream(root_ / "index.html") << "<!doctype html><title>page</title>";
        std::ofstream(root_ / "assets" / "app.js") << "console.log(1);";
        // Links: one to a file outside the page, one to a folder outside it,
        // one to a file of the page.
        outside_ = freshFolder("tovik55-outside-");
        std::ofstream(outside_ / "secret.txt") << "outside";
        std::filesystem::create_symlink(outside_ / "secret.txt", root_ / "secret.txt");
        std::filesystem::create_directory_symlink(outside_, root_ / "outside");
        std::filesystem::create_symlink(root_ / "assets" / "app.js", root_ / "alias.js");
        ServeOptions options;
        options.port = 0;
        options.root = root_.string();
        adjust(options);
        server_ = std::make_unique<WebServer>(options);
        std::string error;
        port_ = server_->bind(error);
        ASSERT_GT(port_, 0) << error;
        thread_ = std::thread([this] { server_->run(); });
    }

    // A fixture's own server options.
    virtual void adjust(ServeOptions&) {}

    void TearDown() override {
        // SetUp may have failed before the server was made.
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
        std::filesystem::remove_all(root_);
        std::filesystem::remove_all(outside_);
    }

    httplib::Client client(double readSeconds = 30) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(static_cast<time_t>(readSeconds),
                           static_cast<time_t>((readSeconds - static_cast<long>(readSeconds)) * 1e6));
        return c;
    }

    json post(const std::string& path, const json& body, int expectedStatus = 200) {
        auto response = client().Post(path.c_str(), body.dump(), "application/json");
        EXPECT_TRUE(response) << path;
        if (!response) return nullptr;
        EXPECT_EQ(response->status, expectedStatus) << path << " " << body.dump() << " -> " << response->body;
        return json::parse(response->body, nullptr, false);
    }

    // Waits until the server reports a running think and `waiting` requests behind it.
    void waitForQueue(bool thinking, size_t waiting) {
        for (int tries = 0; tries < 3000; ++tries) {
            auto response = client().Get("/api/engine");
            if (response && response->status == 200) {
                const json state = json::parse(response->body);
                if (state["thinking"] == thinking && state["waiting"] == waiting) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the queue never showed " << thinking << " and " << waiting << " waiting";
    }

    json legal(const httplib::Params& query) {
        auto response = client().Get("/api/legal", query, httplib::Headers{});
        EXPECT_TRUE(response);
        EXPECT_EQ(response->status, 200) << response->body;
        return json::parse(response->body);
    }

    // A raw connection to the server, or -1.
    int connectRaw() const {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        if (sock < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(sock);
            return -1;
        }
        return sock;
    }

    // Sends a request and hangs up after `patience` without reading the answer.
    void hangUp(const std::string& path, const json& body, std::chrono::milliseconds patience) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string text = body.dump();
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(text.size()) + "\r\n\r\n" + text;
        ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(patience);
        close(sock);
    }

    std::filesystem::path root_, outside_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// Every refusal names what is wrong; none reaches the engine.
TEST_F(ServerTest, BadInputIsRefusedWithAReason) {
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"/api/think", "{not json", 400, "not valid JSON"},
        {"/api/think", "[1,2]", 400, "must be a JSON object"},
        {"/api/think", R"({"sfen":"rbsgk/4p/5/P4/KGSBX b - 1"})", 400, "unexpected 'X'"},
        {"/api/think", R"({"sfen":"rbsgk/4p/5/P4 b - 1"})", 400, "five ranks"},
        {"/api/think", R"({"sfen":"rbsgk/4p/5/P4/KKSBR b - 1"})", 400, "one king"},
        {"/api/think", R"({"sfen":"rbsgk/4p/5/PP3/KGSBR b - 1"})", 400, "more pawns than the set holds"},
        {"/api/think", R"({"sfen":"P1sgk/4p/5/5/KGSBR b rb 1"})", 400, "can never move"},
        {"/api/think", R"({"sfen":"rbsgk/5/5/5/KGSBR b P 1"})", 400, "not to move (GOTE) is in check"},
        {"/api/think", R"({"moves":["5d5c","5c5b"]})", 400, "move 2 '5c5b' is illegal"},
        {"/api/think", R"({"moves":["zz"]})", 400, "move 1 'zz' is not a USI move"},
        {"/api/think", R"({"moves":"5d5c 3a4b","movetime":1})", 200, ""},
        {"/api/think", R"({"moves":{"a":1}})", 400, "moves must be a list"},
        {"/api/think", R"({"movetime":0})", 400, "movetime must be a whole number of milliseconds from 1 to 3600000"},
        {"/api/think", R"({"movetime":99999999999})", 400, "movetime must be"},
        {"/api/think", R"({"movetime":"fast"})", 400, "movetime must be"},
        {"/api/think", R"({"movetime":100,"clock":{"btime":1000}})", 400, "not both"},
        {"/api/think", R"({"clock":{"btime":-5}})", 400, "btime must be"},
        {"/api/think", R"({"clock":{"btime":0,"wtime":0}})", 400, "clock needs some time"},
        {"/api/think", R"({"depth":99})", 400, "depth must be a whole number from 1 to"},
        {"/api/think", R"({"game":"../etc"})", 400, "game must be"},
        {"/api/think", R"({"search":"fast"})", 400, "search"},
        {"/api/think", R"({"search":"strong","depth":2})", 200, ""},
        {"/api/think", std::string(SERVE_BODY_LIMIT + 10, ' '), 413, "larger than 65536 bytes"},
        {"/api/mate", R"({"moves":["5d5c","5a5c"]})", 400, "in check"},
        {"/api/mate", R"({"movetime":-1})", 400, "movetime must be"},
    };
    for (const Case& c : cases) {
        auto response = client().Post(c.path, c.body, "application/json");
        ASSERT_TRUE(response) << c.body;
        EXPECT_EQ(response->status, c.status) << c.body << " -> " << response->body;
        if (c.status == 200) continue;
        const json answer = json::parse(response->body, nullptr, false);
        ASSERT_TRUE(answer.contains("error")) << response->body;
        EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos)
            << c.body << " -> " << answer["error"];
    }
}

// The legal moves and SFEN of a position agree with perft and the SFEN the
// moves lead to.
TEST_F(ServerTest, LegalMovesAndSfen) {
    const json start = legal({});
    EXPECT_EQ(start["moves"].size(), 14u);
    EXPECT_EQ(start["sfen"], "rbsgk/4p/5/P4/KGSBR b - 1");
    EXPECT_EQ(start["side"], "b");

    const json after = legal({{"moves", "2e3d 1b1c"}});
    EXPECT_EQ(after["sfen"], "rbsgk/5/4p/P1B2/KGS1R b - 3");

    // Rook takes pawn, rook takes rook, with GOTE to move in check.
    const json capture = legal({{"sfen", "r3k/5/5/5/R3K b Pp 1"}, {"moves", "5e5a"}});
    EXPECT_EQ(capture["sfen"], "R3k/5/5/5/4K w RPp 2");
    EXPECT_TRUE(capture["check"]);

    // A king with no escape is mated: no legal moves.
    const json mated = legal({{"sfen", "k4/G4/1G3/5/4K w - 1"}});
    EXPECT_TRUE(mated["moves"].empty());
    EXPECT_TRUE(mated["mated"]);

    auto bad = client().Get("/api/legal?sfen=rbsgk");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// A think answers a legal move with its line, depth and score, and the
// console of the think in UTF-8; the stream sends the same think as events.
TEST_F(ServerTest, ThinkAnswersAndStreams) {
    // The classic think: it writes the console, and a fixed depth gives the same move again.
    const json answer = post("/api/think", {{"moves", {"5d5c"}}, {"depth", 3}, {"search", "classic"}});
    const json moves = legal({{"moves", "5d5c"}})["moves"];
    ASSERT_TRUE(answer["bestmove"].is_string());
    EXPECT_NE(std::find(moves.begin(), moves.end(), answer["bestmove"]), moves.end()) << answer["bestmove"];
    EXPECT_EQ(answer["depth"], 3);
    ASSERT_FALSE(answer["pv"].empty());
    EXPECT_EQ(answer["pv"][0], answer["bestmove"]);
    EXPECT_TRUE(answer["score"].contains("cp"));
    EXPECT_FALSE(answer["stopped"]);
    const std::string console = answer["console"];
    EXPECT_NE(console.find("持ち駒"), std::string::npos) << console.substr(0, 300);
    EXPECT_NE(console.find("retval:"), std::string::npos);

    auto stream = client().Post(
        "/api/think/stream", json{{"moves", {"5d5c"}}, {"depth", 3}, {"search", "classic"}}.dump(), "application/json");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    EXPECT_EQ(stream->get_header_value("Content-Type"), "text/event-stream");
    std::vector<std::pair<std::string, json>> events;
    size_t at = 0;
    while ((at = stream->body.find("event: ", at)) != std::string::npos) {
        const size_t data = stream->body.find("\ndata: ", at);
        const size_t end = stream->body.find("\n\n", data);
        events.emplace_back(stream->body.substr(at + 7, data - at - 7),
                            json::parse(stream->body.substr(data + 7, end - data - 7)));
        at = end;
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().first, "info");
    EXPECT_TRUE(events.front().second.contains("depth"));
    EXPECT_EQ(events.back().first, "result");
    // Fixed depth, no book: the same think gives the same move.
    EXPECT_EQ(events.back().second["bestmove"], answer["bestmove"]);
    EXPECT_EQ(events.back().second["pv"], answer["pv"]);
}

// "multipv" asks for several lines, up to the engine's MultiPV option: the
// answer lists each line's latest report, best first, and the best line is
// the answer's own score and pv. One more than the option allows is refused.
TEST_F(ServerTest, SeveralLinesWhenAsked) {
    auto info = client().Get("/api/engine");
    ASSERT_TRUE(info);
    int64_t most = 1;
    // The parsed answer is kept: a range over a member of a temporary would outlive it.
    const json engine = json::parse(info->body);
    for (const json& option : engine["options"])
        if (option["name"] == "MultiPV") most = std::stoll(option["max"].get<std::string>());
    const json refused = post("/api/think", {{"multipv", most + 1}, {"depth", 2}}, 400);
    EXPECT_EQ(refused["error"], "multipv must be a whole number of lines from 1 to " + std::to_string(most));
    post("/api/think", {{"multipv", 0}, {"depth", 2}}, 400);

    // The position after 5d5c and 1b1c is off the book, with far more than three moves.
    const int64_t asked = std::min<int64_t>(3, most);
    const json answer = post("/api/think", {{"moves", {"5d5c", "1b1c"}}, {"multipv", asked}, {"depth", 3}});
    const json& lines = answer["lines"];
    ASSERT_EQ(static_cast<int64_t>(lines.size()), asked) << answer.dump();
    std::set<std::string> firstMoves;
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k]["multipv"], static_cast<int64_t>(k + 1));
        ASSERT_FALSE(lines[k]["pv"].empty());
        firstMoves.insert(lines[k]["pv"][0].get<std::string>());
        EXPECT_TRUE(lines[k]["score"].is_object());
    }
    EXPECT_EQ(static_cast<int64_t>(firstMoves.size()), asked) << "each line starts with a move of its own";
    EXPECT_EQ(lines[0]["pv"], answer["pv"]);
    EXPECT_EQ(lines[0]["score"], answer["score"]);
    // Left out, the engine's default: one line.
    EXPECT_EQ(post("/api/think", {{"moves", {"5d5c", "1b1c"}}, {"depth", 2}})["lines"].size(), 1u);
}

// The moves of a line from the starting position, as the search reports them.
std::vector<Te> lineOf(const std::vector<std::string>& moves) {
    std::vector<Te> line;
    for (size_t i = 0; i < moves.size(); ++i) {
        Replay before = replayUsi({moves.begin(), moves.begin() + static_cast<long>(i)});
        UsiMove move;
        Te te;
        EXPECT_TRUE(parseUsiMove(moves[i], move) && matchLegalMove(before.position, before.side, move, te)) << moves[i];
        line.push_back(te);
    }
    return line;
}

// The lines of a think from the engine's reports: each line keeps its
// latest exact report, a bound from a failed aspiration window is passed
// over, and the best line is the answer's score and pv.
TEST(ThinkLines, LatestExactReportOfEachLine) {
    Think think;
    Report best;
    best.depth = 5;
    best.score = 40;
    best.nodes = 900;
    best.linesAsked = 2;
    best.pv = lineOf({"3e2d", "3a4b"});
    best.alternatives.push_back(Line{false, 10, lineOf({"2e1d", "2a2b"})});
    Report failedHigh = best;
    failedHigh.depth = 6;
    failedHigh.score = 90;
    failedHigh.bound = 1;
    failedHigh.pv = lineOf({"3e2d"});
    failedHigh.alternatives = {Line{true, -7, lineOf({"4e4d", "3a4b", "4d3c"})}};
    failedHigh.nodes = 1500;
    Report progress;
    progress.progress = true;
    progress.depth = 6;
    progress.nodes = 1800;
    for (const Report* report : {&best, &failedHigh, &progress})
        for (const json& info : reportJson(*report)) noteInfo(think, info);
    EXPECT_EQ(reportJson(failedHigh)[0]["score"], json({{"cp", 90}, {"lowerbound", true}}));
    const json lines = linesOf(think);
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    EXPECT_EQ(lines[0]["score"], json({{"cp", 40}}));
    EXPECT_EQ(lines[0]["pv"], json({"3e2d", "3a4b"}));
    EXPECT_EQ(lines[0]["depth"], 5);
    EXPECT_EQ(lines[1]["multipv"], 2);
    EXPECT_EQ(lines[1]["score"], json({{"mate", -7}}));
    EXPECT_EQ(think.last["score"], json({{"cp", 40}}));
    EXPECT_EQ(think.last["pv"], json({"3e2d", "3a4b"}));
    EXPECT_EQ(think.last["nodes"], 1800) << "progress reports still count for the best line";
}

// A newer request of the same game stops its running think, which answers
// with its best move so far; a client that goes away stops its think too.
TEST_F(ServerTest, NewRequestOrVanishedClientStopsTheThink) {
    json first;
    std::thread held([&] { first = post("/api/think", {{"game", "g"}, {"infinite", true}}); });
    waitForQueue(true, 0);
    const json second = post("/api/think", {{"game", "g"}, {"depth", 1}});
    held.join();
    // An infinite think ends only when stopped.
    EXPECT_TRUE(first["stopped"]);
    EXPECT_TRUE(first["bestmove"].is_string());
    EXPECT_FALSE(second["stopped"]);

    // An infinite think whose client hangs up after half a second, for each
    // form: the next game's think gets its turn (it would wait for ever, and
    // be refused after two minutes, behind a think that was not stopped).
    hangUp("/api/think", {{"game", "gone"}, {"infinite", true}}, std::chrono::milliseconds(500));
    hangUp("/api/think/stream", {{"game", "gone-too"}, {"infinite", true}}, std::chrono::milliseconds(500));
    EXPECT_TRUE(post("/api/think", {{"game", "other"}, {"depth", 1}})["bestmove"].is_string());

    // POST /api/stop ends a game's think.
    json third;
    std::thread stopped([&] { third = post("/api/think", {{"game", "s"}, {"infinite", true}}); });
    waitForQueue(true, 0);
    post("/api/stop", {{"game", "s"}});
    stopped.join();
    EXPECT_TRUE(third["stopped"]);
}

// Requests of other games wait their turn, up to the queue limit; a waiting
// request is replaced by a newer one of its game.
TEST_F(ServerTest, QueueLimit) {
    json running;
    std::thread held([&] { running = post("/api/think", {{"game", "busy"}, {"infinite", true}}); });
    waitForQueue(true, 0);
    std::vector<std::thread> waiting;
    std::vector<json> answers(SERVE_QUEUE_LIMIT);
    std::atomic<bool> replaced = false;
    for (int i = 0; i < SERVE_QUEUE_LIMIT; ++i)
        waiting.emplace_back([&, i] {
            const std::string game = std::string("waiting") + static_cast<char>('0' + i);
            answers[i] = post("/api/think", {{"game", game}, {"depth", 1}}, i == 0 ? 409 : 200);
            if (i == 0) replaced = true;
        });
    waitForQueue(true, SERVE_QUEUE_LIMIT);
    const json refused = post("/api/think", {{"game", "late"}, {"depth", 1}}, 503);
    EXPECT_NE(refused["error"].get<std::string>().find("waiting"), std::string::npos);

    // The newer request of waiting0 takes its place in the queue.
    json newer;
    std::thread replacing([&] { newer = post("/api/think", {{"game", "waiting0"}, {"depth", 2}}); });
    for (int tries = 0; tries < 3000 && !replaced; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waitForQueue(true, SERVE_QUEUE_LIMIT);
    post("/api/stop", {{"game", "busy"}});
    held.join();
    replacing.join();
    for (auto& thread : waiting) thread.join();
    EXPECT_NE(answers[0]["error"].get<std::string>().find("replaced by a newer request"), std::string::npos)
        << answers[0];
    for (int i = 1; i < SERVE_QUEUE_LIMIT; ++i) EXPECT_TRUE(answers[i]["bestmove"].is_string()) << answers[i];
    EXPECT_EQ(newer["depth"], 2);
}

// Only the page's own files are served; nothing outside its directory.
TEST_F(ServerTest, StaticFilesOnlyFromThePage) {
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"/", 200},
        {"/index.html", 200},
        {"/assets/app.js", 200},
        {"/missing.js", 404},
        {"/../server_test.cpp", 404},
        {"/%2e%2e/%2e%2e/etc/passwd", 404},
        {"/assets/../index.html", 404},
        {"//etc/passwd", 404},
        // A link is served by its own name only if it leads to a file of the page.
        {"/alias.js", 200},
        {"/secret.txt", 404},
        {"/outside/secret.txt", 404},
        {"/../secret.txt", 404},
        {"/../" + outside_.filename().string() + "/secret.txt", 404},
        {"/%2e%2e/" + outside_.filename().string() + "/secret.txt", 404},
    };
    for (const Case& c : cases) {
        auto response = client().Get(c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path;
    }
    auto page = client().Get("/");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->body, "<!doctype html><title>page</title>");
    EXPECT_EQ(client().Get("/assets/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(client().Get("/alias.js")->body, "console.log(1);");

    auto engine = client().Get("/api/engine");
    ASSERT_TRUE(engine);
    EXPECT_TRUE(json::parse(engine->body)["name"].get<std::string>().starts_with("tovik55"));
}

// Requests a page of another site could make (or read, with its domain
// rebound to this machine) are refused before they reach the engine; the
// page's own requests, from any of the loopback names, are served.
TEST_F(ServerTest, OnlyThePageItselfIsServed) {
    const std::string port = std::to_string(port_);
    const std::string own = "http://127.0.0.1:" + port;
    const std::string think = R"({"game":"e1","depth":1})";
    const std::string form = "game=e1&" + std::string(10 * 1024, 'x');
    struct Case {
        const char* method;
        const char* path;
        httplib::Headers headers;
        std::string body;
        const char* contentType;
        int status;
    };
    const Case cases[] = {
        // Bodies other than JSON need no preflight in a browser: refused.
        {"POST", "/api/think", {}, think, "text/plain", 415},
        {"POST", "/api/think", {}, think, "application/x-www-form-urlencoded", 415},
        {"POST", "/api/think", {}, form, "application/x-www-form-urlencoded", 415},
        {"POST", "/api/think", {}, think, "multipart/form-data; boundary=x", 415},
        {"POST", "/api/stop", {}, R"({"game":"e1"})", "text/plain;charset=UTF-8", 415},
        {"POST", "/api/stop", {}, "", "", 415},
        {"GET", "/api/engine", {}, form, "application/x-www-form-urlencoded", 415},
        {"POST", "/api/think", {}, think, "application/json", 200},
        {"POST", "/api/think", {}, think, "Application/JSON; charset=utf-8", 200},
        // Origin: absent or this server's own, never another site's.
        {"POST", "/api/think", {{"Origin", "http://evil.example"}}, think, "application/json", 403},
        {"POST", "/api/stop", {{"Origin", "http://evil.example"}}, R"({"game":"e1"})", "application/json", 403},
        {"POST", "/api/think", {{"Origin", "null"}}, think, "application/json", 403},
        {"POST", "/api/think", {{"Origin", "https://127.0.0.1:" + port}}, think, "application/json", 403},
        {"POST",
         "/api/think",
         {{"Origin", "http://127.0.0.1:" + std::to_string(port_ + 1)}},
         think,
         "application/json",
         403},
        {"POST", "/api/think", {{"Origin", "http://127.0.0.1.evil.example:" + port}}, think, "application/json", 403},
        {"POST", "/api/think", {{"Origin", own}}, think, "application/json", 200},
        {"GET", "/api/engine", {{"Origin", "http://localhost:" + port}}, "", nullptr, 200},
        {"GET", "/api/engine", {{"Origin", "http://[::1]:" + port}}, "", nullptr, 200},
        {"GET", "/api/engine", {{"Origin", "http://evil.example"}}, "", nullptr, 403},
        // Host: the loopback names with the listening port.
        {"GET", "/api/engine", {{"Host", "evil.example"}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", "evil.example:" + port}}, "", nullptr, 403},
        {"GET", "/", {{"Host", "evil.example:" + port}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", "127.0.0.1"}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", "127.0.0.1:" + std::to_string(port_ + 1)}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", "10.1.2.3:" + port}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", ""}}, "", nullptr, 403},
        {"GET", "/api/engine", {{"Host", "127.0.0.1:" + port}}, "", nullptr, 200},
        {"GET", "/api/engine", {{"Host", "LocalHost:" + port}}, "", nullptr, 200},
        {"GET", "/api/engine", {{"Host", "[::1]:" + port}}, "", nullptr, 200},
        {"GET", "/", {{"Host", "localhost:" + port}}, "", nullptr, 200},
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        request.body = c.body;
        if (c.contentType && *c.contentType) request.set_header("Content-Type", c.contentType);
        httplib::Client http = client();
        httplib::Result response = http.send(request);
        const std::string what = std::string(c.method) + " " + c.path + " " + (c.contentType ? c.contentType : "") +
                                 " " +
                                 (c.headers.empty() ? "" : c.headers.begin()->first + ": " + c.headers.begin()->second);
        ASSERT_TRUE(response) << what;
        EXPECT_EQ(response->status, c.status) << what << " -> " << response->body;
        if (c.status != 200) {
            EXPECT_TRUE(json::parse(response->body, nullptr, false).contains("error")) << what;
        }
    }

    // A CORS preflight is refused and grants nothing, so the browser never
    // sends the request it asks for.
    httplib::Client http = client();
    auto preflight = http.Options("/api/think", {{"Origin", "http://evil.example"},
                                                 {"Access-Control-Request-Method", "POST"},
                                                 {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 403);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Methods"));
    auto ownPreflight = http.Options("/api/think", {{"Origin", own}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(ownPreflight);
    EXPECT_EQ(ownPreflight->status, 403);

    // A foreign page's stop does not stop the user's think.
    json first;
    std::thread held([&] { first = post("/api/think", {{"game", "mine"}, {"infinite", true}}); });
    waitForQueue(true, 0);
    auto foreignStop = http.Post("/api/stop", {{"Origin", "http://evil.example"}}, R"({"game":"mine"})", "text/plain");
    ASSERT_TRUE(foreignStop);
    EXPECT_EQ(foreignStop->status, 403);
    waitForQueue(true, 0);
    post("/api/stop", {{"game", "mine"}});
    held.join();
    EXPECT_TRUE(first["stopped"]);
}

// Each validated field just inside its bounds is accepted and just outside
// them refused; the size limits name the limit that refused the request.
TEST_F(ServerTest, FieldsAtTheirBounds) {
    // Mate in one for SENTE (G*5b), so a mate search with a long time ends at once.
    const std::string mateInOne = "k4/5/1G3/5/4K b G 1";
    const std::string startSfen = "rbsgk/4p/5/P4/KGSBR b - 1";
    // The same position, padded to the longest SFEN accepted and one more.
    const std::string longest =
        startSfen.substr(0, 20) + std::string(128 - startSfen.size(), ' ') + startSfen.substr(20);
    ASSERT_EQ(longest.size(), 128u);
    auto padded = [](size_t size) {
        std::string body = R"({"depth":1})";
        return body.insert(1, std::string(size - body.size(), ' '));
    };
    std::string junkMoves;
    for (int i = 0; i < 999; ++i) junkMoves += "zz ";
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"/api/think", R"({"game":"a","depth":1})", 200, ""},
        {"/api/think", R"({"game":")" + std::string(64, 'g') + R"(","depth":1})", 200, ""},
        {"/api/think", R"({"game":")" + std::string(65, 'g') + R"(","depth":1})", 400, "game must be 1 to 64"},
        {"/api/think", R"({"game":"","depth":1})", 400, "game must be 1 to 64"},
        {"/api/think", R"({"game":"a b","depth":1})", 400, "game must be"},
        {"/api/think", R"({"game":7})", 400, "game must be a string"},
        {"/api/think", R"({"sfen":")" + longest + R"(","depth":1})", 200, ""},
        {"/api/think", R"({"sfen":")" + longest + R"( ","depth":1})", 400, "too long"},
        {"/api/think", R"({"moves":")" + junkMoves.substr(0, 3 * 998) + R"("})", 400, "move 1 'zz' is not a USI move"},
        {"/api/think", R"({"moves":")" + junkMoves + R"("})", 400, "more than 998 moves"},
        {"/api/think", R"({"movetime":1})", 200, ""},
        {"/api/think", R"({"movetime":0})", 400, "movetime must be a whole number of milliseconds from 1 to 3600000"},
        {"/api/think", R"({"movetime":3600000,"depth":1})", 200, ""},
        {"/api/think", R"({"movetime":3600001})", 400, "from 1 to 3600000"},
        {"/api/think", R"({"movetime":1.5})", 400, "movetime must be"},
        {"/api/think", R"({"depth":1})", 200, ""},
        {"/api/think", R"({"depth":0})", 400, "depth must be a whole number from 1 to 16"},
        {"/api/think", R"({"depth":16,"movetime":1})", 200, ""},
        {"/api/think", R"({"depth":17})", 400, "depth must be a whole number from 1 to 16"},
        {"/api/think", R"({"depth":30})", 400, "from 1 to 16"},
        {"/api/think", R"({"clock":{"btime":1}})", 200, ""},
        {"/api/think", R"({"clock":{"btime":36000000,"wtime":36000000},"depth":1})", 200, ""},
        {"/api/think", R"({"clock":{"btime":36000001}})", 400,
         "btime must be a whole number of milliseconds from 0 to 36000000"},
        {"/api/think", R"({"clock":{"wtime":36000001}})", 400, "wtime must be"},
        {"/api/think", R"({"clock":{"wtime":-1}})", 400, "wtime must be"},
        {"/api/think", R"({"clock":{"binc":3600000,"winc":3600000,"byoyomi":3600000},"depth":1})", 200, ""},
        {"/api/think", R"({"clock":{"binc":3600001}})", 400,
         "binc must be a whole number of milliseconds from 0 to 3600000"},
        {"/api/think", R"({"clock":{"winc":3600001}})", 400, "winc must be"},
        {"/api/think", R"({"clock":{"byoyomi":3600001}})", 400, "byoyomi must be"},
        {"/api/think", R"({"clock":{"byoyomi":0}})", 400, "clock needs some time"},
        {"/api/think", R"({"clock":{"byoyomi":1}})", 200, ""},
        {"/api/think", R"({"clock":5})", 400, "clock must be an object"},
        {"/api/think", R"({"infinite":false,"depth":1})", 200, ""},
        {"/api/think", R"({"infinite":"yes"})", 400, "infinite must be true or false"},
        {"/api/think", R"({"search":"classic","depth":1})", 200, ""},
        {"/api/think", R"({"search":""})", 400, "search must be"},
        {"/api/mate", R"({"sfen":")" + mateInOne + R"(","movetime":1})", 200, ""},
        {"/api/mate", R"({"sfen":")" + mateInOne + R"(","movetime":3600000})", 200, ""},
        {"/api/mate", R"({"movetime":0})", 400, "movetime must be a whole number of milliseconds from 1 to 3600000"},
        {"/api/mate", R"({"movetime":3600001})", 400, "from 1 to 3600000"},
        {"/api/think", padded(SERVE_BODY_LIMIT), 200, ""},
        {"/api/think", padded(SERVE_BODY_LIMIT + 1), 413, "larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        auto response = client().Post(c.path, c.body, "application/json");
        const std::string what = c.body.substr(0, 200);
        ASSERT_TRUE(response) << what;
        EXPECT_EQ(response->status, c.status) << what << " -> " << response->body.substr(0, 300);
        const json answer = json::parse(response->body, nullptr, false);
        if (c.status == 200) {
            EXPECT_TRUE(answer.contains("bestmove") || answer.contains("result")) << what << " -> " << answer;
            continue;
        }
        ASSERT_TRUE(answer.contains("error")) << response->body;
        EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos)
            << what << " -> " << answer["error"];
    }

    // The request line has a limit of the HTTP library's, which the refusal names.
    const std::string query = "/api/legal?moves=";
    auto fits = client().Get((query + std::string(8000, 'x')).c_str());
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 400) << fits->body;
    EXPECT_NE(fits->body.find("is not a USI move"), std::string::npos) << fits->body;
    auto tooLong = client().Get((query + std::string(9000, 'x')).c_str());
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->status, 414);
    EXPECT_NE(tooLong->body.find("longer than 8192 bytes"), std::string::npos) << tooLong->body;
}

// A server with few connections and a short deadline for each request.
class SlowClientTest : public ServerTest {
protected:
    static constexpr int CONNECTIONS = 8;
    void adjust(ServeOptions& options) override {
        options.maxConnections = CONNECTIONS;
        options.requestDeadlineMs = 1000;
    }
};

// The same bound on connections, with a deadline no request of the test
// reaches: slow clients are then closed only to make room for newer ones.
class SlowClientCrowdTest : public SlowClientTest {
protected:
    void adjust(ServeOptions& options) override {
        SlowClientTest::adjust(options);
        options.requestDeadlineMs = 600000;
    }
};

// Clients that keep a request open, a header line now and then, never
// finishing it. They are closed, with the thread that drips their lines,
// however the test ends.
class SlowClients {
public:
    SlowClients(const std::string& start, int count, const std::function<int()>& connect) {
        for (int i = 0; i < count; ++i) {
            const int sock = connect();
            if (sock < 0) continue;
            send(sock, start.data(), start.size(), MSG_NOSIGNAL);
            sockets_.push_back(sock);
        }
        // A line for each client once a second, one client at a time, so
        // that the server's threads do not all wake at once to read them
        // (and the HTTP library's own read timeout, 5 s, never passes).
        dripping_ = std::thread([this] {
            while (!done_)
                for (size_t i = 0; i < sockets_.size() && !done_; ++i) {
                    send(sockets_[i], "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000) / sockets_.size());
                }
        });
    }
    ~SlowClients() {
        done_ = true;
        dripping_.join();
        for (int sock : sockets_) close(sock);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    size_t size() const { return sockets_.size(); }

    // How many the server has closed (without an answer, or with one).
    int closedByServer() {
        for (size_t i = 0; i < sockets_.size(); ++i) {
            if (closed_.size() <= i) closed_.push_back(false);
            pollfd watched{sockets_[i], POLLIN, 0};
            char bytes[512];
            while (!closed_[i] && poll(&watched, 1, 0) > 0) {
                const ssize_t got = recv(sockets_[i], bytes, sizeof bytes, MSG_DONTWAIT);
                if (got <= 0) closed_[i] = true;
            }
        }
        return static_cast<int>(std::count(closed_.begin(), closed_.end(), true));
    }

private:
    std::vector<int> sockets_;
    std::vector<bool> closed_;
    std::atomic<bool> done_ = false;
    std::thread dripping_;
};

// Slow clients outnumber the connections the server keeps (and the threads
// the HTTP library has of its own); the server still answers every probe.
// Nothing here waits on the server's clock: each new connection closes the
// one that has waited longest for its client, so the first 32 of 40 are
// closed as the last 8 come in, and each probe closes one more. A server
// that keeps them all waiting closes none, and the probes wait behind them.
TEST_F(SlowClientCrowdTest, SlowClientsDoNotStopTheServer) {
    constexpr int SLOW = 5 * CONNECTIONS;
    SlowClients slow("GET /api/engine HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n", SLOW,
                     [this] { return connectRaw(); });
    ASSERT_EQ(slow.size(), static_cast<size_t>(SLOW));
    // The probes come once every slow client is in, so that none of them is
    // closed for a slow client that arrives after it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slow.closedByServer() < SLOW - CONNECTIONS && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slow.closedByServer(), SLOW - CONNECTIONS) << "slow clients closed for newer ones";
    for (int probe = 0; probe < 4; ++probe) {
        auto response = client(60).Get("/api/engine");
        ASSERT_TRUE(response) << "probe " << probe << " unanswered behind " << SLOW << " slow clients";
        EXPECT_EQ(response->status, 200) << response->body;
    }
    // The first probe took a slow client's place; each later one takes the
    // place the probe before it left, or another slow client's while that
    // one is still leaving. The other slow clients are still kept.
    const int closed = slow.closedByServer();
    EXPECT_GE(closed, SLOW - CONNECTIONS + 1);
    EXPECT_LE(closed, SLOW - CONNECTIONS + 4);
}

// A request must arrive whole within its deadline, however steadily its
// bytes trickle in: the headers, or the body after them.
TEST_F(SlowClientTest, ARequestHasADeadline) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    struct Case {
        std::string start;
        std::string drip;
    };
    const Case cases[] = {
        {"GET /api/engine HTTP/1.1\r\n" + host, "X-Slow: 1\r\n"},
        {"POST /api/think HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{",
         " "},
    };
    for (const Case& c : cases) {
        const int sock = connectRaw();
        ASSERT_GE(sock, 0);
        send(sock, c.start.data(), c.start.size(), MSG_NOSIGNAL);
        // The client keeps sending for up to 20 s, far beyond the deadline;
        // the server answers 408 and closes the connection.
        std::string answer;
        bool closed = false;
        for (int step = 0; step < 100 && !closed; ++step) {
            send(sock, c.drip.data(), c.drip.size(), MSG_NOSIGNAL);
            pollfd watched{sock, POLLIN, 0};
            if (poll(&watched, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = recv(sock, buffer, sizeof buffer, 0);
            if (got > 0) answer.append(buffer, static_cast<size_t>(got));
            closed = got <= 0;
        }
        close(sock);
        EXPECT_TRUE(closed) << c.start;
        // The answer is lost when the connection is reset under the client's
        // unread bytes; when it arrives, it says why.
        if (!answer.empty()) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
        }
    }
    // The server still answers at once.
    auto response = client(20).Get("/api/engine");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

}  // namespace
