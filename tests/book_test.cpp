// SPDX-License-Identifier: GPL-3.0-or-later
// Opening book: loading book files and chains, and the lookup of
// continuations with its checks of records and answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "book/joseki.h"
#include "interface/tovik55.h"
#include "platform/console.h"
#include "position/limits.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Moves = std::vector<std::string>;

// One 512-byte record of the USI moves, padded with end marks.
Bytes record(const Moves& moves) {
    // Zero in a destination byte is an end mark, so a short line stops at the first pair left
    // unwritten. A line of BOOK_RECORD_MOVES moves fills all 512 bytes and carries no mark.
    Bytes bytes(BOOK_RECORD_SIZE, 0);
    for (size_t k = 0; k < moves.size() && k < static_cast<size_t>(BOOK_RECORD_MOVES); ++k) {
        UsiMove move;
        EXPECT_TRUE(parseUsiMove(moves[k], move)) << moves[k];
        // Move k takes bytes 2k and 2k+1, destination first and origin second. The
        // malformed-record test relies on this when it overwrites bytes 2 and 3 to change move 1.
        hostCode(move, bytes[2 * k], bytes[2 * k + 1]);
    }
    return bytes;
}

// Records are laid end to end with no header, so record i starts at byte i * BOOK_RECORD_SIZE of
// the file.
Bytes join(const std::vector<Bytes>& records) {
    Bytes all;
    for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// SENTE's and GOTE's kings stepping out and back: legal for any length.
Moves shuffle(int length) {
    // Four plies bring both kings home with SENTE to move again, so the move at ply k depends on k
    // % 4 alone: ply 200 is 5e4d, ply 255 is 2b1a.
    const char* cycle[4] = {"5e4d", "1a2b", "4d5e", "2b1a"};
    Moves moves;
    for (int k = 0; k < length; ++k) moves.push_back(cycle[k % 4]);
    return moves;
}

// The length must not exceed moves.size(), because the end iterator is computed without a check.
Moves prefix(const Moves& moves, size_t length) { return Moves(moves.begin(), moves.begin() + length); }

// A continuation and the number of records that play it. The defaulted equality lets whole vectors
// be compared, so the tests check the order of the candidates as well as their counts.
struct Candidate {
    std::string move;
    int32_t count;
    bool operator==(const Candidate&) const = default;
};

// Sits in the same namespace as Candidate so that googletest finds it by argument-dependent lookup
// and prints a failure as move:count.
std::ostream& operator<<(std::ostream& out, const Candidate& c) { return out << c.move << ":" << c.count; }

// Fixture that owns what a test creates: a fresh folder, the files written into it and the heads
// of the loaded chains. Helpers hand out paths and references, and TearDown cleans up after them,
// so a test body frees nothing itself.
class BookTest : public ::testing::Test {
protected:
    void SetUp() override {
        consoleConfigure("off", false);
        ensureFirstKeys();
        start_ = positionFromSfen(START_SFEN);
        dir_ = freshFolder("tovik55-book-").string();
    }
    // The files go first because rmdir removes nothing but an empty folder. Each book gets
    // release() before delete; books_ holds just the chain heads, so nodes reached through next
    // are not deleted here.
    void TearDown() override {
        for (const auto& path : written_) std::remove(path.c_str());
        rmdir(dir_.c_str());
        for (auto* book : books_) {
            book->release();
            delete book;
        }
    }

    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = dir_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        // An empty vector may have a null data(), so the write is skipped; the file still exists
        // with length 0, which is what the empty-book cases need.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        written_.push_back(path);
        return path;
    }

    // Loads a single name or a comma-separated chain into a new Joseki. The vector stores
    // pointers, so a returned reference stays valid while later calls make books_ grow, and a test
    // can hold several books at once.
    Joseki& load(const std::string& names) {
        books_.push_back(new Joseki);
        books_.back()->load(names.c_str());
        return *books_.back();
    }

    // The lookup for the position after `moves`, as USI moves with counts.
    std::vector<Candidate> lookup(Joseki& book, const Moves& moves) {
        return lookupIn(book, positionAfter(moves), static_cast<int>(moves.size()));
    }

    // Takes the board and the number of moves played separately, which lets a test pair a position
    // with a ply it was not reached at. The game is passed by value, so the caller's position
    // stays as it was.
    std::vector<Candidate> lookupIn(Joseki& book, Kyokumen game, int gameMoves) {
        Te candidates[MAX_MOVES];
        int32_t counts[MAX_MOVES];
        int count = -1;
        book.lookup(start_, SENTE, game, gameMoves, count, candidates, counts);
        std::vector<Candidate> found;
        for (int i = 0; i < count; ++i) found.push_back({usiOf(candidates[i]), counts[i]});
        return found;
    }

    Kyokumen start_;
    std::string dir_;
    std::vector<std::string> written_;
    std::vector<Joseki*> books_;
};

