// SPDX-License-Identifier: GPL-3.0-or-later
// tovik55 play: a game against the engine in the terminal. The board and the
// moves in Japanese, in UTF-8 or, where the locale asks for it, Shift-JIS;
// moves typed in USI or Japanese notation; the engine thinks a set time (or
// to a set depth) a move.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "book/joseki.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "interface/tovik55.h"
#include "movegen/movegen.h"
#include "notation/japanese.h"
#include "notation/notation.h"
#include "notation/tokens.h"
#include "paths/paths.h"
#include "platform/console.h"
#include "play/classic.h"
#include "play/strong.h"

namespace {

// Runs an interactive game as a loop over a list of moves. The options become Settings, which set
// up the terminal, the engine's side and the game; the loop then tests for the end, lets the
// engine move if it is its turn, or else reads a line and obeys it. The root and the move list are
// the only record of the position, which is replayed from them when needed. Text is UTF-8
// throughout and is converted only where it enters or leaves the terminal.
constexpr const char* COMMAND = "tovik55 play";
constexpr const char* USAGE =
    "usage: tovik55 play [--side sente|gote|both|none] [--movetime MS] [--depth N]\n"
    "                    [--search strong|classic] [--sfen SFEN] [--encoding utf-8|shift-jis]\n"
    "Plays a game against the engine in the terminal: the board after every move,\n"
    "your moves typed in USI (5d5c, P*3c, 2b1a+) or in Japanese (５三歩, ３三歩打,\n"
    "同歩, １一角成; digits also as 53), the engine's moves in both. Type 'help'\n"
    "at the prompt for the commands (takeback, legal moves, time, new game, quit);\n"
    "the end of the input ends the program.\n"
    "--side is the side you play (default sente, who moves first; both: no engine;\n"
    "none: the engine plays itself). The engine thinks --movetime ms a move\n"
    "(default 1000), or to --depth N instead, with the strong search (default) or\n"
    "the classic one; games from the start take the book's moves first. --sfen\n"
    "starts from another position. The text is UTF-8 unless the locale's\n"
    "character set is Shift-JIS (or --encoding says otherwise).\n"
    "Exit status: 0 at the end of the input or quit, 2 bad usage.\n";

constexpr const char* HELP =
    "Moves: USI (5d5c, P*3c, 2b1a+) or Japanese (５三歩, 53歩, ３三歩打, 同歩, １一角成, ２二金右).\n"
    "Commands:\n"
    "  help            this text\n"
    "  moves           the legal moves\n"
    "  undo            take back your last move (and the engine's reply)\n"
    "  go              the engine plays the side to move from now on\n"
    "  time MS         the engine's time a move (depth DEPTH: a fixed depth instead)\n"
    "  board           the board again\n"
    "  new             a new game from the same start\n"
    "  resign          give up the game\n"
    "  quit            end the program (as the end of the input does)\n";

// The terminal's text: UTF-8 inside, Shift-JIS on the outside when asked.
class Terminal {
public:
    // The converters are opened only for Shift-JIS, and the destructor closes them under the same
    // test.
    explicit Terminal(bool shiftJis) : shiftJis_(shiftJis) {
        if (shiftJis_) {
            // iconv_open names the target first: out_ turns UTF-8 into CP932, the Windows form of
            // Shift-JIS, and in_ goes the other way.
            out_ = iconv_open("CP932", "UTF-8");
            in_ = iconv_open("UTF-8", "CP932");
        }
    }
    ~Terminal() {
        if (shiftJis_) {
            iconv_close(out_);
            iconv_close(in_);
        }
    }
    void write(const std::string& text) {
        const std::string bytes = shiftJis_ ? convert(out_, text) : text;
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // The prompt ends without a newline, so it could stay in the buffer while the program
        // waits for input if it were not flushed here.
        std::fflush(stdout);
    }
    bool readLine(std::string& line) {
        if (!std::getline(std::cin, line)) return false;
        // getline removes only the '\n'; a line ending in "\r\n" would otherwise keep its '\r' as
        // part of the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (shiftJis_) line = convert(in_, line);
        return true;
    }

private:
    // Characters the other side has no code for become '?'.
    static std::string convert(iconv_t converter, const std::string& text) {
        std::string out;
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        while (inLeft > 0) {
            char buffer[1024];
            char* next = buffer;
            size_t outLeft = sizeof(buffer);
            // iconv moves `in` and `next` forward and lowers both counts, so the bytes it produced
            // are the buffer's size less outLeft, even when it stops early.
            const size_t result = iconv(converter, &in, &inLeft, &next, &outLeft);
            out.append(buffer, sizeof(buffer) - outLeft);
            // E2BIG only means that the 1024-byte buffer is full: the loop goes round with an
            // empty one and loses nothing. After another error one input byte is skipped, which
            // keeps the loop moving towards its end.
            if (result == static_cast<size_t>(-1) && errno != E2BIG) {
                out += '?';
                ++in;
                --inLeft;
            }
        }
        return out;
    }
    bool shiftJis_;
    // Set only when shiftJis_ is true; nothing may use them otherwise.
    iconv_t out_{}, in_{};
};

// Whether the locale's character set is Shift-JIS.
bool localeIsShiftJis() {
    // Takes the character type locale from the environment. Until this call a program runs in the
    // "C" locale, and nl_langinfo would answer for that.
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    std::transform(codeset.begin(), codeset.end(), codeset.begin(), [](unsigned char c) { return std::toupper(c); });
    // With upper case and no separators, one spelling covers several: "Shift_JIS" and "shift-jis"
    // both become SHIFTJIS, and "Windows-31J" becomes WINDOWS31J.
    std::erase(codeset, '-');
    std::erase(codeset, '_');
    return codeset == "SJIS" || codeset == "SHIFTJIS" || codeset == "CP932" || codeset == "WINDOWS31J";
}

const char* sideName(int side) { return side == SENTE ? "SENTE" : "GOTE"; }
const char* sideMark(int side) { return side == SENTE ? "▲" : "△"; }

// The game: where it started, the moves since, and who plays which side.
struct PlayedGame {
    // Empty for a game from the usual starting position.
    std::optional<RootPosition> root;
    std::vector<Te> moves;
    bool engineSide[2] = {false, true};  // by side index: SENTE 0, GOTE 1
    std::string result;                  // empty while the game goes on

