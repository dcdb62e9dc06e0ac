// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/session.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "book/joseki.h"
#include "interface/tovik55.h"
#include "notation/notation.h"
#include "notation/perft.h"
#include "notation/tokens.h"
#include "platform/console.h"
#include "platform/files.h"
#include "play/book.h"
#include "play/clock.h"

namespace {

// The stop flag handed to tovik55_ini. It lives as long as the process, so
// the address the engine keeps never dangles, whichever session made it.
// Thinks are stopped through their own signal; this one is never raised.
int sessionStopFlag = 0;

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isStartSfen(const Sfen& sfen) {
    if (sfen.side != SENTE) return false;
    for (int i = 0; i < 25; ++i)
        if (sfen.board[i] != INITIAL_BOARD[i]) return false;
    for (int code = 0; code < HAND_CODES; ++code)
        if (sfen.hand[code] != 0) return false;
    return true;
}

bool encodingIsUtf8() {
    const char* encoding = std::getenv("TOVIK55_CONSOLE_ENCODING");
    return encoding && (std::strcmp(encoding, "utf-8") == 0 || std::strcmp(encoding, "UTF-8") == 0 ||
                        std::strcmp(encoding, "utf8") == 0);
}

// A mate in a report, as the time manager weighs scores: beyond any other.
constexpr int MATE_AS_CENTIPAWNS = 30000;

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The moves of `line` that are legal one after the other from `position`.
std::vector<Te> legalPrefix(const Kyokumen& position, int side, const std::vector<Te>& line) {
    std::vector<Te> legal;
    Kyokumen scratch;
    scratch.copyBaseFrom(position);
    Te moves[MAX_MOVES];
    for (const Te& te : line) {
        if (te.isNull()) break;
        const int count = scratch.generateMoves(side, moves);
        bool found = false;
        for (int k = 0; k < count && !found; ++k) found = moves[k].sameMove(te);
        if (!found) break;
        legal.push_back(te);
        scratch.makeMove(side, te);
        side = opponent(side);
    }
    return legal;
}

// The number of legal moves in the game's position.
int legalMoveCount(const Game& game) {
    Kyokumen scratch;
    scratch.copyBaseFrom(game.position);
    Te moves[MAX_MOVES];
    return scratch.generateMoves(game.side, moves);
}

// The lines of a report as far as they are legal from the root; lines that
// are not legal at all are left out.
Info shownLines(const Game& game, const Info& report) {
    Info shown = report;
    shown.pv = legalPrefix(game.position, game.side, report.pv);
    shown.alternatives.clear();
    for (const Line& line : report.alternatives) {
        Line shownLine = line;
        shownLine.pv = legalPrefix(game.position, game.side, line.pv);
        if (!shownLine.pv.empty()) shown.alternatives.push_back(std::move(shownLine));
    }
    return shown;
}

}  // namespace

std::string shownInput(std::string_view text) {
    constexpr size_t LONGEST = 60;
    std::string out;
    for (size_t i = 0; i < text.size() && i < LONGEST; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > LONGEST) out += "...";
    return out;
}

bool parseWholeNumber(std::string_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    constexpr int64_t LARGEST = 1000000000000LL;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        if (result < LARGEST) result = result * 10 + (text[i] - '0');
    }
    if (result > LARGEST) result = LARGEST;
    value = negative ? -result : result;
    return true;
}

// A think as the worker runs it.
struct EngineSession::Think {
    Game game;
    Limits limits;
    bool mate = false;       // the solver, answered with its line
    bool hold = false;       // infinite or ponder: the answer waits for stop (or ponderhit)
    bool pondering = false;  // ponder: the clock starts at ponderhit
    Budget budget;
    Te bookMove = NULL_MOVE;  // a ponder on a book position: the book's move, played at ponderhit
};

