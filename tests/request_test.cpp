// SPDX-License-Identifier: GPL-3.0-or-later
// The move request: replay of the host's record, the answer in host
// numbering, the console of one call, refused records, re-entry, and whole
// console transcripts of `tovik55 move` compared byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book/joseki.h"
#include "interface/engine.h"
#include "interface/tovik55.h"
#include "mate/matetable.h"
#include "platform/console.h"
#include "search/hashtable.h"
#include "search/observer.h"
#include "search/searcher.h"
#include "support/fixtures.h"

namespace {

// Sends move records to the library through tovik55 and checks answers, console bytes and
// refusals, then runs the built program in its own process and compares what it prints. Games are
// written as USI text: codesOf turns them into byte pairs for the request, and legalAnswer matches
// the reply with the legal moves of the same game. The fixture initialises the library once, so
// its tests share the tables, the console and hostFlag. SetUp therefore resets the console, the
// flag and the observer before each test.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Host codes of USI moves (not checked).
std::vector<unsigned char> codesOf(const std::string& moves) {
    std::vector<unsigned char> record;
    for (const auto& word : words(moves)) {
        UsiMove move;
        // An ASSERT cannot be used in a function that returns a value, so a malformed word is
        // reported and the loop goes on.
        EXPECT_TRUE(parseUsiMove(word, move)) << word;
        uint8_t destination, origin;
        hostCode(move, destination, origin);
        // The destination comes first in the record: 5d5c becomes 15, 20.
        record.push_back(destination);
        record.push_back(origin);
    }
    return record;
}

// The host's answer as a move of `side`, matched against the legal moves of
// the game position; null when it is none of them.
Te legalAnswer(const std::string& moves, int origin, int destination, int promote) {
    int side = SENTE;
    Kyokumen position = positionAfter(words(moves), &side);
    UsiMove usi;
    // Drops share the origin field with squares: 104 is a drop of kind 4, the silver, while 22 is
    // the square 2e.
    if (origin > HOST_DROP_BASE) usi.kind = origin - HOST_DROP_BASE;
    else usi.from = hostToSquare(origin);
    usi.to = hostToSquare(destination);
    usi.promote = promote != 0;
    Te te = NULL_MOVE;
    if (!matchLegalMove(position, side, usi, te)) return NULL_MOVE;
    return te;
}

// Kept in Shift-JIS because it is searched for in the raw console bytes. It starts with two
// newlines of its own, which follow the newline that ends the bestVal line.
const std::string CONCLUSION = utf8ToSjis("\n\n結論：");

// The library keeps this address as its stopFlag after tovik55_ini, so the variable has to outlive
// the calls. A nonzero value asks a think to stop.
int hostFlag = 0;

class RequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleConfigure("off", false);
        // No book: the answers here come from the search.
        reloadBook("/nonexistent/tovik55-no-book.bin");
        ASSERT_NE(tovik55_ini(&hostFlag), nullptr);
    }
    void SetUp() override {
        consoleConfigure("off", false);
        // A flag left at 1 by an earlier test would end the next think before it had searched.
        hostFlag = 0;
        setRootLineObserver(nullptr, nullptr);
    }
    void TearDown() override { setRootLineObserver(nullptr, nullptr); }

    // One tovik55 call on USI moves; the answer and the console bytes.
    struct Call {
        int result;
        // The value -7 is neither a square, a drop code nor a promotion flag, so an output that
        // still holds it was not written.
        int origin = -7, destination = -7, promote = -7;
        std::string console;
    };
    static Call ask(const std::vector<unsigned char>& record) {
        Call call{};
        call.origin = call.destination = call.promote = -7;
        ConsoleCapture capture;
        // The count is in moves, half the number of bytes. An empty record goes in as a null
        // pointer, which the library takes as the starting position.
        call.result = tovik55(static_cast<int>(record.size() / 2), record.empty() ? nullptr : record.data(), 0,
                              &call.origin, &call.destination, &call.promote);
        call.console = capture.bytes();
        return call;
    }
};