    int rootSide() const { return root ? root->side : SENTE; }
    // The sides alternate from the root, so the parity of the move count decides: with GOTE to
    // move at the root, three moves later it is SENTE's turn.
    int sideToMove() const { return moves.size() % 2 == 0 ? rootSide() : opponent(rootSide()); }
    bool engineToMove() const { return engineSide[sideToMove() == SENTE ? 0 : 1]; }
    // The square the last move went to, which the Japanese notation needs for 同歩 and the like; 0
    // when there is no move yet.
    int previousTo() const { return moves.empty() ? 0 : moves.back().to; }

    // Builds the position anew by replaying every move from the root. Taking back or starting
    // again therefore only has to change `moves`, and no stored board can disagree with the list.
    Kyokumen position() const {
        static const int32_t EMPTY_HAND[HAND_CODES] = {};
        Kyokumen position = root ? Kyokumen(rootSide() == SENTE ? 0 : 1, root->board, root->hand)
                                 : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
        int side = rootSide();
        for (const Te& te : moves) {
            position.makeMove(side, te);
            side = opponent(side);
        }
        return position;
    }
};

// Lists the pieces in a fixed order and leaves out kinds not held. A number follows only from two
// pieces on, so a single piece stands alone, and an empty hand reads なし.
std::string handText(const Kyokumen& position, int side) {
    std::string text;
    for (int kind : {HI, KA, KI, GI, FU}) {
        const int count = position.hand[side | kind];
        if (count == 0) continue;
        if (!text.empty()) text += " ";
        text += japanesePiece(kind);
        if (count > 1) text += std::to_string(count);
    }
    return text.empty() ? "なし" : text;
}

// Draws the board from SENTE's side: GOTE's hand above, SENTE's below, files 5 to 1 from left to
// right and rank 1 on top. A "v" before a piece marks it as GOTE's, and a space there keeps the
// columns in line.
std::string boardText(const PlayedGame& game) {
    const Kyokumen position = game.position();
    std::string text;
    auto player = [&](int side) {
        text.append(sideMark(side)).append(sideName(side));
        if (game.engineSide[side == SENTE ? 0 : 1]) text.append(" (engine)");
        text.append("  hand: ").append(handText(position, side)).append("\n");
    };
    text.append("\n");
    player(GOTE);
    text.append(" ５ ４ ３ ２ １\n+---------------+\n");
    // At the end of each row substr(3) drops the first three bytes of the square's name, the
    // length of one full-width digit in UTF-8, which leaves the rank.
    for (int rank = 1; rank <= 5; ++rank) {
        text.append("|");
        for (int file = 5; file >= 1; --file) {
            const int code = position.board[makeSquare(file, rank)];
            if (code == EMPTY) text.append(" ・");
            else text.append(sideOf(code) == GOTE ? "v" : " ").append(japanesePiece(code));
        }
        // The rank in kanji and as USI's letter.
        text.append("|").append(japaneseSquare(makeSquare(1, rank)).substr(3)).append(" ");
        text.push_back(static_cast<char>('a' + rank - 1));
        text.append("\n");
    }
    text.append("+---------------+\n");
    player(SENTE);
    return text;
}

// The game's end after its last move, if it has ended: no legal move for
// the side to move, or a position's fourth time (a draw, unless one side
// gave check with every move since its first time, which loses).
std::string gameEnd(const PlayedGame& game) {
    Kyokumen position = game.position();
    const int side = game.sideToMove();
    // Having no legal move loses whether or not the side is in check, and it is tested before
    // repetition, so a mate counts even in a repeated position.
    if (position.countMoves(side) == 0)
        return std::string(sideName(opponent(side))) + " wins: " + sideName(side) + " is mated";
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    // A second replay, because the key and the check state are needed after every move and not
    // just at the end.
    Kyokumen replay = game.root ? Kyokumen(game.rootSide() == SENTE ? 0 : 1, game.root->board, game.root->hand)
                                : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    // keys[k] and checks[k] belong to the position after k moves, with index 0 for the root.
    // checks[k] tells whether the side to move there is in check.
    std::vector<HashKey> keys{replay.fullKey};
    std::vector<bool> checks{replay.checkMask(game.rootSide()) != 0};
    int mover = game.rootSide();
    for (const Te& te : game.moves) {
        replay.makeMove(mover, te);
        // The turn passes before checkMask is asked, so the test is on the side that must answer
        // the move just made.
        mover = opponent(mover);
        keys.push_back(replay.fullKey);
        checks.push_back(replay.checkMask(mover) != 0);
    }
    const size_t last = keys.size() - 1;
    // Only positions an even number of plies back have the same side to move, so the scan steps by
    // two from last % 2: with last = 7 it looks at 1, 3, 5 and 7. The current position always
    // matches itself and is counted.
    std::vector<size_t> same;
    for (size_t i = last % 2; i <= last; i += 2)
        if (keys[i] == keys[last]) same.push_back(i);
    if (same.size() < 4) return "";
    // Position k follows move k, made by the side that was to move at k - 1.
    bool checking[2] = {true, true};
    // Looks at the moves after the first occurrence up to the last one. If positions 2, 6, 10 and
    // 14 are the same, these are moves 3 to 14.
    for (size_t k = same[0] + 1; k <= last; ++k) {
        // Odd k are moves of the root's side and even k of the other. With GOTE to move at the
        // root, move 3 gives index 1, GOTE's.
        const int moverIndex =
            (k - 1) % 2 == 0 ? (game.rootSide() == SENTE ? 0 : 1) : (game.rootSide() == SENTE ? 1 : 0);
        // A flag stays true only while every move of that side in the stretch gave check; one
        // quiet move clears it for good.
        checking[moverIndex] = checking[moverIndex] && checks[k];
    }
    // The side whose flag alone is still set loses. When the flags agree nobody is to blame, and
    // the game is a draw.
    if (checking[0] != checking[1])
        return std::string(checking[0] ? "GOTE" : "SENTE") + " wins: perpetual check by " +
               (checking[0] ? "SENTE" : "GOTE");
    return "draw: the position came back a fourth time";
}

// The engine's side of the game.
class Opponent {
public:
    Opponent(bool classic, int64_t movetime, int depth) : classic_(classic), movetime_(movetime), depth_(depth) {}
    // A depth other than 0 takes precedence over the time, so setting a time has to clear it.
    void setTime(int64_t movetime) {
        movetime_ = movetime;
        depth_ = 0;
    }
    // movetime_ keeps its value but has no effect while depth_ is set.
    void setDepth(int depth) { depth_ = depth; }
    std::string limitText() const {
        return depth_ ? "depth " + std::to_string(depth_) : std::to_string(movetime_) + " ms a move";
    }
    void newGame() { strong_.clear(); }

