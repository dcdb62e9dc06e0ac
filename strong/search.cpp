// SPDX-License-Identifier: GPL-3.0-or-later
#include "strong/search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <thread>

#include "mate/matesearch.h"
#include "movegen/movegen.h"
#include "nnue/network.h"
#include "strong/evaluate.h"
#include "strong/table.h"

namespace {

constexpr int STACK_PLY = 96;  // deepest ply of a line, quiescence included
constexpr int CAPTURE_CAPACITY = 128;
constexpr int INFINITE = 31000;
constexpr int EVAL_LIMIT = 20000;  // static scores stay clear of mate scores
constexpr uint64_t GOTE_TO_MOVE = 0x5A3C96E1F00F1E2Dull;
constexpr int HISTORY_LIMIT = 16384;
constexpr int REPETITION_WINDOW = 100;  // plies looked back for a repeated position
// The table move is tested for being the only good one from this depth on,
// against a bound this far per ply below its stored score.
constexpr int SINGULAR_DEPTH = 6;
constexpr int SINGULAR_MARGIN = 8;

using Clock = std::chrono::steady_clock;

int pieceValue(int code) { return std::abs(PIECE_VALUE[code]); }

int mateIn(int ply) { return STRONG_MATE - ply; }
int matedIn(int ply) { return -(STRONG_MATE - ply); }

// Mate scores are stored relative to the node, so that they hold wherever the position recurs.
int toTable(int value, int ply) {
    return value > STRONG_MATE_BOUND ? value + ply : value < -STRONG_MATE_BOUND ? value - ply : value;
}
int fromTable(int value, int ply) {
    return value > STRONG_MATE_BOUND ? value - ply : value < -STRONG_MATE_BOUND ? value + ply : value;
}

uint64_t tableKey(const Kyokumen& position, int side) {
    return position.fullKey.value() ^ (side == GOTE ? GOTE_TO_MOVE : 0);
}

bool inCheck(const Kyokumen& position, int side) { return position.kingOf(side) != 0 && position.checkMask(side) != 0; }

int evaluateFor(const Kyokumen& position, int side) {
    const int value = std::clamp(strongEvaluate(position, side), -EVAL_LIMIT, EVAL_LIMIT);
    return side == SENTE ? value : -value;
}

// Late-move reductions by depth and move number.
struct Reductions {
    int8_t plies[64][64] = {};
    Reductions() {
        for (int d = 1; d < 64; ++d)
            for (int m = 1; m < 64; ++m) plies[d][m] = static_cast<int8_t>(0.75 + std::log(d) * std::log(m) / 2.25);
    }
};
const Reductions REDUCTIONS;

int reductionOf(int depth, int moveNumber) { return REDUCTIONS.plies[std::min(depth, 63)][std::min(moveNumber, 63)]; }

// Captures (and pawn pushes that promote) of `side`, read off the control
// map: every attacker of every enemy piece but the king. A piece that may
// promote on the capture always does. Legality is checked after the move.
int generateCaptures(const Kyokumen& position, int side, Te* moves) {
    const ControlWord* mine = position.controlOf(side);
    const int enemy = opponent(side);
    const int promotionRank = side == SENTE ? 1 : 5;
    int count = 0;
    auto add = [&](int origin, int target) {
        const int piece = position.board[origin];
        Te te = NULL_MOVE;
        te.from = static_cast<uint8_t>(origin);
        te.to = static_cast<uint8_t>(target);
        te.piece = static_cast<uint8_t>(piece);
        te.capture = position.board[target];
        te.promote = CAN_PROMOTE[piece] && (rankOf(target) == promotionRank || rankOf(origin) == promotionRank);
        moves[count++] = te;
    };
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            const int target = makeSquare(file, rank);
            const int code = position.board[target];
            const uint32_t control = mine[target];
            if (control == 0 || code == EMPTY || !(code & enemy) || code == (enemy | OU)) continue;
            for (int d = 0; d < 8 && count < CAPTURE_CAPACITY - 1; ++d) {
                if (control & stepBit(d)) add(target - DIRECTION[d], target);
                if (control & slideBit(d)) {
                    int origin = target - DIRECTION[d];
                    while (position.board[origin] == EMPTY) origin -= DIRECTION[d];
                    add(origin, target);
                }
            }
        }
    }
    // Pawns stepping onto the last rank.
    const int pawn = side | FU;
    const int forward = side == SENTE ? DIRECTION[UP] : DIRECTION[DOWN];
    for (int file = 1; file <= 5 && count < CAPTURE_CAPACITY; ++file) {
        const int origin = makeSquare(file, side == SENTE ? 2 : 4);
        if (position.board[origin] == pawn && position.board[origin + forward] == EMPTY) add(origin, origin + forward);
    }
    return count;
}

// Continuation history: a move's piece (side and kind) and destination, as one of 32 x 25 indices.
constexpr int PIECE_SQUARES = 32 * 25;
int pieceSquare(const Te& move) {
    const int piece = (move.piece & GOTE ? 16 : 0) + (move.piece & 15);
    return piece * 25 + (fileOf(move.to) - 1) * 5 + rankOf(move.to) - 1;
}
using ContinuationRow = int16_t[PIECE_SQUARES];

// The continuation history of one thread: a row of 32 x 25 scores for each
// move before, 1.28 MB in all, of which a short think writes a few rows.
// The rows come zeroed from calloc (fresh pages the system zeroes as they
// are first touched) and the rows written are marked, so that halving them
// at each think and clearing them at a new game visit those rows only: an
// engine made for a few short thinks neither zeroes nor halves the rest.
class ContinuationHistory {
public:
    ContinuationHistory() : rows_(static_cast<ContinuationRow*>(std::calloc(PIECE_SQUARES, sizeof(ContinuationRow)))) {
        if (!rows_) throw std::bad_alloc();
    }
    ~ContinuationHistory() { std::free(rows_); }
    ContinuationHistory(const ContinuationHistory&) = delete;
    ContinuationHistory& operator=(const ContinuationHistory&) = delete;

    int16_t* operator[](int index) { return rows_[index]; }
    // Marks the row `row` points into as written (before it is).
    void written(const int16_t* row) {
        const auto index = static_cast<size_t>(row - rows_[0]) / PIECE_SQUARES;
        marked_[index / 64] |= uint64_t{1} << (index % 64);
    }
    // Every score halved (towards zero); a row left all zero is no longer marked.
    void halve() {
        forEachMarked([this](int index) {
            int16_t any = 0;
            for (int16_t& entry : rows_[index]) {
                entry = static_cast<int16_t>(entry / 2);
                any = static_cast<int16_t>(any | entry);
            }
            if (!any) unmark(index);
        });
    }
    void clear() {
        forEachMarked([this](int index) {
            std::fill(std::begin(rows_[index]), std::end(rows_[index]), int16_t{0});
            unmark(index);
        });
    }

private:
    template <typename Visit>
    void forEachMarked(Visit visit) {
        for (int word = 0; word < MARK_WORDS; ++word)
            for (uint64_t bits = marked_[word]; bits; bits &= bits - 1) visit(word * 64 + __builtin_ctzll(bits));
    }
    void unmark(int index) { marked_[index / 64] &= ~(uint64_t{1} << (index % 64)); }

