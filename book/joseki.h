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

// How much of one record has been checked against the legal moves of its
// replay: the first `checked` moves are legal; when `complete` is set the
// record ends after them (end mark, malformed or illegal move, or 256 moves).
struct BookRecordCheck {
    int16_t checked;
    bool complete;
};

struct Joseki {
    uint8_t** records = nullptr;
    int32_t recordCount = 0;
    Joseki* next = nullptr;
    // One entry per record, filled as the lookups replay the records.
    BookRecordCheck* checks = nullptr;
    // The start the checks were made from (a record's moves are legal only
    // relative to its start and first side).
    HashKey checkedStartKey = {0, 0};
    int32_t checkedFirstSide = 0;

    // Loads one file name or a comma-separated list (the rest chained in
    // `next`). Empty names are skipped; past BOOK_CHAIN_FILES names the rest
    // are ignored, with one console line. A file that does not open is an
    // empty book, a null list none at all.
    void load(const char* names);
    // Fills this node from one book file.
    void loadFile(const std::string& name);

    // The continuations of the game position after `gameMoves` moves, with
    // how many records continue with each, from the first book of the chain
    // that has any. Boards are compared, not hands; continuations that are
    // illegal in `game` are skipped. A record ends at its first move that is
    // malformed or illegal where it stands. The caller's candidate and count
    // arrays hold MAX_MOVES entries; the lookup never writes more. The
    // per-ply histories are left as they were.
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
};

// The engine's book chain, empty until the library's load-time settings
// load it (interface/loading.cpp).
extern Joseki joseki;

// The file names of a comma-separated chain, in order, without the empty
// ones and at most BOOK_CHAIN_FILES of them; `ignored` counts the names left over.
std::vector<std::string> bookChainNames(const char* names, int& ignored);

// Replaces the engine's book chain with the books named (the USI BookFile option).
void reloadBook(const char* names);