    // Runs one search on the calling thread and returns when it is over. With a time limit a
    // second thread raises the stop signal when the time is up; with a fixed depth no timer is
    // started. The caller takes a result without a best move as a resignation.
    Result think(const PlayedGame& played) {
        Game game;
        int bad = 0;
        if (!buildGame(played.root ? &*played.root : nullptr, played.moves, game, bad)) return {};
        // The cast gives both branches of the conditional the same type, Thinker&; the two classes
        // alone have no common type to choose.
        Thinker& thinker = classic_ ? static_cast<Thinker&>(classicThinker_) : strong_;
        Limits limits;
        limits.maxDepth = depth_;
        // The signal, the mutex, the condition and the flag are locals that the timer thread uses
        // by reference, so that thread has to be joined before this method returns.
        StopSignal stop;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread timer;
        if (!depth_)
            timer = std::thread([&] {
                std::unique_lock<std::mutex> lock(mutex);
                // wait_for returns false only if the time has run out and `finished` is still
                // false, and just then is the search stopped. The predicate also covers a chance
                // wake-up and a search that ended before the wait began.
                if (!done.wait_for(lock, std::chrono::milliseconds(movetime_), [&] { return finished; })) stop.raise();
            });
        Result result = thinker.think(game, limits, stop, [](const Info&) { return true; });
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set under the mutex, so the change cannot fall between the timer's test of the flag
            // and its going to sleep, where the notification would be lost and the timer would
            // wait out the full time.
            finished = true;
        }
        done.notify_all();
        // With a fixed depth no thread was started and there is nothing to join.
        if (timer.joinable()) timer.join();
        // A think stopped before it had a move thinks one iteration more.
        if (result.best.isNull() && game.position.countMoves(game.side) > 0) {
            // A signal of its own, as `stop` may already be raised and would end this search too.
            // Depth 1 keeps the extra time small.
            StopSignal never;
            limits.maxDepth = 1;
            result = thinker.think(game, limits, never, [](const Info&) { return true; });
        }
        return result;
    }

private:
    bool classic_;
    int64_t movetime_;
    // 0 means that movetime_ sets the limit.
    int depth_;
    // Both searches live as long as this object, so what they hold stays from move to move;
    // classic_ picks the one that thinks.
    StrongThinker strong_;
    ClassicThinker classicThinker_;
};

