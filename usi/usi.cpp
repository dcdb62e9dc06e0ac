// SPDX-License-Identifier: GPL-3.0-or-later
#include "usi/usi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/joseki.h"
#include "interface/tovik55.h"
#include "notation/notation.h"
#include "notation/perft.h"
#include "notation/tokens.h"
#include "platform/console.h"
#include "platform/files.h"
#include "play/book.h"
#include "play/classic.h"
#include "play/mate.h"
#include "search/observer.h"
#include "tovik55_version.h"

namespace {

// The stop flag handed to tovik55_ini. It lives as long as the process, so
// the address the engine keeps never dangles, whichever UsiEngine made it.
// Thinks are stopped through their own flag; this one is never raised.
int usiStopFlag = 0;

// Input echoed in an info string: printable ASCII only, and not too long.
std::string shown(std::string_view text) {
    constexpr size_t LONGEST = 60;
    std::string out;
    for (size_t i = 0; i < text.size() && i < LONGEST; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (text.size() > LONGEST) out += "...";
    return out;
}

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

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string lineText(const std::vector<Te>& line) {
    std::string text;
    for (const Te& te : line) {
        if (te.isNull()) break;
        text += ' ';
        text += usiOf(te);
    }
    return text;
}

// The moves of `line` that are legal one after the other from `position`.
std::vector<Te> legalPrefix(const Kyokumen& position, int side, const std::vector<Te>& line) {
    std::vector<Te> legal;
    Kyokumen scratch;
    scratch.copyBaseFrom(position);
    Te moves[MAX_MOVES];
    for (const Te& te : line) {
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

}  // namespace

UsiEngine::UsiEngine(Writer writer, bool threaded) : writer_(std::move(writer)), threaded_(threaded) {
    positionChecked_ = false;  // the start position, built at the first go
    // The chain the library loaded at start.
    const char* names = std::getenv("TOVIK55_BOOK");
    bookNames_ = names ? names : "public55.bin";
}

UsiEngine::~UsiEngine() { shutdown(); }

void UsiEngine::send(const std::string& line) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    writer_(line);
}

void UsiEngine::info(const std::string& text) { send("info string " + text); }

bool usiHandleLine(UsiEngine& engine, std::string_view line) { return engine.handleLine(line); }

bool UsiEngine::handleLine(std::string_view line) {
    if (quit_) return false;
    const std::vector<std::string_view> tokens = tokensOf(line);
    if (tokens.empty()) return true;
    const std::string_view command = tokens[0];
    if (command == "usi") {
        commandUsi();
    } else if (command == "isready") {
        commandIsReady();
    } else if (command == "setoption") {
        commandSetOption(line.substr(static_cast<size_t>(command.data() - line.data()) + command.size()));
    } else if (command == "usinewgame") {
        if (!thinking()) {
            joinThink();
            strong_.clear();
        }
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
    } else {
        // Nothing else is done, but a GUI's log says why nothing happened.
        info("unknown command: " + shown(line));
    }
    return true;
}

void UsiEngine::commandUsi() {
    send("id name tovik55 " TOVIK55_VERSION);
    send("id author the tovik55 developers");
    send("option name Depth type spin default " + std::to_string(USI_DEFAULT_DEPTH) + " min 1 max " +
         std::to_string(USI_MAX_DEPTH));
    send("option name BookFile type string default public55.bin");
    send("option name TimeMargin type spin default " + std::to_string(USI_DEFAULT_TIME_MARGIN) + " min 0 max " +
         std::to_string(USI_MAX_TIME_MARGIN));
    send("option name ConsoleLog type filename default <empty>");
    send("option name Search type combo default " + thinker_->name() + " var strong var classic");
    send("option name USI_Hash type spin default " + std::to_string(STRONG_DEFAULT_HASH_MIB) + " min 1 max " +
         std::to_string(USI_MAX_HASH_MIB));
    send("option name Threads type spin default 1 min 1 max " + std::to_string(STRONG_MAX_THREADS));
    send("option name MultiPV type spin default 1 min 1 max " + std::to_string(USI_MAX_MULTIPV));
    send("option name EvalWeights type string default <empty>");
    send("option name USI_Variant type combo default minishogi var minishogi");
    send("option name UCI_Variant type combo default minishogi var minishogi");
    send("usiok");
}

void UsiEngine::ensureInitialised() {
    if (initialised_ && !ended_) return;
    tovik55_ini(&usiStopFlag);
    initialised_ = true;
    ended_ = false;
    positionChecked_ = false;  // the keys were drawn again
}

void UsiEngine::commandIsReady() {
    // During a think the engine is initialised already; answer at once.
    if (!thinking()) {
        joinThink();
        ensureInitialised();
        applyStrongSettings();
    }
    int32_t records = 0;
    for (const Joseki* node = &joseki; node; node = node->next) records += node->recordCount;
    if (records > 0) {
        std::string names;
        for (const unsigned char c : bookNames_) names += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        info("book: " + names + ", " + std::to_string(records) + " records");
    }
    send("readyok");
}

void UsiEngine::applyStrongSettings() {
    strong_.setHashMiB(static_cast<size_t>(hashMiB_));
    strong_.setThreads(static_cast<int>(threads_));
    strongWeights = weights_;
    // A new table size is allocated here rather than on the clock of the next
    // go, and only for the strong search: the classic think never reads it.
    if (thinker_ == &strong_) strong_.prepare();
}

void UsiEngine::useBook(const std::string& names) {
    reloadBook(names.c_str());
    bookNames_ = names;
    // What the load left out past the caps of the book, one info line each.
    std::string notes = joseki.notes;
    joseki.notes[0] = '\0';
    for (size_t start = 0, end; (end = notes.find('\n', start)) != std::string::npos; start = end + 1)
        info(notes.substr(start, end - start));
}

void UsiEngine::commandSetOption(std::string_view rest) {
    const std::vector<std::string_view> tokens = tokensOf(rest);
    if (tokens.empty() || tokens[0] != "name" || tokens.size() < 2) {
        info("setoption needs 'name <option> [value <value>]'");
        return;
    }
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
    if (valueAt + 1 < tokens.size()) {
        const std::string_view first = tokens[valueAt + 1];
        const std::string_view last = tokens.back();
        value.assign(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
    }
    const bool hasValue = valueAt < tokens.size();

    if (sameLetters(name, "USI_Variant") || sameLetters(name, "UCI_Variant")) {
        if (!sameLetters(value, "minishogi")) info("only minishogi is played, not '" + shown(value) + "'");
        return;
    }
    // Pondering needs nothing set.
    if (sameLetters(name, "USI_Ponder")) return;

    const bool known = sameLetters(name, "Depth") || sameLetters(name, "BookFile") || sameLetters(name, "TimeMargin") ||
                       sameLetters(name, "ConsoleLog") || sameLetters(name, "Search") ||
                       sameLetters(name, "USI_Hash") || sameLetters(name, "Threads") ||
                       sameLetters(name, "EvalWeights") || sameLetters(name, "MultiPV");
    if (!known) {
        info("unknown option '" + shown(name) + "'");
        return;
    }
    if (thinking()) {
        info("setoption " + shown(name) + " ignored: the engine is thinking");
        return;
    }
    joinThink();

    if (sameLetters(name, "Search")) {
        if (sameLetters(value, "strong")) thinker_ = &strong_;
        else if (sameLetters(value, "classic")) thinker_ = &classic_;
        else info("Search is strong or classic, not '" + shown(value) + "'");
        return;
    }
    if (sameLetters(name, "USI_Hash") || sameLetters(name, "Threads")) {
        const bool isHash = sameLetters(name, "USI_Hash");
        const int64_t highest = isHash ? USI_MAX_HASH_MIB : STRONG_MAX_THREADS;
        int64_t number = 0;
        if (!hasValue || !parseNumber(value, number)) {
            info("setoption " + name + " needs a whole number, not '" + shown(value) + "'");
            return;
        }
        if (number < 1 || number > highest) {
            number = number < 1 ? 1 : highest;
            info(name + " clamped to " + std::to_string(number));
        }
        (isHash ? hashMiB_ : threads_) = number;
        return;
    }
    if (sameLetters(name, "Depth") || sameLetters(name, "TimeMargin") || sameLetters(name, "MultiPV")) {
        const bool isDepth = sameLetters(name, "Depth"), isLines = sameLetters(name, "MultiPV");
        const int64_t lowest = isDepth || isLines ? 1 : 0;
        const int64_t highest = isDepth ? USI_MAX_DEPTH : isLines ? USI_MAX_MULTIPV : USI_MAX_TIME_MARGIN;
        int64_t number = 0;
        if (!hasValue || !parseNumber(value, number)) {
            info("setoption " + name + " needs a whole number, not '" + shown(value) + "'");
            return;
        }
        if (number < lowest || number > highest) {
            number = number < lowest ? lowest : highest;
            info(name + " clamped to " + std::to_string(number));
        }
        if (isDepth) {
            depth_ = static_cast<int>(number);
            depthSet_ = true;
        } else if (isLines) {
            multiPv_ = static_cast<int>(number);
        } else {
            timeMargin_ = static_cast<int>(number);
        }
        return;
    }
    if (value == "<empty>") value.clear();
    if (sameLetters(name, "EvalWeights")) {
        // The defaults with the pairs given; a bad list changes nothing.
        StrongWeights weights;
        std::string error;
        if (parseStrongWeights(value, weights, error)) weights_ = weights;
        else info("EvalWeights: " + shown(error) + "; the weights stay as they were");
        return;
    }
    if (sameLetters(name, "BookFile")) {
        // Report the files that cannot be read; the book chain skips them.
        int ignored = 0;
        for (const std::string& file : bookChainNames(value.c_str(), ignored)) {
            std::string reason;
            if (FILE* probe = openRegularFile(file.c_str(), false, reason)) std::fclose(probe);
            else info("BookFile: cannot read '" + shown(file) + "' (" + reason + ")");
        }
        useBook(value);
        return;
    }
    // ConsoleLog: a file for the engine's console; empty for none.
    if (value.empty()) {
        consoleConfigure("off", false);
        return;
    }
    if (value == "stdout") {
        info("ConsoleLog: standard output carries the protocol; the console stays where it was");
        return;
    }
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
    auto refuse = [this](const std::string& reason) {
        moves_.clear();
        sfenRoot_.reset();
        positionChecked_ = true;
        positionError_ = reason;
        info(reason + "; the next go answers bestmove resign");
    };
    size_t i = 1;
    if (i >= tokens.size()) return refuse("position needs startpos or sfen");
    std::optional<RootPosition> root;
    if (tokens[i] == "startpos") {
        ++i;
    } else if (tokens[i] == "sfen") {
        ++i;
        size_t end = i;
        while (end < tokens.size() && tokens[end] != "moves") ++end;
        const std::string text = joined(tokens, i, end);
        Sfen sfen;
        std::string error;
        if (end - i > 4) return refuse("position sfen: too many fields in '" + shown(text) + "'");
        if (!parseSfen(text, sfen, error)) return refuse("position sfen: " + error);
        if (end - i == 4) {
            int64_t number = 0;
            if (!parseNumber(tokens[i + 3], number) || number < 1)
                return refuse("position sfen: the move number must be a positive number, not '" + shown(tokens[i + 3]) +
                              "'");
        }
        const std::string illegal = sfenIllegality(sfen);
        if (!illegal.empty()) return refuse("position sfen " + shown(text) + ": " + illegal);
        // The starting position, however it is written, is a game from the
        // start: the book and the game record apply as for startpos.
        if (!isStartSfen(sfen)) {
            RootPosition given;
            std::memcpy(given.board, sfen.board, sizeof(given.board));
            std::memcpy(given.hand, sfen.hand, sizeof(given.hand));
            given.side = sfen.side;
            root = given;
        }
        i = end;
    } else {
        return refuse("position: expected startpos or sfen, not '" + shown(tokens[i]) + "'");
    }
    if (i < tokens.size() && tokens[i] != "moves")
        return refuse("position: expected moves, not '" + shown(tokens[i]) + "'");
    if (i < tokens.size()) ++i;
    moves_.assign(tokens.begin() + static_cast<long>(i), tokens.end());
    sfenRoot_ = root;
    positionChecked_ = false;
    positionError_.clear();
    // During a think the game waits for the next go: building it rewrites
    // the per-ply histories and the placement table that the search reads.
    if (!thinking()) {
        joinThink();
        validatePosition();
    }
}

void UsiEngine::validatePosition() {
    if (positionChecked_) return;
    positionChecked_ = true;
    ensureInitialised();
    positionChecked_ = true;
    auto refuse = [this](const std::string& reason) {
        positionError_ = reason;
        info(positionError_ + "; the next go answers bestmove resign");
    };
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    const int rootSide = sfenRoot_ ? sfenRoot_->side : SENTE;
    Kyokumen position = sfenRoot_ ? Kyokumen(rootSide == SENTE ? 0 : 1, sfenRoot_->board, sfenRoot_->hand)
                                  : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    if (sfenRoot_ && position.checkMask(opponent(rootSide)) != 0)
        return refuse("position sfen: the side not to move is in check");
    std::vector<Te> moves;
    int side = rootSide;
    for (size_t i = 0; i < moves_.size(); ++i) {
        UsiMove parsed;
        if (!parseUsiMove(moves_[i], parsed))
            return refuse("position: move " + std::to_string(i + 1) + " '" + shown(moves_[i]) + "' is not a USI move");
        if (position.ply >= MAX_GAME_PLY)
            return refuse("position: more than " + std::to_string(MAX_GAME_PLY) + " moves");
        Te te;
        if (!matchLegalMove(position, side, parsed, te))
            return refuse("position: move " + std::to_string(i + 1) + " '" + shown(moves_[i]) +
                          "' is illegal in this position");
        moves.push_back(te);
        position.makeMove(side, te);
        side = opponent(side);
    }
    int bad = 0;
    if (!buildGame(sfenRoot_ ? &*sfenRoot_ : nullptr, moves, game_, bad))
        return refuse("position: move " + std::to_string(bad + 1) + " cannot be played");
}

void UsiEngine::commandGo(const std::vector<std::string_view>& tokens) {
    // The GUI's clock runs from the moment it sent go: whatever comes before
    // the search (the end of an earlier think, a new table) counts against it.
    const auto received = std::chrono::steady_clock::now();
    // A go during a think ends that think first (its bestmove goes out), so
    // that every go gets exactly one answer.
    if (thinking()) commandStop();
    joinThink();
    if (tokens.size() >= 2 && tokens[1] == "perft") return commandPerft(tokens);

    static const char* const CLOCK_TOKENS[6] = {"btime", "wtime", "binc", "winc", "byoyomi", "movetime"};
    int64_t clock[6] = {-1, -1, -1, -1, -1, -1};
    bool infinite = false, ponder = false, mate = false, limited = false;
    int64_t depth = 0, nodes = 0, mateTime = -1;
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
        int slot = -1;
        for (int k = 0; k < 6; ++k)
            if (token == CLOCK_TOKENS[k]) slot = k;
        const bool isDepth = token == "depth", isNodes = token == "nodes", isMate = token == "mate";
        if (slot < 0 && !isDepth && !isNodes && !isMate) continue;  // unknown tokens are ignored
        if (isMate) {
            mate = true;
            if (i + 1 < tokens.size() && tokens[i + 1] == "infinite") {
                ++i;
                continue;
            }
        }
        int64_t number = 0;
        if (i + 1 >= tokens.size() || !parseNumber(tokens[i + 1], number)) {
            if (isMate) continue;  // go mate alone: until stop
            info("go: " + std::string(token) + " needs a number" +
                 (i + 1 < tokens.size() ? ", not '" + shown(tokens[i + 1]) + "'" : std::string()));
            continue;
        }
        ++i;
        if (slot >= 0) {
            clock[slot] = number < 0 ? 0 : number;
        } else if (isDepth) {
            depth = number < 1 ? 1 : number > USI_MAX_DEPTH ? USI_MAX_DEPTH : number;
            limited = true;
        } else if (isNodes) {
            nodes = number < 1 ? 1 : number;
            limited = true;
        } else {
            mateTime = number < 0 ? 0 : number;
        }
    }

    ensureInitialised();
    validatePosition();
    if (!positionError_.empty()) {
        info("no think: " + positionError_);
        send(mate ? "checkmate nomate" : "bestmove resign");
        return;
    }

    Think think;
    think.game = game_;
    think.mate = mate;
    const bool white = game_.side == GOTE;
    Clock given;
    given.remaining = clock[white ? 1 : 0];
    given.increment = clock[white ? 3 : 2];
    given.byoyomi = clock[4];
    given.movetime = mate ? mateTime : clock[5];
    think.budget = timeBudget(given, mate ? 0 : timeMargin_);
    const bool clocked = think.budget.hard >= 0;
    think.limits.maxNodes = static_cast<uint64_t>(nodes);
    think.limits.maxDepth = static_cast<int>(depth ? depth : depth_);
    // A go without any limit thinks as the library does.
    if (!clocked && !limited && !infinite && !ponder && !mate && !depthSet_) think.limits.maxDepth = thinkDepth();
    // The Depth option caps the classic think's tables; the strong search
    // deepens until its clock or a depth given to it.
    else if (thinker_ == &strong_ && !depth && !depthSet_) think.limits.maxDepth = 0;
    think.hold = threaded_ && (infinite || ponder) && !mate;
    think.pondering = threaded_ && ponder && !mate;
    // Without a worker nobody could send stop: a think without limits keeps
    // to the library's depth, a mate search to a second.
    if (!threaded_ && !clocked && !limited && (infinite || ponder) && !mate)
        think.limits.maxDepth = depthSet_ ? depth_ : thinkDepth();
    if (!threaded_ && mate && !clocked) think.budget = timeBudget(Clock{-1, -1, -1, 1000}, 0);
    think.limits.lines = multiPv_;
    think.limits.progressMs = USI_PROGRESS_MS;
    // Analysis (infinite, ponder) searches a book position as any other and
    // says which moves the book holds.
    if ((infinite || ponder) && !mate && game_.fromStart) {
        think.limits.book = false;
        sendBookMoves(game_);
    }

    applyStrongSettings();
    searchNodes = 0;
    stop_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        finished_ = stopRequested_ = released_ = false;
        reported_ = false;
        reportedNodes_ = 0;
        lastIterationMs_ = previousIterationMs_ = lastReportMs_ = 0;
        pondering_ = think.pondering;
        holding_ = think.hold;
        ponderBudget_ = think.pondering ? think.budget.hard : -1;
        clockStart_ = received;
        hasDeadline_ = !think.pondering && clocked;
        deadline_ = clockStart_ + std::chrono::milliseconds(clocked ? think.budget.hard : 0);
    }
    if (think.pondering || clocked) clock_ = std::thread(&UsiEngine::runClock, this);
    if (threaded_) {
        worker_ = std::thread(&UsiEngine::runThink, this, std::move(think));
    } else {
        runThink(std::move(think));
        joinThink();
    }
}

// go perft N: the leaf counts of the legal-move tree below each root move,
// as other engines print them (for comparing move generators on any SFEN).
void UsiEngine::commandPerft(const std::vector<std::string_view>& tokens) {
    int64_t depth = 0;
    if (tokens.size() < 3 || !parseNumber(tokens[2], depth) || depth < 1 || depth > 8) {
        info("go perft needs a depth of 1 to 8");
        return;
    }
    ensureInitialised();
    validatePosition();
    if (!positionError_.empty()) {
        info("no perft: " + positionError_);
        return;
    }
    Kyokumen position;
    position.copyBaseFrom(game_.position);
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(game_.side, moves);
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(position);
        child.makeMove(game_.side, moves[i]);
        const uint64_t leaves = perft(child, opponent(game_.side), static_cast<int>(depth) - 1);
        total += leaves;
        send(usiOf(moves[i]) + ": " + std::to_string(leaves));
    }
    send("");
    send("Nodes searched: " + std::to_string(total));
}

