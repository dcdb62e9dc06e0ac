// SPDX-License-Identifier: GPL-3.0-or-later
// The engine session: one engine as a front-end drives it. Options by the
// table of play/options.h, a position from SFEN and USI moves (refused with
// a typed reason), go with typed limits, stop and ponderhit; the session owns
// the think's thread, its clock and its deadline, and tells the front-end
// what happens through callbacks. The USI engine and the web server are thin
// adapters over it: neither parses the other's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nnue/network.h"
#include "play/book.h"
#include "play/classic.h"
#include "play/clock.h"
#include "play/mate.h"
#include "play/options.h"
#include "play/strong.h"
#include "play/thinker.h"
#include "strong/evaluate.h"

// Input echoed in a message: printable ASCII only, and not too long.
std::string shownInput(std::string_view text);
// A whole decimal number (optional sign), clamped to +-10^12; false if malformed.
bool parseWholeNumber(std::string_view text, int64_t& value);

// A position to think about: the starting position or an SFEN, and the USI
// moves played from it.
struct PositionRequest {
    bool startpos = true;
    std::string sfen;  // board, side, hands and an optional move number
    std::vector<std::string> moves;
};

enum class PositionFault {
    Unreadable,        // the front-end could not read its command; `text` says why
    TooManyFields,     // `text`: the SFEN
    MalformedSfen,     // `detail`: what is wrong
    MoveNumber,        // `text`: the move number field
    NotAGamePosition,  // `text`: the SFEN, `detail`: the rule it breaks
    NotToMoveInCheck,  // `side`: the side not to move
    NotAMove,          // `move` (from 1), `text`: as given
    IllegalMove,       // `move`, `text`
    TooManyMoves,      // `move`: the most moves a game holds
    Unplayable,        // `move`: the move the game could not be built with
};

struct PositionRefusal {
    PositionFault fault = PositionFault::Unreadable;
    std::string text;
    std::string detail;
    int move = 0;
    int side = SENTE;
};

// The limits of one go. A time that is not given is -1.
struct GoLimits {
    int64_t time[2] = {-1, -1};  // main time left, by side (SENTE, GOTE)
    int64_t increment[2] = {-1, -1};
    int64_t byoyomi = -1;
    int64_t movetime = -1;
    std::optional<int64_t> depth;  // clamped to 1..OPTION_MAX_DEPTH
    std::optional<int64_t> nodes;  // at least 1
    bool infinite = false;
    bool ponder = false;
    bool mate = false;      // the mate solver instead of a think
    int64_t mateTime = -1;  // the solver's time; -1: until stop
};

// The time budget of a go for `side` to move: that side's main time and
// increment, the byoyomi and the movetime (with mate, the solver's time),
// less `margin`, at the game's `moveNumber` (see timeBudget).
Budget goBudget(const GoLimits& limits, int side, int64_t margin, int64_t moveNumber);

// A report of the think as it deepens, for the side to move: an iteration's
// lines, or with `progress` where it stands between them (no score, no line).
struct Report {
    int depth = 0;
    int seldepth = 0;
    bool mate = false;  // score in plies, else centipawns
    int score = 0;
    uint64_t nodes = 0;
    uint64_t nps = 0;
    int64_t time = 0;  // ms since the think started
    int hashfull = 0;
    std::vector<Te> pv;              // legal from the position, move by move
    std::vector<Line> alternatives;  // the second best line on (MultiPV), each legal
    int linesAsked = 1;              // the MultiPV the think runs with
    // +1: the score is a lower bound (the iteration failed high), -1 an upper bound.
    int bound = 0;
    bool progress = false;
    Te currentMove = NULL_MOVE;  // progress: the root move being searched (after SESSION_CURRMOVE_AFTER_MS), or null
    int currentMoveNumber = 0;
};

// A progress report after this long without a report.
constexpr int64_t SESSION_PROGRESS_MS = 250;
// Aspiration fails are reported from this long into a think on.
constexpr int64_t SESSION_BOUNDS_AFTER_MS = 1000;
// From this long into a think its progress reports name the root move being searched.
constexpr int64_t SESSION_CURRMOVE_AFTER_MS = 1000;

struct BestMove {
    Te move = NULL_MOVE;  // null: the engine resigns
    Te ponder = NULL_MOVE;
};

struct MateFound {
    MateAnswer answer = MateAnswer::NoMate;
    std::vector<Te> line;  // with Mate: the mating line
};

// The callbacks of a session. `report`, `bestMove` and `mate` come from the
// think's thread (or from go itself without one); `message` from either.
struct SessionReports {
    std::function<void(const Report&)> report;
    std::function<void(const BestMove&)> bestMove;
    std::function<void(const MateFound&)> mate;
    // Notes for the user: a book move (and the book's moves under analysis),
    // an option clamped or refused.
    std::function<void(const std::string&)> message;
    // The engine's console, in UTF-8, once captureConsole() was called.
    std::function<void(std::string_view)> console;
};

// What go did: thought, or refused because the position is.
struct GoVerdict {
    std::optional<PositionRefusal> refusal;
    bool foundNow = false;  // the refusal was found by this go (the position came during a think)
};

constexpr int PERFT_MAX_DEPTH = 8;

struct PerftLine {
    Te move;
    uint64_t leaves = 0;
};