TEST_F(RequestTest, EmptyRecordThinksForSenteAndPrintsInOrder) {
    const Call call = ask({});
    ASSERT_EQ(call.result, 1);
    const Te answer = legalAnswer("", call.origin, call.destination, call.promote);
    ASSERT_FALSE(answer.isNull());
    EXPECT_EQ(answer.piece & SENTE, SENTE);

    // "value:0", no moves, the board at once, an empty line, the search's
    // lines, then the conclusion with the answer.
    const std::string& text = call.console;
    // Searching backwards from position 0 makes this a test of how the text begins.
    EXPECT_EQ(text.rfind("value:0\nHash:", 0), 0u) << sjisToUtf8(text);
    const size_t boardEnd = text.find("\n\n");
    ASSERT_NE(boardEnd, std::string::npos);
    // The first double newline ends the board print, so the search's first line must start right
    // behind it.
    EXPECT_EQ(text.find("retval:"), boardEnd + 2);
    const size_t best = text.find("bestVal:");
    ASSERT_NE(best, std::string::npos);
    const size_t conclusion = text.find(CONCLUSION);
    // Nothing may stand between the end of the bestVal line and the conclusion.
    EXPECT_EQ(conclusion, text.find('\n', best) + 1);
    EXPECT_EQ(text.substr(conclusion), CONCLUSION + printedBytes(answer) + "\n");
}

TEST_F(RequestTest, OneMoveRecordThinksForGote) {
    // 15 is 5c and 20 is 5d, so the record holds the single move 5d5c.
    const std::vector<unsigned char> record = {15, 20};
    const Call call = ask(record);
    ASSERT_EQ(call.result, 1);
    const Te answer = legalAnswer("5d5c", call.origin, call.destination, call.promote);
    ASSERT_FALSE(answer.isNull());
    EXPECT_EQ(answer.piece & GOTE, GOTE);
    // The replayed move runs straight into the board print.
    EXPECT_EQ(call.console.rfind(utf8ToSjis("value:0\n53歩(54)　Hash:"), 0), 0u) << sjisToUtf8(call.console);
}

TEST_F(RequestTest, DropAndPromotionAnswers) {
    struct Case {
        const char* what;
        const char* moves;
        int origin, destination, promote;
    };
    // Both positions hold a forced mate that the solver finds at the root.
    const Case cases[] = {
        {"GOTE drops a silver on 4c",
         "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e 5a2a 4e3e 1b1c 3e4d "
         "2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c G*3d 3c3d B*2b S*3c 2b3c 3d3c",
         104, 14, 0},
        {"SENTE's rook promotes on 2a",
         "1e1d 4a1d 2e1d 1b1c 1d2c R*2e 2c3d 1c1d 3d2e 1d1e+ R*1c 1a2b 1c1e 3a4b 2e3d 4b3a P*1b 3a4b 1e2e 2b3a 4e4d "
         "2a2b 1b1a+ 4b3c 4d3c 5a5d 5e5d P*5c 5d4c 2b3c 4c3c G*4b 3c4d 4b3c 4d3c 3a4a",
         22, 2, 1},
    };
    for (const auto& c : cases) {
        const Call call = ask(codesOf(c.moves));
        ASSERT_EQ(call.result, 1) << c.what;
        EXPECT_EQ(call.origin, c.origin) << c.what;
        EXPECT_EQ(call.destination, c.destination) << c.what;
        EXPECT_EQ(call.promote, c.promote) << c.what;
        // This value marks a forced mate, so the expected move was not found merely by a
        // favourable evaluation.
        EXPECT_NE(call.console.find("bestVal:1000000,"), std::string::npos) << c.what;
    }
}

