// SPDX-License-Identifier: GPL-3.0-or-later
// The engine under a host's stress: stop requests from another thread at
// random moments of random games, long and odd game records, and the same
// sequence of requests giving the same bytes in a fresh process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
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

using Clock = std::chrono::steady_clock;

const int32_t EMPTY_HAND[HAND_CODES] = {};

// The sanitizer suite runs the loops of this file at a smaller size.
bool quick() {
    const char* setting = std::getenv("TOVIK55_QUICK");
    return setting && std::strcmp(setting, "1") == 0;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

void hostCodeOf(const Te& te, uint8_t& destination, uint8_t& origin) {
    destination = static_cast<uint8_t>(squareToHost(te.to) + (te.promote ? HOST_PROMOTE : 0));
    origin = static_cast<uint8_t>(te.isDrop() ? HOST_DROP_BASE + (te.piece & 0x0F) : squareToHost(te.from));
}

// A game as the host keeps it: the moves in its codes and the position
// they lead to (replayed with the engine's own generator).
struct Game {
    Kyokumen position{0, INITIAL_BOARD, EMPTY_HAND};
    int side = SENTE;
    std::vector<unsigned char> record;

    void play(const Te& te) {
        uint8_t destination, origin;
        hostCodeOf(te, destination, origin);
        record.push_back(destination);
        record.push_back(origin);
        position.makeMove(side, te);
        side = opponent(side);
    }
    int legalMoves(Te* moves) { return position.generateMoves(side, moves); }
    int moves() const { return static_cast<int>(record.size() / 2); }
};

Game gameOf(const std::string& usiMoves) {
    Game game;
    for (const std::string& word : words(usiMoves)) {
        UsiMove move;
        Te te;
        EXPECT_TRUE(parseUsiMove(word, move) && matchLegalMove(game.position, game.side, move, te)) << word;
        game.play(te);
    }
    return game;
}

// A random legal game of exactly `length` moves (played out again from the
// start until one lasts that long).
Game randomGame(std::mt19937& rng, int length) {
    Te legal[MAX_MOVES];
    for (;;) {
        Game game;
        while (game.moves() < length) {
            const int count = game.legalMoves(legal);
            if (count == 0) break;
            game.play(legal[rng() % count]);
        }
        if (game.moves() == length) return game;
    }
}

// The legal move of the game's side that the host's answer names, or the null move.
Te answerMove(Game& game, int origin, int destination, int promote) {
    Te legal[MAX_MOVES];
    const int count = game.legalMoves(legal);
    for (int i = 0; i < count; ++i) {
        uint8_t d, o;
        hostCodeOf(legal[i], d, o);
        if (o == origin && d - (legal[i].promote ? HOST_PROMOTE : 0) == destination && legal[i].promote == promote)
            return legal[i];
    }
    return NULL_MOVE;
}

int hostFlag = 0;

void setFlag(int value) { __atomic_store_n(&hostFlag, value, __ATOMIC_RELAXED); }

struct Answer {
    int result;
    int origin = -7, destination = -7, promote = -7;
};

Answer ask(const Game& game) {
    Answer answer{};
    answer.origin = answer.destination = answer.promote = -7;
    answer.result = tovik55(game.moves(), game.record.empty() ? nullptr : game.record.data(), 0, &answer.origin,
                            &answer.destination, &answer.promote);
    return answer;
}

class RobustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        consoleConfigure("off", false);
        // No book: every answer here is searched.
        reloadBook("/nonexistent/tovik55-no-book.bin");
        ASSERT_NE(tovik55_ini(&hostFlag), nullptr);
    }
    void SetUp() override {
        consoleConfigure("off", false);
        setFlag(0);
    }
};

