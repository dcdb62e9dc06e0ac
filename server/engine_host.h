// SPDX-License-Identifier: GPL-3.0-or-later
// The engine inside the web server: one USI engine, driven by the same lines
// a GUI would send, shared by every game the page plays. The engine thinks
// about one position at a time, so requests take turns: a queue of bounded
// length, a new request of a game stops that game's think or replaces its
// waiting request, and a client that goes away stops its think.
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

#include "usi/usi.h"

// What the page asks for: a think (go) or a mate search (go mate).
struct ThinkRequest {
    std::string game = "default";  // the page's game; one think at a time each
    std::string sfen;              // empty for the starting position
    std::vector<std::string> moves;
    std::string go;      // the go command's arguments, e.g. "movetime 1000"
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
    long consoleOffset = 0;  // bytes of the console file already sent as events
};

// The outcome of a request that was refused: an HTTP status and a reason.
struct Refusal {
    int status = 0;
    std::string message;
};

class EngineHost {
public:
    // The engine's console goes to `consoleFile` (UTF-8), one think's worth
    // at a time. At most `queueLimit` requests wait behind the running one.
    EngineHost(std::string consoleFile, int queueLimit);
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

    // Runs `work` while the engine is idle, in turn with the thinks; false
    // if the engine stayed busy for `patience`.
    bool whenIdle(const std::function<void()>& work, std::chrono::milliseconds patience);

    // Whether a think runs and how many requests wait for their turn.
    nlohmann::json queueState() const;

    // The engine's name and options as it lists them after `usi`.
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

    void onLine(const std::string& line);
    void finish(const std::string& kind, const std::vector<std::string>& words);
    void send(const std::string& line);
    bool supersede(const std::string& game);
    bool enqueue(Turn& turn, Refusal& refusal);
    void launch(const std::shared_ptr<Think>& think, bool startPosition);
    bool waitTurn(Turn& turn, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience);
    void releaseTurn();
    std::string readConsole(long& offset, bool whole);

    std::string consoleFile_;
    int queueLimit_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Turn*> queue_;
    bool busy_ = false;
    bool closing_ = false;
    std::shared_ptr<Think> current_;
    std::vector<std::string> identity_;  // id and option lines

    std::mutex engineMutex_;  // one caller of handleLine at a time
    std::unique_ptr<UsiEngine> engine_;
};

// Files an info of a think under its line (`multipv`, 1 when absent): each
// line keeps its latest report with a pv, and the best line's fields also go
// to `last`, the answer's score and pv.
void noteInfo(Think& think, const nlohmann::json& info);
// The lines of a think as the answer lists them, best first.
nlohmann::json linesOf(const Think& think);

// The USI "info" line as JSON: depth, seldepth, score {cp|mate}, nodes, nps,
// time, hashfull, pv; null for an "info string".
nlohmann::json parseInfo(const std::string& line);
