// SPDX-License-Identifier: GPL-3.0-or-later
#include "usi/usi.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "notation/notation.h"
#include "notation/tokens.h"
#include "play/session.h"
#include "tovik55_version.h"

namespace {

// Turns lines of the USI text protocol into calls on an EngineSession, and what the session
// reports back into protocol lines. handleLine splits a line into tokens and picks a command
// function by the first; that function parses the rest and calls the session. Results come back
// either as return values, such as refusals and perft counts, or through the callbacks that the
// Adapter constructor hands to the session. Both paths end in Adapter::send, whose mutex keeps
// lines from the reading and thinking threads whole. Once shutdown has set the quit flag,
// handleLine ignores its input and returns false.
std::string joined(const std::vector<std::string_view>& tokens, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < tokens.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    return out;
}

// Puts a space before each move, so the result can be appended straight to "pv" or "checkmate",
// and an empty line adds nothing. The first null move ends the text, even if more entries follow.
std::string lineText(const std::vector<Te>& line) {
    std::string text;
    for (const Te& te : line) {
        if (te.isNull()) break;
        text += ' ';
        text += usiOf(te);
    }
    return text;
}

// The caller supplies the value printed after "default": commandUsi passes the session's current
// value, which may differ from the table's defaultValue.
std::string optionLine(const EngineOption& option, const std::string& value) {
    std::string line =
        std::string("option name ") + option.name + " type " + optionTypeName(option.type) + " default " + value;
    if (option.type == OptionType::Spin)
        line += " min " + std::to_string(option.min) + " max " + std::to_string(option.max);
    for (const std::string& allowed : option.values) line += " var " + allowed;
    return line;
}

// Why a position is refused, as the protocol's info string says it.
std::string reasonOf(const PositionRefusal& refusal) {
    const std::string move = std::to_string(refusal.move);
    // There is no default label: a fault without a case here reaches the return after the switch
    // and is reported by its bare text.
    switch (refusal.fault) {
    case PositionFault::Unreadable: return refusal.text;
    case PositionFault::TooManyFields: return "position sfen: too many fields in '" + shownInput(refusal.text) + "'";
    case PositionFault::MalformedSfen: return "position sfen: " + refusal.detail;
    case PositionFault::MoveNumber:
        return "position sfen: the move number must be a positive number, not '" + shownInput(refusal.text) + "'";
    case PositionFault::NotAGamePosition: return "position sfen " + shownInput(refusal.text) + ": " + refusal.detail;
    case PositionFault::NotToMoveInCheck: return "position sfen: the side not to move is in check";
    case PositionFault::NotAMove:
        return "position: move " + move + " '" + shownInput(refusal.text) + "' is not a USI move";
    case PositionFault::TooManyMoves: return "position: more than " + move + " moves";
    case PositionFault::IllegalMove:
        return "position: move " + move + " '" + shownInput(refusal.text) + "' is illegal in this position";
    case PositionFault::Unplayable: return "position: move " + move + " cannot be played";
    }
    return refusal.text;
}

// Starts with a semicolon because it is always appended to a reason.
const std::string NEXT_GO_RESIGNS = "; the next go answers bestmove resign";

}  // namespace

// The session is declared last on purpose: its callbacks use writer and sendMutex, so those must
// be built before it and destroyed after it.
struct UsiEngine::Adapter {
    Writer writer;
    std::mutex sendMutex;
    // Set by shutdown and read by handleLine without a lock, so both belong on the same thread.
    bool quit = false;
    EngineSession session;

    Adapter(Writer write, bool threaded);

    void send(const std::string& line) {
        // The lock is held while the writer runs. A writer that called back into send would block
        // itself, since std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(sendMutex);
        writer(line);
    }
    void info(const std::string& text) { send("info string " + text); }

