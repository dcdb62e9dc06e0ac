// SPDX-License-Identifier: GPL-3.0-or-later
// The opening book: a chain of book files, each a sequence of 512-byte
// records of host move codes from the starting position. A position is
// recognised by replaying every record and comparing boards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movegen/movegen.h"
#include "position/kyokumen.h"

constexpr int BOOK_RECORD_SIZE = 512;
constexpr int BOOK_RECORD_MOVES = BOOK_RECORD_SIZE / 2;
// The most files a chain holds; the names after them are ignored.
constexpr int BOOK_CHAIN_FILES = 64;
// The most records a chain holds, all its files together: 65536 records,
// 32 MiB. The records past them are ignored, so that neither the memory of a
// book nor the time of a lookup (which replays every record) is unbounded.
constexpr int32_t BOOK_MAX_RECORDS = 1 << 16;
// A lookup reads the host's stop flag once per this many records replayed.
constexpr int32_t BOOK_STOP_INTERVAL = 256;

// How much of one record has been checked against the legal moves of its
// replay: the first `checked` moves are legal; when `complete` is set the
// record ends after them (end mark, malformed or illegal move, or 256 moves).
struct BookRecordCheck {
    int16_t checked;
    bool complete;
};

struct Joseki {
    // recordCount records of BOOK_RECORD_SIZE bytes, one block.
    uint8_t* records = nullptr;
    int32_t recordCount = 0;
    Joseki* next = nullptr;
    // One entry per record, filled as the lookups replay the records.
    BookRecordCheck* checks = nullptr;
    // The start the checks were made from (a record's moves are legal only
    // relative to its start and first side).
    HashKey checkedStartKey = {0, 0};
    int32_t checkedFirstSide = 0;
    // The console lines of the last load (names or records ignored past the
    // caps), for whoever loaded the book to print once the console is open;
    // empty when nothing was ignored. A plain array keeps the engine's static
    // book free of constructors, so that it may be loaded at library load.
    char notes[160] = {};

    // Loads one file name or a comma-separated list (the rest chained in
    // `next`). Empty names are skipped; past BOOK_CHAIN_FILES names, or past
    // BOOK_MAX_RECORDS records, the rest are ignored, with a line in `notes`.
    // A file that does not open is an empty book, a null list none at all.
    void load(const char* names);

    const uint8_t* record(int32_t index) const { return records + static_cast<size_t>(index) * BOOK_RECORD_SIZE; }

    // The continuations of the game position after `gameMoves` moves, with
    // how many records continue with each, from the first book of the chain
    // that has any. Boards are compared, not hands; continuations that are
    // illegal in `game` are skipped. A record ends at its first move that is
    // malformed or illegal where it stands. The caller's candidate and count
    // arrays hold MAX_MOVES entries; the lookup never writes more. Once the
    // host's stop flag is seen (read every BOOK_STOP_INTERVAL records) the
    // lookup gives up and finds nothing. The per-ply histories are left as
    // they were.
    void lookup(const Kyokumen& startPosition, int firstSide, Kyokumen& game, int gameMoves, int& candidateCount,
                Te* candidates, int32_t* counts);

    // The legal moves of record `index` of this node, replayed from
    // `startPosition` (at most BOOK_RECORD_MOVES written to `moves`); returns
    // their number. The per-ply histories are left as they were.
    int recordMoves(const Kyokumen& startPosition, int firstSide, int index, Te* moves);

    // Frees the records and the nodes chained after this one; the node itself
    // becomes an empty book.
    void release();

    // Move `k` of record `index`, decoded on `position` (the record replayed
    // to move k, `side` to move); false when the record ends before it.
    // Checks the move the first time it is reached.
    bool moveAt(int index, int k, Kyokumen& position, int side, Te& te);
    // Forgets the checks when the start or first side differs from theirs.
    void prepareChecks(const Kyokumen& startPosition, int firstSide);
    // Fills this node from one book file, at most `room` records; returns
    // the number of the file's records left out.
    int64_t loadFile(const std::string& name, int32_t room);
};

// The engine's book chain, empty until the library's load-time settings
// load it (interface/loading.cpp).
extern Joseki joseki;

// The book's move for `position`, a game from `start` with SENTE first: the
// continuation the chain holds most often (the first shown among equals),
// also printed on the console as "from Joseki:N,te:" and the move; false when
// the book has none. The per-ply histories are left as they were.
bool bookMove(const Kyokumen& start, Kyokumen& position, Te& move);

// The file names of a comma-separated chain, in order, without the empty
// ones and at most BOOK_CHAIN_FILES of them; `ignored` counts the names left over.
std::vector<std::string> bookChainNames(const char* names, int& ignored);

// Replaces the engine's book chain with the books named (the USI BookFile
// option); the load's notes wait in joseki.notes for whoever shows them.
void reloadBook(const char* names);