void UsiEngine::commandStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) raiseStop();
}

void UsiEngine::commandPonderHit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !pondering_) return;
    // The pondered move was played: a normal think from now on, with its clock.
    pondering_ = false;
    released_ = true;
    clockStart_ = std::chrono::steady_clock::now();
    if (ponderBudget_ >= 0) {
        hasDeadline_ = true;
        deadline_ = clockStart_ + std::chrono::milliseconds(ponderBudget_);
    }
    changed_.notify_all();
}

// Called with mutex_ held.
void UsiEngine::raiseStop() {
    stopRequested_ = true;
    stop_.raise();
    changed_.notify_all();
}

// A think that was told to stop answers within moments: wait for it, so
// that a command right after stop finds the engine idle.
bool UsiEngine::thinking() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_ && stopRequested_) changed_.wait(lock, [this] { return !running_; });
    return running_;
}

void UsiEngine::joinThink() {
    if (worker_.joinable()) worker_.join();
    if (clock_.joinable()) clock_.join();
}

void UsiEngine::waitForThink() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !running_; });
    }
    joinThink();
}

void UsiEngine::endOfInput() {
    // Nobody is left to wait for the answer, or to stop a think that has
    // no limit: every running think ends now and answers.
    commandStop();
    waitForThink();
    shutdown();
}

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
        if (!hasDeadline_) {
            // A ponder's budget starts at ponderhit.
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && hasDeadline_ && !finished_ &&
            std::chrono::steady_clock::now() >= deadline_) {
            hasDeadline_ = false;
            raiseStop();
        }
    }
}