// The running think, shared by the caller's thread, the worker and the clock.
struct EngineSession::Running {
    std::thread worker;
    std::thread clock;
    std::mutex mutex;
    std::condition_variable changed;
    StopSignal stop;
    bool running = false;        // a think started and has not answered
    bool finished = false;       // the search returned (the clock may end)
    bool stopRequested = false;  // stop, shutdown, go or the clock
    bool released = false;       // a held think may answer
    bool hasDeadline = false;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point clockStart;  // the budget counts from here
    bool holding = false;                              // the running think is infinite or a ponder
    bool pondering = false;
    bool ponderOnBook = false;  // the ponder is on a book position: ponderhit answers at once
    int64_t ponderBudget = -1;  // the hard budget a ponder gets at ponderhit
    Iterations iterations;      // what the time manager reads of the completed iterations
    Te lastBest = NULL_MOVE;    // the best move of the last iteration
    int64_t lastReportMs = 0;
    bool reported = false;       // the running think has sent a report
    uint64_t reportedNodes = 0;  // the node count of its last iteration's report
    bool capturing = false;      // the console goes to the console callback
};

EngineSession::EngineSession(SessionReports reports, bool threaded)
    : reports_(std::move(reports)),
      threaded_(threaded),
      hashMiB_(static_cast<int64_t>(STRONG_DEFAULT_HASH_MIB)),
      running_(std::make_unique<Running>()) {
    positionChecked_ = false;  // the start position, built at the first go
    // The chain the library loaded at start.
    const char* names = std::getenv("TOVIK55_BOOK");
    bookNames_ = names ? names : "public55.bin";
}

EngineSession::~EngineSession() {
    shutdown();
    if (running_->capturing) consoleConfigure("off", false);
}

void EngineSession::message(const std::string& text) {
    if (reports_.message) reports_.message(text);
}

void EngineSession::captureConsole() {
    const ConsoleSink sink = [](void* context, const char* data, size_t size) {
        const auto* session = static_cast<const EngineSession*>(context);
        if (session->reports_.console) session->reports_.console(std::string_view(data, size));
    };
    running_->capturing = consoleCapture(sink, this, true);
}

// Options

std::string EngineSession::optionValue(const EngineOption& option) const {
    if (option.id == OptionId::Search) return thinker_->name();
    return option.defaultValue;
}

void EngineSession::setOption(std::string_view name, std::string_view given, bool hasValue) {
    const EngineOption* option = findOption(name);
    if (!option) {
        message("unknown option '" + shownInput(name) + "'");
        return;
    }
    if (!option->whileThinking) {
        if (thinking()) {
            message("setoption " + shownInput(name) + " ignored: the engine is thinking");
            return;
        }
        joinThink();
    }
    std::string value(given);
    int64_t number = 0;
    if (readOptionValue(*option, name, value, hasValue, number)) applyOption(*option, value, number);
}

// The value checked against its row: a Spin's number (clamped into its
// bounds, with a note), a Combo's value as the table spells it, a string's
// "<empty>" as empty. False, with a note, when the value does not fit.
bool EngineSession::readOptionValue(const EngineOption& option, std::string_view name, std::string& value,
                                    bool hasValue, int64_t& number) {
    switch (option.type) {
    case OptionType::Check: return true;
    case OptionType::Spin:
        if (!hasValue || !parseWholeNumber(value, number)) {
            message("setoption " + std::string(name) + " needs a whole number, not '" + shownInput(value) + "'");
            return false;
        }
        if (number < option.min || number > option.max) {
            number = number < option.min ? option.min : option.max;
            message(std::string(name) + " clamped to " + std::to_string(number));
        }
        break;
    case OptionType::Combo: {
        const std::string* chosen = nullptr;
        for (const std::string& allowed : option.values)
            if (sameLetters(value, allowed)) chosen = &allowed;
        if (!chosen) {
            std::string refusal = option.refusal;
            if (refusal.empty()) {
                refusal = std::string(option.name) + " is ";
                for (size_t i = 0; i < option.values.size(); ++i) refusal += (i ? " or " : "") + option.values[i];
            }
            message(refusal + ", not '" + shownInput(value) + "'");
            return false;
        }
        value = *chosen;
        break;
    }
    case OptionType::String:
    case OptionType::Filename:
        if (value == "<empty>") value.clear();
        break;
    }
    return true;
}