TEST_F(RequestTest, RefusesRecordsWithAnIllegalMove) {
    struct Case {
        const char* what;
        std::vector<unsigned char> record;
        int index;  // of the move named on the console
    };
    // Legal opening moves are written as USI text, and the pair under test is appended as raw
    // bytes, since many of these pairs have no USI form.
    auto usi = [](const char* moves, std::vector<unsigned char> tail) {
        std::vector<unsigned char> record = codesOf(moves);
        record.insert(record.end(), tail.begin(), tail.end());
        return record;
    };
    // If the file is taken from the remainder by five and the rank from the quotient without a
    // bound, origin 99 gives 0x41 + 19 = 0x54, the square of code 20. The last four cases depend
    // on such codes being refused before the conversion.
    const Case cases[] = {
        {"origin 0, a drop of the wall", {15, 0}, 0},
        {"destination 0", {0, 20}, 0},
        {"origin beyond the board", {15, 26}, 0},
        {"destination beyond the board", {26, 20}, 0},
        {"destination beyond the promotion codes", {126, 20}, 0},
        {"both bytes 255", {255, 255}, 0},
        {"origin 100", {13, 100}, 0},
        {"a king dropped", {13, 108}, 0},
        {"a pawn not in hand dropped", {13, 101}, 0},
        {"the king taking its own gold", {24, 25}, 0},
        {"a pawn stepping two squares", {10, 20}, 0},
        {"a promotion outside the last rank", {115, 20}, 0},
        {"GOTE moving from the square SENTE just left", {15, 20, 15, 20}, 1},
        {"a second pawn drop with one pawn in hand", usi("1e1b 2a1b P*2c R*1e", {13, 101}), 4},
        {"a drop marked as promoting", usi("1e1b 2a1b", {113, 101}), 2},
        {"GOTE moving a SENTE piece", usi("5d5c", {10, 15}), 1},
        // Codes past the board that the numbering's arithmetic carries onto a
        // real square: each names a legal move under its proper code.
        {"origin 99 for 20 (5d5c)", {15, 99}, 0},
        {"destination 89 for 10 (2e5b)", {89, 22}, 0},
        {"destination 100 for 20 (5e5d after 5d5c)", usi("5d5c 1b1c", {100, 25}), 2},
        {"promoting destination 184 for 105 (5b5a+)", usi("5d5c 1b1c 5c5b 1c1d", {184, 10}), 4},
    };
    for (const auto& c : cases) {
        const Call call = ask(c.record);
        EXPECT_EQ(call.result, 0) << c.what;
        // A refusal must leave the caller's outputs as they were, not set them to zero.
        EXPECT_EQ(call.origin, -7) << c.what;
        EXPECT_EQ(call.destination, -7) << c.what;
        EXPECT_EQ(call.promote, -7) << c.what;
        // The index counts moves from 0, so move 4 is quoted from bytes 8 and 9 of the record.
        const std::string expected = "value:0\nillegal move " + std::to_string(c.index) +
                                     " in the record: " + std::to_string(c.record[2 * c.index]) + "," +
                                     std::to_string(c.record[2 * c.index + 1]) + "\n";
        // Comparing the whole console also shows that neither the legal moves before the bad one
        // nor a board was printed.
        EXPECT_EQ(call.console, expected) << c.what;
    }
}

// Every pair of bytes as the next move of a game: the record is accepted
// exactly for the codes of the legal moves, so that no other pair aliases one.
TEST_F(RequestTest, AcceptedMoveCodesAreExactlyTheLegalMovesOwn) {
    hostFlag = 1;  // each accepted record thinks no further than it must
    // The start allows neither drops nor promotions. The second game puts a pawn in SENTE's hand,
    // and the third also brings a pawn to 5b, one step from promoting.
    for (const std::string moves : {"", "1e1b 2a1b", "1e1b 2a1b 5d5c 1b2b 5c5b 2b2c"}) {
        int side = SENTE;
        Kyokumen position = positionAfter(words(moves), &side);
        Te legal[MAX_MOVES];
        const int legalCount = position.generateMoves(side, legal);
        std::set<std::pair<int, int>> expected;
        for (int i = 0; i < legalCount; ++i) {
            uint8_t destination, origin;
            hostMoveCode(legal[i], destination, origin);
            expected.insert({destination, origin});
        }
        std::set<std::pair<int, int>> accepted;
        std::vector<unsigned char> record = codesOf(moves);
        // Room for one more move, whose two bytes the loops overwrite with all 65536 combinations.
        record.resize(record.size() + 2);
        for (int destination = 0; destination < 256; ++destination) {
            for (int origin = 0; origin < 256; ++origin) {
                record[record.size() - 2] = static_cast<unsigned char>(destination);
                record[record.size() - 1] = static_cast<unsigned char>(origin);
                // Outputs are written only for an accepted record: no position here is lost.
                int answer[3];
                if (tovik55(static_cast<int>(record.size() / 2), record.data(), 0, &answer[0], &answer[1], &answer[2]))
                    accepted.insert({destination, origin});
            }
        }
        // Equality of the sets works both ways: a legal move that is refused fails it, and so does
        // a foreign code that is accepted.
        EXPECT_EQ(accepted, expected) << moves;
    }
    hostFlag = 0;
}

