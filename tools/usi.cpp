/*
 * Turns USI command lines into engine calls and sends the answers through the writer given at
 * construction. The caller's thread parses commands; go copies the validated position into a
 * Think, which runThink searches on a worker thread, or on the caller's thread when not threaded.
 * A second thread, runClock, raises the stop when the deadline passes. These threads share the
 * think's state flags under mutex_ and announce changes through changed_, while the search itself
 * is told to stop through usiStopFlag. Commands that change what a search uses first make sure
 * that no think is running and join its threads.
 */
#include "tools/usi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/joseki.h"
#include "interface/tovik55.h"
#include "platform/console.h"
#include "platform/files.h"
#include "search/observer.h"
#include "tools/notation.h"
#include "tools/perft.h"

namespace {

// The stop flag handed to tovik55_ini. It lives as long as the process, so
// the address the engine keeps never dangles, whichever UsiEngine made it.
int usiStopFlag = 0;

// The clock or command thread may write this during a search, hence the atomic store. Relaxed
// order publishes nothing else; the think's state is passed under mutex_ instead.
void setStopFlag(int value) { __atomic_store_n(&usiStopFlag, value, __ATOMIC_RELAXED); }

// '\r' counts because std::getline removes only the '\n' of a line that ends in both.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The tokens are views into line and own no text: they are valid only while that text lives. The
// setoption code also relies on this, working out positions by subtracting their data pointers.
std::vector<std::string_view> tokensOf(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isSeparator(line[i])) ++i;
        // Blanks at the end of the line leave start at line.size(), and this test keeps them from
        // adding an empty token.
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// Input echoed in an info string: printable ASCII only, and not too long.
std::string shown(std::string_view text) {
    // A text of 61 characters shows its first 60 and then "...".
    constexpr size_t LONGEST = 60;
    std::string out;
    for (size_t i = 0; i < text.size() && i < LONGEST; ++i) {
        // Through unsigned char a byte of 0x80 or more compares as a large value on every
        // platform, so each byte of a UTF-8 character becomes one '?'. A control character is
        // replaced too and cannot break the info line in two.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > LONGEST) out += "...";
    return out;
}

// Takes the tokens from `from` up to but not including `to`, with one space between them however
// many blanks the line had.
std::string joined(const std::vector<std::string_view>& tokens, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < tokens.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    return out;
}

// A whole decimal number (optional sign), clamped to +-10^12; false if malformed.
bool parseNumber(std::string_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // An empty text or a lone sign is no number. On every false return value is left untouched.
    if (i == text.size()) return false;
    constexpr int64_t LARGEST = 1000000000000LL;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Digits stop counting once the result reaches the limit, but they are still checked. With
        // fourteen nines the thirteenth gives 9999999999999, the fourteenth is not added, and the
        // line after the loop cuts the result to 10^12; the largest value reached stays far below
        // the int64_t limit.
        if (result < LARGEST) result = result * 10 + (text[i] - '0');
    }
    if (result > LARGEST) result = LARGEST;
    value = negative ? -result : result;
    return true;
}

// Folds ASCII letters only, by hand, so the locale has no influence on option names.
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

// Only the side to move, the 25 squares and the hands are compared.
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

// Indexed by piece kind. A zero marks a kind without a drop letter, and runThink uses it to turn
// down such an answer.
constexpr char DROP_LETTER[8] = {0, 'P', 0, 0, 'S', 'G', 'B', 'R'};

} // namespace

// The observer keeps this object's address, so the object must stay in place until the destructor
// takes the observer away.
UsiEngine::UsiEngine(Writer writer, bool threaded) : writer_(std::move(writer)), threaded_(threaded) {
    setRootLineObserver(&UsiEngine::onRootLine, this);
    positionChecked_ = false;  // the start position, replayed at the first go
    // The chain the library loaded at start.
    const char* names = std::getenv("TOVIK55_BOOK");
    bookNames_ = names ? names : "public55.bin";
}

UsiEngine::~UsiEngine() {
    // The think must have ended before the observer is removed and the object goes, as the worker
    // uses both.
    shutdown();
    setRootLineObserver(nullptr, nullptr);
}