    static constexpr int MARK_WORDS = (PIECE_SQUARES + 63) / 64;
    ContinuationRow* rows_;
    uint64_t marked_[MARK_WORDS] = {};
};

constexpr int PICKED_MOVES = 6;
// Ordering score of a losing capture: below every quiet move's history.
constexpr int BAD_CAPTURE = -(1 << 20);

// Moves the highest score to `index`: by selection for the first few moves,
// where most cut-offs come, then the rest sorted once.
void pickBest(Te* moves, int* scores, int index, int count) {
    if (index >= PICKED_MOVES) {
        if (index == PICKED_MOVES) {
            for (int i = index + 1; i < count; ++i) {
                const Te move = moves[i];
                const int score = scores[i];
                int j = i;
                for (; j > index && scores[j - 1] < score; --j) {
                    moves[j] = moves[j - 1];
                    scores[j] = scores[j - 1];
                }
                moves[j] = move;
                scores[j] = score;
            }
        }
        return;
    }
    int best = index;
    for (int i = index + 1; i < count; ++i)
        if (scores[i] > scores[best]) best = i;
    std::swap(moves[index], moves[best]);
    std::swap(scores[index], scores[best]);
}

int captureScore(const Te& move) {
    int score = pieceValue(move.capture) * 8 - pieceValue(move.piece) / 100;
    if (move.promote) score += pieceValue(move.piece | PROMOTED) - pieceValue(move.piece);
    return score;
}

// Material `side` has won on moving from `before` to `after`.
int materialWon(const Kyokumen& before, const Kyokumen& after, int side) {
    return side == SENTE ? after.material - before.material : before.material - after.material;
}

// What `side` keeps of the material after `move` (already made in `after`)
// once the enemy has taken back on its square as far as it pays. A quiet
// move or a drop wins nothing itself: the premium of a piece in hand over
// one on the board does not make every drop a loss.
int exchangeAfter(const Kyokumen& before, const Kyokumen& after, int side, const Te& move) {
    const int won = move.capture == EMPTY && !move.promote ? 0 : materialWon(before, after, side);
    return after.controlOf(opponent(side))[move.to] == 0 ? won : won - after.exchangeValue(move.to);
}

// Whether a capture may lose material: its piece is worth more than its
// victim and the enemy guards the square.
bool captureMayLose(const Kyokumen& position, int side, const Te& move) {
    const int mover = pieceValue(move.promote ? move.piece | PROMOTED : move.piece);
    return mover > pieceValue(move.capture) && position.controlOf(opponent(side))[move.to] != 0;
}

// The exchange of a capture played on a scratch copy of the base record.
int captureExchange(const Kyokumen& position, int side, const Te& move) {
    Kyokumen scratch;
    scratch.copyBaseFrom(position);
    scratch.makeMove(side, move);
    return exchangeAfter(position, scratch, side, move);
}

// Whether a table entry's bound alone gives the node's score (then in `value`).
bool boundDecides(const TableHit& hit, int ply, int alpha, int beta, int& value) {
    value = fromTable(hit.value, ply);
    return hit.bound == Bound::EXACT || (hit.bound == Bound::LOWER && value >= beta) ||
           (hit.bound == Bound::UPPER && value <= alpha);
}

// The most a capture can gain: twice its victim's value (off the enemy's
// side onto ours), and the promotion.
int captureGain(const Te& move) {
    return pieceValue(move.capture) * 2 +
           (move.promote ? pieceValue(move.piece | PROMOTED) - pieceValue(move.piece) : 0);
}

// Whether a capture of the quiescence search, made from `before` into
// `after` (generated without the legality test), is legal and, by a piece
// worth more than its victim, survives the exchange on its square.
bool captureStands(const Kyokumen& before, const Kyokumen& after, int side, const Te& move) {
    if (inCheck(after, side)) return false;
    const int afterPromotion = pieceValue(move.promote ? move.piece | PROMOTED : move.piece);
    if (afterPromotion <= pieceValue(move.capture)) return true;
    const int won = side == SENTE ? after.material - before.material : before.material - after.material;
    return won - after.exchangeValue(move.to) >= 0;
}

}  // namespace

// A position of the current line and what the search keeps about it.
struct Frame {
    Kyokumen position;
    Te move = NULL_MOVE;  // the move that led here; null at the root and after a null move
    Te killers[2] = {NULL_MOVE, NULL_MOVE};
    // The continuation history of replies to `move`; null after a null move and at the root.
    int16_t* continuation = nullptr;
    int staticEval = 0;
    bool inCheck = false;
    bool nullMove = false;  // reached by a null move: no repetition reaches across it
    // While set, the node is searched without this move (is the table's move singular?).
    Te excluded = NULL_MOVE;
    // The network's sums for `position`, computed when it is first evaluated.
    bool accumulatorReady = false;
    NnueAccumulator accumulator;
};

// One search thread: its stack of positions, lines and move statistics.
struct Worker {
    int id = 0;
    Frame stack[STACK_PLY + 2];
    Te pv[STACK_PLY + 1][STACK_PLY + 1];
    int pvLength[STACK_PLY + 1] = {};
    int history[PIECE_CODES][BOARD_SIZE] = {};
    Te counter[PIECE_CODES][BOARD_SIZE] = {};
    // By the move before (a reply) and by the side's own move before that (a follow-up).
    ContinuationHistory continuation;
    std::atomic<uint64_t> nodes{0};
    int seldepth = 0;
    int rootDepth = 0;
    bool aborted = false;
    bool abortable = true;
    Te rootFirst = NULL_MOVE;  // searched first at the root (the mate solver's move)
    // The root move of the iteration in progress that raised alpha last, and its reply.
    Te partialMove = NULL_MOVE;
    Te partialPonder = NULL_MOVE;
    // The root move being searched and its number in the root's order.
    Te rootMove = NULL_MOVE;
    int rootMoveNumber = 0;