// With `mate` set the score is a distance whose sign tells who mates: 3 reads "mate in 3" and -2
// "mated in 2". Otherwise it is a plain score; std::to_string writes a minus itself, so only the
// plus is added.
std::string scoreText(const Info& info) {
    if (info.mate)
        return info.score > 0 ? "mate in " + std::to_string(info.score) : "mated in " + std::to_string(-info.score);
    return (info.score > 0 ? "+" : "") + std::to_string(info.score);
}

// previousTo must be the target of the move before `te`, so callers build this line before they
// add `te` to the game.
std::string moveLine(int side, const Te& te, int previousTo) {
    return std::string(sideMark(side)) + japaneseMove(te, previousTo) + "  " + usiOf(te);
}

// Reads the human's move; empty error when `te` is set.
bool readMove(const PlayedGame& game, const std::string& text, Te& te, std::string& error) {
    Kyokumen position = game.position();
    const int side = game.sideToMove();
    UsiMove usi;
    // USI is tried first. Text that has the form of a USI move but is not legal is refused here
    // and not tried as Japanese, so the message fits what was typed.
    if (parseUsiMove(text, usi)) {
        if (matchLegalMove(position, side, usi, te)) return true;
        error = text + " is not a legal move here (type 'moves' for the list)";
        return false;
    }
    return parseJapaneseMove(position, side, text, game.previousTo(), te, error);
}