void UsiEngine::send(const std::string& line) {
    // The worker and the command thread both send, and this lock keeps their lines whole. It is
    // separate from mutex_, so a slow writer does not hold up the clock or a stop.
    std::lock_guard<std::mutex> lock(sendMutex_);
    writer_(line);
}

void UsiEngine::info(const std::string& text) { send("info string " + text); }

bool usiHandleLine(UsiEngine& engine, std::string_view line) { return engine.handleLine(line); }

bool UsiEngine::handleLine(std::string_view line) {
    // After quit or the end of input each further line is refused, and false tells the caller to
    // stop reading.
    if (quit_) return false;
    const std::vector<std::string_view> tokens = tokensOf(line);
    if (tokens.empty()) return true;
    const std::string_view command = tokens[0];
    if (command == "usi") {
        commandUsi();
    } else if (command == "isready") {
        commandIsReady();
    } else if (command == "setoption") {
        // Passes on the text after the command word, found by the token's place in line. For
        // "setoption name Depth value 6" that is offset 0 plus 9, leaving " name Depth value 6".
        commandSetOption(line.substr(static_cast<size_t>(command.data() - line.data()) + command.size()));
    } else if (command == "usinewgame") {
        // Joining a running think here would block the reader, and a think held for a stop could
        // then never receive it.
        if (!thinking()) joinThink();
    } else if (command == "position") {
        commandPosition(tokens);
    } else if (command == "go") {
        commandGo(tokens);
    } else if (command == "stop") {
        commandStop();
    } else if (command == "ponderhit") {
        commandPonderHit();
    } else if (command == "gameover") {
        // The game is over: a think still running (a ponder) has no use.
        commandStop();
    } else if (command == "quit") {
        shutdown();
        return false;
    }
    // Anything else is ignored, as the protocol asks.
    return true;
}

void UsiEngine::commandUsi() {
    send("id name tovik55");
    send("id author the tovik55 developers");
    // The limits come from the constants that commandSetOption clamps to, so what is announced and
    // what is accepted agree.
    send("option name Depth type spin default " + std::to_string(DEFAULT_THINK_DEPTH) + " min " +
         std::to_string(MIN_THINK_DEPTH) + " max " + std::to_string(MAX_THINK_DEPTH));
    send("option name BookFile type string default public55.bin");
    send("option name TimeMargin type spin default " + std::to_string(USI_DEFAULT_TIME_MARGIN) + " min 0 max " +
         std::to_string(USI_MAX_TIME_MARGIN));
    send("option name ConsoleLog type filename default <empty>");
    send("usiok");
}

// Called by both isready and go, so the engine is set up by whichever comes first and a go without
// isready works.
void UsiEngine::ensureInitialised() {
    if (initialised_ && !ended_) return;
    tovik55_ini(&usiStopFlag);
    initialised_ = true;
    ended_ = false;
}

void UsiEngine::commandIsReady() {
    // During a think the engine is initialised already; answer at once.
    if (!thinking()) {
        joinThink();
        ensureInitialised();
    }
    int32_t records = 0;
    // The book is a linked chain whose head is the object joseki itself; the total runs over all
    // its nodes.
    for (const Joseki* node = &joseki; node; node = node->next) records += node->recordCount;
    if (records > 0) {
        std::string names;
        // The replacement is the same as in shown(), but without its length limit, so a long chain
        // of names is reported in full.
        for (const unsigned char c : bookNames_) names += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        info("book: " + names + ", " + std::to_string(records) + " records");
    }
    send("readyok");
}

// Must not run during a think, as the search may be using the book; commandSetOption joins the
// think before it calls this. The names are kept for the isready report.
void UsiEngine::useBook(const std::string& names) {
    reloadBook(names.c_str());
    bookNames_ = names;
}