// SENTE's pawn and gold alternate with GOTE's pawn and gold. SENTE's two moves do not depend on
// each other, so swapping plies 0 and 2 gives the same board after four plies.
const Moves OPENING = {"5d5c", "1b1c", "4e4d", "2a2b"};
// The same board as OPENING by another move order.
const Moves TRANSPOSED = {"4e4d", "1b1c", "5d5c", "2a2b"};

}  // namespace

TEST_F(BookTest, LoadCountsRecordsAndPadsTheLastOne) {
    Bytes two = join({record(OPENING), record({"3e3d"})});
    // The record count rounds up: 1024, 514 and 513 bytes all give 2 in this test.
    EXPECT_EQ(load(write("whole.bin", two)).recordCount, 2);

    // 514 bytes: the second record holds one move, the missing bytes end it.
    Bytes oneMoveMore(two.begin(), two.begin() + BOOK_RECORD_SIZE + 2);
    Joseki& cut = load(write("cut.bin", oneMoveMore));
    // Fatal on failure, since record 1 is read next and exists only when the count is 2.
    ASSERT_EQ(cut.recordCount, 2);
    Te moves[BOOK_RECORD_MOVES];
    EXPECT_EQ(cut.recordMoves(start_, SENTE, 1, moves), 1);
    EXPECT_EQ(usiOf(moves[0]), "3e3d");
    // 513 bytes: a destination without its origin is no move.
    Joseki& half = load(write("half.bin", Bytes(two.begin(), two.begin() + BOOK_RECORD_SIZE + 1)));
    // The lone extra byte still counts as a record, although replaying that record yields no
    // moves. Record 0, which is complete, keeps its four.
    ASSERT_EQ(half.recordCount, 2);
    EXPECT_EQ(half.recordMoves(start_, SENTE, 1, moves), 0);
    EXPECT_EQ(half.recordMoves(start_, SENTE, 0, moves), 4);

    // Devices and directories are no books (an endless device would hang the load).
    for (const std::string& name : {dir_ + "/missing.bin", dir_, std::string(), std::string("/dev/zero")}) {
        // Each of these names must still leave a usable object: no records, no next book, and a
        // lookup that answers with an empty list.
        Joseki& none = load(name);
        EXPECT_EQ(none.recordCount, 0);
        EXPECT_EQ(none.records, nullptr);
        EXPECT_EQ(none.next, nullptr);
        EXPECT_TRUE(lookup(none, {}).empty());
    }
    Joseki& empty = load(write("empty.bin", {}));
    EXPECT_EQ(empty.recordCount, 0);
    EXPECT_TRUE(lookup(empty, {}).empty());
}

TEST_F(BookTest, CommaSeparatedChain) {
    std::string a = write("a.bin", record({"5d5c"}));
    std::string b = write("b.bin", join({record({"4e4d"}), record({"3e3d"})}));
    // A missing or empty file keeps its place in the chain as a node with 0 records, so four names
    // give four nodes, and the lookup has to walk past the first to reach a.bin.
    Joseki& chain = load(dir_ + "/missing.bin," + a + "," + write("empty.bin", {}) + "," + b);
    const Joseki* node = &chain;
    std::vector<int> counts;
    for (; node; node = node->next) counts.push_back(node->recordCount);
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 0, 2}));
    // The first book that knows the position answers alone.
    EXPECT_EQ(lookup(chain, {}), (std::vector<Candidate>{{"5d5c", 1}}));
}