std::string legalMovesText(const PlayedGame& game) {
    Kyokumen position = game.position();
    Te moves[MAX_MOVES];
    const int count = position.generateMoves(game.sideToMove(), moves);
    std::string text;
    // Four moves a line, with the break after indexes 3, 7 and so on. Six moves fill one line and
    // leave two on the next, which the return ends with its own newline.
    for (int i = 0; i < count; ++i)
        text += usiOf(moves[i]) + " " + japaneseMove(moves[i], game.previousTo()) + (i % 4 == 3 ? "\n" : "   ");
    return text + (count % 4 ? "\n" : "");
}

// Takes back to the last position where a human was to move before now.
bool takeBack(PlayedGame& game) {
    if (game.moves.empty()) return false;
    // At least one move goes, then more while the engine would be to move. With the human as SENTE
    // and four moves played, the fourth and third go, and SENTE is to move after two; with two
    // humans only one move goes.
    do {
        game.moves.pop_back();
    } while (!game.moves.empty() && game.engineToMove());
    if (game.engineToMove()) return false;  // the engine moved first: its move stays
    // A game that had ended, by resignation for example, is open again.
    game.result.clear();
    return true;
}

struct Settings {
    int humanSide = SENTE;  // SENTE, GOTE, SIDES (both), 0 (none)
    int64_t movetime = 1000;
    // 0 leaves the limit to movetime.
    int depth = 0;
    bool classic = false;
    std::optional<RootPosition> root;
    int encoding = -1;  // -1 from the locale, 0 UTF-8, 1 Shift-JIS
};

// The position of --sfen, which must be legal with the side not to move out of check.
bool rootOfSfen(const std::string& text, RootPosition& root, std::string& error) {
    Sfen sfen;
    // sfenIllegality gets the Sfen only after it has been parsed, and its empty text means legal.
    // Either way `error` holds the reason on failure.
    if (!parseSfen(text, sfen, error) || !(error = sfenIllegality(sfen)).empty()) return false;
    std::memcpy(root.board, sfen.board, sizeof(root.board));
    std::memcpy(root.hand, sfen.hand, sizeof(root.hand));
    root.side = sfen.side;
    const Kyokumen position(sfen.side == SENTE ? 0 : 1, root.board, root.hand);
    // In such a position the side to move could capture the king at once, which no legal game
    // allows.
    if (position.checkMask(opponent(sfen.side)) != 0) {
        error = "the side not to move is in check";
        return false;
    }
    return true;
}

// One option of the command line into `settings`; false (after the usage
// error) when its value is not one it takes.
bool applySetting(int code, const char* value, Settings& settings) {
    // A null value becomes empty text, so the comparisons below always have a string to work on.
    const std::string text = value ? value : "";
    long long n = 0;
    // The refusals use the comma operator: usageError reports the mistake, its status is dropped,
    // and false is what the caller gets.
    switch (code) {
    case 's':
        if (text == "sente") settings.humanSide = SENTE;
        else if (text == "gote") settings.humanSide = GOTE;
        else if (text == "both") settings.humanSide = SIDES;
        else if (text == "none") settings.humanSide = 0;
        else return usageError(COMMAND, "--side is sente, gote, both or none, not '" + text + "'"), false;
        break;
    case 't':
        if (!numberInRange(value, 10, 3600000, n))
            return usageError(COMMAND, "--movetime needs milliseconds from 10 to 3600000, not '" + text + "'"), false;
        settings.movetime = n;
        break;
    case 'd':
        if (!numberInRange(value, 1, 64, n))
            return usageError(COMMAND, "--depth needs a number from 1 to 64, not '" + text + "'"), false;
        // Kept beside movetime; when both options are given the depth decides, in whichever order
        // they came.
        settings.depth = static_cast<int>(n);
        break;
    // The codes of --search and --side differ only in case, 'S' and 's'.
    case 'S':
        if (text != "strong" && text != "classic")
            return usageError(COMMAND, "--search is strong or classic, not '" + text + "'"), false;
        settings.classic = text == "classic";
        break;
    case 'f': {
        RootPosition root;
        std::string error;
        if (!rootOfSfen(text, root, error)) return usageError(COMMAND, "--sfen: " + error), false;
        // Stored only after every test has passed, so a set root is a position the game can start
        // from.
        settings.root = root;
        break;
    }
    case 'e':
        if (text == "utf-8" || text == "UTF-8" || text == "utf8") settings.encoding = 0;
        else if (text == "shift-jis" || text == "sjis" || text == "cp932") settings.encoding = 1;
        else return usageError(COMMAND, "--encoding is utf-8 or shift-jis, not '" + text + "'"), false;
        break;
    }
    return true;
}