void UsiEngine::commandSetOption(std::string_view rest) {
    const std::vector<std::string_view> tokens = tokensOf(rest);
    if (tokens.empty() || tokens[0] != "name" || tokens.size() < 2) {
        info("setoption needs 'name <option> [value <value>]'");
        return;
    }
    // tokens.size() stands for "no value given". The first "value" ends the name, so a later one
    // belongs to the value itself.
    size_t valueAt = tokens.size();
    for (size_t i = 1; i < tokens.size(); ++i)
        if (tokens[i] == "value") {
            valueAt = i;
            break;
        }
    const std::string name = joined(tokens, 1, valueAt);
    if (name.empty()) {
        info("setoption needs an option name before 'value'");
        return;
    }
    // The value is the rest of the line as written, so file names keep their spaces.
    std::string value;
    // For "name BookFile value my book.bin" valueAt is 2, and the value runs from the start of
    // "my" to the end of "book.bin", whatever blanks lie between. Both are views into rest, which
    // makes the subtraction valid.
    if (valueAt + 1 < tokens.size()) {
        const std::string_view first = tokens[valueAt + 1];
        const std::string_view last = tokens.back();
        value.assign(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
    }
    const bool hasValue = valueAt < tokens.size();

    // A variant other than minishogi draws a message and changes nothing.
    if (sameLetters(name, "USI_Variant") || sameLetters(name, "UCI_Variant")) {
        if (!sameLetters(value, "minishogi")) info("only minishogi is played, not '" + shown(value) + "'");
        return;
    }
    // The engine's tables have a fixed size and it does not ponder.
    if (sameLetters(name, "USI_Hash") || sameLetters(name, "USI_Ponder")) return;

    // Unknown names are sorted out before the test for a running think, so they are reported as
    // unknown at any time.
    const bool known = sameLetters(name, "Depth") || sameLetters(name, "BookFile") || sameLetters(name, "TimeMargin") ||
                       sameLetters(name, "ConsoleLog");
    if (!known) {
        info("unknown option '" + shown(name) + "'");
        return;
    }
    // The option is dropped, not queued: the GUI has to send it again once the engine is idle.
    if (thinking()) {
        info("setoption " + shown(name) + " ignored: the engine is thinking");
        return;
    }
    // running_ turns false shortly before the worker returns, so the threads still have to be
    // joined here.
    joinThink();

    if (sameLetters(name, "Depth") || sameLetters(name, "TimeMargin")) {
        const bool isDepth = sameLetters(name, "Depth");
        const int64_t lowest = isDepth ? MIN_THINK_DEPTH : 0;
        const int64_t highest = isDepth ? MAX_THINK_DEPTH : USI_MAX_TIME_MARGIN;
        int64_t number = 0;
        if (!hasValue || !parseNumber(value, number)) {
            info("setoption " + name + " needs a whole number, not '" + shown(value) + "'");
            return;
        }
        // A number out of range is moved to the nearer limit and reported, not refused. This also
        // brings the 64-bit value into range before it is narrowed to int.
        if (number < lowest || number > highest) {
            number = number < lowest ? lowest : highest;
            info(name + " clamped to " + std::to_string(number));
        }
        if (isDepth) depth_ = static_cast<int>(number);
        else timeMargin_ = static_cast<int>(number);
        return;
    }
    // USI writes an empty string option as "<empty>", as the ConsoleLog line in commandUsi does.
    if (value == "<empty>") value.clear();
    if (sameLetters(name, "BookFile")) {
        // Report the files that cannot be read; the book chain skips them.
        int ignored = 0;
        // Each file is opened only to test it and closed at once. A failure is reported, but the
        // whole value still goes to useBook.
        for (const std::string& file : bookChainNames(value.c_str(), ignored)) {
            std::string reason;
            if (FILE* probe = openRegularFile(file.c_str(), false, reason)) std::fclose(probe);
            else info("BookFile: cannot read '" + shown(file) + "' (" + reason + ")");
        }
        if (ignored > 0)
            info("BookFile: " + std::to_string(ignored) + " more files after the first " +
                 std::to_string(BOOK_CHAIN_FILES) + " are ignored");
        useBook(value);
        return;
    }
    // ConsoleLog: a file for the engine's console; empty for standard error.
    if (value.empty()) {
        consoleConfigure("stderr", encodingIsUtf8());
        return;
    }
    if (value == "stdout") {
        info("ConsoleLog: standard output carries the protocol; the console stays where it was");
        return;
    }
    // "stderr" and "off" are words for consoleConfigure, not file names, so they are not tried as
    // files. A real file is tried before the switch, so a failure leaves the present console in
    // place.
    if (value != "stderr" && value != "off") {
        std::string reason;
        if (FILE* probe = openRegularFile(value.c_str(), true, reason)) {
            std::fclose(probe);
        } else {
            info("ConsoleLog: cannot open '" + shown(value) + "' (" + reason + "); the console stays where it was");
            return;
        }
    }
    consoleConfigure(value.c_str(), encodingIsUtf8());
}

void UsiEngine::commandPosition(const std::vector<std::string_view>& tokens) {
    // Setting positionChecked_ keeps the next go from replaying the emptied move list as if it
    // were the starting position. The reason stays in positionError_, which makes that go resign.
    auto refuse = [this](const std::string& reason) {
        moves_.clear();
        positionChecked_ = true;
        positionError_ = reason;
        info(reason + "; the next go answers bestmove resign");
    };
    size_t i = 1;
    if (i >= tokens.size()) return refuse("position needs startpos or sfen");
    if (tokens[i] == "startpos") {
        ++i;
    } else if (tokens[i] == "sfen") {
        ++i;
        size_t end = i;
        while (end < tokens.size() && tokens[end] != "moves") ++end;
        const std::string text = joined(tokens, i, end);
        Sfen sfen;
        std::string error;
        // In "position sfen A B C D moves ..." the fields begin at token 2 and "moves" is token 6,
        // so the difference is 4, the most allowed. Too few fields are left to parseSfen.
        if (end - i > 4) return refuse("position sfen: too many fields in '" + shown(text) + "'");
        if (!parseSfen(text, sfen, error)) return refuse("position sfen: " + error);
        if (!isStartSfen(sfen))
            return refuse("position sfen " + shown(text) +
                          ": the engine replays every game from the starting position " + START_SFEN +
                          " and cannot take another one");
        i = end;
    } else {
        return refuse("position: expected startpos or sfen, not '" + shown(tokens[i]) + "'");
    }
    if (i < tokens.size() && tokens[i] != "moves")
        return refuse("position: expected moves, not '" + shown(tokens[i]) + "'");
    // Steps over the word "moves". Both "position startpos" and "position startpos moves" leave i
    // at the end and so give an empty move list.
    if (i < tokens.size()) ++i;
    // The moves are copied into strings because the tokens point into a line that is gone once
    // handleLine returns and the caller reads the next.
    moves_.assign(tokens.begin() + static_cast<long>(i), tokens.end());
    positionChecked_ = false;
    positionError_.clear();
    // During a think the replay waits for the next go: it would write the
    // per-ply histories that the search is reading.
    if (!thinking()) {
        joinThink();
        validatePosition();
    }
}

void UsiEngine::validatePosition() {
    if (positionChecked_) return;
    // Set before the replay, so a position is replayed and its error reported once, and the go
    // that follows uses the stored result.
    positionChecked_ = true;
    Replay replay = replayUsi(moves_);
    if (!replay.error.empty()) {
        positionError_ = "position: " + shown(replay.error);
        info(positionError_ + "; the next go answers bestmove resign");
        return;
    }
    // The record, position and side are replaced only after a good replay. After a failed one they
    // keep their old values, and positionError_ stops go from using them.
    record_.clear();
    for (const std::string& text : moves_) {
        UsiMove move;
        // The result needs no check, as replayUsi has just accepted the same text.
        parseUsiMove(text, move);
        uint8_t destination = 0, origin = 0;
        hostCode(move, destination, origin);
        // Two bytes per move, destination before origin; runThink halves the size to get the
        // number of moves.
        record_.push_back(destination);
        record_.push_back(origin);
    }
    position_ = replay.position;
    side_ = replay.side;
}

// Returns the milliseconds for this move, or -1 for no limit. With the default margin of 50, btime
// 60000 and binc 1000 give 60000 / 25 + 1000 = 3400, then 3350.
int64_t UsiEngine::timeBudget(int side, const int64_t* clock, bool hasClock) const {
    // clock: btime, wtime, binc, winc, byoyomi, movetime
    int64_t budget;
    // A movetime above zero outranks the clocks. Zero or a negative value counts as not given.
    if (clock[5] > 0) {
        budget = clock[5];
    } else if (hasClock) {
        // parseNumber lets negative numbers through, so a clock below zero is read as empty here.
        const int64_t remaining = clock[side == SENTE ? 0 : 1] > 0 ? clock[side == SENTE ? 0 : 1] : 0;
        const int64_t increment = clock[side == SENTE ? 2 : 3] > 0 ? clock[side == SENTE ? 2 : 3] : 0;
        const int64_t byoyomi = clock[4] > 0 ? clock[4] : 0;
        if (remaining == 0 && increment == 0 && byoyomi == 0) return -1;
        // A twenty-fifth of the main time plus what comes back after the
        // move, never more than the clock holds now.
        budget = remaining / 25 + increment + byoyomi;
        // With 100 ms left and an increment of 5000 the sum is 5004, but the increment arrives
        // only after the move, so the budget is cut to 100.
        if (budget > remaining + byoyomi) budget = remaining + byoyomi;
    } else {
        return -1;
    }
    // The margin is kept back for the answer's way to the GUI, but a short
    // budget keeps at least a quarter of itself.
    const int64_t floor = budget / 4 > 1 ? budget / 4 : 1;
    budget -= timeMargin_;
    return budget < floor ? floor : budget;
}

void UsiEngine::commandGo(const std::vector<std::string_view>& tokens) {
    // A go during a think ends that think first (its bestmove goes out), so
    // that every go gets exactly one bestmove.
    if (thinking()) commandStop();
    joinThink();

    // The order is the slot order that timeBudget reads, so the two must change together.
    static const char* const CLOCK_TOKENS[6] = {"btime", "wtime", "binc", "winc", "byoyomi", "movetime"};
    int64_t clock[6] = {0, 0, 0, 0, 0, 0};
    bool hasClock = false, infinite = false, ponder = false, mate = false;
    int64_t depth = 0;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token == "infinite") {
            infinite = true;
            continue;
        }
        if (token == "ponder") {
            ponder = true;
            continue;
        }
        if (token == "mate") {
            mate = true;
            if (i + 1 < tokens.size()) ++i;  // a number of milliseconds or "infinite"
            continue;
        }
        int slot = -1;
        for (int k = 0; k < 6; ++k)
            if (token == CLOCK_TOKENS[k]) slot = k;
        const bool isDepth = token == "depth", isNodes = token == "nodes";
        if (slot < 0 && !isDepth && !isNodes) continue;  // unknown tokens are ignored
        int64_t number = 0;
        if (i + 1 >= tokens.size() || !parseNumber(tokens[i + 1], number)) {
            info("go: " + std::string(token) + " needs a number" +
                 (i + 1 < tokens.size() ? ", not '" + shown(tokens[i + 1]) + "'" : std::string()));
            // i has not moved past the bad word, so that word is read next as a token of its own:
            // in "go btime wtime 5000" btime is reported and wtime still counts.
            continue;
        }
        ++i;
        if (slot >= 0) {
            clock[slot] = number;
            // Slot 5 is movetime, which timeBudget tests by itself; only the other five make a
            // clock.
            if (slot < 5) hasClock = true;
        } else if (isDepth) {
            // A depth of 0 is raised to the minimum, so zero can go on meaning that no depth was
            // given. The value serves this go alone and leaves depth_ as it is.
            depth = number < MIN_THINK_DEPTH ? MIN_THINK_DEPTH : number > MAX_THINK_DEPTH ? MAX_THINK_DEPTH : number;
        } else {
            info("go nodes is not supported; the engine thinks to its depth");
        }
    }
    // Answered without a search, and with the checkmate line in place of a bestmove.
    if (mate) {
        send("checkmate notimplemented");
        return;
    }

    ensureInitialised();
    validatePosition();
    if (!positionError_.empty()) {
        info("no think: " + positionError_);
        send("bestmove resign");
        return;
    }

    // The think gets copies of all it needs, so a position command that arrives during the search
    // cannot change the game under it.
    Think think;
    think.record = record_;
    think.position = position_;
    think.side = side_;
    think.depth = depth ? static_cast<int>(depth) : depth_;
    // Without a worker thread nobody could send the stop or ponderhit that a held answer waits
    // for, so it is held only when threaded.
    think.hold = threaded_ && (infinite || ponder);
    think.pondering = threaded_ && ponder;
    // A ponder keeps its budget even beside "infinite", because ponderhit will start the clock
    // with it.
    think.budget = infinite && !ponder ? -1 : timeBudget(side_, clock, hasClock);

    setThinkDepth(think.depth);
    searchNodes = 0;
    // Cleared before running_ is set. A stop is raised only while running_ is true, so this cannot
    // wipe out one meant for the new think.
    setStopFlag(0);
    {
        // All flags are set before the threads start, so both find the state of this go and
        // nothing left from the last.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        finished_ = stopRequested_ = released_ = retrying_ = false;
        pondering_ = think.pondering;
        holding_ = think.hold;
        ponderBudget_ = think.pondering ? think.budget : -1;
        // A ponder gets no deadline yet; its budget waits in ponderBudget_ until ponderhit.
        hasDeadline_ = !think.pondering && think.budget >= 0;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(think.budget < 0 ? 0 : think.budget);
    }
    // A ponder needs the clock thread even with no deadline, since ponderhit may set one while the
    // search runs.
    const bool needsClock = think.pondering || think.budget >= 0;
    if (needsClock) clock_ = std::thread(&UsiEngine::runClock, this);
    if (threaded_) {
        worker_ = std::thread(&UsiEngine::runThink, this, std::move(think));
    } else {
        // The search runs on the caller's thread here, but the clock still has its own, which
        // joinThink then collects.
        runThink(std::move(think));
        joinThink();
    }
}