TEST_F(BookTest, ChainSkipsEmptyNamesAndStopsAtItsCap) {
    std::string a = write("a.bin", record({"5d5c"}));
    std::string b = write("b.bin", join({record({"4e4d"}), record({"3e3d"})}));
    auto countsOf = [](const Joseki& chain) {
        std::vector<int> counts;
        for (const Joseki* node = &chain; node; node = node->next) counts.push_back(node->recordCount);
        return counts;
    };
    std::string many;
    // Builds 70 names for a cap of 64. The name at index 64, the first one over the cap, is the
    // one-record file while the others have two records, so loading it would put a 1 among the
    // expected 2s.
    for (int i = 0; i < BOOK_CHAIN_FILES + 6; ++i) many += (i == 0 ? "" : ",") + (i == BOOK_CHAIN_FILES ? a : b);
    struct Case {
        std::string names;
        std::vector<int> counts;
        std::string notes;
    };
    // Empty names make no node and do not use up the cap: 20000 commas before b.bin still leave it
    // as the head. A list of nothing but commas gives the head alone, with 0 records.
    const std::vector<Case> cases = {
        {",," + a + ",,," + b + ",", {1, 2}, ""},
        {std::string(30000, ','), {0}, ""},
        {std::string(20000, ',') + b, {2}, ""},
        {many, std::vector<int>(BOOK_CHAIN_FILES, 2),
         "book: 6 more files in the chain after the first 64 are ignored\n"},
    };
    for (const auto& c : cases) {
        // Loading must stay silent even when names are dropped; the message is kept in the chain's
        // notes instead.
        ConsoleCapture capture;
        Joseki& chain = load(c.names);
        // The label is cut to 80 characters because the longest list here is 30000 characters
        // long.
        EXPECT_EQ(countsOf(chain), c.counts) << c.names.substr(0, 80);
        EXPECT_EQ(chain.notes, c.notes) << c.names.substr(0, 80);
        EXPECT_EQ(capture.bytes(), "");
    }
}

// At most BOOK_MAX_RECORDS records over the whole chain; the rest are
// counted in one note. The big files are sparse: records of zeros.
TEST_F(BookTest, ChainHoldsAtMostTheCapOfRecords) {
    // Writes one real record, then extends the file to the wanted length; the added bytes read as
    // zeros. Such a record starts with an end mark, so it counts towards the cap but offers no
    // continuation. For example 65539 records make a file of 33555968 bytes.
    auto sized = [this](const std::string& name, int64_t records) {
        const std::string path = write(name, record({"5d5c"}));
        EXPECT_EQ(truncate(path.c_str(), records * BOOK_RECORD_SIZE), 0);
        return path;
    };
    const std::string over = sized("over.bin", BOOK_MAX_RECORDS + 3);
    const std::string most = sized("most.bin", BOOK_MAX_RECORDS - 4);
    const std::string ten = sized("ten.bin", 10);
    struct Case {
        std::string names;
        std::vector<int> counts;
        std::string notes;
    };
    // The cap is shared along the chain in order. In the second case 65532 records leave room for
    // 4 of the next ten, so 6 and then 10 are dropped, 16 in total. In the third, the name without
    // its extension is a missing file that uses no room, so the last file gets the 4 places and 6
    // are dropped.
    const std::vector<Case> cases = {
        {over, {BOOK_MAX_RECORDS}, "book: 3 more records after the first 65536 are ignored\n"},
        {most + "," + ten + "," + ten,
         {BOOK_MAX_RECORDS - 4, 4, 0},
         "book: 16 more records after the first 65536 are ignored\n"},
        {most + "," + ten.substr(0, ten.size() - 4) + "," + ten,
         {BOOK_MAX_RECORDS - 4, 0, 4},
         "book: 6 more records after the first 65536 are ignored\n"},
    };
    for (const auto& c : cases) {
        Joseki& chain = load(c.names);
        std::vector<int> counts;
        for (const Joseki* node = &chain; node; node = node->next) counts.push_back(node->recordCount);
        EXPECT_EQ(counts, c.counts) << c.names;
        EXPECT_EQ(std::string(chain.notes), c.notes) << c.names;
        // The count stays 1 although the ten-record files also begin with 5d5c, because the first
        // book already answers.
        EXPECT_EQ(lookup(chain, {}), (std::vector<Candidate>{{"5d5c", 1}})) << c.names;
    }
    // The engine's book says it once, when the host opens the console.
    static int neverSet = 0;
    reloadBook(over.c_str());
    ConsoleCapture capture;
    tovik55_ini(&neverSet);
    tovik55_ini(&neverSet);
    tovik55_end();
    const std::string note = "book: 3 more records after the first 65536 are ignored\n";
    const std::string said = capture.bytes();
    // Equal first and last positions mean the note occurs at most once. They are also equal when
    // it is absent, as both are then npos, so the next check is needed to show that it was
    // printed.
    EXPECT_EQ(said.find(note), said.rfind(note)) << said;
    EXPECT_NE(said.find(note), std::string::npos) << said;
    reloadBook(nullptr);
}

