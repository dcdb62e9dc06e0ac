// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the book loader and lookup on arbitrary file contents, and
// on chains of book files.
//
// The bytes are written to a file of exactly their length (so lengths that
// are not whole records occur) and loaded into a local book node. Lookups
// are then made at the start position and at positions along the first
// records' own legal lines, up to their full length, where a record without
// an end mark is read to its last byte. Every candidate must be legal in
// the game position, counts positive, and the per-ply histories untouched.
//
// An input that starts with CHAIN_MARK is a chain: the next byte chooses the
// number of files (bits 0-2, 1..8), empty entries around the names (bit 3),
// a missing file with a long name (bit 4), a directory (bit 5) and one
// name repeated past the chain's cap (bit 6); the rest is cut into the
// files. The chain must hold one node per name up to the cap, each file's
// records, and answer every lookup exactly as the first of its files that
// knows the position answers alone.
//
// The name repeated is that of a fixed file of records that end at once: a
// lookup still walks the whole chain (and reads the stop flag on the way),
// but does not replay an input file's moves once per copy.
//
// The files live in a folder of /dev/shm (or /tmp), removed at exit and
// when the run is stopped by SIGINT or SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book/joseki.h"
#include "platform/console.h"
#include "position/kyokumen.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};
constexpr uint8_t CHAIN_MARK = 0xC4;  // no book move starts so (196 is no destination)
constexpr int CHAIN_FILES = 8;
// A chain at its cap holds at least this many repeats (besides up to
// CHAIN_FILES files, a long name and a directory), and each repeat enough
// records that the walk of the whole chain reads the stop flag.
constexpr int FEWEST_REPEATS = BOOK_CHAIN_FILES - CHAIN_FILES - 2;
constexpr int REPEAT_RECORDS = (BOOK_STOP_INTERVAL + FEWEST_REPEATS - 1) / FEWEST_REPEATS;

// The book files, rewritten for each input through their descriptors, in
// a folder of their own (also the directory a chain names).
struct BookFile {
    int descriptor = -1;
    std::string path;
};

std::string directoryPath;
BookFile bookFile;
BookFile chainFiles[CHAIN_FILES];
BookFile repeatFile;
Kyokumen* start = nullptr;

void makeBookFile(BookFile& file, const std::string& name) {
    file.path = directoryPath + "/" + name;
    file.descriptor = open(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file.descriptor < 0) std::abort();
}

