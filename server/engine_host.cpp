// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/engine_host.h"

#include "notation/notation.h"
#include "paths/paths.h"
#include "server/game.h"
#include "tovik55_version.h"

using nlohmann::json;

namespace {

// The longest console of one think the page is sent; a longer one keeps its end.
constexpr size_t CONSOLE_LIMIT = 1 << 20;
// The most moves a request may list: a bound of the API's requests, like the
// length of an SFEN, one short of the longest game the engine takes.
constexpr size_t MAX_REQUEST_MOVES = MAX_GAME_PLY - 1;
// How long a request waits behind other thinks before it gives up.
constexpr auto TURN_PATIENCE = std::chrono::seconds(120);

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A null move ends the line: whatever follows it is left out, and a line that starts with one
// gives an empty list.
std::vector<std::string> usiMoves(const std::vector<Te>& line) {
    std::vector<std::string> moves;
    for (const Te& te : line) {
        if (te.isNull()) break;
        moves.push_back(usiOf(te));
    }
    return moves;
}

// nodes, nps, time and hashfull, which every report carries.
void addCounts(json& info, const Report& report) {
    info["nodes"] = report.nodes;
    info["nps"] = report.nps;
    info["time"] = report.time;
    info["hashfull"] = report.hashfull;
}

// Min and max are written as strings, and only for spin options. "var" exists only when the option
// has values, because the first push_back turns the missing entry into an array.
json optionJson(const EngineOption& option) {
    json row = {{"name", option.name}, {"type", optionTypeName(option.type)}, {"default", option.defaultValue}};
    if (option.type == OptionType::Spin) {
        row["min"] = std::to_string(option.min);
        row["max"] = std::to_string(option.max);
    }
    for (const std::string& value : option.values) row["var"].push_back(value);
    return row;
}

}  // namespace

json reportJson(const Report& report) {
    json infos = json::array();
    // A progress report returns here as a single object without score or pv, so noteInfo() can
    // merge it without replacing a line.
    if (report.progress) {
        json info = {{"depth", report.depth}};
        if (report.seldepth > 0) info["seldepth"] = report.seldepth;
        if (!report.currentMove.isNull()) {
            info["currmove"] = usiOf(report.currentMove);
            info["currmovenumber"] = report.currentMoveNumber;
        }
        addCounts(info, report);
        infos.push_back(info);
        return infos;
    }
    const bool numbered = report.linesAsked > 1 || !report.alternatives.empty();
    // At depth 0 the line has no depth, number or score, only the counts and a pv if there is one.
    // A mate score of 7 becomes {"mate": 7}, any other score {"cp": 7}. Every line of a report
    // repeats that report's depth and counts.
    auto lineOf = [&](int index, bool mate, int score, const std::vector<Te>& pv) {
        json info = json::object();
        if (report.depth > 0) info["depth"] = report.depth;
        if (report.seldepth > 0) info["seldepth"] = report.seldepth;
        if (report.depth > 0) {
            if (numbered) info["multipv"] = index;
            info["score"] = {{mate ? "mate" : "cp", score}};
        }
        addCounts(info, report);
        if (!pv.empty()) info["pv"] = usiMoves(pv);
        return info;
    };
    infos.push_back(lineOf(1, report.mate, report.score, report.pv));
    // The best line of an iteration that failed its aspiration window: its score is a bound.
    if (report.bound != 0 && infos.back().contains("score"))
        infos.back()["score"][report.bound > 0 ? "lowerbound" : "upperbound"] = true;
    for (size_t k = 0; k < report.alternatives.size(); ++k) {
        const Line& line = report.alternatives[k];
        infos.push_back(lineOf(static_cast<int>(k) + 2, line.mate, line.score, line.pv));
    }
    return infos;
}

void noteInfo(Think& think, const json& info) {
    const int64_t line =
        info.contains("multipv") && info["multipv"].is_number_integer() ? info["multipv"].get<int64_t>() : 1;
    // A bound from a failed aspiration window is no line: the line keeps its last exact report.
    const json& score = info.contains("score") ? info["score"] : json::object();
    // Returning before anything is stored keeps the bound's score, and its pv as well, out of both
    // `lines` and `last`.
    if (score.contains("lowerbound") || score.contains("upperbound")) return;
    if (info.contains("pv")) think.lines[line] = info;
    if (line != 1) return;
    // Merged key by key instead of replaced: a progress info refreshes depth and nodes while the
    // score and pv of an earlier report stay for the answer.
    for (const auto& [key, value] : info.items()) think.last[key] = value;
}