// A stop flag set by the host ends a lookup that has more than a few
// hundred records to replay; a small book still answers.
TEST_F(BookTest, StopFlagEndsALongLookup) {
    const Bytes line = record(shuffle(BOOK_RECORD_MOVES));
    // The two books lie on either side of the limit: one has exactly BOOK_STOP_INTERVAL records,
    // the other a single record fewer.
    std::vector<Bytes> many(BOOK_STOP_INTERVAL, line), few(BOOK_STOP_INTERVAL - 1, line);
    Joseki& big = load(write("big.bin", join(many)));
    Joseki& small = load(write("small.bin", join(few)));
    // Ply 200 is a multiple of four, so the start board is back and each record continues with
    // 5e4d. A full lookup therefore counts as many as the book has records.
    const Moves game = shuffle(200);
    int flag = 1;
    // The global pointer is saved here and put back before the expectations run, so it does not go
    // on pointing at the local flag.
    int* const hostFlag = stopFlag;
    stopFlag = &flag;
    const std::vector<Candidate> stoppedBig = lookup(big, game), stoppedSmall = lookup(small, game);
    flag = 0;
    // Same book and same game with the flag cleared, which shows that the empty answer above came
    // from the flag. A stopped lookup reports no partial counts.
    const std::vector<Candidate> fullBig = lookup(big, game);
    stopFlag = hostFlag;
    EXPECT_TRUE(stoppedBig.empty());
    EXPECT_EQ(stoppedSmall, (std::vector<Candidate>{{"5e4d", BOOK_STOP_INTERVAL - 1}}));
    EXPECT_EQ(fullBig, (std::vector<Candidate>{{"5e4d", BOOK_STOP_INTERVAL}}));
}

TEST_F(BookTest, CandidatesInOrderOfFirstAppearanceWithCounts) {
    Joseki& book = load(write("book.bin", join({
                                              record({"4e4d", "1b1c"}),
                                              record({"5d5c"}),
                                              record({"5d5c", "1b1c"}),
                                              record({"4e4d"}),
                                              record({}),
                                              record({"3e3d"}),
                                              record({"5d5c", "2a2b"}),
                                          })));
    // 4e4d comes first because record 0 opens with it, although 5d5c has more records (1, 2 and
    // 6). The order follows the file, not the counts, and the empty record adds nothing.
    EXPECT_EQ(lookup(book, {}), (std::vector<Candidate>{{"4e4d", 2}, {"5d5c", 3}, {"3e3d", 1}}));
    // Records that end at the position or before it contribute nothing.
    EXPECT_EQ(lookup(book, {"5d5c"}), (std::vector<Candidate>{{"1b1c", 1}, {"2a2b", 1}}));
    EXPECT_TRUE(lookup(book, {"5d5c", "1b1c"}).empty());
    EXPECT_TRUE(lookup(book, {"5e4d"}).empty());
}

TEST_F(BookTest, TranspositionsCountTowardsTheSameContinuation) {
    Moves first = OPENING, second = TRANSPOSED, third = TRANSPOSED;
    first.push_back("3e3d");
    second.push_back("3e3d");
    third.push_back("5e5d");
    // The record with 5e5d lies between the two with 3e3d, so the second 3e3d has to be added to
    // the entry already found rather than start a new one after 5e5d.
    Joseki& book = load(write("book.bin", join({record(first), record(third), record(second)})));
    const std::vector<Candidate> expected = {{"3e3d", 2}, {"5e5d", 1}};
    EXPECT_EQ(lookup(book, OPENING), expected);
    EXPECT_EQ(lookup(book, TRANSPOSED), expected);
}