// What a change of each option does.
bool EngineSession::applyOption(const EngineOption& option, const std::string& value, int64_t number) {
    switch (option.id) {
    case OptionId::Depth:
        depth_ = static_cast<int>(number);
        depthSet_ = true;
        return true;
    case OptionId::TimeMargin: timeMargin_ = static_cast<int>(number); return true;
    case OptionId::Hash: hashMiB_ = number; return true;
    case OptionId::Threads: threads_ = number; return true;
    case OptionId::MultiPv: multiPv_ = static_cast<int>(number); return true;
    case OptionId::Search: thinker_ = value == "classic" ? static_cast<Thinker*>(&classic_) : &strong_; return true;
    case OptionId::Variant:
    case OptionId::Ponder: return true;
    case OptionId::EvalWeights: {
        // The defaults with the pairs given; a bad list changes nothing.
        StrongWeights weights;
        std::string error;
        if (!parseStrongWeights(value, weights, error)) {
            message("EvalWeights: " + shownInput(error) + "; the weights stay as they were");
            return false;
        }
        weights_ = weights;
        return true;
    }
    case OptionId::Evaluation: useNetwork_ = value == "network"; return true;
    case OptionId::EvalFile: {
        // Empty: the built-in net. A file that is no net of this engine changes nothing.
        if (value.empty()) {
            evalFileNet_.reset();
            return true;
        }
        auto net = std::make_unique<NnueWeights>();
        std::string error;
        if (!nnueLoadFile(value, *net, error)) {
            // The file's name as messages show what was typed; the reason as it is.
            const size_t at = error.find(value);
            if (at != std::string::npos) error.replace(at, value.size(), shownInput(value));
            message("EvalFile: " + error + "; the net stays as it was");
            return false;
        }
        evalFileNet_ = std::move(net);
        return true;
    }
    case OptionId::BookFile: setBookFile(value); return true;
    case OptionId::ConsoleLog: return setConsoleLog(value);
    }
    return false;
}

void EngineSession::setBookFile(const std::string& value) {
    // Report the files that cannot be read; the book chain skips them.
    int ignored = 0;
    for (const std::string& file : bookChainNames(value.c_str(), ignored)) {
        std::string reason;
        if (FILE* probe = openRegularFile(file.c_str(), false, reason)) std::fclose(probe);
        else message("BookFile: cannot read '" + shownInput(file) + "' (" + reason + ")");
    }
    useBook(value);
}

// A file for the engine's console; empty for none.
bool EngineSession::setConsoleLog(const std::string& value) {
    if (value.empty()) {
        consoleConfigure("off", false);
        running_->capturing = false;
        return true;
    }
    if (value == "stdout") {
        message("ConsoleLog: standard output carries the protocol; the console stays where it was");
        return false;
    }
    if (value != "stderr" && value != "off") {
        std::string reason;
        FILE* probe = openRegularFile(value.c_str(), true, reason);
        if (!probe) {
            message("ConsoleLog: cannot open '" + shownInput(value) + "' (" + reason +
                    "); the console stays where it was");
            return false;
        }
        std::fclose(probe);
    }
    consoleConfigure(value.c_str(), encodingIsUtf8());
    running_->capturing = false;
    return true;
}

void EngineSession::useBook(const std::string& names) {
    reloadBook(names.c_str());
    bookNames_ = names;
    // What the load left out past the caps of the book, one note each.
    std::string notes = joseki.notes;
    joseki.notes[0] = '\0';
    for (size_t start = 0, end; (end = notes.find('\n', start)) != std::string::npos; start = end + 1)
        message(notes.substr(start, end - start));
}