void UsiEngine::commandStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop while idle does nothing and sends no second bestmove.
    if (running_) raiseStop();
}

void UsiEngine::commandPonderHit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !pondering_) return;
    // The pondered move was played: a normal think from now on, with its clock.
    pondering_ = false;
    // If the search has already finished, this is what lets runThink send its answer.
    released_ = true;
    if (ponderBudget_ >= 0) {
        hasDeadline_ = true;
        // The budget counts from the ponderhit, so the time spent pondering is not taken from it.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ponderBudget_);
    }
    // Wakes the clock thread to take up the new deadline, and runThink if it is holding its
    // answer.
    changed_.notify_all();
}

// Called with mutex_ held.
void UsiEngine::raiseStop() {
    stopRequested_ = true;
    // During the one-ply retry in runThink the flag stays down so that the retry can finish. The
    // request is still recorded, so an answer held back afterwards goes out.
    if (!retrying_) setStopFlag(1);
    changed_.notify_all();
}

// A think that was told to stop answers within moments: wait for it, so
// that a command right after stop finds the engine idle.
bool UsiEngine::thinking() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up mutex_, which runThink needs to clear running_. With no stop requested the
    // answer comes back at once.
    if (running_ && stopRequested_) changed_.wait(lock, [this] { return !running_; });
    return running_;
}