    void sendReport(const Report& report);
    void commandUsi();
    void commandIsReady();
    void commandSetOption(std::string_view rest);
    void commandPosition(const std::vector<std::string_view>& tokens);
    GoLimits parseGo(const std::vector<std::string_view>& tokens);
    void commandGo(const std::vector<std::string_view>& tokens);
    void commandPerft(const std::vector<std::string_view>& tokens);
};

// The callbacks capture this, so the Adapter must keep its address for as long as the session
// lives; UsiEngine holds it by unique_ptr. With threaded set they can run on the worker thread,
// which is why they write through send.
UsiEngine::Adapter::Adapter(Writer write, bool threaded)
    : writer(std::move(write)),
      session(
          SessionReports{
              [this](const Report& report) { sendReport(report); },
              [this](const BestMove& best) {
                  // A null best move means there is nothing to play, and the GUI still needs an
                  // answer to its go.
                  if (best.move.isNull()) return send("bestmove resign");
                  send("bestmove " + usiOf(best.move) + (best.ponder.isNull() ? "" : " ponder " + usiOf(best.ponder)));
              },
              [this](const MateFound& found) {
                  if (found.answer == MateAnswer::Mate) send("checkmate" + lineText(found.line));
                  else send(found.answer == MateAnswer::NoMate ? "checkmate nomate" : "checkmate timeout");
              },
              [this](const std::string& text) { info(text); },
              nullptr,
          },
          threaded) {}

UsiEngine::UsiEngine(Writer writer, bool threaded) : adapter_(std::make_unique<Adapter>(std::move(writer), threaded)) {}

// Can run after quit or endOfInput has already shut the session down, so EngineSession::shutdown
// has to accept a second call.
UsiEngine::~UsiEngine() { shutdown(); }

bool usiHandleLine(UsiEngine& engine, std::string_view line) { return engine.handleLine(line); }

bool UsiEngine::handleLine(std::string_view line) {
    Adapter& a = *adapter_;
    if (a.quit) return false;
    const std::vector<std::string_view> tokens = tokensOf(line);
    if (tokens.empty()) return true;
    const std::string_view command = tokens[0];
    if (command == "usi") {
        a.commandUsi();
    } else if (command == "isready") {
        a.commandIsReady();
    } else if (command == "setoption") {
        // Passes on the raw text after the command word, not the tokens, so that spacing inside a
        // value survives. The tokens point into line, so the pointer difference is the command's
        // offset: with two leading blanks, "setoption" starts at 2 and the rest begins at 2 + 9 =
        // 11.
        a.commandSetOption(line.substr(static_cast<size_t>(command.data() - line.data()) + command.size()));
    } else if (command == "usinewgame") {
        a.session.newGame();
    } else if (command == "position") {
        a.commandPosition(tokens);
    } else if (command == "go") {
        a.commandGo(tokens);
    } else if (command == "stop") {
        a.session.stop();
    } else if (command == "ponderhit") {
        a.session.ponderHit();
    } else if (command == "gameover") {
        // The game is over: a think still running (a ponder) has no use.
        a.session.stop();
    } else if (command == "quit") {
        shutdown();
        return false;
    } else {
        // Nothing else is done, but a GUI's log says why nothing happened.
        a.info("unknown command: " + shownInput(line));
    }
    return true;
}

void UsiEngine::waitForThink() { adapter_->session.waitForThink(); }

void UsiEngine::endOfInput() {
    // Nobody is left to wait for the answer, or to stop a think that has
    // no limit: every running think ends now and answers.
    adapter_->session.stop();
    // Has to come after the stop, or a think without a limit would never let this return.
    adapter_->session.waitForThink();
    shutdown();
}

void UsiEngine::shutdown() {
    adapter_->quit = true;
    adapter_->session.shutdown();
}

void UsiEngine::useBook(const std::string& names) { adapter_->session.useBook(names); }

void UsiEngine::Adapter::commandUsi() {
    send("id name tovik55 " TOVIK55_VERSION);
    send("id author the tovik55 developers");
    // Options that are not listed stay out of this answer, though commandSetOption does not check
    // the flag and usiOptionHelp shows them.
    for (const EngineOption& option : engineOptions())
        if (option.listed) send(optionLine(option, session.optionValue(option)));
    send("usiok");
}