json linesOf(const Think& think) {
    json lines = json::array();
    for (const auto& [number, info] : think.lines) {
        json line = {{"multipv", number}};
        for (const char* key : {"score", "pv", "depth", "seldepth", "nodes"})
            line[key] = info.contains(key) ? info[key] : json(nullptr);
        lines.push_back(line);
    }
    return lines;
}

// A place in the queue. It lives on the stack of the waiting request's thread while queue_ holds
// only its address, so it must be out of queue_ before that function returns; waitTurn() sees to
// that on both of its outcomes. `dropped` is read and written with mutex_ held.
struct EngineHost::Turn {
    std::string game;
    std::shared_ptr<Think> think;  // null for idle work
    bool dropped = false;
};

EngineHost::EngineHost(int queueLimit) : queueLimit_(queueLimit) {
    SessionReports reports;
    reports.report = [this](const Report& report) { onReport(report); };
    // The engine's answer to a normal think. A null best move is reported as "resign" and a null
    // ponder move as JSON null; finish() recognises this kind of result by its "bestmove" key.
    reports.bestMove = [this](const BestMove& best) {
        json result = json::object();
        result["bestmove"] = best.move.isNull() ? "resign" : usiOf(best.move);
        result["ponder"] = best.ponder.isNull() ? json(nullptr) : json(usiOf(best.ponder));
        finish(result);
    };
    // The answer to a mate search: any outcome other than Mate or NoMate is sent as "timeout", and
    // only a found mate carries moves.
    reports.mate = [this](const MateFound& found) {
        json result = json::object();
        result["result"] = found.answer == MateAnswer::Mate     ? "mate"
                           : found.answer == MateAnswer::NoMate ? "nomate"
                                                                : "timeout";
        result["moves"] = found.answer == MateAnswer::Mate ? json(usiMoves(found.line)) : json::array();
        finish(result);
    };
    reports.message = [this](const std::string& text) { onMessage(text); };
    // Console text has a mutex of its own, which is never held together with mutex_.
    reports.console = [this](std::string_view text) {
        std::lock_guard<std::mutex> lock(consoleMutex_);
        console_ += text;
        // Past twice what a think keeps, the front half goes.
        if (console_.size() > 2 * CONSOLE_LIMIT) {
            // Cutting only past twice the limit avoids moving the buffer on each write. At
            // 2,097,153 bytes, 1,048,577 are cut and 1,048,576 stay. consoleDropped_ grows by the
            // cut, so offsets counted from the think's start remain valid.
            const size_t cut = console_.size() - CONSOLE_LIMIT;
            console_.erase(0, cut);
            consoleDropped_ += cut;
        }
    };
    session_ = std::make_unique<EngineSession>(std::move(reports), true);
    session_->captureConsole();
    // The page's games open with the book, as `tovik55 usi`'s do: without a
    // book in the working directory (or TOVIK55_BOOK), the one shipped beside
    // the program.
    if (!workingBookGiven()) {
        const std::string shipped = shippedBook();
        if (!shipped.empty()) session_->useBook(shipped);
    }
    session_->ready();
}

EngineHost::~EngineHost() { shutdown(); }

// Runs once: closing_ makes a later call, such as the destructor's, return at once. Waiting
// requests wake and are refused. mutex_ is released before the session is shut down, because the
// session's callbacks take it themselves.
void EngineHost::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        closing_ = true;
        for (Turn* turn : queue_) turn->dropped = true;
        queue_.clear();
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(engineMutex_);
    session_->shutdown();
}

// Call without mutex_ held: a think that ends needs mutex_ in finish() to deliver its answer.
void EngineHost::stopEngine() {
    std::lock_guard<std::mutex> lock(engineMutex_);
    session_->stop();
}

json EngineHost::engineInfo() const {
    json info = {{"name", "tovik55 " TOVIK55_VERSION}, {"options", json::array()}};
    for (const EngineOption& option : engineOptions())
        if (option.listed) info["options"].push_back(optionJson(option));
    return info;
}

// describe() takes the turn without setting current_, so "thinking" stays false while it works.
// The running request has left queue_ and is not counted as waiting.
json EngineHost::queueState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"thinking", current_ != nullptr}, {"waiting", queue_.size()}};
}

// An option that exists but is not listed counts as absent here, while the lookups below find it
// all the same.
bool EngineHost::hasOption(const std::string& name) const {
    const EngineOption* option = findOption(name);
    return option && option->listed;
}

