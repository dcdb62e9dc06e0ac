// SPDX-License-Identifier: GPL-3.0-or-later
// The web server's JSON API, through a real HTTP client against a server on
// a free loopback port that each test starts and stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/web_server.h"

using nlohmann::json;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        root_ = std::filesystem::temp_directory_path() / ("tovik55-page-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "assets");
        std::ofstream(root_ / "index.html") << "<!doctype html><title>page</title>";
        std::ofstream(root_ / "assets" / "app.js") << "console.log(1);";
        ServeOptions options;
        options.port = 0;
        options.root = root_.string();
        options.consoleFile = (root_.parent_path() / ("tovik55-console-" + std::to_string(getpid()))).string();
        consoleFile_ = options.consoleFile;
        server_ = std::make_unique<WebServer>(options);
        std::string error;
        port_ = server_->bind(error);
        ASSERT_GT(port_, 0) << error;
        thread_ = std::thread([this] { server_->run(); });
    }

    void TearDown() override {
        server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
        std::filesystem::remove_all(root_);
        std::filesystem::remove(consoleFile_);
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
        const std::string request = "POST " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(text.size()) + "\r\n\r\n" + text;
        ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(patience);
        close(sock);
    }

    std::filesystem::path root_;
    std::string consoleFile_;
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
        const char* path;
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

    auto engine = client().Get("/api/engine");
    ASSERT_TRUE(engine);
    EXPECT_TRUE(json::parse(engine->body)["name"].get<std::string>().starts_with("tovik55"));
}

}  // namespace