    // Several root lines (MultiPV): each iteration searches line after line,
    // each without the moves that start the lines before it, and tries first
    // the move its line started with in the iteration before.
    int lineCount = 1;
    int lineIndex = 0;  // the line in progress
    std::vector<Te> excludedRoot;
    Te rootPreferred = NULL_MOVE;
    // The root moves a think is confined to; empty for all.
    std::vector<Te> allowedRoot;
    bool skippedAtRoot(const Te& move) const {
        for (const Te& excluded : excludedRoot)
            if (excluded.sameMove(move)) return true;
        if (allowedRoot.empty()) return false;
        for (const Te& allowed : allowedRoot)
            if (allowed.sameMove(move)) return false;
        return true;
    }

    // The last completed iteration: its best line, and all its lines, best first.
    Te line[STACK_PLY + 1];
    int lineLength = 0;
    int lineScore = 0;
    int completedDepth = 0;
    std::vector<StrongLine> lines;
};

struct StrongSearch::Shared {
    StrongTable table;
    int threads = 1;        // for the next think
    int activeThreads = 1;  // of the think in progress
    size_t hashMiB = STRONG_DEFAULT_HASH_MIB;
    std::vector<std::unique_ptr<Worker>> workers;

    // The think in progress.
    const std::atomic<bool>* stop = nullptr;
    std::atomic<bool> helpersStop{false};
    uint64_t nodeLimit = 0;
    const NnueWeights* network = nullptr;  // the evaluation network, or null for the linear evaluation
    const NnueWeights* nextNetwork = nullptr;
    bool hasDeadline = false;
    Clock::time_point deadline;
    std::vector<PastPosition> history;
    int rootSide = SENTE;
    Clock::time_point start;
    // Progress reports from the main thread: the callback, its interval and when the next is due.
    const std::function<void(const StrongProgress&)>* onProgress = nullptr;
    std::chrono::milliseconds progressInterval{0};
    Clock::time_point nextProgress;
    // Aspiration fails of the main thread's best line, reported from this time on.
    const std::function<bool(const StrongInfo&)>* onBound = nullptr;
    Clock::time_point boundsFrom;

    uint64_t totalNodes() const {
        uint64_t sum = 0;
        for (int i = 0; i < activeThreads; ++i) sum += workers[i]->nodes.load(std::memory_order_relaxed);
        return sum;
    }
};

namespace {

// What one node of the main search knows of itself, handed from step to step.
struct Node {
    int ply = 0;
    int depth = 0;
    int alpha = 0;
    int beta = 0;
    bool cutNode = false;
    bool pvNode = false;
    int side = SENTE;
    uint64_t key = 0;
    TableHit hit;
    bool found = false;  // the table holds the position
    bool checked = false;
    bool improving = false;  // the static score is above the one two plies before
    int staticEval = 0;
};

// A move being tried at a node.
struct Tried {
    Te move;
    int number = 0;           // 1 for the first one tried
    bool quiet = false;       // neither a capture nor a promotion
    bool special = false;     // the table move, a promotion, a good capture, a killer or the counter move
    bool givesCheck = false;  // known once the move is made
    int extension = 0;        // +1 for a singular table move, -1 for one that is not but is expected to cut
};

class Search {
public:
    Search(StrongSearch::Shared& shared, Worker& worker) : shared_(shared), w_(worker) {}

    int search(int ply, int depth, int alpha, int beta, bool cutNode);
    int quiesce(int ply, int alpha, int beta);
    // One iteration at the root with aspiration windows around `previous`.
    int iteration(int depth, int previous);

private:
    int sideAt(int ply) const { return ply % 2 == 0 ? shared_.rootSide : opponent(shared_.rootSide); }
    bool stopped();
    void countNode(int ply);
    void reportProgress();
    void reportBound(int depth, int value, int bound);
    bool repetition(int ply, int& value) const;
    // The static score of the position at `ply` for its side to move.
    int evaluate(int ply);
    void prepareAccumulator(int ply);
    void scoreMoves(int ply, const Te* moves, int* scores, int count, const Te& tableMove) const;
    void rewardQuiet(int ply, int depth, const Te& move, const Te* tried, int triedCount);
    // The history of a quiet move here: its own and its continuations'.
    int quietHistory(int ply, const Te& move) const {
        return w_.history[move.piece][move.to] + continuationHistory(ply, move);
    }
    int continuationHistory(int ply, const Te& move) const {
        const int index = pieceSquare(move);
        int sum = 0;
        if (const int16_t* reply = w_.stack[ply].continuation) sum += reply[index];
        if (ply >= 1)
            if (const int16_t* followUp = w_.stack[ply - 1].continuation) sum += followUp[index];
        return sum;
    }
    void updatePv(int ply, const Te& move);

    // The steps of search(): what ends a node before its moves (the stop,
    // a repetition, the mate distance), the table's cut, the static score,
    // pruning by that score or a pass, and the move loop.
    bool endsEarly(Node& node, int& value);
    int searchWithout(Node& node);
    bool tableCut(Node& node, int& value);
    void evaluateNode(Node& node);
    void takeStaticEval(Node& node);
    bool prune(const Node& node, int& value);
    int searchMoves(Node& node);
    bool skippedUnplayed(const Node& node, const Tried& tried, int best) const;
    bool singular(const Node& node, Tried& tried, int& value);
    int searchChild(const Node& node, const Tried& tried);
    void raiseAlpha(const Node& node, const Te& move);