namespace {

// nodes, nps, time and hashfull, as every info line ends before its pv.
std::string countsText(const Info& info) {
    const int64_t time = info.elapsedMs > 0 ? info.elapsedMs : 0;
    const uint64_t nps = time > 0 ? info.nodes * 1000 / static_cast<uint64_t>(time) : info.nodes * 1000;
    return " nodes " + std::to_string(info.nodes) + " nps " + std::to_string(nps) + " time " + std::to_string(time) +
           " hashfull " + std::to_string(info.hashfull);
}

std::string scoreText(bool mate, int score) {
    if (mate) return " score mate " + std::string(score <= 0 ? "-" : "") + std::to_string(std::abs(score));
    return " score cp " + std::to_string(score);
}

}  // namespace

// One line per root line: the best as multipv 1, then the others (numbered
// only when more than one line was asked for).
void UsiEngine::sendInfo(const Info& info) {
    const bool numbered = multiPv_ > 1 || !info.alternatives.empty();
    auto lineOf = [&](size_t index, bool mate, int score, const std::vector<Te>& pv) {
        std::string text = "info";
        if (info.depth > 0) text += " depth " + std::to_string(info.depth);
        if (info.seldepth > 0) text += " seldepth " + std::to_string(info.seldepth);
        if (info.depth > 0) {
            if (numbered) text += " multipv " + std::to_string(index);
            text += scoreText(mate, score);
        }
        text += countsText(info);
        if (!pv.empty()) text += " pv" + lineText(pv);
        return text;
    };
    send(lineOf(1, info.mate, info.score, info.pv));
    for (size_t k = 0; k < info.alternatives.size(); ++k) {
        const Line& line = info.alternatives[k];
        send(lineOf(k + 2, line.mate, line.score, line.pv));
    }
}