void UsiEngine::Adapter::commandIsReady() {
    // Runs to its end before readyok is sent, because the GUI takes readyok as leave to go on.
    const BookState book = session.ready();
    if (book.records > 0) {
        std::string names;
        for (const unsigned char c : book.names) names += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        info("book: " + names + ", " + std::to_string(book.records) + " records");
    }
    send("readyok");
}

void UsiEngine::Adapter::commandSetOption(std::string_view rest) {
    const std::vector<std::string_view> tokens = tokensOf(rest);
    if (tokens.empty() || tokens[0] != "name" || tokens.size() < 2) {
        info("setoption needs 'name <option> [value <value>]'");
        return;
    }
    size_t valueAt = tokens.size();
    // The first "value" ends the name, so an option name cannot contain that word, while later
    // ones belong to the value. For "name BookFile value a  b.db", valueAt is 2, the name is
    // "BookFile" and the value is "a  b.db" with both blanks.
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
    std::string_view value;
    if (valueAt + 1 < tokens.size()) {
        const std::string_view first = tokens[valueAt + 1];
        const std::string_view last = tokens.back();
        // Spans from the start of the first value token to the end of the last, which drops blanks
        // at either end. The view points into the caller's line and is valid only as long as that
        // line is.
        value = std::string_view(first.data(), static_cast<size_t>(last.data() + last.size() - first.data()));
    }
    // The last argument tells "value" with nothing after it from no "value" at all; the view is
    // empty in both cases.
    session.setOption(name, value, valueAt < tokens.size());
}

void UsiEngine::Adapter::commandPosition(const std::vector<std::string_view>& tokens) {
    // For syntax faults, which never get as far as setPosition: the session is told of the refusal
    // here, so that the next go has one to answer with.
    auto refuse = [this](const std::string& reason) {
        PositionRefusal refusal;
        refusal.text = reason;
        session.refusePosition(refusal);
        info(reason + NEXT_GO_RESIGNS);
    };
    size_t i = 1;
    if (i >= tokens.size()) return refuse("position needs startpos or sfen");
    PositionRequest request;
    if (tokens[i] == "startpos") {
        ++i;
    } else if (tokens[i] == "sfen") {
        // Takes everything up to "moves" without counting fields; that is left to setPosition. In
        // "position sfen B b - 1 moves 7g7f", i is 2 and end is 6, so the sfen is "B b - 1" and i
        // then stands on "moves".
        size_t end = ++i;
        while (end < tokens.size() && tokens[end] != "moves") ++end;
        request.startpos = false;
        request.sfen = joined(tokens, i, end);
        i = end;
    } else {
        return refuse("position: expected startpos or sfen, not '" + shownInput(tokens[i]) + "'");
    }
    // Can only fail after startpos, since the sfen loop stops at "moves" or at the end.
    if (i < tokens.size() && tokens[i] != "moves")
        return refuse("position: expected moves, not '" + shownInput(tokens[i]) + "'");
    // Steps over "moves". Without that word i equals tokens.size(), and the move list below is
    // empty.
    if (i < tokens.size()) ++i;
    request.moves.assign(tokens.begin() + static_cast<long>(i), tokens.end());
    if (const auto refusal = session.setPosition(request)) info(reasonOf(*refusal) + NEXT_GO_RESIGNS);
}

