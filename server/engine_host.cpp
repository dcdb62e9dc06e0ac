// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/engine_host.h"

#include <cstdio>
#include <filesystem>

#include "notation/notation.h"
#include "notation/tokens.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "server/game.h"

using nlohmann::json;

namespace {

// The longest console of one think the page is sent; a longer one keeps its end.
constexpr long CONSOLE_LIMIT = 1 << 20;
// How long a request waits behind other thinks before it gives up.
constexpr auto TURN_PATIENCE = std::chrono::seconds(120);

std::vector<std::string> wordsOf(const std::string& line) {
    const std::vector<std::string_view> words = tokensOf(line);
    return {words.begin(), words.end()};
}

bool isInteger(const std::string& text) {
    if (text.empty() || text.size() > 18) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The page's games open with the book, as `tovik55 usi`'s do: without a book
// in the working directory (or TOVIK55_BOOK), the one shipped beside the program.
void useShippedBook(UsiEngine& engine) {
    if (workingBookGiven()) return;
    const std::string shipped = shippedBook();
    if (!shipped.empty()) engine.useBook(shipped);
}

}  // namespace

json parseInfo(const std::string& line) {
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty() || words[0] != "info") return nullptr;
    json info = json::object();
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& key = words[i];
        if (key == "string") return nullptr;
        if (key == "pv") {
            info["pv"] = std::vector<std::string>(words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        if (key == "score" && i + 2 < words.size()) {
            const std::string& unit = words[i + 1];
            const std::string& value = words[i + 2];
            json score = json::object();
            if (unit == "cp" && isInteger(value)) score["cp"] = std::stoll(value);
            else if (unit == "mate" && isInteger(value)) score["mate"] = std::stoll(value);
            else if (unit == "mate" && (value == "+" || value == "-")) score["mate"] = value;
            i += 2;
            while (i + 1 < words.size() && (words[i + 1] == "lowerbound" || words[i + 1] == "upperbound"))
                score[words[++i]] = true;
            info["score"] = score;
            continue;
        }
        if (key == "currmove" && i + 1 < words.size()) {
            info["currmove"] = words[++i];
            continue;
        }
        if (i + 1 < words.size() && isInteger(words[i + 1])) {
            info[key] = std::stoll(words[i + 1]);
            ++i;
        }
    }
    return info;
}

void noteInfo(Think& think, const json& info) {
    const int64_t line =
        info.contains("multipv") && info["multipv"].is_number_integer() ? info["multipv"].get<int64_t>() : 1;
    if (info.contains("pv")) think.lines[line] = info;
    if (line != 1) return;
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

struct EngineHost::Turn {
    std::string game;
    std::shared_ptr<Think> think;  // null for idle work
    bool dropped = false;
};

EngineHost::EngineHost(std::string consoleFile, int queueLimit)
    : consoleFile_(std::move(consoleFile)), queueLimit_(queueLimit) {
    consoleConfigure(consoleFile_.c_str(), true);
    engine_ = std::make_unique<UsiEngine>([this](const std::string& line) { onLine(line); }, true);
    useShippedBook(*engine_);
    send("usi");
    send("isready");
}

EngineHost::~EngineHost() { shutdown(); }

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
    engine_->shutdown();
    consoleFlush();
}

void EngineHost::send(const std::string& line) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine_->handleLine(line);
}

json EngineHost::engineInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json info = {{"name", ""}, {"options", json::array()}};
    for (const std::string& line : identity_) {
        const std::vector<std::string> words = wordsOf(line);
        if (words.size() >= 3 && words[0] == "id" && words[1] == "name") info["name"] = line.substr(8);
        if (words.size() >= 5 && words[0] == "option" && words[1] == "name") {
            json option = {{"name", words[2]}};
            for (size_t i = 3; i + 1 < words.size(); ++i) {
                if (words[i] == "type" || words[i] == "default" || words[i] == "min" || words[i] == "max")
                    option[words[i]] = words[i + 1];
                if (words[i] == "var") option["var"].push_back(words[i + 1]);
            }
            info["options"].push_back(option);
        }
    }
    return info;
}

json EngineHost::queueState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {{"thinking", current_ != nullptr}, {"waiting", queue_.size()}};
}

bool EngineHost::hasOption(const std::string& name) const {
    const json info = engineInfo();
    for (const auto& option : info["options"])
        if (option["name"] == name) return true;
    return false;
}

std::vector<std::string> EngineHost::optionValues(const std::string& name) const {
    const json info = engineInfo();
    for (const auto& option : info["options"])
        if (option["name"] == name && option.contains("var")) return option["var"].get<std::vector<std::string>>();
    return {};
}