// Where a think stands between its iterations' lines; after the first
// second it names the root move being searched.
void UsiEngine::sendProgress(const Info& progress) {
    std::string text = "info depth " + std::to_string(progress.depth);
    if (progress.seldepth > 0) text += " seldepth " + std::to_string(progress.seldepth);
    if (progress.elapsedMs >= USI_CURRMOVE_AFTER_MS && !progress.currentMove.isNull())
        text += " currmove " + usiOf(progress.currentMove) + " currmovenumber " +
                std::to_string(progress.currentMoveNumber);
    send(text + countsText(progress));
}

// The continuations the book holds for a game from the start, most played first.
void UsiEngine::sendBookMoves(const Game& game) {
    const std::vector<BookContinuation> continuations = bookContinuations(game);
    if (continuations.empty()) return;
    std::string text = "book";
    for (const BookContinuation& continuation : continuations) {
        text += ' ';
        text += usiOf(continuation.move);
    }
    info(text);
}

// The lines of a report as far as they are legal from the root; lines that
// are not legal at all are left out.
Info UsiEngine::shownReport(const Game& game, const Info& report) {
    Info shownInfo = report;
    shownInfo.pv = legalPrefix(game.position, game.side, report.pv);
    shownInfo.alternatives.clear();
    for (const Line& line : report.alternatives) {
        Line shownLine = line;
        shownLine.pv = legalPrefix(game.position, game.side, line.pv);
        if (!shownLine.pv.empty()) shownInfo.alternatives.push_back(std::move(shownLine));
    }
    return shownInfo;
}