std::vector<std::string> EngineHost::optionValues(const std::string& name) const {
    const EngineOption* option = findOption(name);
    return option ? option->values : std::vector<std::string>{};
}

std::string EngineHost::optionDefault(const std::string& name) const {
    const EngineOption* option = findOption(name);
    return option ? option->defaultValue : "";
}

int64_t EngineHost::optionMax(const std::string& name, int64_t fallback) const {
    const EngineOption* option = findOption(name);
    return option && option->type == OptionType::Spin ? option->max : fallback;
}

// Call with mutex_ held through `lock` and the turn already in queue_, or dropped since. True
// means that the turn has left the queue and busy_ is set; the caller must then give it up through
// releaseTurn() or by launching a think.
bool EngineHost::waitTurn(Turn& turn, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience) {
    // The order of the tests matters: a turn is marked dropped before it is taken out of the
    // queue, so front() is reached only while this turn is still in it.
    const auto ready = [&] { return turn.dropped || closing_ || (!busy_ && queue_.front() == &turn); };
    const bool inTime = changed_.wait_for(lock, patience, ready);
    if (!inTime || turn.dropped || closing_) {
        // The turn is about to go out of scope, so its address must not stay behind. The others
        // are woken because the next one may now be at the front.
        std::erase(queue_, &turn);
        changed_.notify_all();
        return false;
    }
    queue_.pop_front();
    busy_ = true;
    return true;
}

// For a turn that launched no think. After launch() it is finish() that clears busy_.
void EngineHost::releaseTurn() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    changed_.notify_all();
}

// Called with mutex_ held: the game's waiting request is dropped and its
// running think marked stopped; true when that think needs the engine's stop.
bool EngineHost::supersede(const std::string& game) {
    // Turns without a think, those of describe(), are passed over: they ask about a position and
    // are not replaced by a newer request.
    for (Turn* waiting : queue_)
        if (waiting->think && waiting->game == game) waiting->dropped = true;
    std::erase_if(queue_, [](Turn* waiting) { return waiting->dropped; });
    changed_.notify_all();
    if (!current_ || current_->done || current_->request.game != game) return false;
    // The think stays current_ and keeps the turn until finish() has its answer; the flag only
    // ends up in the result as "stopped".
    current_->stopped = true;
    return true;
}

bool EngineHost::enqueue(Turn& turn, Refusal& refusal) {
    bool stopRunning = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
            refusal = {503, "the server is shutting down"};
            return false;
        }
        // Done before the limit is checked, so that a replaced request frees its place: with a
        // limit of 4 and four waiting, one of them from this game, the count falls to 3 and the
        // new request gets in.
        stopRunning = supersede(turn.game);
        if (static_cast<int>(queue_.size()) >= queueLimit_) {
            refusal = {503,
                       std::to_string(queue_.size()) + " requests are waiting for the engine already; try again later"};
            return false;
        }
        queue_.push_back(&turn);
    }
    // Stopped only after mutex_ is released, and with the new turn already queued, so that it has
    // its place when the running think ends.
    if (stopRunning) stopEngine();
    // The turn may have been dropped while the mutex was free. waitTurn() tests its condition
    // before it sleeps, so it notices at once.
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitTurn(turn, lock, TURN_PATIENCE)) return true;
    // closing_ is tested first because shutdown() marks waiting turns as dropped too, and they
    // would otherwise be told of a newer request. What remains after both tests is a wait that ran
    // out of TURN_PATIENCE.
    refusal = closing_       ? Refusal{503, "the server is shutting down"}
              : turn.dropped ? Refusal{409, "replaced by a newer request of the same game"}
                             : Refusal{503, "the engine stayed busy with other games; try again later"};
    return false;
}

// On the engine's turn: the request's position set in the session, or the
// refusal in the page's words.
bool EngineHost::setPosition(const ThinkRequest& request, Refusal& refusal) {
    // Tested before the engine is touched. The caller must hold the turn, and still holds it when
    // this returns false.
    if (request.moves.size() > MAX_REQUEST_MOVES) {
        refusal = {400, "more than " + std::to_string(MAX_REQUEST_MOVES) + " moves"};
        return false;
    }
    PositionRequest wanted;
    wanted.startpos = request.sfen.empty() || request.sfen == "startpos";
    if (!wanted.startpos) wanted.sfen = request.sfen;
    wanted.moves = request.moves;
    // finish() passes the turn on from inside the engine's callback, so the previous think's
    // thread can still be ending when the next request gets here. Hence the wait before the
    // position is set.
    std::lock_guard<std::mutex> lock(engineMutex_);
    // Our turn: the engine is idle once the last think's thread has ended.
    session_->waitForThink();
    const std::optional<PositionRefusal> refused = session_->setPosition(wanted);
    if (!refused) return true;
    refusal = {400, positionReason(*refused)};
    return false;
}

