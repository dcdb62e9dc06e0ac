// Fuzz target: the book loader and lookup on arbitrary file contents.
//
// The bytes are written to a file of exactly their length (so lengths that
// are not whole records occur) and loaded into a local book node. Lookups
// are then made at the start position and at positions along the first
// records' own legal lines, up to their full length, where a record without
// an end mark is read to its last byte. Every candidate must be legal in
// the game position, counts positive, and the per-ply histories untouched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "book/joseki.h"
#include "platform/console.h"
#include "position/kyokumen.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};
std::string bookPath;
Kyokumen* start = nullptr;

bool isLegal(Kyokumen& position, int side, const Te& te) {
    Te legal[MAX_MOVES];
    const int count = position.generateMoves(side, legal);
    for (int k = 0; k < count; ++k)
        if (legal[k].sameMove(te)) return true;
    return false;
}

bool historiesUnchanged(const HashKey* keys, const int32_t* checks) {
    for (int i = 0; i < HISTORY_SIZE; ++i)
        if (!(keyHistory[i] == keys[i]) || checkHistory[i] != checks[i]) return false;
    return true;
}

HashKey savedKeys[HISTORY_SIZE];
int32_t savedChecks[HISTORY_SIZE];

void checkLookup(Joseki& book, Kyokumen& game, int gameMoves) {
    const int side = gameMoves % 2 == 0 ? SENTE : GOTE;
    std::memcpy(savedKeys, keyHistory, sizeof(savedKeys));
    std::memcpy(savedChecks, checkHistory, sizeof(savedChecks));
    Te candidates[MAX_MOVES];
    int32_t counts[MAX_MOVES];
    int candidateCount = -1;
    book.lookup(*start, SENTE, game, gameMoves, candidateCount, candidates, counts);
    if (candidateCount < 0 || candidateCount > MAX_MOVES) std::abort();
    if (!historiesUnchanged(savedKeys, savedChecks)) std::abort();
    for (int i = 0; i < candidateCount; ++i) {
        if (counts[i] <= 0 || counts[i] > book.recordCount) std::abort();
        if (!isLegal(game, side, candidates[i])) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleConfigure("off", false);
    initHashKeys();
    start = new Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    char path[] = "/tmp/fuzz_book_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    bookPath = path;
    std::atexit([] { std::remove(bookPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(bookPath.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    Joseki book;
    book.load(bookPath.c_str());
    const int32_t expectedRecords = static_cast<int32_t>((size + BOOK_RECORD_SIZE - 1) / BOOK_RECORD_SIZE);
    if (book.recordCount != expectedRecords || book.next) std::abort();

    Kyokumen game;
    game.copyBaseFrom(*start);
    checkLookup(book, game, 0);

    // Along the first records' lines: each prefix of their legal moves.
    for (int r = 0; r < book.recordCount && r < 3; ++r) {
        Te moves[BOOK_RECORD_MOVES];
        const int length = book.recordMoves(*start, SENTE, r, moves);
        if (length < 0 || length > BOOK_RECORD_MOVES) std::abort();
        game.copyBaseFrom(*start);
        int side = SENTE;
        for (int k = 0; k <= length; ++k) {
            if (k == 0 || k == length || k == length - 1 || k % 16 == 0) checkLookup(book, game, k);
            if (k == length) break;
            if (!isLegal(game, side, moves[k])) std::abort();
            game.makeMove(side, moves[k]);
            side ^= SENTE | GOTE;
        }
    }
    book.release();
    return 0;
}