// ---------------------------------------------------------------------------
// Stop under load. The host asks for a move at every ply of seeded random
// games, and the flag goes up in one of two ways (or not at all):
// - from another host thread after a random delay: the answer must still be
//   a legal move, and the delay from the flag to the answer is measured;
// - from inside the think, at a chosen improving root line, as a window
//   message handler dispatched by the search would: the tables are copied
//   at that very moment, and when the answer comes they must be exactly as
//   copied, since nothing learnt after the stop may be stored. (From another
//   thread the moment of the stop is not known to the copy: the search sees
//   the flag within microseconds, far sooner than 72 MiB can be copied.)

class Stopper {
public:
    Stopper() : thread_(&Stopper::run, this) {}
    ~Stopper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Arms the stopper for one request: the flag goes up `delay` after this
    // call unless the answer comes first (a negative delay: never).
    void arm(std::chrono::nanoseconds delay) {
        std::lock_guard<std::mutex> lock(mutex_);
        delay_ = delay;
        answered_ = false;
        flagSet_ = false;
        ++request_;
        acknowledged_ = false;
        changed_.notify_all();
    }

    // The answer came: waits until the stopper is done with this request.
    void answered() {
        const Clock::time_point now = Clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        answered_ = true;
        answeredAt_ = now;
        changed_.notify_all();
        changed_.wait(lock, [this] { return acknowledged_; });
    }

    bool flagSet() const { return flagSet_; }
    std::chrono::nanoseconds stopToAnswer() const { return answeredAt_ - flagSetAt_; }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        int served = 0;
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || request_ != served; });
            if (quit_) return;
            served = request_;
            if (delay_.count() >= 0) {
                changed_.wait_for(lock, delay_, [this] { return answered_; });
                if (!answered_) {
                    setFlag(1);
                    flagSetAt_ = Clock::now();
                    flagSet_ = true;
                }
            }
            changed_.wait(lock, [this] { return answered_ || quit_; });
            acknowledged_ = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int request_ = 0;
    bool quit_ = false;
    std::chrono::nanoseconds delay_{-1};
    bool answered_ = false, acknowledged_ = true;
    bool flagSet_ = false;
    Clock::time_point flagSetAt_, answeredAt_;
    std::thread thread_;
};

// Sets the flag from inside the think at its n-th improving root line and
// copies both tables right then. That line's first move was searched to its
// end and is the best so far, and nothing after the stop may replace it, so
// it is the answer.
struct RootLineStop {
    int wanted = 0;  // 0: never
    int seen = 0;
    bool stopped = false;
    Te best = NULL_MOVE;
    std::vector<uint8_t> hashCopy = std::vector<uint8_t>(sizeof(HashTable));
    std::vector<uint8_t> mateCopy = std::vector<uint8_t>(sizeof(MateTable));

    void arm(int n) {
        wanted = n;
        seen = 0;
        stopped = false;
    }
    static void onRootLine(void* context, int, int, const Te* line, int) {
        auto* self = static_cast<RootLineStop*>(context);
        if (self->stopped || ++self->seen != self->wanted) return;
        setFlag(1);
        self->best = line[0];
        std::memcpy(self->hashCopy.data(), &hashTable, sizeof(HashTable));
        std::memcpy(self->mateCopy.data(), &mateTable, sizeof(MateTable));
        self->stopped = true;
    }
    bool tablesAsCopied() const {
        return std::memcmp(hashCopy.data(), &hashTable, sizeof(HashTable)) == 0 &&
               std::memcmp(mateCopy.data(), &mateTable, sizeof(MateTable)) == 0;
    }
};

double microseconds(std::chrono::nanoseconds span) { return static_cast<double>(span.count()) / 1000.0; }