std::shared_ptr<Think> EngineHost::start(const ThinkRequest& request, Refusal& refusal) {
    auto think = std::make_shared<Think>();
    think->request = request;
    // Safe as a local: enqueue() returns only once the turn is out of the queue. From then on each
    // early return has to release the turn, or later requests would wait behind it.
    Turn turn{request.game, think};
    if (!enqueue(turn, refusal)) return nullptr;
    if (!setPosition(request, refusal)) {
        releaseTurn();
        return nullptr;
    }
    // The check is read from the session's game, so it can only be made after setPosition().
    // Holding the turn keeps other requests from changing that game meanwhile.
    if (request.mate && sideToMoveInCheck(session_->game())) {
        releaseTurn();
        refusal = {400, "the side to move is in check; a mate search asks for the attacker to move"};
        return nullptr;
    }
    launch(think);
    return think;
}

json EngineHost::describe(const ThinkRequest& request, Refusal& refusal, std::chrono::milliseconds patience) {
    // A turn without a think: asking for a position neither stops the game's running think nor is
    // dropped when a newer request of the game arrives.
    Turn turn;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool ours = !closing_ && static_cast<int>(queue_.size()) < queueLimit_;
        if (ours) {
            queue_.push_back(&turn);
            ours = waitTurn(turn, lock, patience);
        }
        if (!ours) {
            refusal = {503, "the engine is busy; try again after its move"};
            return nullptr;
        }
    }
    // Stays null when the position is refused; the turn is released either way.
    json answer;
    if (setPosition(request, refusal)) {
        const Game& game = session_->game();
        const std::vector<std::string> moves = legalMoves(game.position, game.side);
        answer = {{"sfen", sfenOf(game.position, game.side, session_->moveNumber())},
                  {"side", game.side == SENTE ? "b" : "w"},
                  {"moves", moves},
                  {"check", sideToMoveInCheck(game)},
                  {"mated", moves.empty()}};
    }
    releaseTurn();
    return answer;
}

void EngineHost::launch(const std::shared_ptr<Think>& think) {
    const ThinkRequest& request = think->request;
    {
        // The console is emptied before current_ is set: takeEvents() reads it only for the
        // current think, so it cannot pick up the previous think's text. The new think's offset of
        // 0 matches the reset counter.
        std::lock_guard<std::mutex> lock(consoleMutex_);
        console_.clear();
        consoleDropped_ = 0;
    }
    {
        // current_ must be set before go(): the callbacks ignore whatever arrives without a
        // current think, and a finish() ignored that way would leave busy_ set and the queue
        // stuck.
        std::lock_guard<std::mutex> lock(mutex_);
        think->started = true;
        think->startTime = std::chrono::steady_clock::now();
        current_ = think;
    }
    std::lock_guard<std::mutex> lock(engineMutex_);
    // Every think names its search and its number of lines, so that one
    // request's choice does not carry over to the next.
    const std::string search = request.search.empty() ? optionDefault("Search") : request.search;
    session_->setOption("Search", search, true);
    const std::string lines = request.multipv > 0 ? std::to_string(request.multipv) : optionDefault("MultiPV");
    session_->setOption("MultiPV", lines, true);
    GoLimits limits = request.limits;
    limits.mate = request.mate;
    session_->go(limits);
}

void EngineHost::onReport(const Report& report) {
    // Built before the lock is taken, so that readers are not held up by the conversion.
    const json infos = reportJson(report);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) return;
    for (const json& info : infos) {
        noteInfo(*current_, info);
        // Events are only ever appended, which lets each reader keep its place as a plain index.
        current_->events.push_back({"info", info});
    }
    changed_.notify_all();
}

void EngineHost::onMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) return;
    // Kept twice: as an event for the stream and in the list that the final result repeats.
    current_->messages.push_back(text);
    current_->events.push_back({"message", {{"text", text}}});
    changed_.notify_all();
}

