// The opening book: loading the chain of book files and looking up the
// continuations of a game position by replaying every record.
#include "book/joseki.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

Joseki joseki;

namespace {

// The history entries a replay may overwrite: the plies after the start's
// (one per replayed move) and the ply after the game's own (the trial move
// of isLegalMove). Saved before and written back after, so that the
// repetition rule of a following search sees the game's entries only.
struct SavedHistory {
    int first = 0;
    int count = 0;
    int extra = -1;
    HashKey keys[BOOK_RECORD_MOVES];
    int32_t checks[BOOK_RECORD_MOVES];
    HashKey extraKey;
    int32_t extraCheck;
};

SavedHistory saved;

void saveHistory(int startPly, int moves, int gamePly) {
    saved.first = startPly + 1 < 0 ? 0 : startPly + 1;
    int last = startPly + moves;
    if (last > HISTORY_SIZE - 1) last = HISTORY_SIZE - 1;
    saved.count = last >= saved.first ? last - saved.first + 1 : 0;
    for (int i = 0; i < saved.count; ++i) {
        saved.keys[i] = keyHistory[saved.first + i];
        saved.checks[i] = checkHistory[saved.first + i];
    }
    saved.extra = gamePly + 1 >= 0 && gamePly + 1 < HISTORY_SIZE ? gamePly + 1 : -1;
    if (saved.extra >= 0) {
        saved.extraKey = keyHistory[saved.extra];
        saved.extraCheck = checkHistory[saved.extra];
    }
}

void restoreHistory() {
    for (int i = 0; i < saved.count; ++i) {
        keyHistory[saved.first + i] = saved.keys[i];
        checkHistory[saved.first + i] = saved.checks[i];
    }
    if (saved.extra >= 0) {
        keyHistory[saved.extra] = saved.extraKey;
        checkHistory[saved.extra] = saved.extraCheck;
    }
}

bool sameBoard(const Kyokumen& a, const Kyokumen& b) {
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank)
            if (a.board[makeSquare(file, rank)] != b.board[makeSquare(file, rank)]) return false;
    return true;
}

} // namespace

std::vector<std::string> bookChainNames(const char* names, int& ignored) {
    std::vector<std::string> files;
    ignored = 0;
    if (!names) return files;
    for (const char* entry = names;; ++entry) {
        const char* comma = std::strchr(entry, ',');
        const char* end = comma ? comma : entry + std::strlen(entry);
        if (end > entry) {
            if (files.size() < static_cast<size_t>(BOOK_CHAIN_FILES)) files.emplace_back(entry, end);
            else ++ignored;
        }
        if (!comma) break;
        entry = comma;
    }
    return files;
}

void Joseki::load(const char* names) {
    records = nullptr;
    checks = nullptr;
    recordCount = 0;
    next = nullptr;
    checkedStartKey = HashKey{0, 0};
    checkedFirstSide = 0;
    if (!names) return;

    // The chain is walked in a loop, so that its length never costs stack.
    int ignored = 0;
    const std::vector<std::string> files = bookChainNames(names, ignored);
    if (ignored > 0)
        std::fprintf(console(), "book: %d more files in the chain after the first %d are ignored\n", ignored,
                     BOOK_CHAIN_FILES);
    Joseki* node = this;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            node->next = new (std::nothrow) Joseki;
            if (!node->next) return;
            node = node->next;
        }
        node->loadFile(files[i]);
    }
}

void Joseki::loadFile(const std::string& name) {
    // Only regular files are books: a device or a pipe named by a setting
    // would never end (or never open) and hang the load.
    std::string reason;
    FILE* file = openRegularFile(name.c_str(), false, reason);
    if (!file) return;
    uint8_t block[BOOK_RECORD_SIZE];
    int32_t blocks = 0;
    while (blocks < INT32_MAX && std::fread(block, 1, BOOK_RECORD_SIZE, file) > 0) ++blocks;
    if (blocks > 0) {
        records = new (std::nothrow) uint8_t*[blocks];
        checks = new (std::nothrow) BookRecordCheck[blocks]();
    }
    if (records && checks && std::fseek(file, 0, SEEK_SET) == 0) {
        // The file may have changed since it was counted: only the records
        // actually read count. A short last record is padded with end marks.
        while (recordCount < blocks) {
            uint8_t* record = new (std::nothrow) uint8_t[BOOK_RECORD_SIZE]();
            if (!record) break;
            if (std::fread(record, 1, BOOK_RECORD_SIZE, file) == 0) {
                delete[] record;
                break;
            }
            records[recordCount++] = record;
        }
    }
    if (recordCount == 0) {
        delete[] records;
        delete[] checks;
        records = nullptr;
        checks = nullptr;
    }
    std::fclose(file);
}