    StrongSearch::Shared& shared_;
    Worker& w_;
};

bool Search::stopped() {
    if (w_.aborted) return true;
    if (!w_.abortable) return false;
    if (shared_.stop->load(std::memory_order_relaxed) || shared_.helpersStop.load(std::memory_order_relaxed))
        w_.aborted = true;
    else if (w_.id == 0) {
        // The main thread's own count is exact; the other threads' are summed now and then.
        const uint64_t own = w_.nodes.load(std::memory_order_relaxed);
        if (shared_.nodeLimit != 0 &&
            (own >= shared_.nodeLimit || ((own & 1023) == 0 && shared_.totalNodes() >= shared_.nodeLimit)))
            w_.aborted = true;
        else if ((own & 255) == 0 && shared_.hasDeadline && Clock::now() >= shared_.deadline) w_.aborted = true;
    }
    return w_.aborted;
}

int Search::evaluate(int ply) {
    Frame& frame = w_.stack[ply];
    const int side = sideAt(ply);
    if (!shared_.network) return evaluateFor(frame.position, side);
    prepareAccumulator(ply);
    return std::clamp(nnueEvaluate(*shared_.network, frame.accumulator, side), -EVAL_LIMIT, EVAL_LIMIT);
}

// From the nearest ancestor whose sums are known, one move at a time; the
// root's are computed in full.
void Search::prepareAccumulator(int ply) {
    Frame& frame = w_.stack[ply];
    if (frame.accumulatorReady) return;
    if (ply == 0) {
        nnueRefresh(*shared_.network, frame.position, frame.accumulator);
    } else {
        prepareAccumulator(ply - 1);
        const Frame& parent = w_.stack[ply - 1];
        if (frame.nullMove) frame.accumulator = parent.accumulator;
        else
            nnueUpdate(*shared_.network, parent.position, frame.position, sideAt(ply - 1), frame.move,
                       parent.accumulator, frame.accumulator);
    }
    frame.accumulatorReady = true;
}

void Search::countNode(int ply) {
    const uint64_t nodes = w_.nodes.load(std::memory_order_relaxed) + 1;
    w_.nodes.store(nodes, std::memory_order_relaxed);
    if (ply > w_.seldepth) w_.seldepth = ply;
    w_.pvLength[ply] = ply;
    if (w_.id == 0 && (nodes & 1023) == 0 && shared_.onProgress) reportProgress();
}

void Search::reportBound(int depth, int value, int bound) {
    if (w_.id != 0 || w_.lineIndex != 0 || !shared_.onBound) return;
    const auto now = Clock::now();
    if (now < shared_.boundsFrom) return;
    shared_.nextProgress = now + shared_.progressInterval;
    StrongInfo info;
    info.depth = depth;
    info.seldepth = w_.seldepth;
    info.score = value;
    info.bound = bound;
    info.nodes = shared_.totalNodes();
    info.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - shared_.start).count();
    info.hashfull = shared_.table.hashfull();
    if (bound > 0) info.pv.assign(w_.pv[0], w_.pv[0] + w_.pvLength[0]);
    else info.pv.assign(w_.line, w_.line + w_.lineLength);
    (*shared_.onBound)(info);
}

void Search::reportProgress() {
    const auto now = Clock::now();
    if (now < shared_.nextProgress) return;
    shared_.nextProgress = now + shared_.progressInterval;
    StrongProgress progress;
    progress.depth = w_.rootDepth;
    progress.seldepth = w_.seldepth;
    progress.nodes = shared_.totalNodes();
    progress.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - shared_.start).count();
    progress.hashfull = shared_.table.hashfull();
    progress.currentMove = w_.rootMove;
    progress.currentMoveNumber = w_.rootMoveNumber;
    (*shared_.onProgress)(progress);
}

// The repetition rule on the line and the game before it. A position met
// again inside the line counts at once; one of the game's positions only on
// its fourth occurrence. Perpetual check loses for the checking side.
bool Search::repetition(int ply, int& value) const {
    const HashKey key = w_.stack[ply].position.fullKey;
    const auto& history = shared_.history;
    const int historySize = static_cast<int>(history.size());
    bool checkedHere = w_.stack[ply].inCheck;  // the side to move here was in check each time
    bool checkingHere = true;                  // the side to move here gave check each time
    int occurrences = 0;
    for (int back = 1; back <= REPETITION_WINDOW; ++back) {
        const int index = ply - back;
        bool checked;
        HashKey earlier;
        if (index >= 0) {
            if (w_.stack[index + 1].nullMove) return false;
            checked = w_.stack[index].inCheck;
            earlier = w_.stack[index].position.fullKey;
        } else {
            const int past = historySize + index;
            if (past < 0) return false;
            checked = history[past].inCheck;
            earlier = history[past].key;
        }
        if (back % 2 == 1) {
            checkingHere = checkingHere && checked;
            continue;
        }
        checkedHere = checkedHere && checked;
        if (!(earlier == key)) continue;
        ++occurrences;
        if (index < 0 && occurrences < 3) continue;
        value = checkedHere ? mateIn(ply) : checkingHere ? matedIn(ply) : 0;
        return true;
    }
    return false;
}

void Search::scoreMoves(int ply, const Te* moves, int* scores, int count, const Te& tableMove) const {
    const Frame& frame = w_.stack[ply];
    const int side = sideAt(ply);
    const Te& previous = frame.move;
    const Te counter = previous.isNull() ? NULL_MOVE : w_.counter[previous.piece][previous.to];
    for (int i = 0; i < count; ++i) {
        const Te& move = moves[i];
        int score;
        if (move.sameMove(tableMove)) score = 1 << 30;
        else if (ply == 0 && move.sameMove(w_.rootFirst)) score = (1 << 30) + 1;
        else if (move.capture != EMPTY)
            // A capture that loses material by the exchange comes after the quiet moves.
            score = captureMayLose(frame.position, side, move) && captureExchange(frame.position, side, move) < 0
                        ? BAD_CAPTURE + captureScore(move)
                        : (1 << 28) + captureScore(move);
        else if (move.promote) score = (1 << 27) + captureScore(move);
        else if (move.sameMove(frame.killers[0])) score = (1 << 26) + 2;
        else if (move.sameMove(frame.killers[1])) score = (1 << 26) + 1;
        else if (move.sameMove(counter)) score = 1 << 26;
        else score = quietHistory(ply, move);
        scores[i] = score;
    }
}

void Search::rewardQuiet(int ply, int depth, const Te& move, const Te* tried, int triedCount) {
    Frame& frame = w_.stack[ply];
    if (!move.sameMove(frame.killers[0])) {
        frame.killers[1] = frame.killers[0];
        frame.killers[0] = move;
    }
    if (!frame.move.isNull()) w_.counter[frame.move.piece][frame.move.to] = move;
    const int bonus = std::min(depth * depth * 16, 2000);
    int16_t* reply = w_.stack[ply].continuation;
    int16_t* followUp = ply >= 1 ? w_.stack[ply - 1].continuation : nullptr;
    for (const int16_t* row : {reply, followUp})
        if (row) w_.continuation.written(row);
    auto adjust = [&](const Te& te, int amount) {
        int& entry = w_.history[te.piece][te.to];
        entry += amount - entry * std::abs(amount) / HISTORY_LIMIT;
        const int index = pieceSquare(te);
        for (int16_t* row : {reply, followUp}) {
            if (!row) continue;
            const int value = row[index];
            row[index] = static_cast<int16_t>(value + amount - value * std::abs(amount) / HISTORY_LIMIT);
        }
    };
    adjust(move, bonus);
    for (int i = 0; i < triedCount; ++i)
        if (!tried[i].sameMove(move)) adjust(tried[i], -bonus);
}

void Search::updatePv(int ply, const Te& move) {
    w_.pv[ply][ply] = move;
    for (int k = ply + 1; k < w_.pvLength[ply + 1]; ++k) w_.pv[ply][k] = w_.pv[ply + 1][k];
    w_.pvLength[ply] = std::max(w_.pvLength[ply + 1], ply + 1);
}