// Set-up

void EngineSession::ensureInitialised() {
    if (initialised_ && !ended_) return;
    tovik55_ini(&sessionStopFlag);
    initialised_ = true;
    ended_ = false;
    positionChecked_ = false;  // the keys were drawn again
}

BookState EngineSession::ready() {
    // During a think the engine is initialised already; answer at once.
    if (!thinking()) {
        joinThink();
        ensureInitialised();
        applyStrongSettings();
    }
    BookState book;
    book.names = bookNames_;
    for (const Joseki* node = &joseki; node; node = node->next) book.records += node->recordCount;
    return book;
}

void EngineSession::newGame() {
    if (thinking()) return;
    joinThink();
    strong_.clear();
}

void EngineSession::applyStrongSettings() {
    strong_.setHashMiB(static_cast<size_t>(hashMiB_));
    strong_.setThreads(static_cast<int>(threads_));
    strongWeights = weights_;
    strong_.setNetwork(!useNetwork_ ? nullptr : evalFileNet_ ? evalFileNet_.get() : &nnueBuiltIn());
    // A new table size is allocated here rather than on the clock of the next
    // go, and only for the strong search: the classic think never reads it.
    // A size that cannot be allocated is said once; the option then holds
    // the size the table kept.
    if (thinker_ == &strong_ && !strong_.prepare()) {
        message("USI_Hash: cannot allocate " + std::to_string(hashMiB_) + " MiB; the table has " +
                std::to_string(strong_.tableMiB()) + " MiB");
        hashMiB_ = static_cast<int64_t>(strong_.tableMiB());
    }
}

Budget goBudget(const GoLimits& limits, int side, int64_t margin, int64_t moveNumber) {
    const int mover = side == GOTE ? 1 : 0;
    Clock given;
    given.remaining = limits.time[mover];
    given.increment = limits.increment[mover];
    given.byoyomi = limits.byoyomi;
    given.movetime = limits.mate ? limits.mateTime : limits.movetime;
    return timeBudget(given, margin, moveNumber);
}

// Position

std::optional<PositionRefusal> EngineSession::setPosition(const PositionRequest& request) {
    std::optional<RootPosition> root;
    int64_t number = 1;
    if (!request.startpos) {
        auto refuse = [this](PositionFault fault, std::string_view text, const std::string& detail) {
            PositionRefusal refusal;
            refusal.fault = fault;
            refusal.text = text;
            refusal.detail = detail;
            refusePosition(refusal);
            return refusal;
        };
        Sfen sfen;
        std::string error;
        const std::vector<std::string_view> fields = tokensOf(request.sfen);
        if (fields.size() > 4) return refuse(PositionFault::TooManyFields, request.sfen, "");
        if (!parseSfen(request.sfen, sfen, error)) return refuse(PositionFault::MalformedSfen, request.sfen, error);
        // The move number is any positive number; it counts nothing for the engine.
        if (fields.size() == 4 && (!parseWholeNumber(fields[3], number) || number < 1))
            return refuse(PositionFault::MoveNumber, fields[3], "");
        error = sfenIllegality(sfen);
        if (!error.empty()) return refuse(PositionFault::NotAGamePosition, request.sfen, error);
        // The starting position, however it is written, is a game from the
        // start: the book and the game record apply as for startpos.
        if (!isStartSfen(sfen)) {
            RootPosition given;
            std::memcpy(given.board, sfen.board, sizeof(given.board));
            std::memcpy(given.hand, sfen.hand, sizeof(given.hand));
            given.side = sfen.side;
            root = given;
        }
    }
    moves_ = request.moves;
    root_ = root;
    rootMoveNumber_ = number;
    positionChecked_ = false;
    refusal_.reset();
    // During a think the game waits for the next go: building it rewrites
    // the per-ply histories and the placement table that the search reads.
    if (thinking()) return std::nullopt;
    joinThink();
    return checkPosition();
}

