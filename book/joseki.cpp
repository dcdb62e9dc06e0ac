// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "position/limits.h"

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

}  // namespace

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
    notes[0] = '\0';
    if (!names) return;

    // The chain is walked in a loop, so that its length never costs stack.
    int ignoredFiles = 0;
    const std::vector<std::string> files = bookChainNames(names, ignoredFiles);
    int32_t room = BOOK_MAX_RECORDS;
    int64_t ignoredRecords = 0;
    Joseki* node = this;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            node->next = new (std::nothrow) Joseki;
            if (!node->next) break;
            node = node->next;
        }
        ignoredRecords += node->loadFile(files[i], room);
        room -= node->recordCount;
    }
    int written = 0;
    if (ignoredFiles > 0)
        written =
            std::snprintf(notes, sizeof notes, "book: %d more files in the chain after the first %d are ignored\n",
                          ignoredFiles, BOOK_CHAIN_FILES);
    if (ignoredRecords > 0 && written >= 0 && static_cast<size_t>(written) < sizeof notes)
        std::snprintf(notes + written, sizeof notes - written,
                      "book: %lld more records after the first %d are ignored\n",
                      static_cast<long long>(ignoredRecords), BOOK_MAX_RECORDS);
}

int64_t Joseki::loadFile(const std::string& name, int32_t room) {
    // Only regular files are books: a device or a pipe named by a setting
    // would never end (or never open) and hang the load.
    std::string reason;
    FILE* file = openRegularFile(name.c_str(), false, reason);
    if (!file) return 0;
    const int64_t inFile = (fileSize(file) + BOOK_RECORD_SIZE - 1) / BOOK_RECORD_SIZE;
    const int32_t wanted = static_cast<int32_t>(inFile < room ? inFile : room);
    if (wanted > 0) {
        records = new (std::nothrow) uint8_t[static_cast<size_t>(wanted) * BOOK_RECORD_SIZE]();
        checks = new (std::nothrow) BookRecordCheck[wanted]();
    }
    if (records && checks) {
        // The file may have changed since its size was taken: only the
        // records actually read count. A short last record is padded with
        // end marks.
        const size_t bytes = std::fread(records, 1, static_cast<size_t>(wanted) * BOOK_RECORD_SIZE, file);
        recordCount = static_cast<int32_t>((bytes + BOOK_RECORD_SIZE - 1) / BOOK_RECORD_SIZE);
    }
    if (recordCount == 0) {
        delete[] records;
        delete[] checks;
        records = nullptr;
        checks = nullptr;
    }
    std::fclose(file);
    return inFile > wanted ? inFile - wanted : 0;
}

void Joseki::release() {
    delete[] records;
    delete[] checks;
    records = nullptr;
    checks = nullptr;
    recordCount = 0;
    notes[0] = '\0';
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
    const uint8_t destination = record(index)[2 * k];
    const uint8_t origin = record(index)[2 * k + 1];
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
    int32_t replayed = 0;
    for (Joseki* node = this; node && candidateCount == 0; node = node->next) {
        node->prepareChecks(startPosition, firstSide);
        for (int32_t r = 0; r < node->recordCount; ++r) {
            // A host that stops the think wants its answer now: give up.
            if (++replayed % BOOK_STOP_INTERVAL == 0 && stopRequested()) {
                candidateCount = 0;
                restoreHistory();
                return;
            }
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

bool bookMove(const Kyokumen& start, Kyokumen& position, Te& move) {
    int candidateCount = 0;
    Te candidates[MAX_MOVES];
    int32_t counts[MAX_MOVES];
    joseki.lookup(start, SENTE, position, position.ply, candidateCount, candidates, counts);
    if (candidateCount == 0) return false;
    // Among equal counts the first the book showed wins.
    int chosen = 0;
    for (int i = 1; i < candidateCount; ++i)
        if (counts[i] > counts[chosen]) chosen = i;
    FILE* out = console();
    std::fprintf(out, "from Joseki:%d,te:", candidateCount);
    candidates[chosen].print(out);
    std::fputs("\n", out);
    move = candidates[chosen];
    return true;
}