int Search::search(int ply, int depth, int alpha, int beta, bool cutNode) {
    if (depth <= 0 || ply >= STACK_PLY - 8) return quiesce(ply, alpha, beta);
    Node node;
    node.ply = ply;
    node.depth = depth;
    node.alpha = alpha;
    node.beta = beta;
    node.cutNode = cutNode;
    node.pvNode = beta - alpha > 1;
    node.side = sideAt(ply);
    // Once stopped, a node is neither searched nor counted: a node limit is never overrun.
    if (w_.aborted) return 0;
    countNode(ply);

    int value;
    if (ply > 0 && endsEarly(node, value)) return value;
    if (!w_.stack[ply].excluded.isNull()) return searchWithout(node);
    if (tableCut(node, value)) return value;
    evaluateNode(node);
    if (prune(node, value)) return value;
    // Without a stored move a PV node searches one ply less rather than blind.
    if (node.pvNode && !node.found && node.depth >= 5) --node.depth;
    return searchMoves(node);
}

// The node again without its table move, at the static score found before:
// neither the table's entry nor a pass says anything about the other moves.
int Search::searchWithout(Node& node) {
    const Frame& frame = w_.stack[node.ply];
    node.key = tableKey(frame.position, node.side);
    node.checked = frame.inCheck;
    takeStaticEval(node);
    return searchMoves(node);
}

bool Search::endsEarly(Node& node, int& value) {
    if (stopped()) {
        value = 0;
        return true;
    }
    if (repetition(node.ply, value)) return true;
    // No line from here can end in a quicker mate than one already in reach.
    node.alpha = std::max(node.alpha, matedIn(node.ply));
    node.beta = std::min(node.beta, mateIn(node.ply + 1));
    value = node.alpha;
    return node.alpha >= node.beta;
}

bool Search::tableCut(Node& node, int& value) {
    node.key = tableKey(w_.stack[node.ply].position, node.side);
    node.found = shared_.table.probe(node.key, node.hit);
    if (!node.found || node.pvNode || node.ply == 0 || node.hit.depth < node.depth) return false;
    return boundDecides(node.hit, node.ply, node.alpha, node.beta, value);
}

void Search::evaluateNode(Node& node) {
    Frame& frame = w_.stack[node.ply];
    node.checked = frame.inCheck;
    frame.staticEval = node.checked ? -INFINITE : evaluate(node.ply);
    takeStaticEval(node);
}

// The node's static score is its frame's: whether it improves on the side's
// score two plies before; the next ply's killers start empty.
void Search::takeStaticEval(Node& node) {
    node.staticEval = w_.stack[node.ply].staticEval;
    node.improving = !node.checked && node.ply >= 2 && node.staticEval > w_.stack[node.ply - 2].staticEval;
    w_.stack[node.ply + 1].killers[0] = w_.stack[node.ply + 1].killers[1] = NULL_MOVE;
}

bool Search::prune(const Node& node, int& value) {
    if (node.pvNode || node.checked || node.ply == 0 || std::abs(node.beta) >= STRONG_MATE_BOUND) return false;
    Frame& frame = w_.stack[node.ply];
    const int depth = node.depth;
    const int beta = node.beta;
    const int staticEval = node.staticEval;
    // Before the score alone cuts the node: a mate at once is worth more than any margin.
    // (Looking for mates costs a move generation or two: not at the last plies.)
    if (depth >= 3 && staticEval >= beta && !mateAtOnce(frame.position, node.side).isNull()) {
        value = mateIn(node.ply + 1);
        return true;
    }
    // The static score is so far above beta that a shallow search would not bring it down,
    // unless the enemy threatens mate at once.
    if (depth <= 6 && staticEval - (node.improving ? 120 : 180) * depth >= beta &&
        (depth < 3 || mateAtOnce(frame.position, opponent(node.side)).isNull())) {
        value = staticEval;
        return true;
    }
    // Passing still holds beta: shogi has no zugzwang worth the name, drops are always there.
    if (depth >= 3 && staticEval >= beta && !frame.nullMove && !frame.move.isNull()) {
        const int reduction = 3 + depth / 4 + std::min((staticEval - beta) / 400, 2);
        Frame& child = w_.stack[node.ply + 1];
        child.position = frame.position;
        child.accumulatorReady = false;
        child.move = NULL_MOVE;
        child.continuation = nullptr;
        child.nullMove = true;
        child.inCheck = false;
        const int passed = -search(node.ply + 1, depth - reduction, -beta, -beta + 1, !node.cutNode);
        if (w_.aborted) {
            value = 0;
            return true;
        }
        if (passed >= beta) {
            value = passed > STRONG_MATE_BOUND ? beta : passed;
            return true;
        }
    }
    return false;
}

int Search::searchMoves(Node& node) {
    const int ply = node.ply;
    const int side = node.side;
    Frame& frame = w_.stack[ply];
    const Kyokumen& position = frame.position;
    Te moves[MAX_MOVES];
    int scores[MAX_MOVES];
    const int count = frame.position.generateMoves(side, moves);
    if (count == 0) return matedIn(ply);
    const Te tableMove = ply == 0 && !w_.rootPreferred.isNull() ? w_.rootPreferred
                         : node.found                           ? node.hit.move
                                                                : NULL_MOVE;
    scoreMoves(ply, moves, scores, count, tableMove);

    const int other = opponent(side);
    const int oldAlpha = node.alpha;
    int best = -INFINITE;
    Te bestMove = NULL_MOVE;
    Te quiets[64];
    int quietCount = 0;
    int moveNumber = 0;
    for (int i = 0; i < count; ++i) {
        pickBest(moves, scores, i, count);
        if (ply == 0 && w_.skippedAtRoot(moves[i])) continue;
        if (moves[i].sameMove(frame.excluded)) continue;
        Tried tried;
        tried.move = moves[i];
        tried.number = ++moveNumber;
        tried.quiet = tried.move.capture == EMPTY && !tried.move.promote;
        tried.special = scores[i] >= (1 << 26);
        const Te& move = tried.move;
        if (ply == 0) {
            w_.rootMove = move;
            w_.rootMoveNumber = w_.lineIndex + moveNumber;
        }
        if (skippedUnplayed(node, tried, best)) continue;
        if (tried.number == 1 && ply > 0 && move.sameMove(tableMove)) {
            int cut;
            if (singular(node, tried, cut)) return cut;
            if (w_.aborted) return 0;
        }

        Frame& child = w_.stack[ply + 1];
        child.position = position;
        child.accumulatorReady = false;
        child.position.makeMoveWithEval(side, move);
        shared_.table.prefetch(tableKey(child.position, other));
        tried.givesCheck = inCheck(child.position, other);
        // Near the leaves a move that simply loses material on its square is not searched.
        if (ply > 0 && !node.checked && !tried.givesCheck && tried.quiet && moveNumber > 1 && node.depth <= 6 &&
            best > -STRONG_MATE_BOUND) {
            const int kept = exchangeAfter(position, child.position, side, move);
            if (kept < -100 * node.depth * node.depth) continue;
        }
        child.move = move;
        child.continuation = w_.continuation[pieceSquare(move)];
        child.nullMove = false;
        child.inCheck = tried.givesCheck;

        const int value = searchChild(node, tried);
        if (w_.aborted) return 0;
        if (value > best) {
            best = value;
            if (value > node.alpha) {
                bestMove = move;
                raiseAlpha(node, move);
                if (value >= node.beta) {
                    if (tried.quiet) rewardQuiet(ply, node.depth, move, quiets, quietCount);
                    break;
                }
                node.alpha = value;
            }
        }
        if (tried.quiet && quietCount < 64) quiets[quietCount++] = move;
    }

    // Without its table move the node is not stored; with no other legal move the table move is singular.
    if (!frame.excluded.isNull()) return best == -INFINITE ? oldAlpha : best;
    const Bound bound = best >= node.beta ? Bound::LOWER : best > oldAlpha ? Bound::EXACT : Bound::UPPER;
    shared_.table.store(node.key, bestMove, toTable(best, ply), node.depth, bound);
    return best;
}