void EngineSession::refusePosition(const PositionRefusal& refusal) {
    moves_.clear();
    root_.reset();
    rootMoveNumber_ = 1;
    positionChecked_ = true;
    refusal_ = refusal;
}

// Builds the game of the position set, once; the refusal when this check
// found one.
std::optional<PositionRefusal> EngineSession::checkPosition() {
    if (positionChecked_) return std::nullopt;
    positionChecked_ = true;
    ensureInitialised();
    positionChecked_ = true;
    auto refuse = [this](PositionFault fault, int move, const std::string& text) {
        PositionRefusal refusal;
        refusal.fault = fault;
        refusal.move = move;
        refusal.text = text;
        refusal.side = root_ ? opponent(root_->side) : GOTE;
        refusal_ = refusal;
        return refusal;
    };
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    const int rootSide = root_ ? root_->side : SENTE;
    Kyokumen position =
        root_ ? Kyokumen(rootSide == SENTE ? 0 : 1, root_->board, root_->hand) : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    if (root_ && position.checkMask(opponent(rootSide)) != 0) return refuse(PositionFault::NotToMoveInCheck, 0, "");
    std::vector<Te> moves;
    int side = rootSide;
    for (size_t i = 0; i < moves_.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        UsiMove parsed;
        if (!parseUsiMove(moves_[i], parsed)) return refuse(PositionFault::NotAMove, number, moves_[i]);
        if (position.ply >= MAX_GAME_PLY) return refuse(PositionFault::TooManyMoves, MAX_GAME_PLY, "");
        Te te;
        if (!matchLegalMove(position, side, parsed, te)) return refuse(PositionFault::IllegalMove, number, moves_[i]);
        moves.push_back(te);
        position.makeMove(side, te);
        side = opponent(side);
    }
    int bad = 0;
    if (!buildGame(root_ ? &*root_ : nullptr, moves, game_, bad)) return refuse(PositionFault::Unplayable, bad + 1, "");
    return std::nullopt;
}

// Thinking

void EngineSession::finishThink() {
    if (thinking()) stop();
    joinThink();
}

GoVerdict EngineSession::go(const GoLimits& limits) {
    // The front-end's clock runs from the moment of the go: whatever comes
    // before the search (the end of an earlier think, a new table) counts.
    const auto received = std::chrono::steady_clock::now();
    // A go during a think ends that think first (it answers), so that every
    // go gets exactly one answer.
    finishThink();
    ensureInitialised();
    GoVerdict verdict;
    const std::optional<PositionRefusal> found = checkPosition();
    if (refusal_) {
        verdict.refusal = refusal_;
        verdict.foundNow = found.has_value();
        return verdict;
    }
    startThink(thinkOf(limits, received), received);
    return verdict;
}