// Must be called without mutex_ held, since both threads take it before they end. The worker sets
// finished_ on its way out, which ends the clock thread too. Calling this with no threads started
// does nothing.
void UsiEngine::joinThink() {
    if (worker_.joinable()) worker_.join();
    if (clock_.joinable()) clock_.join();
}

// Lets the think end in its own time, with no stop raised. The lock is released before the join
// for the reason given at joinThink.
void UsiEngine::waitForThink() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !running_; });
    }
    joinThink();
}

void UsiEngine::endOfInput() {
    {
        // Nobody is left to send stop to a held think, which would otherwise
        // go on to its depth; any other think ends as it would have.
        std::lock_guard<std::mutex> lock(mutex_);
        // A ponder already released by ponderhit is no longer held and is left to its depth or
        // deadline.
        if (running_ && holding_ && !released_) raiseStop();
    }
    waitForThink();
    shutdown();
}

// The order matters: the worker may be inside tovik55 until it is joined, so tovik55_end comes
// last. Both quit and the destructor come through here, and ended_ keeps the engine from being
// ended twice.
void UsiEngine::shutdown() {
    quit_ = true;
    commandStop();
    joinThink();
    if (initialised_ && !ended_) {
        tovik55_end();
        ended_ = true;
    }
}

void UsiEngine::runClock() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
        // Without a deadline, as in a ponder or after the stop was raised, the thread sleeps until
        // a notification and then looks at the flags again.
        if (!hasDeadline_) {
            changed_.wait(lock);
            continue;
        }
        // mutex_ is free during the wait, so the think may finish or the state change meanwhile.
        // Everything is tested again before the stop is raised, and an early wake-up simply goes
        // round the loop.
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && hasDeadline_ && !finished_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            // Cleared so that the stop is raised once; the loop then waits for finished_.
            hasDeadline_ = false;
            raiseStop();
        }
    }
}