TEST_F(RequestTest, RefusesBadArgumentsWithoutAWord) {
    const unsigned char record[2] = {15, 20};
    int origin = -7, destination = -7, promote = -7;
    ConsoleCapture capture;
    EXPECT_EQ(tovik55(-1, record, 0, &origin, &destination, &promote), 0);
    EXPECT_EQ(tovik55(1, nullptr, 0, &origin, &destination, &promote), 0);
    EXPECT_EQ(tovik55(1, record, 0, nullptr, &destination, &promote), 0);
    EXPECT_EQ(tovik55(1, record, 0, &origin, nullptr, &promote), 0);
    EXPECT_EQ(tovik55(1, record, 0, &origin, &destination, nullptr), 0);
    // These zero bytes would also be refused as an illegal move, but with a message. The silent
    // console shows that the length is checked before the contents.
    std::vector<unsigned char> tooLong(2 * 1000, 0);
    EXPECT_EQ(tovik55(1000, tooLong.data(), 0, &origin, &destination, &promote), 0);
    // Read before the last call below, which is accepted and prints.
    EXPECT_EQ(capture.bytes(), "");
    EXPECT_EQ(origin, -7);
    EXPECT_EQ(destination, -7);
    EXPECT_EQ(promote, -7);
    // A null record of no moves is the empty game.
    EXPECT_EQ(tovik55(0, nullptr, 0, &origin, &destination, &promote), 1);
}

TEST_F(RequestTest, LongestRecordIsPlayed) {
    // The kings walk to and fro for 999 moves; 1000 are refused.
    const char* cycle[] = {"5e4d", "1a2b", "4d5e", "2b1a"};
    std::string moves;
    for (int i = 0; i < 1000; ++i) moves += std::string(cycle[i % 4]) + " ";
    std::vector<unsigned char> record = codesOf(moves);
    // The cut leaves moves 0 to 998. As 998 % 4 is 2, the last one is 4d5e, which brings SENTE's
    // king home while GOTE's stands on 2b.
    record.resize(2 * 999);
    const Call call = ask(record);
    ASSERT_EQ(call.result, 1);
    // GOTE's king stands on 2b and is to move.
    const Te answer = legalAnswer(moves.substr(0, moves.size() - 5), call.origin, call.destination, call.promote);
    EXPECT_FALSE(answer.isNull());
    EXPECT_EQ(answer.piece & GOTE, GOTE);
    record = codesOf(moves);
    EXPECT_EQ(ask(record).result, 0);
}

// Calls every export from inside a think, as a message handler might.
struct Reentry {
    bool called = false;
    // Starts as a non-null pointer, so that a null result can be told from a call that was not
    // made.
    void* ini = reinterpret_cast<void*>(1);
    int move = -1, end = -1;
    int* flagBefore = nullptr;
    Kyokumen* startBefore = nullptr;
};

void reenter(void* context, int, int, const Te*, int) {
    auto* reentry = static_cast<Reentry*>(context);
    // The observer may run for several root lines; one round of nested calls is enough.
    if (reentry->called) return;
    // Set ahead of the nested calls, so that a think started by them would come back here and
    // return at once.
    reentry->called = true;
    reentry->flagBefore = stopFlag;
    reentry->startBefore = startPosition;
    int other = 0;
    int origin = 0, destination = 0, promote = 0;
    // Passes a different flag: if this call took effect, stopFlag would point at a local variable
    // that is gone once the observer returns.
    reentry->ini = tovik55_ini(&other);
    reentry->move = tovik55(0, nullptr, 0, &origin, &destination, &promote);
    reentry->end = tovik55_end();
}

TEST_F(RequestTest, ExportsCalledDuringAThinkReturnAtOnce) {
    Reentry reentry;
    setRootLineObserver(reenter, &reentry);
    const Call call = ask(codesOf("5d5c 1b1c"));
    // The outer think has to finish normally in spite of the nested calls.
    EXPECT_EQ(call.result, 1);
    ASSERT_TRUE(reentry.called);
    EXPECT_EQ(reentry.ini, nullptr);
    EXPECT_EQ(reentry.move, 0);
    EXPECT_EQ(reentry.end, 0);
    // A refused tovik55_ini must not replace the flag, and a refused tovik55_end must not release
    // the start position that the running think uses.
    EXPECT_EQ(stopFlag, reentry.flagBefore);
    EXPECT_EQ(stopFlag, &hostFlag);
    EXPECT_EQ(startPosition, reentry.startBefore);
    EXPECT_NE(startPosition, nullptr);
}