// The think a go asks for on the game position: its limits, its time budget
// and whether its answer waits.
EngineSession::Think EngineSession::thinkOf(const GoLimits& limits, std::chrono::steady_clock::time_point received) {
    const bool mate = limits.mate;
    const bool limited = limits.depth || limits.nodes;
    const int64_t depth = !limits.depth                      ? 0
                          : *limits.depth < 1                ? 1
                          : *limits.depth > OPTION_MAX_DEPTH ? OPTION_MAX_DEPTH
                                                             : *limits.depth;
    const int64_t nodes = !limits.nodes ? 0 : *limits.nodes < 1 ? 1 : *limits.nodes;

    Think think;
    think.game = game_;
    think.mate = mate;
    think.budget = goBudget(limits, game_.side, mate ? 0 : timeMargin_, moveNumber());
    if (!mate && legalMoveCount(game_) == 1) think.budget = onlyMoveBudget(think.budget);
    const bool clocked = think.budget.hard >= 0;
    const bool holds = limits.infinite || limits.ponder;
    think.limits.maxNodes = static_cast<uint64_t>(nodes);
    think.limits.maxDepth = static_cast<int>(depth ? depth : depth_);
    // A go without any limit thinks as the library does.
    if (!clocked && !limited && !holds && !mate && !depthSet_) think.limits.maxDepth = thinkDepth();
    // The Depth option caps the classic think's tables; the strong search
    // deepens until its clock or a depth given to it.
    else if (thinker_ == &strong_ && !depth && !depthSet_) think.limits.maxDepth = 0;
    think.hold = threaded_ && holds && !mate;
    think.pondering = threaded_ && limits.ponder && !mate;
    // Without a worker nobody could stop the think: one without limits keeps
    // to the library's depth, a mate search to a second.
    if (!threaded_ && !clocked && !limited && holds && !mate) think.limits.maxDepth = depthSet_ ? depth_ : thinkDepth();
    if (!threaded_ && mate && !clocked) think.budget = timeBudget(Clock{-1, -1, -1, 1000}, 0, 1);
    think.limits.lines = multiPv_;
    think.limits.progressMs = SESSION_PROGRESS_MS;
    think.limits.boundsAfterMs = SESSION_BOUNDS_AFTER_MS;
    // The search ends itself at the hard budget, without waiting for the
    // clock's thread to wake on a loaded machine; a ponder's comes at ponderhit.
    if (clocked && !think.pondering) think.limits.deadline = received + std::chrono::milliseconds(think.budget.hard);
    // Analysis (infinite, ponder) searches a book position as any other and
    // says which moves the book holds. A ponder that the opponent's move
    // turns into play answers from the book at ponderhit, as a think on that
    // position would.
    if (holds && !mate && game_.fromStart) {
        think.limits.book = false;
        const std::vector<BookContinuation> continuations = sendBookMoves(game_);
        if (think.pondering && !continuations.empty()) think.bookMove = continuations.front().move;
    }
    return think;
}

void EngineSession::startThink(Think think, std::chrono::steady_clock::time_point received) {
    const bool clocked = think.budget.hard >= 0;
    applyStrongSettings();
    searchNodes = 0;
    Running& r = *running_;
    r.stop.reset();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.running = true;
        r.finished = r.stopRequested = r.released = false;
        r.reported = false;
        r.reportedNodes = 0;
        r.iterations = Iterations{};
        r.lastBest = NULL_MOVE;
        r.lastReportMs = 0;
        r.pondering = think.pondering;
        r.ponderOnBook = !think.bookMove.isNull();
        r.holding = think.hold;
        r.ponderBudget = think.pondering ? think.budget.hard : -1;
        r.clockStart = received;
        r.hasDeadline = !think.pondering && clocked;
        r.deadline = r.clockStart + std::chrono::milliseconds(clocked ? think.budget.hard : 0);
    }
    if (think.pondering || clocked) r.clock = std::thread(&EngineSession::runClock, this);
    if (threaded_) {
        r.worker = std::thread(&EngineSession::runThink, this, std::move(think));
    } else {
        runThink(std::move(think));
        joinThink();
    }
}

PerftOutcome EngineSession::perft(int64_t depth) {
    finishThink();
    PerftOutcome outcome;
    outcome.depthInRange = depth >= 1 && depth <= PERFT_MAX_DEPTH;
    if (!outcome.depthInRange) return outcome;
    ensureInitialised();
    const std::optional<PositionRefusal> found = checkPosition();
    if (refusal_) {
        outcome.verdict.refusal = refusal_;
        outcome.verdict.foundNow = found.has_value();
        return outcome;
    }
    Kyokumen position;
    position.copyBaseFrom(game_.position);
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(game_.side, moves);
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(position);
        child.makeMove(game_.side, moves[i]);
        outcome.lines.push_back({moves[i], ::perft(child, opponent(game_.side), static_cast<int>(depth) - 1)});
    }
    return outcome;
}

