// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/book.h"

#include <algorithm>

#include "book/joseki.h"
#include "play/classic.h"

// Looks up the game's position in the opening book, with the initial position as root, and pairs
// the parallel arrays of moves and counts into one sorted list.
std::vector<BookContinuation> bookContinuations(const Game& game) {
    std::vector<BookContinuation> continuations;
    if (!game.fromStart) return continuations;
    static const int32_t EMPTY_HAND[HAND_CODES] = {};
    const Kyokumen start(0, INITIAL_BOARD, EMPTY_HAND);
    restoreHistories(game);
    Kyokumen position = game.position;
    int count = 0;
    Te candidates[MAX_MOVES];
    int32_t counts[MAX_MOVES];
    joseki.lookup(start, SENTE, position, position.ply, count, candidates, counts);
    for (int i = 0; i < count; ++i) continuations.push_back({candidates[i], counts[i]});
    std::stable_sort(continuations.begin(), continuations.end(),
                     [](const BookContinuation& a, const BookContinuation& b) { return a.records > b.records; });
    // The lookup can overwrite the per-ply histories, so they are written again for whatever reads
    // them next.
    restoreHistories(game);
    return continuations;
}
