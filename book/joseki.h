// The opening book: a chain of book files, each a sequence of 512-byte
// records of host move codes from the starting position. A position is
// recognised by replaying every record and comparing boards.
#pragma once

#include <cstdint>

#include "position/kyokumen.h"

constexpr int BOOK_RECORD_SIZE = 512;
constexpr int BOOK_RECORD_MOVES = BOOK_RECORD_SIZE / 2;

struct Joseki {
    uint8_t** records = nullptr;
    int32_t recordCount = 0;
    Joseki* next = nullptr;

    // Loads one file name or a comma-separated list (the rest chained in `next`).
    void load(const char* names);

    // The continuations of the game position after `gameMoves` moves, with
    // how many records continue with each, from the first book of the chain
    // that has any. Boards are compared, not hands; continuations that are
    // illegal in `game` are skipped. The game's per-ply histories are left as
    // they were.
    void lookup(const Kyokumen& startPosition, int firstSide, Kyokumen& game, int gameMoves, int& candidateCount,
                Te* candidates, int32_t* counts);
};

// The engine's book chain, loaded from "public55.bin" (or the file list in
// the setting TOVIK55_BOOK) when the library is loaded.
extern Joseki joseki;

// Replaces the engine's book chain with the books named (the USI BookFile option).
void reloadBook(const char* names);