bool UsiEngine::onIteration(const Think& think, const Info& report) {
    if (report.progress) {
        sendProgress(report);
        return true;
    }
    sendInfo(shownReport(think.game, report));
    std::lock_guard<std::mutex> lock(mutex_);
    reported_ = true;
    reportedNodes_ = report.nodes;
    previousIterationMs_ = lastIterationMs_;
    lastIterationMs_ = report.elapsedMs - lastReportMs_;
    lastReportMs_ = report.elapsedMs;
    if (pondering_ || (holding_ && !released_)) return true;
    if (holding_ && think.budget.hard < 0) return true;
    return startAnotherIteration(think.budget, millisecondsSince(clockStart_), lastIterationMs_, previousIterationMs_);
}

void UsiEngine::runThink(Think think) {
    std::string answer;
    if (think.mate) {
        std::vector<Te> line;
        const MateAnswer found = solveMate(think.game, stop_, line);
        if (found == MateAnswer::Mate) answer = "checkmate" + lineText(line);
        else if (found == MateAnswer::NoMate) answer = "checkmate nomate";
        else answer = "checkmate timeout";
    }
    Result result;
    if (!think.mate) {
        result = thinker_->think(think.game, think.limits, stop_,
                                 [this, &think](const Info& report) { return onIteration(think, report); });
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
        // go infinite and go ponder answer only when told to.
        if (think.hold) changed_.wait(lock, [this] { return released_ || stopRequested_; });
    }

    if (!think.mate) {
        answer = "bestmove resign";
        if (!result.best.isNull()) {
            const std::vector<Te> line =
                legalPrefix(think.game.position, think.game.side, {result.best, result.ponder});
            if (line.empty()) {
                info("the engine's answer " + usiOf(result.best) + " is not legal here");
            } else {
                if (result.fromBook) info("book");
                bool reported;
                uint64_t reportedNodes;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    reported = reported_;
                    reportedNodes = reportedNodes_;
                }
                // The best line once more when the think went on after its last
                // line (a stop, the clock, a node limit): the GUI sees where it ended.
                if (!reported || result.fromBook || result.info.nodes != reportedNodes) {
                    Info last = shownReport(think.game, result.info);
                    if (last.pv.empty() || !last.pv[0].sameMove(line[0])) last.pv = line;
                    sendInfo(last);
                }
                answer = "bestmove " + usiOf(line[0]);
                if (line.size() > 1 && !result.ponder.isNull()) answer += " ponder " + usiOf(line[1]);
            }
        } else {
            Info last = result.info;
            sendInfo(last);
        }
    }
    // Idle before the answer goes out: a GUI's next command may come the
    // moment it reads it. Whatever the reading thread does next joins this
    // worker first, so its own lines still follow the answer.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }
    send(answer);
}