TEST_F(BookTest, FirstBookWithoutContinuationPassesToTheNext) {
    // Both records of the first book end after 1b1c, so it knows the position after 5d5c but has
    // no continuation one ply later.
    std::string first = write("first.bin", join({record({"5d5c", "1b1c"}), record({"5d5c", "1b1c"})}));
    std::string second = write("second.bin", join({record({"5d5c", "2a2b"}), record({"5d5c", "1b1c", "3e3d"})}));
    Joseki& chain = load(first + "," + second);
    // Unknown to the first book, known to the second.
    EXPECT_EQ(lookup(chain, {"5d5c", "1b1c"}), (std::vector<Candidate>{{"3e3d", 1}}));
    // Known to both: only the first book counts, the counts are not added.
    EXPECT_EQ(lookup(chain, {"5d5c"}), (std::vector<Candidate>{{"1b1c", 2}}));
    EXPECT_TRUE(lookup(chain, {"3e3d"}).empty());
}

// The rook takes the pawn and the gold takes the rook: SENTE holds a pawn, GOTE a rook.
const Moves EXCHANGE = {"1e1b", "2a1b"};
// The board after EXCHANGE without side or hands; the tests append those to get the same squares
// with different pieces in hand.
const char* EXCHANGE_BOARD = "rbs1k/4g/5/P4/KGSB1";

TEST_F(BookTest, HandsAreNotComparedButIllegalAnswersAreSkipped) {
    Moves drop = EXCHANGE, push = EXCHANGE;
    drop.push_back("P*1c");
    push.push_back("5d5c");
    std::string first = write("first.bin", join({record(drop), record(drop), record(push)}));
    std::string dropsOnly = write("drops.bin", record(drop));
    std::string fallback = write("fallback.bin", record(push));

    // The book's own hands: both continuations.
    Joseki& book = load(first);
    EXPECT_EQ(lookup(book, EXCHANGE), (std::vector<Candidate>{{"P*1c", 2}, {"5d5c", 1}}));
    // The same board with SENTE's pawn elsewhere (GOTE holds both): the board
    // matches, the drop is not legal there and is skipped.
    Kyokumen otherHands = positionFromSfen(std::string(EXCHANGE_BOARD) + " b rp 1", 2);
    // Both drop records are left out, and the push keeps its own count of 1.
    EXPECT_EQ(lookupIn(book, otherHands, 2), (std::vector<Candidate>{{"5d5c", 1}}));
    // A book whose only continuations are illegal there knows nothing.
    Joseki& chain = load(dropsOnly + "," + fallback);
    // The first book matches the board but has no legal answer, which must count as having no
    // continuation so that the next book is asked. With the book's own hands, below, the first
    // book answers and the fallback is not used.
    EXPECT_EQ(lookupIn(chain, otherHands, 2), (std::vector<Candidate>{{"5d5c", 1}}));
    EXPECT_EQ(lookup(chain, EXCHANGE), (std::vector<Candidate>{{"P*1c", 1}}));
    Joseki& dropsAlone = load(dropsOnly);
    EXPECT_TRUE(lookupIn(dropsAlone, otherHands, 2).empty());
}