// Completes the result from what the think gathered, publishes it and frees the turn. It runs on
// the engine's callback, and without a current think it does nothing.
void EngineHost::finish(json result) {
    // The engine is done with the console: it holds the whole think.
    size_t offset = 0;
    const std::string console = consoleSince(offset, true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) return;
    Think& think = *current_;
    // Only a normal think gets a score, pv and lines. A mate search has its moves already and
    // takes just the node count.
    if (result.contains("bestmove")) {
        for (const char* key : {"score", "pv", "depth", "seldepth", "nodes"})
            result[key] = think.last.contains(key) ? think.last[key] : json(nullptr);
        if (result["pv"].is_null()) result["pv"] = json::array();
        result["lines"] = linesOf(think);
    } else {
        result["nodes"] = think.last.contains("nodes") ? think.last["nodes"] : json(nullptr);
    }
    result["elapsed"] = elapsedMs(think.startTime);
    result["stopped"] = think.stopped;
    result["messages"] = think.messages;
    result["console"] = console;
    // Result, flag, event and the freed turn change under one lock, so a reader that sees `done`
    // also finds the "result" event. `think` refers to what current_ points to and is not used
    // after the reset.
    think.result = result;
    think.done = true;
    think.events.push_back({"result", result});
    current_.reset();
    busy_ = false;
    changed_.notify_all();
}

// The console from `offset` on: with `whole` all of it (its last
// CONSOLE_LIMIT bytes at most), else the whole lines written so far.
std::string EngineHost::consoleSince(size_t& offset, bool whole) {
    std::lock_guard<std::mutex> lock(consoleMutex_);
    // Offsets count from the start of the think's console, cut bytes included. With 1,000 bytes
    // dropped and 500 kept the size is 1,500, and offset 1,200 reads from index 200 of the buffer.
    const size_t size = consoleDropped_ + console_.size();
    std::string text;
    // A reader that fell behind the cut continues at the oldest byte still kept.
    size_t from = offset < consoleDropped_ ? consoleDropped_ : offset;
    // For 1,500,000 bytes the text starts at 451,424, and the note in front gives that number.
    if (whole && size - from > CONSOLE_LIMIT) {
        from = size - CONSOLE_LIMIT;
        text = "(the think's first " + std::to_string(from) + " bytes of console are left out)\n";
    }
    if (size <= from) return text;
    std::string chunk = console_.substr(from - consoleDropped_);
    // Only whole lines while the think runs: a line may be half written.
    if (!whole) chunk.resize(chunk.rfind('\n') == std::string::npos ? 0 : chunk.rfind('\n') + 1);
    // A console cut to its end starts at a line, not inside a character.
    if (whole && !text.empty() && chunk.find('\n') != std::string::npos) chunk.erase(0, chunk.find('\n') + 1);
    // While the think runs only the bytes handed out are counted: from "ab\ncd" the caller gets
    // "ab\n", the offset moves by 3, and "cd" is read again once its line is complete.
    offset = from + chunk.size();
    return text + chunk;
}

bool EngineHost::takeEvents(Think& think, size_t& seen, std::vector<ThinkEvent>& out,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Console text does not signal changed_; it becomes an event only when a reader calls here, so
    // `timeout` also bounds how long new lines wait while nothing else happens.
    if (think.started && !think.done && current_.get() == &think) {
        size_t offset = think.consoleOffset;
        lock.unlock();
        std::string lines = consoleSince(offset, false);
        lock.lock();
        // The think may have finished while the mutex was free. Testing `done` again keeps
        // "result" the last event; text not yet sent is still in the result's console.
        if (!lines.empty() && !think.done) {
            think.consoleOffset = offset;
            think.events.push_back({"console", {{"text", lines}}});
        }
    }
    // Returns at once when unseen events exist. On a timeout nothing is added to `out` and the
    // answer is false, so the caller simply calls again.
    changed_.wait_for(lock, timeout, [&] { return think.events.size() > seen || think.done; });
    for (; seen < think.events.size(); ++seen) out.push_back(think.events[seen]);
    return think.done;
}

// Has no timeout, so it is meant for a think that start() returned: only finish() sets `done`.
void EngineHost::wait(Think& think) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return think.done; });
}

void EngineHost::stopGame(const std::string& game) {
    bool stopRunning = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRunning = supersede(game);
    }
    if (stopRunning) stopEngine();
}

void EngineHost::abandon(const std::shared_ptr<Think>& think) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Does nothing unless this very think is running, so a client that leaves late does not
        // stop another one's think.
        if (current_ != think || think->done) return;
        think->stopped = true;
    }
    stopEngine();
}