// Whether the table move is singular: a search of the node without it, at
// half the depth, stays below the move's stored lower bound less a margin.
// Then it is extended. When instead the other moves reach that bound and it
// is above beta, several moves cut: the node fails high (true, the score in
// `value`). When they reach it and the table expects a cut anyway, the table
// move is searched a ply less.
bool Search::singular(const Node& node, Tried& tried, int& value) {
    const TableHit& hit = node.hit;
    if (!node.found || node.depth < SINGULAR_DEPTH || hit.depth < node.depth - 3 ||
        (hit.bound != Bound::LOWER && hit.bound != Bound::EXACT) || node.ply >= 2 * w_.rootDepth)
        return false;
    const int tableValue = fromTable(hit.value, node.ply);
    if (std::abs(tableValue) >= STRONG_MATE_BOUND) return false;
    const int singularBeta = tableValue - SINGULAR_MARGIN * node.depth;
    Frame& frame = w_.stack[node.ply];
    frame.excluded = tried.move;
    const int without = search(node.ply, (node.depth - 1) / 2, singularBeta - 1, singularBeta, node.cutNode);
    frame.excluded = NULL_MOVE;
    if (w_.aborted) return false;
    if (without < singularBeta) tried.extension = 1;
    else if (singularBeta >= node.beta) {
        value = singularBeta;
        return true;
    } else if (tableValue >= node.beta) tried.extension = -1;
    return false;
}

// Late quiet moves near the leaves, and quiet moves that cannot lift the
// score to alpha, are not even played.
bool Search::skippedUnplayed(const Node& node, const Tried& tried, int best) const {
    const int ply = node.ply;
    const int depth = node.depth;
    const Te& move = tried.move;
    if (ply == 0 || node.checked || !tried.quiet || best <= -STRONG_MATE_BOUND) return false;
    if (givesCheck(w_.stack[ply].position, node.side, move)) return false;
    if (depth <= 4 && !tried.special && tried.number > (node.improving ? 4 + depth * depth : 2 + depth * depth / 2) * 2)
        return true;
    if (depth <= 3 && node.staticEval + 150 + 200 * depth <= node.alpha) return true;
    // A move that has failed after the move before and after our own move before that.
    if (depth <= 3 && !tried.special) {
        const int index = pieceSquare(move);
        const int16_t* reply = w_.stack[ply].continuation;
        const int16_t* followUp = ply >= 1 ? w_.stack[ply - 1].continuation : nullptr;
        if ((!reply || reply[index] < 0) && (!followUp || followUp[index] < 0) && (reply || followUp)) return true;
    }
    return false;
}

// The child's score, by a full window for the first move and otherwise by a
// null window, reduced for late quiet moves, searched again when it may pass alpha.
int Search::searchChild(const Node& node, const Tried& tried) {
    const int ply = node.ply;
    const int depth = node.depth;
    const int alpha = node.alpha;
    const int beta = node.beta;
    const Te& move = tried.move;
    const Frame& child = w_.stack[ply + 1];
    // A singular table move extends; so does a check, off the principal variation only when its
    // piece is not simply lost on its square. A table move that is not singular may lose a ply.
    const int extension =
        tried.extension > 0 || (tried.givesCheck && ply < 2 * w_.rootDepth &&
                                (node.pvNode || child.position.controlOf(opponent(node.side))[move.to] == 0 ||
                                 exchangeAfter(w_.stack[ply].position, child.position, node.side, move) >= 0))
            ? 1
            : tried.extension;
    const int newDepth = depth - 1 + extension;
    if (tried.number == 1) return -search(ply + 1, newDepth, -beta, -alpha, false);
    int reduction = 0;
    if (depth >= 3 && tried.number > (node.pvNode ? 3 : 2) && tried.quiet && !node.checked) {
        reduction = reductionOf(depth, tried.number);
        if (!node.pvNode) ++reduction;
        if (node.cutNode) ++reduction;
        if (tried.special) reduction -= 2;
        if (node.improving) --reduction;
        reduction -= w_.history[move.piece][move.to] / 6000;
        reduction -= continuationHistory(ply, move) / 12000;
        reduction = std::clamp(reduction, 0, newDepth - 1);
    }
    int value = -search(ply + 1, newDepth - reduction, -alpha - 1, -alpha, true);
    if (value > alpha && reduction > 0) value = -search(ply + 1, newDepth, -alpha - 1, -alpha, !node.cutNode);
    if (value > alpha && value < beta) value = -search(ply + 1, newDepth, -beta, -alpha, false);
    return value;
}

// A move that raised alpha: the line through it, and at the root the move
// that stands if the iteration is cut short.
void Search::raiseAlpha(const Node& node, const Te& move) {
    if (node.pvNode) updatePv(node.ply, move);
    // The first root move of an iteration is the last one's choice:
    // whatever beats it or holds alpha here stands even if the iteration is cut short.
    if (node.ply == 0 && w_.lineIndex == 0) {
        w_.partialMove = move;
        w_.partialPonder = node.pvNode && w_.pvLength[0] > 1 ? w_.pv[0][1] : NULL_MOVE;
    }
}