TEST_F(BookTest, LookupLeavesTheHistoriesAsTheyWere) {
    Moves longLine = shuffle(40);
    Moves drop = EXCHANGE;
    drop.push_back("P*1c");
    Joseki& book = load(write("book.bin", join({record(longLine), record(drop), record(OPENING)})));
    Kyokumen otherHands = positionFromSfen(std::string(EXCHANGE_BOARD) + " b rp 1", 2);
    Kyokumen game = positionAfter(EXCHANGE);
    // Fills both histories completely with values that depend on the index, so an entry that a
    // replay overwrites or shifts shows up at its own ply.
    for (int i = 0; i < HISTORY_SIZE; ++i) {
        keyHistory[i] = HashKey{static_cast<uint32_t>(i * 7919), static_cast<uint32_t>(~i)};
        checkHistory[i] = i * 3 + 1;
    }
    // The pairs take the lookup through different outcomes: a legal drop, a drop that is illegal
    // with the other hands, the start, a deep match where the king shuffle is home again at ply
    // 36, and a board that no record shows at ply 36.
    const std::vector<std::pair<Kyokumen*, int>> cases = {
        {&game, 2}, {&otherHands, 2}, {&start_, 0}, {&start_, 36}, {&game, 36}};
    for (const auto& [position, moves] : cases) {
        Te candidates[MAX_MOVES];
        int32_t counts[MAX_MOVES];
        int count = 0;
        Kyokumen copy = *position;
        // The position's own ply is kept equal to the move count passed beside it.
        copy.ply = moves;
        book.lookup(start_, SENTE, copy, moves, count, candidates, counts);
        for (int i = 0; i < HISTORY_SIZE; ++i) {
            ASSERT_EQ(keyHistory[i].value(),
                      HashKey({static_cast<uint32_t>(i * 7919), static_cast<uint32_t>(~i)}).value())
                << "key at ply " << i << " after the lookup at " << moves;
            ASSERT_EQ(checkHistory[i], i * 3 + 1) << "check at ply " << i << " after the lookup at " << moves;
        }
    }
    Te moves[BOOK_RECORD_MOVES];
    EXPECT_EQ(book.recordMoves(start_, SENTE, 0, moves), 40);
    for (int i = 0; i < HISTORY_SIZE; ++i) ASSERT_EQ(checkHistory[i], i * 3 + 1) << i;
}

TEST_F(BookTest, RecordEndsAtItsFirstMalformedOrIllegalMove) {
    // After 5d5c, GOTE's move 1 is one of these byte pairs (destination, origin).
    struct Bad {
        uint8_t destination, origin;
        const char* what;
    };
    // Squares are numbered 1 to 25 as file + 5 * (rank - 1), so 1b is 6 and 1c is 11. Adding 100
    // to a destination asks for promotion, as in 111, and an origin above 100 is a drop of that
    // kind, as in 101 for a pawn. The cases cover values outside these ranges and well-formed
    // moves that the rules forbid.
    const Bad bad[] = {
        {0, 5, "end mark 0"},
        {255, 5, "end mark 255"},
        {26, 5, "destination past 25"},
        {100, 5, "destination 100"},
        {126, 5, "destination past 125"},
        {10, 0, "origin 0"},
        {10, 26, "origin past 25"},
        {10, 100, "origin 100"},
        {10, 108, "drop of kind 8"},
        {10, 102, "drop of a lance"},
        {13, 101, "drop of a pawn not in hand"},
        {2, 1, "a king capturing its own gold"},
        {22, 21, "a piece of the other side"},
        {13, 13, "an empty origin"},
        {111, 6, "a pawn promoting outside the zone"},
        {16, 6, "a pawn stepping two squares"},
    };
    std::vector<Bytes> records;
    for (const auto& b : bad) {
        Bytes r = record({"5d5c", "1b1c", "4e4d", "2a2b"});
        // Just move 1 is damaged. Moves 2 and 3 stay in place, so a reader that skipped the bad
        // pair instead of stopping would return more than one move.
        r[2] = b.destination;
        r[3] = b.origin;
        records.push_back(r);
    }
    Joseki& book = load(write("bad.bin", join(records)));
    ConsoleCapture capture;
    Te moves[BOOK_RECORD_MOVES];
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(book.recordMoves(start_, SENTE, static_cast<int>(i), moves), 1) << bad[i].what;
    // Nothing is printed while checking records.
    EXPECT_EQ(capture.bytes(), "");
    // Move 0 is still good in all 16 records, so each of them counts for the start position; one
    // ply later the damaged move must not be offered.
    EXPECT_EQ(lookup(book, {}), (std::vector<Candidate>{{"5d5c", static_cast<int32_t>(std::size(bad))}}));
    EXPECT_TRUE(lookup(book, {"5d5c"}).empty());
    EXPECT_TRUE(lookup(book, {"5d5c", "1b1c"}).empty());
}