bool parseSettings(int argc, char** argv, Settings& settings, int& status) {
    std::vector<std::string> operands;
    const Parsed parsed = parseCommandLine(
        COMMAND, USAGE, argc, argv, "",
        {{"side", required_argument, nullptr, 's'},
         {"movetime", required_argument, nullptr, 't'},
         {"depth", required_argument, nullptr, 'd'},
         {"search", required_argument, nullptr, 'S'},
         {"sfen", required_argument, nullptr, 'f'},
         {"encoding", required_argument, nullptr, 'e'}},
        [&](int code, const char* value) { return applySetting(code, value, settings); }, operands);
    // A negative status means go on with the game; otherwise `status` is the program's exit
    // status, after help as well as after an error.
    status = noOperandsStatus(COMMAND, parsed, operands);
    return status < 0;
}

// The side given is the one that gives up; the win goes to the other.
std::string resignation(int side) {
    return std::string(sideName(opponent(side))) + " wins: " + sideName(side) + " resigns";
}

// The engine's move, or its resignation, shown with how it was found.
void engineMoves(Opponent& engine, Terminal& terminal, PlayedGame& game) {
    const int side = game.sideToMove();
    terminal.write("tovik55 thinks...\n");
    const Result result = engine.think(game);
    // Only the result is set here. The main loop announces it, as it does with every other end of
    // the game.
    if (result.best.isNull()) {
        game.result = resignation(side);
        return;
    }
    std::string note = result.fromBook
                           ? "book"
                           : "depth " + std::to_string(result.info.depth) + ", " + sideMark(side) + " " +
                                 scoreText(result.info) + ", " + std::to_string(result.info.nodes) + " nodes";
    // Comes before the push_back, since previousTo must still give the opponent's last move.
    terminal.write(moveLine(side, result.best, game.previousTo()) + "   (" + note + ")\n");
    game.moves.push_back(result.best);
    terminal.write(boardText(game));
}