TEST_F(RequestTest, StopFlagSetByTheHostStillGivesALegalMove) {
    // Set before the request: nothing is searched, the first ordered move is played.
    hostFlag = 1;
    const Call call = ask(codesOf("2e3d 3a4b"));
    ASSERT_EQ(call.result, 1);
    EXPECT_FALSE(legalAnswer("2e3d 3a4b", call.origin, call.destination, call.promote).isNull());
    // No iteration has run, so the best value is still the one it started from.
    EXPECT_NE(call.console.find("bestVal:-999999,"), std::string::npos);
    // Without an iteration there are no result lines either.
    EXPECT_EQ(call.console.find("retval:"), std::string::npos);

    // Set from another host thread at some moment of the think.
    const char* moves = "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e";
    // Microseconds, from a stop that may come before the search begins to one 10 ms after the
    // thread starts.
    for (int delay : {0, 20, 100, 500, 2000, 10000}) {
        // Entries left by the previous round could shorten this think and move the stop to a
        // different point of it.
        hashTable.clear();
        mateTable.clear();
        // Cleared before the thread starts; afterwards this store could wipe out the stop.
        hostFlag = 0;
        std::thread host([delay] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            // The think reads the flag on another thread while this store is made, so it has to be
            // atomic.
            __atomic_store_n(&hostFlag, 1, __ATOMIC_RELAXED);
        });
        const Call stopped = ask(codesOf(moves));
        // Joined before the first ASSERT, because a failing one returns from the test, and
        // destroying a thread that is still joinable ends the process.
        host.join();
        ASSERT_EQ(stopped.result, 1) << delay;
        EXPECT_FALSE(legalAnswer(moves, stopped.origin, stopped.destination, stopped.promote).isNull()) << delay;
    }
    hostFlag = 0;
}

// ---------------------------------------------------------------------------
// Transcripts: `tovik55 move` in a fresh process (fresh keys and tables),
// everything it writes to standard output compared with a kept file.
// TOVIK55_REGENERATE=1 rewrites the files instead.

std::string readFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which the transcript test reports as
    // missing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs `tovik55 move` with the console on standard output; its output and exit status.
