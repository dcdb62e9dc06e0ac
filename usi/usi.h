// SPDX-License-Identifier: GPL-3.0-or-later
// The USI engine: the protocol's text turned into calls of the engine
// session, and the session's reports turned back into protocol lines.
// Protocol lines go to a writer (standard output in `tovik55 usi`); the
// engine's console stays wherever it was configured.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
    struct Adapter;
    std::unique_ptr<Adapter> adapter_;
};

struct GoLimits;
// The limits of a `go` line as the engine reads them (play/session.h); a
// limit without its number is left out, and `note` gets a line saying so.
GoLimits usiGoLimits(std::string_view line, const std::function<void(const std::string&)>& note);

// The line handler as a free function, for fuzz targets and tests.
bool usiHandleLine(UsiEngine& engine, std::string_view line);

// Every option of the table as `tovik55 usi -h` lists it, one line each.
std::string usiOptionHelp();