TEST_F(RobustTest, StopUnderLoadAnswersLegallyAndStoresNothingAfterTheFlag) {
    const int requests = quick() ? 60 : 400;
    std::mt19937 rng(20261222);
    Stopper stopper;
    RootLineStop inside;
    setRootLineObserver(&RootLineStop::onRootLine, &inside);
    std::vector<double> delays, unstopped;
    int insideStops = 0, mated = 0, asked = 0;
    Te legal[MAX_MOVES];
    while (asked < requests) {
        Game game;
        const int length = 1 + static_cast<int>(rng() % 60);
        while (asked < requests && game.moves() < length) {
            // A fifth of the requests run unstopped, a fifth are stopped
            // from inside at one of their first root lines, the others from
            // the other thread after 0 to about 30 ms (log-uniform from 1 us).
            std::chrono::nanoseconds delay{-1};
            const unsigned kind = rng() % 5;
            inside.arm(kind == 1 ? 1 + static_cast<int>(rng() % 6) : 0);
            if (kind >= 2) {
                delay = rng() % 8 == 0 ? std::chrono::nanoseconds(0)
                                       : std::chrono::nanoseconds(static_cast<int64_t>(
                                             1000.0 * std::pow(30000.0, std::uniform_real_distribution<>(0, 1)(rng))));
            }
            setFlag(0);
            const Clock::time_point start = Clock::now();
            stopper.arm(delay);
            const Answer answer = ask(game);
            stopper.answered();
            ++asked;

            const int count = game.legalMoves(legal);
            const std::string where = "request " + std::to_string(asked) + " after " + std::to_string(game.moves()) +
                                      " moves, stop after " + std::to_string(delay.count()) + " ns";
            if (count == 0) {
                EXPECT_EQ(answer.result, 0) << where;
                ++mated;
                break;
            }
            ASSERT_EQ(answer.result, 1) << where;
            const Te move = answerMove(game, answer.origin, answer.destination, answer.promote);
            ASSERT_FALSE(move.isNull()) << where << ": answer " << answer.origin << "," << answer.destination << ","
                                        << answer.promote;
            if (inside.stopped) {
                ++insideStops;
                EXPECT_TRUE(inside.tablesAsCopied())
                    << where << ", root line " << inside.wanted << ": a table changed after the stop";
                EXPECT_TRUE(move.sameMove(inside.best)) << where << ", root line " << inside.wanted << ": answer "
                                                        << usiOf(move) << ", best at the stop " << usiOf(inside.best);
            } else if (stopper.flagSet()) {
                delays.push_back(microseconds(stopper.stopToAnswer()));
            } else {
                unstopped.push_back(microseconds(Clock::now() - start));
            }
            // The game goes on with a random move, not the engine's.
            game.play(legal[rng() % count]);
        }
    }
    setFlag(0);
    setRootLineObserver(nullptr, nullptr);

    std::sort(delays.begin(), delays.end());
    std::sort(unstopped.begin(), unstopped.end());
    std::printf("stop under load: %d requests, %zu stopped by the other thread, %d at a root line, %d mated\n", asked,
                delays.size(), insideStops, mated);
    if (!delays.empty())
        std::printf("flag to answer: median %.0f us, worst %.0f us\n", delays[delays.size() / 2], delays.back());
    if (!unstopped.empty())
        std::printf("unstopped requests: median %.0f us, worst %.0f us\n", unstopped[unstopped.size() / 2],
                    unstopped.back());
}

// ---------------------------------------------------------------------------
// Long and odd records.

// A random game that ends with SENTE mating GOTE on its 65th move (found by
// random play with this engine's generator).
const char* const MATING_GAME =
    "2e4c 3a2b 4c2a+ 1a2a 1e2e B*1e G*1c 1e4b+ 5d5c 4a2c 5e4d 2a1a 3e2d 2c4a 2d3e 4b4c 4d4c 2b1c B*2c 4a3b "
    "2c3b 1c2d 3e4d G*3a 3b2a 3a2a B*2c 5a3a 4c5b B*3e 4e3e 2d1c 5b4b 2a3b 4b5b 1a2b 2c3d 1c2d B*2a 2b2a 4d3c "
    "B*1a 2e2d 3b2c 2d1d 1a2b 3c3b 2a1a 3b4a+ 3a3b 5b4c 2c1c 4a4b 2b5e+ 4b3a 5e4d 4c3b 1c2d R*2e 1b1c S*2c "
    "4d3e 5c5b 3e2e 3a2a";