int Search::quiesce(int ply, int alpha, int beta) {
    Frame& frame = w_.stack[ply];
    const int side = sideAt(ply);
    const Kyokumen& position = frame.position;
    if (w_.aborted) return 0;
    countNode(ply);
    if (ply > 0 && stopped()) return 0;
    const bool checked = frame.inCheck;
    if (ply >= STACK_PLY) return checked ? 0 : evaluate(ply);

    const uint64_t key = tableKey(position, side);
    TableHit hit;
    int tableValue;
    if (shared_.table.probe(key, hit) && boundDecides(hit, ply, alpha, beta, tableValue)) return tableValue;

    Te moves[MAX_MOVES];
    int scores[MAX_MOVES];
    int count;
    int best;
    int standPat = -INFINITE;
    if (checked) {
        count = frame.position.generateMoves(side, moves);
        if (count == 0) return matedIn(ply);
        best = -INFINITE;
    } else {
        standPat = evaluate(ply);
        if (standPat >= beta) return standPat;
        if (standPat > alpha) alpha = standPat;
        best = standPat;
        count = generateCaptures(position, side, moves);
    }
    for (int i = 0; i < count; ++i) scores[i] = captureScore(moves[i]);

    const int other = opponent(side);
    const int oldAlpha = alpha;
    Te bestMove = NULL_MOVE;
    for (int i = 0; i < count; ++i) {
        pickBest(moves, scores, i, count);
        const Te move = moves[i];
        // Even winning the piece outright would not reach alpha.
        if (!checked && standPat + captureGain(move) + 200 <= alpha) continue;

        Frame& child = w_.stack[ply + 1];
        child.position = position;
        child.accumulatorReady = false;
        child.position.makeMoveWithEval(side, move);
        if (!checked && !captureStands(position, child.position, side, move)) continue;
        shared_.table.prefetch(tableKey(child.position, other));
        child.move = move;
        child.continuation = w_.continuation[pieceSquare(move)];
        child.nullMove = false;
        child.inCheck = inCheck(child.position, other);
        const int value = -quiesce(ply + 1, -beta, -alpha);
        if (w_.aborted) return 0;
        if (value > best) {
            best = value;
            if (value > alpha) {
                bestMove = move;
                updatePv(ply, move);
                if (value >= beta) break;
                alpha = value;
            }
        }
    }

    const Bound bound = best >= beta ? Bound::LOWER : best > oldAlpha ? Bound::EXACT : Bound::UPPER;
    shared_.table.store(key, bestMove, toTable(best, ply), 0, bound);
    return best;
}

int Search::iteration(int depth, int previous) {
    w_.rootDepth = depth;
    int delta = 100;
    int alpha = -INFINITE;
    int beta = INFINITE;
    if (depth >= 4 && std::abs(previous) < STRONG_MATE_BOUND) {
        alpha = std::max(previous - delta, -INFINITE);
        beta = std::min(previous + delta, INFINITE);
    }
    for (;;) {
        const int value = search(0, depth, alpha, beta, false);
        if (w_.aborted) return value;
        if (value <= alpha && alpha > -INFINITE) {
            reportBound(depth, value, -1);
            beta = (alpha + beta) / 2;
            alpha = std::max(value - delta, -INFINITE);
        } else if (value >= beta && beta < INFINITE) {
            reportBound(depth, value, +1);
            beta = std::min(value + delta, INFINITE);
        } else {
            return value;
        }
        delta *= 2;
        if (delta > 2000) {
            alpha = -INFINITE;
            beta = INFINITE;
        }
    }
}

}  // namespace

StrongSearch::StrongSearch() : shared_(std::make_unique<Shared>()) {
    setThreads(1);
    setNetwork(&nnueBuiltIn());
}
StrongSearch::~StrongSearch() = default;

void StrongSearch::setHashMiB(size_t mebibytes) { shared_->hashMiB = mebibytes; }

void StrongSearch::setThreads(int threads) { shared_->threads = std::clamp(threads, 1, STRONG_MAX_THREADS); }

void StrongSearch::setNetwork(const NnueWeights* network) { shared_->nextNetwork = network; }

bool StrongSearch::prepare() {
    if (shared_->table.resize(shared_->hashMiB)) return true;
    // Not tried again at every think.
    shared_->hashMiB = shared_->table.mebibytes();
    return false;
}

size_t StrongSearch::tableMiB() const { return shared_->table.mebibytes(); }

void StrongSearch::clear() {
    shared_->table.clear();
    for (auto& worker : shared_->workers) {
        for (auto& row : worker->history)
            for (int& entry : row) entry = 0;
        for (auto& row : worker->counter)
            for (Te& entry : row) entry = NULL_MOVE;
        worker->continuation.clear();
    }
}

namespace {

// Iterative deepening on one thread. Helpers start every other one a ply
// deeper, so that the threads spread over two depths at a time.
void deepen(StrongSearch::Shared& shared, Worker& worker, int maxDepth,
            const std::function<bool(int depth, int score)>& onIteration) {
    Search search(shared, worker);
    const int lineCount = worker.lineCount;
    std::vector<StrongLine> fresh(lineCount);
    for (int depth = 1 + (worker.id % 2); depth <= maxDepth; ++depth) {
        worker.seldepth = 0;
        worker.partialMove = NULL_MOVE;
        worker.excludedRoot.clear();
        for (int k = 0; k < lineCount; ++k) {
            const bool known = k < static_cast<int>(worker.lines.size()) && !worker.lines[k].pv.empty();
            worker.lineIndex = k;
            worker.rootPreferred = lineCount > 1 && known ? worker.lines[k].pv[0] : NULL_MOVE;
            const int value = search.iteration(depth, known ? worker.lines[k].score : 0);
            if (worker.aborted) break;
            fresh[k].score = value;
            fresh[k].pv.assign(worker.pv[0], worker.pv[0] + worker.pvLength[0]);
            if (!fresh[k].pv.empty()) worker.excludedRoot.push_back(fresh[k].pv[0]);
        }
        if (worker.aborted) break;
        worker.abortable = true;
        // A later line may come out better than an earlier one when their windows differ.
        std::stable_sort(fresh.begin(), fresh.end(),
                         [](const StrongLine& a, const StrongLine& b) { return a.score > b.score; });
        worker.lines = fresh;
        worker.lineLength = static_cast<int>(fresh[0].pv.size());
        std::copy(fresh[0].pv.begin(), fresh[0].pv.end(), worker.line);
        worker.lineScore = fresh[0].score;
        worker.completedDepth = depth;
        if (onIteration && !onIteration(depth, worker.lineScore)) break;
    }
}

}  // namespace