void Joseki::release() {
    for (int32_t i = 0; i < recordCount; ++i) delete[] records[i];
    delete[] records;
    delete[] checks;
    records = nullptr;
    checks = nullptr;
    recordCount = 0;
    Joseki* node = next;
    next = nullptr;
    while (node) {
        Joseki* following = node->next;
        node->next = nullptr;
        node->release();
        delete node;
        node = following;
    }
}

void reloadBook(const char* names) {
    joseki.release();
    joseki.load(names);
}

void Joseki::prepareChecks(const Kyokumen& startPosition, int firstSide) {
    if (startPosition.fullKey == checkedStartKey && firstSide == checkedFirstSide) return;
    for (int32_t i = 0; i < recordCount; ++i) checks[i] = BookRecordCheck{0, false};
    checkedStartKey = startPosition.fullKey;
    checkedFirstSide = firstSide;
}

bool Joseki::moveAt(int index, int k, Kyokumen& position, int side, Te& te) {
    if (k >= BOOK_RECORD_MOVES) return false;
    BookRecordCheck& check = checks[index];
    const uint8_t destination = records[index][2 * k];
    const uint8_t origin = records[index][2 * k + 1];
    if (k < check.checked) {
        te = Te::decode(side, origin, destination, position.board);
        return true;
    }
    // Records are replayed from their first move, so the first unchecked
    // move is the one reached now.
    if (check.complete || k != check.checked) return false;
    // Everything but a host move code, the end marks 0 and 255 included, ends a record.
    if (!isHostMoveCode(destination, origin)) {
        check.complete = true;
        return false;
    }
    te = Te::decode(side, origin, destination, position.board);
    Te legal[MAX_MOVES];
    const int legalCount = position.generateMoves(side, legal);
    bool found = false;
    for (int i = 0; i < legalCount && !found; ++i) found = legal[i].sameMove(te);
    if (!found) {
        check.complete = true;
        return false;
    }
    check.checked = static_cast<int16_t>(k + 1);
    if (check.checked == BOOK_RECORD_MOVES) check.complete = true;
    return true;
}

void Joseki::lookup(const Kyokumen& startPosition, int firstSide, Kyokumen& game, int gameMoves, int& candidateCount,
                    Te* candidates, int32_t* counts) {
    candidateCount = 0;
    if (gameMoves < 0) return;
    // No record holds more than BOOK_RECORD_MOVES moves, so no replay plays more.
    saveHistory(startPosition.ply, gameMoves < BOOK_RECORD_MOVES ? gameMoves : BOOK_RECORD_MOVES, game.ply);
    const int sideToMove = gameMoves % 2 == 0 ? firstSide : opponent(firstSide);
    Kyokumen replay;
    for (Joseki* node = this; node && candidateCount == 0; node = node->next) {
        node->prepareChecks(startPosition, firstSide);
        for (int32_t r = 0; r < node->recordCount; ++r) {
            replay.copyBaseFrom(startPosition);
            int side = firstSide;
            Te te;
            bool reached = true;
            for (int k = 0; k < gameMoves && reached; ++k) {
                reached = node->moveAt(r, k, replay, side, te);
                if (!reached) break;
                replay.makeMove(side, te);
                side = opponent(side);
            }
            if (!reached || !sameBoard(replay, game)) continue;
            Te following;
            if (!node->moveAt(r, gameMoves, replay, side, following)) continue;
            int listed = 0;
            while (listed < candidateCount && !candidates[listed].sameMove(following)) ++listed;
            if (listed < candidateCount) {
                ++counts[listed];
                continue;
            }
            // The board matches but the hands may not: the game must allow the move.
            Te trial = following;
            if (!game.isLegalMove(sideToMove, trial) || candidateCount == MAX_MOVES) continue;
            candidates[candidateCount] = following;
            counts[candidateCount] = 1;
            ++candidateCount;
        }
    }
    restoreHistory();
}

int Joseki::recordMoves(const Kyokumen& startPosition, int firstSide, int index, Te* moves) {
    if (index < 0 || index >= recordCount) return 0;
    saveHistory(startPosition.ply, BOOK_RECORD_MOVES, -2);  // no game position: no extra entry
    prepareChecks(startPosition, firstSide);
    Kyokumen replay;
    replay.copyBaseFrom(startPosition);
    int side = firstSide;
    int count = 0;
    while (moveAt(index, count, replay, side, moves[count])) {
        replay.makeMove(side, moves[count]);
        side = opponent(side);
        ++count;
    }
    restoreHistory();
    return count;
}