void EngineSession::stop() {
    std::lock_guard<std::mutex> lock(running_->mutex);
    if (running_->running) raiseStop();
}

void EngineSession::ponderHit() {
    Running& r = *running_;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.running || !r.pondering) return;
    // The pondered move was played: a normal think from now on, with its clock.
    r.pondering = false;
    r.released = true;
    if (r.ponderOnBook) {
        raiseStop();
        return;
    }
    r.clockStart = std::chrono::steady_clock::now();
    if (r.ponderBudget >= 0) {
        r.hasDeadline = true;
        r.deadline = r.clockStart + std::chrono::milliseconds(r.ponderBudget);
    }
    r.changed.notify_all();
}

// Called with the mutex held.
void EngineSession::raiseStop() {
    running_->stopRequested = true;
    running_->stop.raise();
    running_->changed.notify_all();
}

// A think that was told to stop answers within moments: wait for it, so
// that a command right after stop finds the engine idle.
bool EngineSession::thinking() {
    Running& r = *running_;
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.running && r.stopRequested) r.changed.wait(lock, [&r] { return !r.running; });
    return r.running;
}

void EngineSession::joinThink() {
    if (running_->worker.joinable()) running_->worker.join();
    if (running_->clock.joinable()) running_->clock.join();
}

void EngineSession::waitForThink() {
    {
        Running& r = *running_;
        std::unique_lock<std::mutex> lock(r.mutex);
        r.changed.wait(lock, [&r] { return !r.running; });
    }
    joinThink();
}

void EngineSession::shutdown() {
    closed_ = true;
    stop();
    joinThink();
    if (initialised_ && !ended_) {
        tovik55_end();
        ended_ = true;
    }
}

void EngineSession::runClock() {
    Running& r = *running_;
    std::unique_lock<std::mutex> lock(r.mutex);
    while (!r.finished) {
        if (!r.hasDeadline) {
            // A ponder's budget starts at ponderhit.
            r.changed.wait(lock);
            continue;
        }
        if (r.changed.wait_until(lock, r.deadline) == std::cv_status::timeout && r.hasDeadline && !r.finished &&
            std::chrono::steady_clock::now() >= r.deadline) {
            r.hasDeadline = false;
            raiseStop();
        }
    }
}

void EngineSession::sendReport(const Info& info) {
    if (running_->capturing) consoleFlush();
    if (!reports_.report) return;
    Report report;
    report.depth = info.depth;
    report.seldepth = info.seldepth;
    report.mate = info.mate;
    report.score = info.score;
    report.nodes = info.nodes;
    report.time = info.elapsedMs > 0 ? info.elapsedMs : 0;
    report.nps = report.time > 0 ? info.nodes * 1000 / static_cast<uint64_t>(report.time) : info.nodes * 1000;
    report.hashfull = info.hashfull;
    report.pv = info.pv;
    report.alternatives = info.alternatives;
    report.linesAsked = multiPv_;
    report.progress = info.progress;
    report.bound = info.bound;
    if (report.time >= SESSION_CURRMOVE_AFTER_MS) report.currentMove = info.currentMove;
    report.currentMoveNumber = info.currentMoveNumber;
    reports_.report(report);
}

// The continuations the book holds for a game from the start, most played first.
std::vector<BookContinuation> EngineSession::sendBookMoves(const Game& game) {
    const std::vector<BookContinuation> continuations = bookContinuations(game);
    if (continuations.empty()) return continuations;
    std::string text = "book";
    for (const BookContinuation& continuation : continuations) {
        text += ' ';
        text += usiOf(continuation.move);
    }
    message(text);
    return continuations;
}