StrongResult StrongSearch::think(const Kyokumen& position, int side, const std::vector<PastPosition>& history,
                                 const StrongLimits& limits, const std::atomic<bool>& stop,
                                 const std::function<bool(const StrongInfo&)>& onIteration,
                                 const std::function<void(const StrongProgress&)>& onProgress) {
    Shared& shared = *shared_;
    const auto start = Clock::now();
    prepare();
    shared.table.newSearch();
    while (static_cast<int>(shared.workers.size()) < shared.threads) {
        shared.workers.push_back(std::make_unique<Worker>());
        shared.workers.back()->id = static_cast<int>(shared.workers.size()) - 1;
    }
    shared.stop = &stop;
    shared.start = start;
    shared.onProgress = onProgress && limits.progressMs > 0 ? &onProgress : nullptr;
    shared.progressInterval = std::chrono::milliseconds(limits.progressMs);
    shared.nextProgress = start + shared.progressInterval;
    shared.onBound = onIteration && limits.boundsAfterMs >= 0 ? &onIteration : nullptr;
    shared.boundsFrom = start + std::chrono::milliseconds(std::max<int64_t>(limits.boundsAfterMs, 0));
    shared.helpersStop = false;
    shared.nodeLimit = limits.nodes;
    shared.network = shared.nextNetwork;
    shared.hasDeadline = limits.deadline != Clock::time_point::max();
    shared.deadline = limits.deadline;
    shared.history = history;
    shared.rootSide = side;

    StrongResult result;
    Kyokumen scratch = position;
    Te legal[MAX_MOVES];
    int legalCount = scratch.generateMoves(side, legal);
    // Confined to some root moves: the legal ones of them, unless none is legal.
    std::vector<Te> allowed;
    for (const Te& move : limits.searchMoves)
        for (int i = 0; i < legalCount; ++i)
            if (legal[i].sameMove(move) &&
                std::none_of(allowed.begin(), allowed.end(), [&](const Te& kept) { return kept.sameMove(move); }))
                allowed.push_back(legal[i]);
    if (!allowed.empty()) {
        legalCount = static_cast<int>(allowed.size());
        std::copy(allowed.begin(), allowed.end(), legal);
    }
    if (legalCount == 0) {
        // Mated (or without a move, which loses as well): one report, no move.
        result.info.depth = 1;
        result.info.score = matedIn(0);
        if (onIteration) onIteration(result.info);
        return result;
    }

    // A short mate the solver proves goes first at the root; the search then finds its length.
    Te mateMove = NULL_MOVE;
    if (!stop.load(std::memory_order_relaxed) && scratch.mateSearch(side, MATE_PROBE_LIMIT, mateMove) != 1)
        mateMove = NULL_MOVE;
    if (!allowed.empty() &&
        std::none_of(allowed.begin(), allowed.end(), [&](const Te& move) { return move.sameMove(mateMove); }))
        mateMove = NULL_MOVE;

    const int threads = shared.threads;
    shared.activeThreads = threads;
    for (int i = 0; i < threads; ++i) {
        Worker& worker = *shared.workers[i];
        worker.stack[0].position = position;
        worker.stack[0].move = NULL_MOVE;
        worker.stack[0].continuation = nullptr;
        worker.stack[0].inCheck = inCheck(position, side);
        worker.stack[0].nullMove = false;
        worker.stack[0].accumulatorReady = false;
        for (Frame& frame : worker.stack) frame.killers[0] = frame.killers[1] = NULL_MOVE;
        for (auto& row : worker.history)
            for (int& entry : row) entry /= 2;
        worker.continuation.halve();
        worker.nodes = 0;
        worker.aborted = false;
        worker.abortable = i != 0;
        worker.rootFirst = mateMove;
        worker.lineLength = 0;
        worker.completedDepth = 0;
        worker.lines.clear();
        worker.excludedRoot.clear();
        worker.rootPreferred = worker.rootMove = NULL_MOVE;
        worker.rootMoveNumber = worker.lineIndex = 0;
        worker.lineCount = i == 0 ? std::clamp(limits.lines, 1, legalCount) : 1;
        worker.allowedRoot = allowed;
    }

    const int maxDepth = limits.depth > 0 ? std::min(limits.depth, STACK_PLY - 16) : STACK_PLY - 16;
    // The threads read repetitions from their own lines and the game's history,
    // never from the global histories, which they would otherwise all write.
    struct HistoryPause {
        HistoryPause() { recordingHistory = false; }
        ~HistoryPause() { recordingHistory = true; }
    } historyPause;
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([&shared, i, maxDepth] { deepen(shared, *shared.workers[i], maxDepth, nullptr); });

    Worker& main = *shared.workers[0];
    auto infoOf = [&](int depth, int score) {
        StrongInfo info;
        info.depth = depth;
        info.seldepth = main.seldepth;
        info.score = score;
        info.nodes = shared.totalNodes();
        info.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        info.hashfull = shared.table.hashfull();
        info.pv.assign(main.line, main.line + main.lineLength);
        if (main.lines.size() > 1) info.alternatives.assign(main.lines.begin() + 1, main.lines.end());
        return info;
    };
    deepen(shared, main, maxDepth, [&](int depth, int score) {
        // An iteration's report counts as progress: the next progress report waits its interval again.
        shared.nextProgress = Clock::now() + shared.progressInterval;
        const bool more = !onIteration || onIteration(infoOf(depth, score));
        // A mate found far inside the depth will not change.
        const bool settled = std::abs(score) > STRONG_MATE_BOUND && depth > STRONG_MATE - std::abs(score) + 4;
        return more && !settled;
    });
    shared.helpersStop = true;
    for (auto& helper : helpers) helper.join();
    shared.onProgress = nullptr;
    shared.onBound = nullptr;

    result.info = infoOf(main.completedDepth, main.lineScore);
    result.best = main.lineLength > 0 ? main.line[0] : legal[0];
    // A cut-short iteration that raised alpha with another root move knows better.
    if (main.aborted && !main.partialMove.isNull() && !main.partialMove.sameMove(result.best)) {
        result.best = main.partialMove;
        auto& alternatives = result.info.alternatives;
        alternatives.erase(std::remove_if(alternatives.begin(), alternatives.end(),
                                          [&](const StrongLine& line) {
                                              return !line.pv.empty() && line.pv[0].sameMove(result.best);
                                          }),
                           alternatives.end());
        result.info.pv.clear();
        result.info.pv.push_back(main.partialMove);
        if (!main.partialPonder.isNull()) result.info.pv.push_back(main.partialPonder);
    }
    if (!mateMove.isNull() && main.lineScore <= STRONG_MATE_BOUND) result.best = mateMove;
    result.ponder =
        result.info.pv.size() > 1 && result.best.sameMove(result.info.pv[0]) ? result.info.pv[1] : NULL_MOVE;
    return result;
}
