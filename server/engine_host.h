// SPDX-License-Identifier: GPL-3.0-or-later
// The engine inside the web server: one engine session, driven by typed
// calls from the page's JSON and reporting back into JSON, shared by every
// game the page plays. The engine thinks about one position at a time, so
// requests take turns: a queue of bounded length, a new request of a game
// stops that game's think or replaces its waiting request, and a client that
// goes away stops its think.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "play/session.h"

// What the page asks for: a think (go) or a mate search (go mate).
struct ThinkRequest {
    std::string game = "default";  // the page's game; one think at a time each
    std::string sfen;              // empty for the starting position
    std::vector<std::string> moves;
    GoLimits limits;     // with `mate`, the mate solver's time
    std::string search;  // value of the engine's Search option, empty for its default
    int multipv = 0;     // lines to show (the engine's MultiPV option), 0 for its default
    bool mate = false;
};

// One event of a think, as the stream sends it: "info", "message",
// "console" or the last one, "result".
struct ThinkEvent {
    std::string kind;
    nlohmann::json data;
};

// A think from its queueing to its answer.
struct Think {
    ThinkRequest request;
    std::vector<ThinkEvent> events;
    nlohmann::json result;  // set when done
    bool started = false;
    bool done = false;
    bool superseded = false;  // replaced while waiting, or its client went away
    bool stopped = false;     // told to stop before its time
    std::chrono::steady_clock::time_point startTime;
    nlohmann::json last;                      // the latest info: depth, score, pv, nodes (of the best line)
    std::map<int64_t, nlohmann::json> lines;  // the latest info with a pv of each line, by its number
    std::vector<std::string> messages;
    size_t consoleOffset = 0;  // bytes of the engine's console already sent as events
};

// The outcome of a request that was refused: an HTTP status and a reason.
struct Refusal {
    int status = 0;
    std::string message;
};

class EngineHost {
public:
    // The engine's console is kept in memory (UTF-8), one think's worth at a
    // time. At most `queueLimit` requests wait behind the running one.
    explicit EngineHost(int queueLimit);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Checks the request, waits for its turn and starts it. Null with the
    // refusal filled in when the input is bad, the queue is full, or a newer
    // request of the same game replaced it while it waited.
    std::shared_ptr<Think> start(const ThinkRequest& request, Refusal& refusal);

    // Waits up to `timeout` for events after the first `seen`, copies them
    // to `out` and advances `seen`; true once the think is done and every
    // event has been taken. New console lines become events here.
    bool takeEvents(Think& think, size_t& seen, std::vector<ThinkEvent>& out, std::chrono::milliseconds timeout);

    // Waits for the think's answer.
    void wait(Think& think);

    // Stops the game's running think (it answers with its best move so far)
    // and drops its waiting request.
    void stopGame(const std::string& game);
    // Stops this think, or drops it if it is still waiting.
    void abandon(const std::shared_ptr<Think>& think);

    // The position of the request's game, in turn with the thinks: its SFEN,
    // side to move, legal moves, check and mate. Null with the refusal filled
    // in when the position is refused or the engine stayed busy for `patience`.
    nlohmann::json describe(const ThinkRequest& request, Refusal& refusal, std::chrono::milliseconds patience);

    // Whether a think runs and how many requests wait for their turn.
    nlohmann::json queueState() const;

    // The engine's name and its options (the table's rows the protocol lists).
    nlohmann::json engineInfo() const;
    bool hasOption(const std::string& name) const;
    // The values a combo option takes, empty when the engine has no such option.
    std::vector<std::string> optionValues(const std::string& name) const;
    std::string optionDefault(const std::string& name) const;
    // The option's max, or `fallback` when it has none.
    int64_t optionMax(const std::string& name, int64_t fallback) const;

    // Ends every think and releases the engine.
    void shutdown();

private:
    struct Turn;

    void onReport(const Report& report);
    void onMessage(const std::string& text);
    void finish(nlohmann::json result);
    void stopEngine();
    bool supersede(const std::string& game);
    bool enqueue(Turn& turn, Refusal& refusal);
    bool setPosition(const ThinkRequest& request, Refusal& refusal);
    void launch(const std::shared_ptr<Think>& think);
    bool waitTurn(Turn& turn, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience);
    void releaseTurn();
    std::string consoleSince(size_t& offset, bool whole);

    int queueLimit_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Turn*> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::shared_ptr<Think> current_;

    // The running think's console, as the engine writes it.
    std::mutex consoleMutex_;
    std::string console_;
    size_t consoleDropped_ = 0;  // bytes cut from its front, past what a think keeps

    std::mutex engineMutex_;  // one caller of the session at a time
    std::unique_ptr<EngineSession> session_;
};

// Files an info of a think under its line (`multipv`, 1 when absent): each
// line keeps its latest exact report with a pv (a lowerbound or upperbound
// report is passed over), and the best line's fields also go to `last`, the
// answer's score and pv.
void noteInfo(Think& think, const nlohmann::json& info);
// The lines of a think as the answer lists them, best first.
nlohmann::json linesOf(const Think& think);

// The session's report as the JSON of the page: one object per line (the
// best first, multipv numbering them when several were asked for) with
// depth, seldepth, score {cp|mate}, nodes, nps, time, hashfull and pv; a
// progress report is one object with currmove instead of a score and line.
nlohmann::json reportJson(const Report& report);