std::string EngineHost::optionDefault(const std::string& name) const {
    const json info = engineInfo();
    for (const auto& option : info["options"])
        if (option["name"] == name && option.contains("default")) return option["default"];
    return "";
}

int64_t EngineHost::optionMax(const std::string& name, int64_t fallback) const {
    const json info = engineInfo();
    for (const auto& option : info["options"])
        if (option["name"] == name && option.contains("max") && isInteger(option["max"]))
            return std::stoll(option["max"].get<std::string>());
    return fallback;
}

bool EngineHost::waitTurn(Turn& turn, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience) {
    const auto ready = [&] { return turn.dropped || closing_ || (!busy_ && queue_.front() == &turn); };
    const bool inTime = changed_.wait_for(lock, patience, ready);
    if (!inTime || turn.dropped || closing_) {
        std::erase(queue_, &turn);
        changed_.notify_all();
        return false;
    }
    queue_.pop_front();
    busy_ = true;
    return true;
}

void EngineHost::releaseTurn() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    changed_.notify_all();
}

// Called with mutex_ held: the game's waiting request is dropped and its
// running think marked stopped; true when that think needs the engine's stop.
bool EngineHost::supersede(const std::string& game) {
    for (Turn* waiting : queue_)
        if (waiting->think && waiting->game == game) waiting->dropped = true;
    std::erase_if(queue_, [](Turn* waiting) { return waiting->dropped; });
    changed_.notify_all();
    if (!current_ || current_->done || current_->request.game != game) return false;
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
        stopRunning = supersede(turn.game);
        if (static_cast<int>(queue_.size()) >= queueLimit_) {
            refusal = {503,
                       std::to_string(queue_.size()) + " requests are waiting for the engine already; try again later"};
            return false;
        }
        queue_.push_back(&turn);
    }
    if (stopRunning) send("stop");
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitTurn(turn, lock, TURN_PATIENCE)) return true;
    refusal = closing_       ? Refusal{503, "the server is shutting down"}
              : turn.dropped ? Refusal{409, "replaced by a newer request of the same game"}
                             : Refusal{503, "the engine stayed busy with other games; try again later"};
    return false;
}

std::shared_ptr<Think> EngineHost::start(const ThinkRequest& request, Refusal& refusal) {
    auto think = std::make_shared<Think>();
    think->request = request;
    Turn turn{request.game, think};
    if (!enqueue(turn, refusal)) return nullptr;
    // Our turn: the engine is idle once the last think's thread has ended.
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_->waitForThink();
    }
    PageGame game;
    std::string error;
    if (!setUpGame(request.sfen, request.moves, game, error)) {
        releaseTurn();
        refusal = {400, error};
        return nullptr;
    }
    if (request.mate && inCheck(game)) {
        releaseTurn();
        refusal = {400, "the side to move is in check; a mate search asks for the attacker to move"};
        return nullptr;
    }
    launch(think, game.startPosition);
    return think;
}

void EngineHost::launch(const std::shared_ptr<Think>& think, bool startPosition) {
    const ThinkRequest& request = think->request;
    // The console file holds this think alone.
    consoleFlush();
    std::error_code ignored;
    std::filesystem::resize_file(consoleFile_, 0, ignored);
    std::string position = startPosition ? "position startpos" : "position sfen " + request.sfen;
    if (!request.moves.empty()) {
        position += " moves";
        for (const std::string& move : request.moves) position += " " + move;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        think->started = true;
        think->startTime = std::chrono::steady_clock::now();
        current_ = think;
    }
    // Every think names its search, so that one request's choice does not carry over to the next.
    const std::string search = request.search.empty() ? optionDefault("Search") : request.search;
    if (!search.empty()) send("setoption name Search value " + search);
    // The number of lines too, where the engine shows several.
    if (hasOption("MultiPV")) {
        const std::string lines = request.multipv > 0 ? std::to_string(request.multipv) : optionDefault("MultiPV");
        send("setoption name MultiPV value " + (lines.empty() ? std::string("1") : lines));
    }
    send(position);
    send(request.mate ? "go mate " + request.go : "go " + request.go);
}

