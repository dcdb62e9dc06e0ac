// SPDX-License-Identifier: GPL-3.0-or-later
// The USI engine: the protocol's line handler around the game driver.
// Protocol lines go to a writer (standard output in `tovik55 usi`); the
// engine's console stays wherever it was configured.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "play/classic.h"
#include "play/clock.h"
#include "play/strong.h"
#include "play/thinker.h"
#include "search/searcher.h"
#include "strong/evaluate.h"

// Depth caps the iterations; by default nothing caps them below the deepest
// iteration the search's tables hold.
constexpr int USI_MAX_DEPTH = SEARCH_LIMIT_MAX;
constexpr int USI_DEFAULT_DEPTH = USI_MAX_DEPTH;
constexpr int USI_DEFAULT_TIME_MARGIN = 10;
constexpr int USI_MAX_TIME_MARGIN = 10000;
constexpr int USI_MAX_HASH_MIB = 65536;
constexpr int USI_MAX_MULTIPV = 500;
// During a think a progress line goes out after this long without an info line,
// and from this long on it names the root move being searched.
constexpr int64_t USI_PROGRESS_MS = 250;
constexpr int64_t USI_CURRMOVE_AFTER_MS = 1000;

class UsiEngine {
public:
    // Receives one protocol line, without its line break. Called from the
    // reading thread and from the thinking thread, never from both at once.
    using Writer = std::function<void(const std::string& line)>;

    // With `threaded`, a `go` thinks on a worker thread and handleLine
    // returns at once; without it the think runs inside handleLine (tests,
    // fuzzing), with the clock still able to stop it.
    UsiEngine(Writer writer, bool threaded);
    // Stops a running think and waits for it; releases the engine if it was
    // initialised and `quit` did not already do so.
    ~UsiEngine();
    UsiEngine(const UsiEngine&) = delete;
    UsiEngine& operator=(const UsiEngine&) = delete;

    // Handles one input line; false once `quit` has been handled.
    bool handleLine(std::string_view line);
    // Waits until a running think has sent its bestmove (for a `go infinite`
    // that means until `stop`).
    void waitForThink();
    // The end of the input: a running think is stopped (nobody is left to
    // wait for its answer), its answer sent, then the engine is released.
    void endOfInput();
    // What `quit` does: stop, wait, release.
    void shutdown();
    // Loads the book chain `names` in place of the one loaded (as BookFile does).
    void useBook(const std::string& names);

private:
    // A think as the worker runs it.
    struct Think {
        Game game;
        Limits limits;
        bool mate = false;       // go mate: the solver, answered with checkmate
        bool hold = false;       // infinite or ponder: bestmove waits for stop (or ponderhit)
        bool pondering = false;  // ponder: the clock starts at ponderhit
        Budget budget;
    };

    void send(const std::string& line);
    void info(const std::string& text);

    void commandUsi();
    void commandIsReady();
    void commandSetOption(std::string_view rest);
    void commandPosition(const std::vector<std::string_view>& tokens);
    void commandGo(const std::vector<std::string_view>& tokens);
    void commandPerft(const std::vector<std::string_view>& tokens);
    void commandStop();
    void commandPonderHit();

    void ensureInitialised();
    bool thinking();
    void joinThink();
    void validatePosition();

    void applyStrongSettings();
    void runThink(Think think);
    void runClock();
    void raiseStop();
    bool onIteration(const Think& think, const Info& info);
    void sendInfo(const Info& info);
    void sendProgress(const Info& progress);
    void sendBookMoves(const Game& game);
    static Info shownReport(const Game& game, const Info& report);

    Writer writer_;
    std::mutex sendMutex_;
    bool threaded_;
    bool quit_ = false;
    bool initialised_ = false;
    bool ended_ = false;
    ClassicThinker classic_;
    StrongThinker strong_;
    Thinker* thinker_ = &strong_;  // the Search option's choice

    // Options
    int depth_ = USI_DEFAULT_DEPTH;
    bool depthSet_ = false;  // Depth was set: a go without limits thinks to it
    // The files of the book chain loaded, for the isready report.
    std::string bookNames_;
    int timeMargin_ = USI_DEFAULT_TIME_MARGIN;
    int multiPv_ = 1;  // root lines a think reports
    // The strong search's table and threads, applied at the next isready or go.
    int64_t hashMiB_ = STRONG_DEFAULT_HASH_MIB;
    int64_t threads_ = 1;
    // The strong evaluation's weights (EvalWeights), installed at the next isready or go.
    StrongWeights weights_;

    // The position of the last `position` command: built and checked when
    // the engine is idle (at once, or at the next go when the command came
    // during a think: building a game rewrites tables the think reads).
    std::optional<RootPosition> sfenRoot_;  // empty: the starting position
    std::vector<std::string> moves_;
    bool positionChecked_ = true;
    std::string positionError_;  // non-empty: the next go resigns
    Game game_;

    // The running think, shared by the reading thread, the worker and the clock.
    std::thread worker_;
    std::thread clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    StopSignal stop_;
    bool running_ = false;        // a think started and has not sent its bestmove
    bool finished_ = false;       // the search returned (the clock may end)
    bool stopRequested_ = false;  // stop, quit, go or the clock
    bool released_ = false;       // a held think may send its bestmove
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point clockStart_;  // the budget counts from here
    bool holding_ = false;                              // the running think is a go infinite or go ponder
    bool pondering_ = false;
    int64_t ponderBudget_ = -1;  // the hard budget a ponder gets at ponderhit
    int64_t lastIterationMs_ = 0;
    int64_t previousIterationMs_ = 0;
    int64_t lastReportMs_ = 0;
    bool reported_ = false;       // the running think has sent an info line
    uint64_t reportedNodes_ = 0;  // the node count of its last iteration's line
};

// The line handler as a free function, for fuzz targets and tests.
bool usiHandleLine(UsiEngine& engine, std::string_view line);