void UsiEngine::runThink(Think think) {
    // Two bytes per move, so a record of 6 bytes holds 3 moves.
    const int count = static_cast<int>(think.record.size() / 2);
    int origin = 0, destination = 0, promote = 0;
    int answered = tovik55(count, think.record.data(), 0, &origin, &destination, &promote);
    // No answer without a stop stands as a resignation. Only a stopped search with a legal move
    // left is tried again.
    if (!answered) {
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped = stopRequested_;
        }
        Te moves[MAX_LEGAL_MOVES];
        Kyokumen scratch;
        scratch.copyBaseFrom(think.position);
        // A stop that came before the first iteration recorded a move would
        // resign a game that is not lost: answer from a one-ply think, which
        // takes a moment, and let no stop cut it short.
        if (stopped && scratch.generateMoves(think.side, moves) > 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Set together with clearing the flag under one lock, so that no stop can slip in
                // between and cut the retry short.
                retrying_ = true;
                setStopFlag(0);
            }
            info("stopped before a move was found; answering from a one-ply think");
            // The depth is not put back here, because commandGo sets it before each think.
            setThinkDepth(1);
            answered = tovik55(count, think.record.data(), 0, &origin, &destination, &promote);
            std::lock_guard<std::mutex> lock(mutex_);
            retrying_ = false;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set before the answer is held back, so the clock thread ends as soon as the search is
        // done.
        finished_ = true;
        changed_.notify_all();
        // go infinite and go ponder answer only when told to.
        if (think.hold) changed_.wait(lock, [this] { return released_ || stopRequested_; });
    }

    // Stays in place when there is no answer or an unreadable one, so a bestmove goes out in every
    // case.
    std::string best = "resign";
    if (answered) {
        // An origin from 1 to 25 is a board square. A drop is HOST_DROP_BASE plus the piece kind:
        // kind 5 gives "G*" and the square. The range of kind is tested before it indexes
        // DROP_LETTER.
        const bool boardMove = origin >= 1 && origin <= 25;
        const int kind = origin - HOST_DROP_BASE;
        const bool drop = kind >= 1 && kind <= 7 && DROP_LETTER[kind] && promote == 0;
        if ((boardMove || drop) && destination >= 1 && destination <= 25 && (promote == 0 || promote == 1)) {
            UsiMove move;
            move.to = hostToSquare(destination);
            move.from = boardMove ? hostToSquare(origin) : 0;
            move.kind = boardMove ? 0 : kind;
            move.promote = promote == 1;
            best = boardMove ? usiSquare(move.from) + usiSquare(move.to) + (move.promote ? "+" : "")
                             : std::string(1, DROP_LETTER[kind]) + "*" + usiSquare(move.to);
            Kyokumen scratch;
            scratch.copyBaseFrom(think.position);
            Te te;
            // Tested on a copy of the think's position. A mismatch is only reported; the move is
            // sent as the engine gave it.
            if (!matchLegalMove(scratch, think.side, move, te)) info("the engine's answer " + best + " is not legal here");
        } else {
            info("the engine answered an unreadable move (origin " + std::to_string(origin) + ", destination " +
                 std::to_string(destination) + ", promote " + std::to_string(promote) + ")");
        }
    }
    // Sent before running_ is cleared, so whoever sees the engine idle knows that the bestmove is
    // already out. It is also sent without mutex_ held.
    send("bestmove " + best);
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

// The engine calls this during a search with the context given in the constructor, which is the
// UsiEngine itself.
void UsiEngine::onRootLine(void* context, int value, int limit, const Te* line, int length) {
    auto* engine = static_cast<UsiEngine*>(context);
    std::string text = "info depth " + std::to_string(limit);
    // Values from 999998 up, or from -999998 down, are reported as mates without a length; 999997
    // is still sent as "cp 999997".
    if (value >= 999998) text += " score mate +";
    else if (value <= -999998) text += " score mate -";
    else text += " score cp " + std::to_string(value);
    text += " nodes " + std::to_string(searchNodes);
    for (int k = 0; k < length; ++k) {
        // A null move ends the line before length is reached. If the first move is null, no "pv"
        // is written.
        if (line[k].isNull()) break;
        text += k == 0 ? " pv " : " ";
        text += usiOf(line[k]);
    }
    engine->send(text);
}