// After these 24 moves SENTE can check GOTE's king for ever: the horse
// checks from 3a, the king steps to 1b, the horse checks from 2a, the king
// steps back to 1c, and the position is as before. (Found by random play
// with this engine's generator; the check from 3a is the engine's choice
// as long as it repeats nothing.)
const char* const BEFORE_PERPETUAL =
    "2e5b 3a4b 3e3d 5a5b 3d2e B*2d 2e2d 5b5d 4e5d P*2b B*3b 1b1c R*2c 4a5b 2d3e 5b4a 2c2b 4b5a 1e1c 1a2b "
    "3b2a+ 2b1c G*4c R*2c";
const char* const PERPETUAL_CYCLE = " 2a3a 1c1b 3a2a 1b1c";
const char* const KING_CYCLE = " 5e4d 1a2b 4d5e 2b1a";

std::string repeated(const char* cycle, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += cycle;
    return text;
}

TEST_F(RobustTest, MatedAndMatingRecords) {
    // GOTE to move and mated: no move, the outputs untouched.
    Game mated = gameOf(MATING_GAME);
    Te legal[MAX_MOVES];
    ASSERT_EQ(mated.legalMoves(legal), 0);
    const Answer none = ask(mated);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.origin, -7);
    EXPECT_EQ(none.destination, -7);
    EXPECT_EQ(none.promote, -7);

    // One move earlier SENTE has a mate: the solver finds one at the root
    // (not necessarily the shortest), so the answer gives check and the
    // think reports the solver's value.
    std::vector<std::string> moves = words(MATING_GAME);
    moves.pop_back();
    std::string before;
    for (const auto& m : moves) before += m + " ";
    Game game = gameOf(before);
    ConsoleCapture capture;
    const Answer answer = ask(game);
    const std::string console = capture.bytes();
    ASSERT_EQ(answer.result, 1);
    const Te move = answerMove(game, answer.origin, answer.destination, answer.promote);
    ASSERT_FALSE(move.isNull());
    EXPECT_NE(console.find("bestVal:1000000,"), std::string::npos) << console;
    game.play(move);
    EXPECT_NE(game.position.checkMask(GOTE), 0u) << "answer " << usiOf(move) << " gives no check";
}

TEST_F(RobustTest, RepeatedPositionsInTheRecord) {
    // Both kings walk to and fro: the start position stands for the fifth
    // time, a plain repetition. Any legal move will do.
    Game kings = gameOf(repeated(KING_CYCLE, 4));
    const Answer plain = ask(kings);
    ASSERT_EQ(plain.result, 1);
    EXPECT_FALSE(answerMove(kings, plain.origin, plain.destination, plain.promote).isNull());

    // SENTE has checked with its horse through three cycles: checking from
    // 3a again makes the fourth occurrence of a position in which SENTE gave
    // check every time, which loses for SENTE, so the engine plays something
    // else. After two cycles the same check is only a third occurrence and
    // stays the engine's choice. The tables start empty for both.
    auto answerAfter = [&](int cycles) {
        hashTable.clear();
        mateTable.clear();
        Game game = gameOf(std::string(BEFORE_PERPETUAL) + repeated(PERPETUAL_CYCLE, cycles));
        EXPECT_EQ(game.side, SENTE);
        const Answer answer = ask(game);
        EXPECT_EQ(answer.result, 1) << cycles << " cycles";
        const Te move = answerMove(game, answer.origin, answer.destination, answer.promote);
        EXPECT_FALSE(move.isNull()) << cycles << " cycles";
        return move.isNull() ? std::string("none") : usiOf(move);
    };
    EXPECT_EQ(answerAfter(2), "2a3a");
    EXPECT_NE(answerAfter(3), "2a3a");
}