struct PerftOutcome {
    bool depthInRange = false;  // 1..PERFT_MAX_DEPTH; else nothing was counted
    GoVerdict verdict;
    std::vector<PerftLine> lines;
};

// The book chain loaded, for an isready report.
struct BookState {
    std::string names;
    int64_t records = 0;
};

class EngineSession {
public:
    // With `threaded`, a go thinks on a thread of its own and returns at
    // once; without, the think runs inside go (tests, fuzzing), with the
    // clock still able to stop it.
    EngineSession(SessionReports reports, bool threaded);
    // Stops a running think and waits for it; releases the engine.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Sets an option of the table; notes go to `message`. `value` is empty
    // and `hasValue` false when the front-end got no value.
    void setOption(std::string_view name, std::string_view value, bool hasValue);
    // The value in use of a Combo option (the default of any other).
    std::string optionValue(const EngineOption& option) const;
    // Loads the book chain `names` in place of the one loaded.
    void useBook(const std::string& names);

    // Finishes the set-up (the engine, the strong search's table); answered
    // at once during a think.
    BookState ready();
    // A new game: the strong search forgets its table (not during a think).
    void newGame();

    // The position of the next go. A refusal of the SFEN comes at once; the
    // moves are checked at once unless a think runs, else at the next go.
    std::optional<PositionRefusal> setPosition(const PositionRequest& position);
    // The front-end's command was unreadable: the next go has no position.
    void refusePosition(const PositionRefusal& refusal);
    // The checked position (after setPosition returned no refusal, while idle).
    const Game& game() const { return game_; }
    // The SFEN move number of the position reached.
    int64_t moveNumber() const { return rootMoveNumber_ + static_cast<int64_t>(moves_.size()); }

    // Starts a think (or the mate solver) on the position; a running think
    // is stopped first, and answers.
    GoVerdict go(const GoLimits& limits);
    // The leaf counts below each legal move, `depth` plies deep; a running
    // think is stopped first.
    PerftOutcome perft(int64_t depth);
    void stop();
    // Stops a running think and waits for its answer.
    void finishThink();
    void ponderHit();
    // Waits until a running think has answered.
    void waitForThink();
    // Stops any think (it answers), waits for it, releases the engine; the
    // session takes no more commands.
    void shutdown();
    bool closed() const { return closed_; }

    // The engine's console goes to the `console` callback, in UTF-8.
    void captureConsole();

private:
    struct Think;

    void message(const std::string& text);
    bool readOptionValue(const EngineOption& option, std::string_view name, std::string& value, bool hasValue,
                         int64_t& number);
    bool applyOption(const EngineOption& option, const std::string& value, int64_t number);
    void setBookFile(const std::string& value);
    bool setConsoleLog(const std::string& value);
    void ensureInitialised();
    bool thinking();
    void joinThink();
    std::optional<PositionRefusal> checkPosition();
    void applyStrongSettings();
    Think thinkOf(const GoLimits& limits, std::chrono::steady_clock::time_point received);
    void startThink(Think think, std::chrono::steady_clock::time_point received);
    void runThink(Think think);
    // Marks the think finished; a held one (go infinite, go ponder) waits to
    // be released or stopped. A released think on a book move answers it.
    void holdAnswer(const Think& think, Result& result);
    // The move and ponder move a finished think answers, checked legal, after
    // its line is reported once more where the think went on past its last report.
    BestMove answerOf(const Think& think, const Result& result);
    void runClock();
    void raiseStop();
    bool onIteration(const Think& think, const Info& info);
    void sendReport(const Info& info);
    std::vector<BookContinuation> sendBookMoves(const Game& game);

    SessionReports reports_;
    bool threaded_;
    bool closed_ = false;
    bool initialised_ = false;
    bool ended_ = false;
    ClassicThinker classic_;
    StrongThinker strong_;
    Thinker* thinker_ = &strong_;  // the Search option's choice

    // Options
    int depth_ = OPTION_MAX_DEPTH;
    bool depthSet_ = false;  // Depth was set: a go without limits thinks to it
    std::string bookNames_;  // the files of the book chain loaded
    int timeMargin_ = OPTION_DEFAULT_TIME_MARGIN;
    // The strong search's table and threads, applied at the next isready or go.
    int64_t hashMiB_;
    int64_t threads_ = 1;
    int multiPv_ = 1;  // root lines a think reports
    // The strong evaluation's weights (EvalWeights), installed at the next isready or go.
    StrongWeights weights_;
    // The strong search's evaluation (Evaluation) and the net of EvalFile
    // (null: the built-in one), installed at the next isready or go.
    bool useNetwork_ = true;
    std::unique_ptr<NnueWeights> evalFileNet_;

    // The position of the last setPosition: built and checked when the
    // engine is idle (at once, or at the next go when it came during a
    // think: building a game rewrites tables the think reads).
    std::optional<RootPosition> root_;  // empty: the starting position
    std::vector<std::string> moves_;
    int64_t rootMoveNumber_ = 1;
    bool positionChecked_ = true;
    std::optional<PositionRefusal> refusal_;  // set: the next go resigns
    Game game_;

    // The running think, shared by the caller's thread, the worker and the clock.
    struct Running;
    std::unique_ptr<Running> running_;
};