void writeFile(const BookFile& file, const uint8_t* data, size_t size) {
    if (ftruncate(file.descriptor, 0) != 0) std::abort();
    if (size > 0 && pwrite(file.descriptor, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
}

// Only unlink and rmdir, which a signal handler may call.
void removeFiles() {
    for (const BookFile* file : {&bookFile, &repeatFile}) unlink(file->path.c_str());
    for (const BookFile& file : chainFiles) unlink(file.path.c_str());
    rmdir(directoryPath.c_str());
}

// libFuzzer leaves on SIGINT and SIGTERM by _Exit, without the exit
// handlers: the files are removed first, then its handler (or the default
// action) runs as before.
struct sigaction stopActions[2];
constexpr int STOP_SIGNALS[2] = {SIGINT, SIGTERM};

void onStopSignal(int signal, siginfo_t* info, void* context) {
    removeFiles();
    const struct sigaction& before = stopActions[signal == SIGINT ? 0 : 1];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL) {
        before.sa_handler(signal);
    } else {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

// Called with the first input, once libFuzzer has set its own handlers up
// (set before them, ours would make it leave those signals alone).
void catchStopSignals() {
    for (int i = 0; i < 2; ++i) {
        if (sigaction(STOP_SIGNALS[i], nullptr, &stopActions[i]) != 0) std::abort();
        if (!(stopActions[i].sa_flags & SA_SIGINFO) && stopActions[i].sa_handler == SIG_IGN) continue;
        struct sigaction action = stopActions[i];
        action.sa_sigaction = onStopSignal;
        action.sa_flags |= SA_SIGINFO;
        if (sigaction(STOP_SIGNALS[i], &action, nullptr) != 0) std::abort();
    }
}

bool isLegal(const Te* legal, int count, const Te& te) {
    for (int k = 0; k < count; ++k)
        if (legal[k].sameMove(te)) return true;
    return false;
}

bool isLegal(Kyokumen& position, int side, const Te& te) {
    Te legal[MAX_MOVES];
    return isLegal(legal, position.generateMoves(side, legal), te);
}

// One comparison of the whole tables: element by element, each comparison
// would be traced for the fuzzer and cost more than the lookup itself.
bool historiesUnchanged(const HashKey* keys, const int32_t* checks) {
    return std::memcmp(keyHistory, keys, sizeof(HashKey) * HISTORY_SIZE) == 0 &&
           std::memcmp(checkHistory, checks, sizeof(int32_t) * HISTORY_SIZE) == 0;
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
    Te legal[MAX_MOVES];
    const int legalCount = candidateCount > 0 ? game.generateMoves(side, legal) : 0;
    for (int i = 0; i < candidateCount; ++i) {
        if (counts[i] <= 0 || counts[i] > book.recordCount) std::abort();
        if (!isLegal(legal, legalCount, candidates[i])) std::abort();
    }
}

struct Found {
    int count = 0;
    Te candidates[MAX_MOVES];
    int32_t counts[MAX_MOVES];
};

void lookupInto(Joseki& book, Kyokumen& game, int gameMoves, Found& found) {
    book.lookup(*start, SENTE, game, gameMoves, found.count, found.candidates, found.counts);
}

bool sameAnswer(const Found& a, const Found& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (!a.candidates[i].sameMove(b.candidates[i]) || a.counts[i] != b.counts[i]) return false;
    return true;
}

Found chainFound, aloneFound;

// The chain's answer at `game` is the answer of the first file, loaded
// alone, that has any.
void checkChainLookup(Joseki& chain, Joseki* alone, int files, Kyokumen& game, int gameMoves) {
    std::memcpy(savedKeys, keyHistory, sizeof(savedKeys));
    std::memcpy(savedChecks, checkHistory, sizeof(savedChecks));
    lookupInto(chain, game, gameMoves, chainFound);
    if (!historiesUnchanged(savedKeys, savedChecks)) std::abort();
    aloneFound.count = 0;
    for (int i = 0; i < files && aloneFound.count == 0; ++i) lookupInto(alone[i], game, gameMoves, aloneFound);
    if (!sameAnswer(chainFound, aloneFound)) std::abort();
}

int chainInput(const uint8_t* data, size_t size) {
    const uint8_t flags = size > 1 ? data[1] : 0;
    const int files = (flags & 7) + 1;
    const uint8_t* rest = data + 2;
    const size_t restSize = size > 2 ? size - 2 : 0;
    std::string names = (flags & 8) ? ",," : "";
    int nodes = 0;
    auto add = [&](const std::string& name) {
        names += name + ((flags & 8) ? ",,," : ",");
        ++nodes;
    };
    for (int i = 0; i < files; ++i) {
        const size_t from = restSize * i / files, to = restSize * (i + 1) / files;
        writeFile(chainFiles[i], rest + from, to - from);
        if (i == 1 && (flags & 16)) add(std::string(4000, 'x'));
        if (i == 1 && (flags & 32)) add(directoryPath);
        add(chainFiles[i].path);
    }
    if (flags & 64)
        while (nodes < BOOK_CHAIN_FILES + 3) add(repeatFile.path);
    Joseki chain;
    chain.load(names.c_str());
    int loaded = 0;
    for (const Joseki* node = &chain; node; node = node->next) ++loaded;
    const int expectedNodes = nodes < BOOK_CHAIN_FILES ? nodes : BOOK_CHAIN_FILES;
    if (loaded != expectedNodes) std::abort();
    if ((nodes > BOOK_CHAIN_FILES) != (chain.notes[0] != '\0')) std::abort();

    Joseki alone[CHAIN_FILES];
    for (int i = 0; i < files; ++i) {
        alone[i].load(chainFiles[i].path.c_str());
        const size_t from = restSize * i / files, to = restSize * (i + 1) / files;
        if (alone[i].recordCount != static_cast<int32_t>((to - from + BOOK_RECORD_SIZE - 1) / BOOK_RECORD_SIZE))
            std::abort();
    }
    Kyokumen game;
    game.copyBaseFrom(*start);
    checkChainLookup(chain, alone, files, game, 0);
    // Along the first record of each file, to its end.
    for (int i = 0; i < files; ++i) {
        if (alone[i].recordCount == 0) continue;
        Te moves[BOOK_RECORD_MOVES];
        const int length = alone[i].recordMoves(*start, SENTE, 0, moves);
        game.copyBaseFrom(*start);
        int side = SENTE;
        for (int k = 0; k <= length; ++k) {
            if (k == length || k % 16 == 1) checkChainLookup(chain, alone, files, game, k);
            if (k == length) break;
            game.makeMove(side, moves[k]);
            side ^= SENTE | GOTE;
        }
    }
    for (auto& book : alone) book.release();
    chain.release();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleConfigure("off", false);
    initHashKeys();
    start = new Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    // The book files of every input live in memory when the machine has a
    // tmpfs: writing them to a disk costs more than loading them.
    std::string directoryText = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_book_XXXXXX";
    std::vector<char> directory(directoryText.begin(), directoryText.end());
    directory.push_back('\0');
    if (!mkdtemp(directory.data())) std::abort();
    directoryPath = directory.data();
    makeBookFile(bookFile, "book.bin");
    for (int i = 0; i < CHAIN_FILES; ++i) makeBookFile(chainFiles[i], std::to_string(i) + ".bin");
    makeBookFile(repeatFile, "repeat.bin");
    // Records of end marks only, both kinds.
    std::vector<uint8_t> ended(static_cast<size_t>(REPEAT_RECORDS) * BOOK_RECORD_SIZE, 0);
    for (int r = 1; r < REPEAT_RECORDS; r += 2)
        std::memset(ended.data() + static_cast<size_t>(r) * BOOK_RECORD_SIZE, 0xFF, BOOK_RECORD_SIZE);
    writeFile(repeatFile, ended.data(), ended.size());
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool catching = false;
    if (!catching) {
        catchStopSignals();
        catching = true;
    }
    if (size > 0 && data[0] == CHAIN_MARK) return chainInput(data, size);
    writeFile(bookFile, data, size);

    Joseki book;
    book.load(bookFile.path.c_str());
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