namespace {

// The limits of a go command's words; a limit without its number is left out, with a note.
GoLimits goLimitsOf(const std::vector<std::string_view>& tokens, const std::function<void(const std::string&)>& info) {
    GoLimits limits;
    // Paired by index with CLOCK_TOKENS, so the two arrays must keep the same order, and the loop
    // below the same count. Index 0 of time and increment is black's, 1 is white's.
    int64_t* const clock[6] = {&limits.time[0],      &limits.time[1], &limits.increment[0],
                               &limits.increment[1], &limits.byoyomi, &limits.movetime};
    static const char* const CLOCK_TOKENS[6] = {"btime", "wtime", "binc", "winc", "byoyomi", "movetime"};
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        if (token == "infinite") {
            limits.infinite = true;
            continue;
        }
        if (token == "ponder") {
            limits.ponder = true;
            continue;
        }
        int slot = -1;
        for (int k = 0; k < 6; ++k)
            if (token == CLOCK_TOKENS[k]) slot = k;
        const bool isDepth = token == "depth", isNodes = token == "nodes", isMate = token == "mate";
        // Only the word itself is skipped; a number after it is then skipped the same way in the
        // next round.
        if (slot < 0 && !isDepth && !isNodes && !isMate) continue;  // unknown tokens are ignored
        if (isMate) {
            limits.mate = true;
            // "infinite" is consumed here, as otherwise the next round would also set
            // limits.infinite. mateTime keeps its initial value.
            if (i + 1 < tokens.size() && tokens[i + 1] == "infinite") {
                ++i;
                continue;
            }
        }
        int64_t number = 0;
        // On failure i stays put, so the next word is still read for itself: "depth infinite"
        // gives a note and then sets infinite.
        if (i + 1 >= tokens.size() || !parseWholeNumber(tokens[i + 1], number)) {
            if (isMate) continue;  // go mate alone: until stop
            info("go: " + std::string(token) + " needs a number" +
                 (i + 1 < tokens.size() ? ", not '" + shownInput(tokens[i + 1]) + "'" : std::string()));
            continue;
        }
        ++i;
        // Clock and mate times below zero are stored as 0, while depth and nodes take the number
        // as read. A repeated word overwrites its earlier value.
        const int64_t given = number < 0 ? 0 : number;
        if (slot >= 0) *clock[slot] = given;
        else if (isDepth) limits.depth = number;
        else if (isNodes) limits.nodes = number;
        else limits.mateTime = given;
    }
    return limits;
}

}  // namespace

// The line must still begin with its command word, because parsing starts at the second token.
GoLimits usiGoLimits(std::string_view line, const std::function<void(const std::string&)>& note) {
    return goLimitsOf(tokensOf(line), note);
}

GoLimits UsiEngine::Adapter::parseGo(const std::vector<std::string_view>& tokens) {
    return goLimitsOf(tokens, [this](const std::string& text) { info(text); });
}

void UsiEngine::Adapter::commandGo(const std::vector<std::string_view>& tokens) {
    // Comes before the perft branch too, so that neither perft nor a new think starts before the
    // earlier one is dealt with.
    session.finishThink();
    if (tokens.size() >= 2 && tokens[1] == "perft") return commandPerft(tokens);
    const GoLimits limits = parseGo(tokens);
    const GoVerdict verdict = session.go(limits);
    // Without a refusal nothing is sent here: the answer comes through the session's callbacks.
    if (!verdict.refusal) return;
    const std::string reason = reasonOf(*verdict.refusal);
    // foundNow marks a refusal that first came up in this call, so the line that commandPosition
    // would have sent goes out now.
    if (verdict.foundNow) info(reason + NEXT_GO_RESIGNS);
    info("no think: " + reason);
    // A GUI waits for an answer to every go, so a refused one gets the closing line that fits its
    // kind.
    send(limits.mate ? "checkmate nomate" : "bestmove resign");
}