// Carries out one line typed at the prompt: a command or the human's move.
// False when the line ends the program.
bool obey(const std::string& line, Opponent& engine, Terminal& terminal, PlayedGame& game) {
    // The words are views into `line`, which therefore must not change while they are in use.
    const std::vector<std::string_view> words = tokensOf(line, " \t");
    if (words.empty()) return true;
    const std::string_view word = words[0];
    const int side = game.sideToMove();
    if (word == "quit" || word == "exit" || word == "q") return false;
    if (word == "help" || word == "?") {
        terminal.write(HELP);
    } else if (word == "board") {
        terminal.write(boardText(game));
    } else if (word == "moves") {
        terminal.write(game.result.empty() ? legalMovesText(game) : "The game is over.\n");
    } else if (word == "new") {
        // The root, the sides and the engine's limit stay; only the moves and the result go.
        game.moves.clear();
        game.result.clear();
        engine.newGame();
        terminal.write("New game.\n" + boardText(game));
    } else if (word == "undo" || word == "takeback") {
        if (takeBack(game)) terminal.write("Taken back.\n" + boardText(game));
        else terminal.write("Nothing to take back.\n");
    } else if (word == "resign") {
        // Resigns for the side to move. A game already over keeps its first result.
        if (game.result.empty()) game.result = resignation(side);
    } else if (word == "go") {
        // The engine takes the side to move and the human gets the other: a human who plays SENTE
        // and types go on their own turn is GOTE from then on, and the main loop lets the engine
        // move at once.
        game.engineSide[side == SENTE ? 0 : 1] = true;
        game.engineSide[side == SENTE ? 1 : 0] = false;
    } else if ((word == "time" || word == "depth") && words.size() == 2) {
        // strtol needs a terminated string, which a view does not promise, hence the copy. Text
        // without a number gives 0, which lies outside both ranges.
        const long value = std::strtol(std::string(words[1]).c_str(), nullptr, 10);
        if (word == "time" && value >= 10 && value <= 3600000) engine.setTime(value);
        else if (word == "depth" && value >= 1 && value <= 64) engine.setDepth(static_cast<int>(value));
        else terminal.write("time takes 10..3600000 ms, depth 1..64\n");
        // Shown after a refused value too, and then names the limit still in force.
        terminal.write("The engine thinks " + engine.limitText() + ".\n");
    } else if (!game.result.empty()) {
        terminal.write("The game is over: type new, undo or quit.\n");
    } else {
        Te te;
        std::string error;
        // A single word is passed without the blanks around it; with several words the whole line
        // goes to the parser.
        if (!readMove(game, words.size() == 1 ? std::string(word) : line, te, error)) {
            terminal.write(error + "\n");
            return true;
        }
        terminal.write(moveLine(side, te, game.previousTo()) + "\n");
        game.moves.push_back(te);
        terminal.write(boardText(game));
    }
    return true;
}

}  // namespace

// Sets up the engine, the book and the game, then takes turns until quit or the end of the input.
// The loop has one place that tests for the end of the game, so moves by the engine and by the
// human are judged alike.
int commandPlay(int argc, char** argv) {
    // The engine's own console would write into the game's screen.
    consoleConfigure("off", false);
    Settings settings;
    int status = 0;
    if (!parseSettings(argc, argv, settings, status)) return status;
    // Static, so the address given to the engine stays valid for the life of the program.
    static int hostStopFlag = 0;
    tovik55_ini(&hostStopFlag);
    const bool bookGiven = workingBookGiven();
    // The shipped book is looked for only if no working book was given, and an empty name means
    // there is nothing to load.
    const std::string shipped = bookGiven ? "" : shippedBook();
    if (!shipped.empty()) reloadBook(shipped.c_str());

    Terminal terminal(settings.encoding == -1 ? localeIsShiftJis() : settings.encoding == 1);
    Opponent engine(settings.classic, settings.movetime, settings.depth);
    PlayedGame game;
    game.root = settings.root;
    // The engine plays each side the human does not: SENTE gives {false, true}, both gives {false,
    // false}, and none gives {true, true}.
    game.engineSide[0] = settings.humanSide != SENTE && settings.humanSide != SIDES;
    game.engineSide[1] = settings.humanSide != GOTE && settings.humanSide != SIDES;
    terminal.write("tovik55 play: 5x5 shogi against the engine (" + engine.limitText() +
                   "). Type 'help' for the commands.\n" + boardText(game));

    std::string line;
    while (true) {
        // Asked only while there is no result, so a resignation is not overwritten.
        if (game.result.empty()) game.result = gameEnd(game);
        if (game.result.empty() && game.engineToMove()) {
            engineMoves(engine, terminal, game);
            // Goes back to the test for the end before anyone else moves. When the engine plays
            // both sides, the game runs on here without a prompt until it ends.
            continue;
        }
        const int side = game.sideToMove();
        if (!game.result.empty()) terminal.write("Game over, " + game.result + ". Type new, undo or quit.\n");
        terminal.write(game.result.empty() ? std::string(sideMark(side)) + sideName(side) + " to move> " : "> ");
        if (!terminal.readLine(line)) {
            // The prompt is still on the line; this ends it before the program leaves.
            terminal.write("\n");
            break;
        }
        if (!obey(line, engine, terminal, game)) break;
    }
    tovik55_end();
    return 0;
}