namespace {

// The book's move in place of the search's, with the search's line when it chose the same move.
void playBookMove(const Te& bookMove, Result& result) {
    const bool same = result.best.sameMove(bookMove);
    result.best = bookMove;
    result.fromBook = true;
    if (!same) {
        result.ponder = NULL_MOVE;
        result.info = Info{};
        result.info.pv = {bookMove};
    }
}

}  // namespace

bool EngineSession::onIteration(const Think& think, const Info& report) {
    if (report.progress) {
        sendReport(report);
        return true;
    }
    if (report.bound != 0) {
        sendReport(shownLines(think.game, report));
        return true;
    }
    sendReport(shownLines(think.game, report));
    Running& r = *running_;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.reported = true;
    r.reportedNodes = report.nodes;
    const Te best = report.pv.empty() ? NULL_MOVE : report.pv[0];
    const bool changed = r.iterations.completed > 0 && !best.sameMove(r.lastBest);
    const int score = !report.mate ? report.score : report.score > 0 ? MATE_AS_CENTIPAWNS : -MATE_AS_CENTIPAWNS;
    recordIteration(r.iterations, report.elapsedMs - r.lastReportMs, score, changed);
    r.lastBest = best;
    r.lastReportMs = report.elapsedMs;
    if (r.pondering || (r.holding && !r.released)) return true;
    if (r.holding && think.budget.hard < 0) return true;
    return startAnotherIteration(think.budget, millisecondsSince(r.clockStart), r.iterations);
}

void EngineSession::runThink(Think think) {
    Running& r = *running_;
    MateFound mate;
    if (think.mate) mate.answer = solveMate(think.game, r.stop, mate.line);
    Result result;
    if (!think.mate) {
        result = thinker_->think(think.game, think.limits, r.stop,
                                 [this, &think](const Info& report) { return onIteration(think, report); });
    }
    holdAnswer(think, result);
    const BestMove answer = think.mate ? BestMove{} : answerOf(think, result);
    if (r.capturing) consoleFlush();
    // Idle before the answer goes out: a front-end's next command may come
    // the moment it has it. Whatever the caller does next joins this worker
    // first, so its own reports still follow the answer.
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.running = false;
        r.changed.notify_all();
    }
    if (think.mate) {
        if (reports_.mate) reports_.mate(mate);
    } else if (reports_.bestMove) {
        reports_.bestMove(answer);
    }
}

void EngineSession::holdAnswer(const Think& think, Result& result) {
    Running& r = *running_;
    std::unique_lock<std::mutex> lock(r.mutex);
    r.finished = true;
    r.changed.notify_all();
    // go infinite and go ponder answer only when told to.
    if (think.hold) r.changed.wait(lock, [&r] { return r.released || r.stopRequested; });
    if (!think.bookMove.isNull() && r.released && !result.best.isNull()) playBookMove(think.bookMove, result);
}

BestMove EngineSession::answerOf(const Think& think, const Result& result) {
    BestMove answer;
    if (result.best.isNull()) {
        sendReport(result.info);
        return answer;
    }
    const std::vector<Te> line = legalPrefix(think.game.position, think.game.side, {result.best, result.ponder});
    if (line.empty()) {
        message("the engine's answer " + usiOf(result.best) + " is not legal here");
        return answer;
    }
    if (result.fromBook) message("book");
    bool reported;
    uint64_t reportedNodes;
    {
        Running& r = *running_;
        std::lock_guard<std::mutex> lock(r.mutex);
        reported = r.reported;
        reportedNodes = r.reportedNodes;
    }
    // The best line once more when the think went on after its last
    // report (a stop, the clock, a node limit): the front-end sees where it ended.
    if (!reported || result.fromBook || result.info.nodes != reportedNodes) {
        Info last = shownLines(think.game, result.info);
        if (last.pv.empty() || !last.pv[0].sameMove(line[0])) last.pv = line;
        sendReport(last);
    }
    answer.move = line[0];
    if (line.size() > 1 && !result.ponder.isNull()) answer.ponder = line[1];
    return answer;
}