// go perft N: the leaf counts of the legal-move tree below each root move,
// as other engines print them (for comparing move generators on any SFEN).
void UsiEngine::Adapter::commandPerft(const std::vector<std::string_view>& tokens) {
    int64_t depth = 0;
    // A missing or unreadable depth becomes 0, which lies below the allowed range and so leads to
    // the usage message.
    if (tokens.size() < 3 || !parseWholeNumber(tokens[2], depth)) depth = 0;
    const PerftOutcome outcome = session.perft(depth);
    if (!outcome.depthInRange) {
        info("go perft needs a depth of 1 to " + std::to_string(PERFT_MAX_DEPTH));
        return;
    }
    if (outcome.verdict.refusal) {
        const std::string reason = reasonOf(*outcome.verdict.refusal);
        if (outcome.verdict.foundNow) info(reason + NEXT_GO_RESIGNS);
        info("no perft: " + reason);
        return;
    }
    uint64_t total = 0;
    for (const PerftLine& line : outcome.lines) {
        total += line.leaves;
        send(usiOf(line.move) + ": " + std::to_string(line.leaves));
    }
    send("");
    send("Nodes searched: " + std::to_string(total));
}

namespace {

// nodes, nps, time and hashfull, as every info line ends before its pv.
std::string countsText(const Report& report) {
    return " nodes " + std::to_string(report.nodes) + " nps " + std::to_string(report.nps) + " time " +
           std::to_string(report.time) + " hashfull " + std::to_string(report.hashfull);
}

std::string scoreText(bool mate, int score) {
    // The minus sign is written separately because a score of 0 also counts as being mated: 3
    // gives "3", -5 gives "-5" and 0 gives "-0", which std::to_string alone would print as "0".
    if (mate) return " score mate " + std::string(score <= 0 ? "-" : "") + std::to_string(std::abs(score));
    return " score cp " + std::to_string(score);
}

}  // namespace

// One line per root line: the best as multipv 1, then the others (numbered
// only when more than one line was asked for). A progress report is a line
// of where the think stands, with the root move being searched when the
// session names it.
void UsiEngine::Adapter::sendReport(const Report& report) {
    // Progress lines carry no score and no pv, and return before any numbering is worked out.
    if (report.progress) {
        std::string text = "info depth " + std::to_string(report.depth);
        if (report.seldepth > 0) text += " seldepth " + std::to_string(report.seldepth);
        if (!report.currentMove.isNull())
            text += " currmove " + usiOf(report.currentMove) + " currmovenumber " +
                    std::to_string(report.currentMoveNumber);
        return send(text + countsText(report));
    }
    const bool numbered = report.linesAsked > 1 || !report.alternatives.empty();
    auto lineOf = [&](size_t index, bool mate, int score, const std::vector<Te>& pv) {
        std::string text = "info";
        if (report.depth > 0) text += " depth " + std::to_string(report.depth);
        if (report.seldepth > 0) text += " seldepth " + std::to_string(report.seldepth);
        // At depth 0 the score, its bound and the multipv number are all left out, leaving the
        // counts and the pv.
        if (report.depth > 0) {
            if (numbered) text += " multipv " + std::to_string(index);
            text += scoreText(mate, score);
            // The bound belongs to the whole report, so each of its lines shows the same one; 0
            // adds no word.
            if (report.bound != 0) text += report.bound > 0 ? " lowerbound" : " upperbound";
        }
        text += countsText(report);
        if (!pv.empty()) text += " pv" + lineText(pv);
        return text;
    };
    send(lineOf(1, report.mate, report.score, report.pv));
    for (size_t k = 0; k < report.alternatives.size(); ++k) {
        const Line& line = report.alternatives[k];
        // The best line holds number 1, so alternative k is numbered k + 2: the first one, k = 0,
        // becomes multipv 2.
        send(lineOf(k + 2, line.mate, line.score, line.pv));
    }
}

std::string usiOptionHelp() {
    std::string help;
    // Needs no session: the defaults come from the table itself, not from values set since, and
    // unlisted options are included.
    for (const EngineOption& option : engineOptions()) {
        help.append("  ").append(option.name).append(" (").append(optionTypeName(option.type));
        if (option.type == OptionType::Spin)
            help.append(" ").append(std::to_string(option.min)).append("..").append(std::to_string(option.max));
        help.append(", default ").append(option.defaultValue).append("): ").append(option.effect).append("\n");
    }
    return help;
}