TEST_F(RobustTest, LongRandomGames) {
    // Random legal games of the longest accepted length (the histories are
    // then filled to their end by the search), and one move longer.
    std::mt19937 rng(1);
    for (int round = 0; round < (quick() ? 1 : 3); ++round) {
        Game game = randomGame(rng, MAX_GAME_PLY);
        const Answer answer = ask(game);
        ASSERT_EQ(answer.result, 1) << "round " << round;
        const Te move = answerMove(game, answer.origin, answer.destination, answer.promote);
        ASSERT_FALSE(move.isNull()) << "round " << round;
        game.play(move);
        const Answer refused = ask(game);
        EXPECT_EQ(refused.result, 0);
        EXPECT_EQ(refused.origin, -7);
    }
}

// ---------------------------------------------------------------------------
// Determinism: a fixed sequence of requests, run in a fresh process of this
// program (fresh keys and tables), writes the same console bytes every time.

// The sequence: both tovik55_ini calls, the requests of a short game and of
// a refused record, with each answer written on the console after the
// engine's own text.
void requestSequence() {
    int flag = 0;
    tovik55_ini(&flag);
    FILE* out = console();
    Game game;
    std::mt19937 rng(5);
    Te legal[MAX_MOVES];
    for (int ply = 0; ply < 10; ++ply) {
        const Answer answer = ask(game);
        std::fprintf(out, "answer %d: %d %d,%d,%d\n", ply, answer.result, answer.origin, answer.destination,
                     answer.promote);
        const int count = game.legalMoves(legal);
        if (count == 0) break;
        game.play(legal[rng() % count]);
    }
    const unsigned char wrong[] = {15, 0};
    Answer refused{};
    refused.result = tovik55(1, wrong, 0, &refused.origin, &refused.destination, &refused.promote);
    std::fprintf(out, "refused: %d\n", refused.result);
    tovik55_end();
    // A second game after the engine was ended and prepared again.
    tovik55_ini(&flag);
    Game second = gameOf("5d5c 1b1c");
    const Answer again = ask(second);
    std::fprintf(out, "again: %d %d,%d,%d\n", again.result, again.origin, again.destination, again.promote);
    tovik55_end();
    consoleFlush();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(RobustDeterminism, SameSequenceSameBytesInAFreshProcess) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    std::string first;
    for (int run = 0; run < 3; ++run) {
        char path[] = "/tmp/tovik55-robust-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        const std::string command =
            std::string("env -u TOVIK55_DEPTH -u TOVIK55_CONSOLE_ENCODING TOVIK55_ROBUST_SEQUENCE=") + path + " '" +
            self + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        const std::string bytes = readFile(path);
        std::remove(path);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
        ASSERT_NE(bytes.find("again: 1 "), std::string::npos) << "run " << run;
        if (run == 0) first = bytes;
        else EXPECT_TRUE(bytes == first) << "run " << run << " wrote other bytes";
    }
}

TEST(RobustDeterminism, EveryIniDrawsNewKeys) {
    consoleConfigure("off", false);
    int flag = 0;
    ASSERT_NE(tovik55_ini(&flag), nullptr);
    const HashKey first = Kyokumen(0, INITIAL_BOARD, EMPTY_HAND).fullKey;
    void* start = tovik55_ini(&flag);
    const HashKey second = Kyokumen(0, INITIAL_BOARD, EMPTY_HAND).fullKey;
    EXPECT_EQ(start, startPosition);
    EXPECT_FALSE(first == second);
    tovik55_end();
}

}  // namespace

// This program's own main: with TOVIK55_ROBUST_SEQUENCE naming a file for
// the console, the fresh process of SameSequenceSameBytesInAFreshProcess
// runs the request sequence instead of the tests, so the helper is no test
// of its own.
int main(int argc, char** argv) {
    if (const char* target = std::getenv("TOVIK55_ROBUST_SEQUENCE")) {
        reloadBook("/nonexistent/tovik55-no-book.bin");
        consoleConfigure(target, false);
        requestSequence();
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
