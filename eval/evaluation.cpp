// SPDX-License-Identifier: GPL-3.0-or-later
// Static evaluation: the king-proximity, danger and placement terms, their
// full computation, and the evaluating make-move that keeps them current.
#include "eval/evaluation.h"

#include <cstring>

#include "platform/console.h"
#include "position/kyokumen.h"

// Scores a position as material plus proximity, danger and placement terms, positive values
// favouring SENTE and GOTE's table entries carrying the opposite sign. prepareEvaluation and
// chooseFormation fill the sums by scanning the board, makeMoveWithEval then adjusts them by
// differences, and evaluate only reads them. The placement table and the formation are globals
// shared by every position, so after chooseFormation rewrites them only the position it ran on has
// matching placement sums. A differential update must equal what the full scans would give, so a
// change to a term belongs in both places.
int32_t PLACEMENT_TABLE[PLACEMENT_CODES][BOARD_SIZE];
int formation = 0;

namespace {

// Rank-dependent placement of the pieces not covered by the formation grids,
// by rank 1..5 (index 0 unused).
constexpr int SENTE_FU_RANK[6] = {0, 0, 15, 15, 3, 0};
constexpr int SENTE_HI_RANK[6] = {0, 10, 0, 0, 0, -5};
constexpr int GOTE_FU_RANK[6] = {0, 0, -3, -15, -15, 0};
constexpr int GOTE_HI_RANK[6] = {0, 5, 0, 0, 0, -10};

// GOTE's silver and gold per formation, [rank - 1][5 - file]: rows from rank
// 1, columns from file 5 to file 1 as the board is printed.
constexpr int GOTE_GI_GRID[3][5][5] = {
    {{10, 0, 10, 10, 10}, {10, -3, -3, -2, 10}, {10, -6, -4, 7, 10}, {10, 7, 3, 10, 10}, {10, 10, 10, 10, 10}},
    {{10, 10, 0, 10, 10}, {-3, -4, -4, 10, 10}, {-5, -8, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
    {{10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
};
constexpr int GOTE_KI_GRID[3][5][5] = {
    {{-1, 0, 10, 10, 10}, {-4, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
    {{6, 3, 6, 7, 10}, {10, -6, -10, 5, 10}, {10, 4, 4, 7, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
    {{10, 10, 10, 10, 10}, {-5, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
};

// SENTE's silver, gold and king cost a flat 10 wherever they stand, while GOTE's silver and gold
// depend on formation and square. For example, a GOTE gold on file 4, rank 2 in formation 1 reads
// row 1, column 1 of the second grid, which is -6, a gain for GOTE. Promoted pieces fall to the
// default and count 0.
int placementFor(int code, int square, int chosen) {
    int file = fileOf(square);
    int rank = rankOf(square);
    switch (code) {
    case SENTE | GI:
    case SENTE | KI:
    case SENTE | OU: return -10;
    case GOTE | GI: return GOTE_GI_GRID[chosen][rank - 1][5 - file];
    case GOTE | KI: return GOTE_KI_GRID[chosen][rank - 1][5 - file];
    case GOTE | OU: return 10;
    case SENTE | FU: return SENTE_FU_RANK[rank];
    case SENTE | HI: return SENTE_HI_RANK[rank];
    case GOTE | FU: return GOTE_FU_RANK[rank];
    case GOTE | HI: return GOTE_HI_RANK[rank];
    default: return 0;
    }
}

// The stored sums stay unclamped and may go negative, because defenders weigh 0 or less. Clamping
// happens on reading only; clamping the stored sums would make later subtractions inexact.
int clampDanger(int danger) { return danger < 0 ? 0 : danger > DANGER_LIMIT ? DANGER_LIMIT : danger; }

// Adds `sign` times the camp contribution of `code` standing on `square` to
// the danger terms: ranks 1-2 are GOTE's camp, ranks 4-5 SENTE's.
void addCampDanger(int code, int square, int sign, int32_t& dangerSente, int32_t& dangerGote) {
    int kind = kindOf(code);
    int rank = rankOf(square);
    // Rank 3 belongs to neither camp and changes nothing. The same call with sign -1 undoes an
    // earlier +1 exactly.
    if (rank <= 2)
        dangerGote += sign * (sideOf(code) == SENTE ? CAMP_ATTACKER_WEIGHT[kind] : CAMP_DEFENDER_WEIGHT[kind]);
    else if (rank >= 4)
        dangerSente += sign * (sideOf(code) == GOTE ? CAMP_ATTACKER_WEIGHT[kind] : CAMP_DEFENDER_WEIGHT[kind]);
}

}  // namespace

void Kyokumen::computeProximity() {
    attackSente = attackGote = defenceSente = defenceGote = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            int square = makeSquare(file, rank);
            int code = board[square];
            // This also drops empty squares, so the else branch below meets GOTE pieces only.
            if (!PROXIMITY_PIECE[code]) continue;
            if (code & SENTE) {
                attackSente += ATTACK_TABLE_SENTE[square][kingGote];
                defenceSente += DEFENCE_TABLE_SENTE[square][kingSente];
            } else {
                attackGote += ATTACK_TABLE_GOTE[square][kingSente];
                defenceGote += DEFENCE_TABLE_GOTE[square][kingGote];
            }
        }
    }
}

// A SENTE gold one rank below GOTE's king on the same file adds 170 - 100 = 70 to attackSente;
// with goteWeight 4 that yields 70 * 4 / 16 = 17. Each product is divided and truncated toward
// zero on its own, so merging the divisions can change scores: products 8 and 8 give 0 + 0, not 1.
int Kyokumen::evaluate() const {
    int senteWeight = clampDanger(dangerSente);
    int goteWeight = clampDanger(dangerGote);
    // Proximity around each king counts in sixteenths of the danger in its camp.
    int positional = (defenceGote * goteWeight) / 16 + (attackSente * goteWeight) / 16 +
                     (defenceSente * senteWeight) / 16 + (attackGote * senteWeight) / 16 +
                     200 * (goteWeight - senteWeight) + placementGote + placementSente;
    // Diagnostic only: the value is returned unchanged, and material is not part of the test.
    if (positional > POSITIONAL_PRINT_LIMIT || positional < -POSITIONAL_PRINT_LIMIT) {
        print(console());
        std::fprintf(console(), "ret=%d\n", positional);
    }
    return material + positional;
}

void Kyokumen::prepareEvaluation() {
    // Until the formation is chosen every placement reads 0, so the replay
    // leaves the placement sums alone.
    std::memset(PLACEMENT_TABLE, 0, sizeof(PLACEMENT_TABLE));
    computeDanger();
    computeProximity();
}

void Kyokumen::computeDanger() {
    dangerSente = dangerGote = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            int square = makeSquare(file, rank);
            int code = board[square];
            if (code != EMPTY) addCampDanger(code, square, 1, dangerSente, dangerGote);
        }
    }
    // Pieces in hand threaten the opponent's camp and never count as defence of their owner's.
    for (int kind = FU; kind <= HI; ++kind) {
        dangerSente += hand[GOTE | kind] * HAND_DANGER_WEIGHT[kind];
        dangerGote += hand[SENTE | kind] * HAND_DANGER_WEIGHT[kind];
    }
}

// Only the first unpromoted rook of each side in square order is considered, and SENTE's is tested
// first, so rooks of both sides on file 5 give formation 2.
void Kyokumen::chooseFormation() {
    int senteRook = 0;
    int goteRook = 0;
    for (int square = makeSquare(1, 1); square <= makeSquare(5, 5); ++square) {
        if (!isPlayingSquare(square)) continue;
        if (board[square] == (SENTE | HI) && senteRook == 0) senteRook = square;
        if (board[square] == (GOTE | HI) && goteRook == 0) goteRook = square;
    }
    // A side without an unpromoted rook on the board has no rook on file 5.
    if (senteRook != 0 && fileOf(senteRook) == 5) formation = 2;
    else if (goteRook != 0 && fileOf(goteRook) == 5) formation = 1;
    else formation = 0;
    // Codes below SENTE | FU are not written and stay 0, which lets EMPTY read as 0.
    for (int code = SENTE | FU; code < PLACEMENT_CODES; ++code)
        for (int file = 1; file <= 5; ++file)
            for (int rank = 1; rank <= 5; ++rank)
                PLACEMENT_TABLE[code][makeSquare(file, rank)] = placementFor(code, makeSquare(file, rank), formation);
    // The old sums were built from the previous table, so they are recounted at once.
    computePlacement();
}

void Kyokumen::computePlacement() {
    placementSente = placementGote = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            int square = makeSquare(file, rank);
            int code = board[square];
            // The upper bound keeps the index inside the table.
            if (code == EMPTY || code >= PLACEMENT_CODES) continue;
            if (code & SENTE) placementSente += PLACEMENT_TABLE[code][square];
            else placementGote += PLACEMENT_TABLE[code][square];
        }
    }
}

// Needs sums that are current for this position, and a te whose piece and capture match the board
// before the move. The differences are taken from te and the old king squares, so they come before
// makeMove.
void Kyokumen::makeMoveWithEval(int side, const Te& te) {
    int from = te.from;
    int to = te.to;
    int piece = te.piece;
    int capture = te.capture;
    int placed = te.promote ? (piece | PROMOTED) : piece;
    bool kingMoves = piece == (SENTE | OU) || piece == (GOTE | OU);

    // Proximity: one table read per piece leaving or arriving; a king move
    // changes every distance and is recounted after the move instead.
    if (!kingMoves) {
        int32_t& ownAttack = side == SENTE ? attackSente : attackGote;
        int32_t& ownDefence = side == SENTE ? defenceSente : defenceGote;
        int32_t& enemyAttack = side == SENTE ? attackGote : attackSente;
        int32_t& enemyDefence = side == SENTE ? defenceGote : defenceSente;
        const auto& ownAttackTable = side == SENTE ? ATTACK_TABLE_SENTE : ATTACK_TABLE_GOTE;
        const auto& ownDefenceTable = side == SENTE ? DEFENCE_TABLE_SENTE : DEFENCE_TABLE_GOTE;
        const auto& enemyAttackTable = side == SENTE ? ATTACK_TABLE_GOTE : ATTACK_TABLE_SENTE;
        const auto& enemyDefenceTable = side == SENTE ? DEFENCE_TABLE_GOTE : DEFENCE_TABLE_SENTE;
        int ownKing = kingOf(side);
        int enemyKing = kingOf(opponent(side));
        if (!isDropOrigin(from) && PROXIMITY_PIECE[piece]) {
            ownAttack -= ownAttackTable[from][enemyKing];
            ownDefence -= ownDefenceTable[from][ownKing];
        }
        if (capture != EMPTY && PROXIMITY_PIECE[capture]) {
            enemyAttack -= enemyAttackTable[to][ownKing];
            enemyDefence -= enemyDefenceTable[to][enemyKing];
        }
        // Tested apart from the departing piece, since promotion can change the answer: a
        // promoting FU subtracts nothing at its origin but counts on arrival.
        if (PROXIMITY_PIECE[placed]) {
            ownAttack += ownAttackTable[to][enemyKing];
            ownDefence += ownDefenceTable[to][ownKing];
        }
    }

    int32_t& ownPlacement = side == SENTE ? placementSente : placementGote;
    int32_t& enemyPlacement = side == SENTE ? placementGote : placementSente;
    // No drop test is needed, because square 0 reads 0. A SENTE rook going from rank 5 to a
    // promotion square gains 5: its -5 is removed and the promoted code adds 0.
    ownPlacement -= PLACEMENT_TABLE[piece][from];
    if (capture != EMPTY) enemyPlacement -= PLACEMENT_TABLE[capture][to];
    ownPlacement += PLACEMENT_TABLE[placed][to];

    // Danger: pieces in SENTE's hand weigh on GOTE's camp and vice versa.
    int32_t& handDanger = side == SENTE ? dangerGote : dangerSente;
    if (!isDropOrigin(from)) addCampDanger(piece, from, -1, dangerSente, dangerGote);
    else handDanger -= HAND_DANGER_WEIGHT[unpromotedKind(piece)];
    if (capture != EMPTY) {
        addCampDanger(capture, to, -1, dangerSente, dangerGote);
        // A captured piece enters the hand unpromoted, so it weighs as its base kind there, though
        // its camp share was removed under its full code.
        handDanger += HAND_DANGER_WEIGHT[unpromotedKind(capture)];
    }
    addCampDanger(placed, to, 1, dangerSente, dangerGote);

    makeMove(side, te);
    // Must follow makeMove, as the recount reads the new board and king square. It also covers a
    // capture made by the king.
    if (kingMoves) computeProximity();
}