TEST_F(BookTest, IllegalMoveEndsTheRecordEvenWhereLaterMovesWouldMatch) {
    // Moves 1 and 2 swapped: GOTE would move SENTE's gold and SENTE GOTE's
    // pawn. Replayed unchecked, the record reaches the board of the game
    // after four moves; checked, it ends at move 1.
    Bytes skipped = record({"5d5c", "4e4d", "1b1c", "2a2b", "3e3d"});
    Joseki& book = load(write("book.bin", join({skipped, record({"5d5c", "1b1c", "4e4d", "2a2b", "5e5d"})})));
    // The first record would add 3e3d here if its moves were replayed unchecked. After 5d5c it
    // adds nothing either, since its next move, 4e4d, is not GOTE's to play.
    EXPECT_EQ(lookup(book, {"5d5c", "1b1c", "4e4d", "2a2b"}), (std::vector<Candidate>{{"5e5d", 1}}));
    EXPECT_EQ(lookup(book, {"5d5c"}), (std::vector<Candidate>{{"1b1c", 1}}));
}

TEST_F(BookTest, RecordOfFullLengthWithoutEndMark) {
    const Moves line = shuffle(BOOK_RECORD_MOVES);
    Bytes full = record(line);
    // Byte 510 is the destination of move 255, the last one. Being nonzero, it confirms that the
    // record has no end mark and that its length alone must stop the reader.
    ASSERT_NE(full[BOOK_RECORD_SIZE - 2], 0);
    Joseki& book = load(write("full.bin", full));
    Te moves[BOOK_RECORD_MOVES];
    EXPECT_EQ(book.recordMoves(start_, SENTE, 0, moves), BOOK_RECORD_MOVES);
    // The record shows this board again every four plies, yet the count is 1: a record is compared
    // at the ply of the game, not wherever the board recurs.
    EXPECT_EQ(lookup(book, {}), (std::vector<Candidate>{{"5e4d", 1}}));
    // Every fourth ply the start board comes back: the record continues there each time.
    EXPECT_EQ(lookup(book, prefix(line, 252)), (std::vector<Candidate>{{"5e4d", 1}}));
    // Index 255 is the last move of the record, read from bytes 510 and 511.
    EXPECT_EQ(lookup(book, prefix(line, 255)), (std::vector<Candidate>{{"2b1a", 1}}));
    // After its 256th move the record has no next move; games beyond it find nothing.
    EXPECT_TRUE(lookup(book, line).empty());
    // 256 plies bring the start board back, so the board alone would fit the record; the move
    // count is what rules a match out.
    Kyokumen game = positionAfter(line);
    for (int gameMoves : {257, 260, 400, 999}) {
        game.ply = gameMoves;
        EXPECT_TRUE(lookupIn(book, game, gameMoves).empty()) << gameMoves;
    }
}

TEST_F(BookTest, LoadAndLookupPrintNothing) {
    std::string path = write("book.bin", join({record(OPENING), record(shuffle(12))}));
    // Built before the capture starts, so that the captured text comes from the load and the
    // lookup alone.
    Kyokumen game = positionAfter({"5d5c"});
    ConsoleCapture capture;
    Joseki& book = load(path);
    lookupIn(book, game, 1);
    EXPECT_EQ(capture.bytes(), "");
}

TEST_F(BookTest, ReloadReplacesTheEngineChain) {
    std::string a = write("a.bin", record({"5d5c"}));
    std::string b = write("b.bin", join({record({"4e4d"}), record({"4e4d"})}));
    reloadBook((a + "," + b).c_str());
    // Fatal on failure, because next is dereferenced below.
    ASSERT_NE(joseki.next, nullptr);
    EXPECT_EQ(joseki.recordCount, 1);
    EXPECT_EQ(joseki.next->recordCount, 2);
    EXPECT_EQ(lookup(joseki, {}), (std::vector<Candidate>{{"5d5c", 1}}));
    reloadBook(b.c_str());
    // The new chain is shorter than the old one, so the former second node must be gone and not
    // stay linked behind the new head.
    EXPECT_EQ(joseki.next, nullptr);
    EXPECT_EQ(lookup(joseki, {}), (std::vector<Candidate>{{"4e4d", 2}}));
    // A name that cannot be loaded also replaces the chain: the engine is left with no records
    // rather than with the previous book.
    reloadBook((dir_ + "/missing.bin").c_str());
    EXPECT_EQ(joseki.recordCount, 0);
    EXPECT_TRUE(lookup(joseki, {}).empty());
}