std::string runMove(const std::string& arguments, const std::string& book, int* status = nullptr,
                    const std::string& settings = "") {
    // Settings inherited from the caller's environment could change the depth, the encoding or the
    // library, so they are removed first. A case's own settings follow and can put one back.
    const std::string command =
        "env -u TOVIK55_DEPTH -u TOVIK55_CONSOLE_ENCODING -u TOVIK55_LIBRARY "
        "TOVIK55_CONSOLE=stdout TOVIK55_BOOK='" +
        book + "' " + settings + " " TOVIK55_BINARY_DIR "/bin/tovik55 move " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    // Output is appended by byte count, so Shift-JIS bytes pass through unchanged.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
    const int result = pclose(pipe);
    // A process that did not exit by itself, for example one killed by a signal, gives -1, which
    // no case expects.
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

std::string lastLine(const std::string& text) {
    // One trailing newline is left out, so the last line is the text before it. Empty text gives
    // an empty line.
    const size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(MoveProgram, AnswersRefusesAndReportsBadInput) {
    const std::string noBook = "/nonexistent/tovik55-no-book.bin";
    // SENTE is mated after these moves.
    const std::string mated =
        "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e 5a2a 4e3e 1b1c 3e4d "
        "2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c G*3d 3c3d B*2b S*3c 2b3c 3d3c S*4c "
        "3c4c B*5e";
    struct Case {
        const char* what;
        std::string arguments;
        std::string settings;
        // Exit status 0 means an answer or the help text, 1 that there is no move to play, and 2
        // that the input or the library could not be used.
        int status;
        std::string last;  // last line of the output, or a text it must contain
    };
    // The program's messages count moves and codes from 1, unlike the library's console line: 1b1x
    // after 5d5c is move 2.
    const Case cases[] = {
        {"an answer", "5d5c", "", 0, "bestmove 5a5c"},
        {"raw codes", "--codes 15,20", "", 0, "bestmove 5a5c"},
        {"no legal move", mated, "", 1, "bestmove resign"},
        {"a record the engine refuses", "--codes 15,20 15,20", "", 1, "bestmove resign"},
        {"a malformed move", "5d5c 1b1x", "", 2, "move 2 '1b1x' is not a USI move"},
        {"an illegal move", "5d5c 1b1d", "", 2, "move 2 '1b1d' is illegal"},
        {"a malformed code", "--codes 15,20 11", "", 2, "code 2 '11'"},
        {"a code out of range", "--codes 15,256", "", 2, "code 1 '15,256'"},
        {"a missing library", "5d5c", "TOVIK55_LIBRARY=/nonexistent/libtovik55.so", 2, "cannot load"},
        {"the library named", "5d5c", "TOVIK55_LIBRARY=" TOVIK55_BINARY_DIR "/lib/libtovik55.so", 0, "bestmove 5a5c"},
        {"help", "--help", "", 0, "usage: tovik55 move"},
    };
    for (const auto& c : cases) {
        int status = -1;
        // Standard error is joined to the output because the messages for bad input are looked for
        // in the same text. This works since the shell interprets the arguments.
        const std::string output = runMove(c.arguments + " 2>&1", noBook, &status, c.settings);
        EXPECT_EQ(status, c.status) << c.what << ":\n" << output;
        // An answer must be exactly the last line, whereas a message may stand anywhere in the
        // output.
        if (c.last.rfind("bestmove", 0) == 0) EXPECT_EQ(lastLine(output), c.last) << c.what;
        else EXPECT_NE(output.find(c.last), std::string::npos) << c.what << ":\n" << output;
    }
}

std::string writeBook(const std::vector<std::vector<unsigned char>>& records) {
    char name[] = "/tmp/tovik55-book-XXXXXX";
    const int fd = mkstemp(name);
    for (auto record : records) {
        // A book record has a fixed size of 512 bytes, with its moves at the front and zeros
        // behind them. The loop pads a copy, so the caller's records keep their length.
        record.resize(512, 0);
        EXPECT_EQ(write(fd, record.data(), record.size()), 512);
    }
    close(fd);
    return name;
}

TEST(RequestTranscript, ConsoleOfFixedRecordsIsUnchanged) {
    struct Case {
        const char* name;
        const char* arguments;
        bool withBook;
    };
    const Case cases[] = {
        {"start", "", false},
        {"pawn_push", "--codes 15,20", false},
        {"opening", "2e3d 3a4b 3e2d", false},
        {"middle_game", "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e", false},
        {"mate_by_drop",
         "2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e 2d2c 2e1d+ 2c1d R*1e 5e4d 1e1d+ B*2d 2a3b 4d4e 5a2a 4e3e 1b1c 3e4d "
         "2a2d B*2b 2d2b 4d3e 1d2e 3e4d 3b3c 3d3c 2b2d G*3d 2d3d 3c3d S*3c 3d3c G*3d 3c3d B*2b S*3c 2b3c 3d3c",
         false},
        {"refused_record", "--codes 15,20 11,6 15,20", false},
        {"book_answer", "", true},
    };
    // A book of three records: 5d5c twice, 2e3d once from the start.
    const std::string book = writeBook({{15, 20, 11, 6}, {18, 22, 9, 3}, {15, 20, 9, 3}});
    // Any value other than 1 leaves the comparison on, so the kept files are not rewritten by an
    // unrelated setting.
    const bool regenerate = std::getenv("TOVIK55_REGENERATE") && std::string(std::getenv("TOVIK55_REGENERATE")) == "1";
    for (const auto& c : cases) {
        const std::string output = runMove(c.arguments, c.withBook ? book : "/nonexistent/tovik55-no-book.bin");
        const std::string path = std::string(TOVIK55_SOURCE_DIR "/tests/transcripts/") + c.name + ".sjis";
        if (regenerate) {
            std::ofstream(path, std::ios::binary) << output;
            // A regenerating run compares nothing and therefore cannot fail on a changed
            // transcript.
            continue;
        }
        const std::string expected = readFile(path);
        ASSERT_FALSE(expected.empty()) << path << " is missing; run with TOVIK55_REGENERATE=1";
        // The raw bytes are compared; the conversion to UTF-8 just makes the failure message
        // readable.
        EXPECT_EQ(output, expected) << c.name << ":\n" << sjisToUtf8(output);
    }
    std::remove(book.c_str());
}

}  // namespace
