// The USI engine: the protocol's line handler around the engine's core.
// Protocol lines go to a writer (standard output in `tovik55 usi`); the
// engine's console stays wherever it was configured.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "position/kyokumen.h"
#include "position/limits.h"

constexpr int USI_DEFAULT_TIME_MARGIN = 50;
constexpr int USI_MAX_TIME_MARGIN = 10000;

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
    // The end of the input: a running think finishes (a go infinite or go
    // ponder is stopped: nobody is left to stop it), then the engine is released.
    void endOfInput();
    // What `quit` does: stop, wait, tovik55_end.
    void shutdown();
    // Loads the book chain `names` in place of the one loaded (as BookFile does).
    void useBook(const std::string& names);

private:
    // A think as the worker runs it: the game record in host codes, the
    // position it leads to (to check the answer), and how it ends.
    struct Think {
        std::vector<uint8_t> record;
        Kyokumen position;
        int side = SENTE;
        int depth = DEFAULT_THINK_DEPTH;
        bool hold = false;       // infinite or ponder: bestmove waits for stop (or ponderhit)
        bool pondering = false;  // ponder: the clock starts at ponderhit
        int64_t budget = -1;     // milliseconds, -1 for no clock
    };

    void send(const std::string& line);
    void info(const std::string& text);

    void commandUsi();
    void commandIsReady();
    void commandSetOption(std::string_view rest);
    void commandPosition(const std::vector<std::string_view>& tokens);
    void commandGo(const std::vector<std::string_view>& tokens);
    void commandStop();
    void commandPonderHit();

    void ensureInitialised();
    bool thinking();
    void joinThink();
    void validatePosition();
    int64_t timeBudget(int side, const int64_t* clock, bool hasClock) const;

    void runThink(Think think);
    void runClock();
    void raiseStop();
    static void onRootLine(void* context, int value, int limit, const Te* line, int length);

    Writer writer_;
    std::mutex sendMutex_;
    bool threaded_;
    bool quit_ = false;
    bool initialised_ = false;
    bool ended_ = false;

    // Options
    int depth_ = DEFAULT_THINK_DEPTH;
    // The files of the book chain loaded, for the isready report.
    std::string bookNames_;
    int timeMargin_ = USI_DEFAULT_TIME_MARGIN;

    // The position of the last `position` command: its moves are checked
    // against the legal moves when the engine is idle (at once, or at the
    // next go when the command came during a think).
    std::vector<std::string> moves_;
    bool positionChecked_ = true;
    std::string positionError_;  // non-empty: the next go resigns
    std::vector<uint8_t> record_;
    Kyokumen position_;
    int side_ = SENTE;

    // The running think, shared by the reading thread, the worker and the clock.
    std::thread worker_;
    std::thread clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;        // a think started and has not sent its bestmove
    bool finished_ = false;       // the search returned (the clock may end)
    bool stopRequested_ = false;  // stop, quit, go or the clock
    bool released_ = false;       // a held think may send its bestmove
    bool retrying_ = false;       // the fall-back think ignores stops
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_;
    bool holding_ = false;  // the running think is a go infinite or go ponder
    bool pondering_ = false;
    int64_t ponderBudget_ = -1;
};

// The line handler as a free function, for fuzz targets and tests.
bool usiHandleLine(UsiEngine& engine, std::string_view line);