void EngineHost::onLine(const std::string& line) {
    const std::vector<std::string> words = wordsOf(line);
    if (words.empty()) return;
    if (words[0] == "bestmove" || words[0] == "checkmate") {
        finish(words[0], words);
        return;
    }
    json info = parseInfo(line);
    // Each report of the search pushes the console written so far to its
    // file, where the stream picks up the new lines.
    if (!info.is_null()) consoleFlush();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) {
        if (words[0] == "id" || words[0] == "option") identity_.push_back(line);
        return;
    }
    if (words[0] != "info") return;
    if (info.is_null()) {
        const size_t at = line.find("string");
        const std::string text = at == std::string::npos ? line : line.substr(at + 7);
        current_->messages.push_back(text);
        current_->events.push_back({"message", {{"text", text}}});
    } else {
        if (!info.contains("time")) info["time"] = elapsedMs(current_->startTime);
        noteInfo(*current_, info);
        current_->events.push_back({"info", info});
    }
    changed_.notify_all();
}

void EngineHost::finish(const std::string& kind, const std::vector<std::string>& words) {
    // The engine is done with the console: its file holds the whole think.
    consoleFlush();
    long offset = 0;
    const std::string console = readConsole(offset, true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) return;
    Think& think = *current_;
    json result = json::object();
    if (kind == "bestmove") {
        result["bestmove"] = words.size() > 1 ? words[1] : "resign";
        result["ponder"] = words.size() > 3 && words[2] == "ponder" ? json(words[3]) : json(nullptr);
        for (const char* key : {"score", "pv", "depth", "seldepth", "nodes"})
            result[key] = think.last.contains(key) ? think.last[key] : json(nullptr);
        if (result["pv"].is_null()) result["pv"] = json::array();
        result["lines"] = linesOf(think);
    } else {
        // checkmate <moves...> | nomate | timeout | notimplemented
        const std::string first = words.size() > 1 ? words[1] : "nomate";
        if (first == "nomate" || first == "timeout" || first == "notimplemented") {
            result["result"] = first;
            result["moves"] = json::array();
        } else {
            result["result"] = "mate";
            result["moves"] = std::vector<std::string>(words.begin() + 1, words.end());
        }
        result["nodes"] = think.last.contains("nodes") ? think.last["nodes"] : json(nullptr);
    }
    result["elapsed"] = elapsedMs(think.startTime);
    result["stopped"] = think.stopped;
    result["messages"] = think.messages;
    result["console"] = console;
    think.result = result;
    think.done = true;
    think.events.push_back({"result", result});
    current_.reset();
    busy_ = false;
    changed_.notify_all();
}

std::string EngineHost::readConsole(long& offset, bool whole) {
    FILE* file = std::fopen(consoleFile_.c_str(), "rb");
    if (!file) return "";
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::string text;
    if (size < offset) offset = 0;
    long from = offset;
    if (whole && size - from > CONSOLE_LIMIT) {
        from = size - CONSOLE_LIMIT;
        text = "(the think's first " + std::to_string(from) + " bytes of console are left out)\n";
    }
    if (size > from) {
        std::string chunk(static_cast<size_t>(size - from), '\0');
        std::fseek(file, from, SEEK_SET);
        chunk.resize(std::fread(chunk.data(), 1, chunk.size(), file));
        // Only whole lines while the think runs: a line may be half written.
        if (!whole) chunk.resize(chunk.rfind('\n') == std::string::npos ? 0 : chunk.rfind('\n') + 1);
        // A console cut to its end starts at a line, not inside a character.
        if (whole && !text.empty() && chunk.find('\n') != std::string::npos) chunk.erase(0, chunk.find('\n') + 1);
        offset = from + static_cast<long>(chunk.size());
        text += chunk;
    }
    std::fclose(file);
    return text;
}

bool EngineHost::takeEvents(Think& think, size_t& seen, std::vector<ThinkEvent>& out,
                            std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (think.started && !think.done && current_.get() == &think) {
        long offset = think.consoleOffset;
        lock.unlock();
        std::string lines = readConsole(offset, false);
        lock.lock();
        if (!lines.empty() && !think.done) {
            think.consoleOffset = offset;
            think.events.push_back({"console", {{"text", lines}}});
        }
    }
    changed_.wait_for(lock, timeout, [&] { return think.events.size() > seen || think.done; });
    for (; seen < think.events.size(); ++seen) out.push_back(think.events[seen]);
    return think.done;
}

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
    if (stopRunning) send("stop");
}

void EngineHost::abandon(const std::shared_ptr<Think>& think) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_ != think || think->done) return;
        think->stopped = true;
    }
    send("stop");
}

bool EngineHost::whenIdle(const std::function<void()>& work, std::chrono::milliseconds patience) {
    Turn turn;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closing_ || static_cast<int>(queue_.size()) >= queueLimit_) return false;
        queue_.push_back(&turn);
        if (!waitTurn(turn, lock, patience)) return false;
    }
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        engine_->waitForThink();
    }
    work();
    releaseTurn();
    return true;
}
