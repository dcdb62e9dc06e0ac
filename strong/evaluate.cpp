// SPDX-License-Identifier: GPL-3.0-or-later
#include "strong/evaluate.h"

#include <cerrno>
#include <cstdlib>

// Scores a position as one weighted sum. strongTerms counts features of the board, the hands and
// the king zones, nearly all as Sente's count minus Gote's, and strongEvaluate multiplies each by
// its entry in the global strongWeights. These names, the default weights and the term constants
// share one index, so their order must agree. The text functions read and write weights under the
// same names, which lets a printed set be parsed back.
const char* const STRONG_TERM_NAMES[STRONG_TERMS] = {
    "pawn",   "silver",     "gold",       "bishop",   "rook",       "tokin",    "promotedSilver", "horse",
    "dragon", "handPawn",   "handSilver", "handGold", "handBishop", "handRook", "zoneAttack",     "zoneWeak",
    "escape", "handAttack", "guard",      "attacker", "mobility",   "tempo",    "loose",          "hanging",
};

StrongWeights::StrongWeights() : value{} {
    // Fitted by `tovik55 tune fit` to 8,000 self-play games at 10,000 nodes a
    // move, and kept because they beat the classic material values (with
    // king-zone control 20 and mobility 10) in matches.
    const int32_t defaults[STRONG_TERMS] = {
        170, 1181, 1220, 1547, 1804, 1658, 168, 2341, 2264,  // board
        747, 1380, 1888, 1852, 2259,                         // hand
        37,  356,  -19,  120,                                // king safety
        10,  269,                                            // placement
        127,                                                 // mobility
        0,                                                   // tempo
        0,   0,                                              // loose and hanging pieces
    };
    for (int term = 0; term < STRONG_TERMS; ++term) value[term] = defaults[term];
}

// strongEvaluate reads this at each call, so a change counts from the next evaluation. The counts
// of strongTerms do not depend on it.
StrongWeights strongWeights;

namespace {

// The board term of each kind; -1 for the king and codes that are no piece.
struct KindTerms {
    int8_t term[16];
    constexpr KindTerms() : term{} {
        for (int i = 0; i < 16; ++i) term[i] = -1;
        term[FU] = TERM_PAWN;
        term[GI] = TERM_SILVER;
        term[KI] = TERM_GOLD;
        term[KA] = TERM_BISHOP;
        term[HI] = TERM_ROOK;
        term[TO] = TERM_TOKIN;
        term[NG] = TERM_PROMOTED_SILVER;
        term[UM] = TERM_HORSE;
        term[RY] = TERM_DRAGON;
    }
};

// King steps between two playing squares by their difference, which on the
// padded board (16 squares a file, at most 4 ranks apart) fixes both the
// file and the rank distance.
constexpr int DIFFERENCE_OFFSET = 4 * 16 + 4;
struct Distances {
    uint8_t steps[2 * DIFFERENCE_OFFSET + 1] = {};
    constexpr Distances() {
        for (int files = -4; files <= 4; ++files)
            for (int ranks = -4; ranks <= 4; ++ranks) {
                const int f = files < 0 ? -files : files;
                const int r = ranks < 0 ? -ranks : ranks;
                // The larger of the two distances is the number of king steps. One file up and two
                // ranks down is 16 - 2 + 68 = index 82, holding 2. Ranks differ by at most 4, so
                // no two pairs share an index.
                steps[files * 16 + ranks + DIFFERENCE_OFFSET] = static_cast<uint8_t>(f > r ? f : r);
            }
    }
};
constexpr Distances DISTANCES;
// Both arguments must be playing squares; with 0 for a missing king the index could leave the
// table or hit an unrelated entry.
int distance(int a, int b) { return DISTANCES.steps[a - b + DIFFERENCE_OFFSET]; }

// In the order of the five hand terms, because strongTerms adds the loop index to TERM_HAND_PAWN.
constexpr int HAND_KINDS[5] = {FU, GI, KI, KA, HI};
constexpr int KING_ZONE_STEPS[9] = {0, -17, -16, -15, -1, 1, 15, 16, 17};

// Adds `sign` times the safety counts of `attacker`'s attack on the enemy king.
void addKingSafety(const Kyokumen& position, int attacker, int sign, int32_t* terms) {
    const int defender = opponent(attacker);
    const int king = position.kingOf(defender);
    // Without a king on the board there is no zone, and the terms stay as they are.
    if (king == 0) return;
    const ControlWord* attacks = position.controlOf(attacker);
    const ControlWord* defences = position.controlOf(defender);
    int attackBits = 0;
    // Zone squares where the attack outnumbers the defence. A neighbour attacked once and covered
    // by the king alone counts, as 1 > 1 - 1; with a second defender it does not, as 1 > 2 - 1
    // fails.
    int weak = 0;
    int escapes = 0;
    for (int step : KING_ZONE_STEPS) {
        const int square = king + step;
        const int code = position.board[square];
        // Drops the part of the zone beyond the edge: a king in the corner has four squares, not
        // nine.
        if (code == WALL) continue;
        const int a = controlCount(attacks[square]);
        attackBits += a;
        // The king's own control of its neighbours does not defend them against a capture.
        if (a > controlCount(defences[square]) - (step != 0 ? 1 : 0)) ++weak;
        // A square held by an enemy piece counts too when nothing protects it, since the king can
        // capture there.
        if (step != 0 && a == 0 && sideOf(code) != defender) ++escapes;
    }
    terms[TERM_ZONE_ATTACK] += sign * attackBits;
    terms[TERM_ZONE_WEAK] += sign * weak;
    // Free squares count for the king's own side.
    terms[TERM_ESCAPE] -= sign * escapes;
    // Pieces in hand, silver through rook, count once the zone is under some attack on the board.
    if (attackBits > 0) {
        int pieces = 0;
        for (int kind = GI; kind <= HI; ++kind) pieces += position.hand[attacker | kind];
        terms[TERM_HAND_ATTACK] += sign * pieces;
    }
}

std::string quoted(std::string_view text) {
    // Starts as all quote marks; the copy overwrites the middle and leaves the first and last.
    std::string result(text.size() + 2, '\'');
    text.copy(result.data() + 1, text.size());
    return result;
}

}  // namespace

void strongTerms(const Kyokumen& position, int side, int32_t terms[STRONG_TERMS]) {
    static constexpr KindTerms KIND_TERMS;
    // Later steps add to the terms, so whatever the caller left in the array must go first.
    for (int term = 0; term < STRONG_TERMS; ++term) terms[term] = 0;
    const int kingSente = position.kingSente;
    const int kingGote = position.kingGote;
    int mobility = 0;
    int hanging = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            const int square = makeSquare(file, rank);
            // Taken before empty squares are skipped, so control of these counts as mobility too.
            mobility += controlCount(position.controlSente[square]) - controlCount(position.controlGote[square]);
            const int code = position.board[square];
            const int term = KIND_TERMS.term[kindOf(code)];
            // Kings stop here as well: they are not material, loose pieces, guards or attackers.
            if (code == EMPTY || term < 0) continue;
            const bool sente = sideOf(code) == SENTE;
            const int sign = sente ? 1 : -1;
            terms[term] += sign;
            const bool defended = (sente ? position.controlSente : position.controlGote)[square] != 0;
            if (!defended) {
                terms[TERM_LOOSE] += sign;
                const bool attacked = (sente ? position.controlGote : position.controlSente)[square] != 0;
                // Counts loose pieces the side to move could capture now, whichever side that is;
                // the sign is given after the loop. Two such Sente pieces with Gote to move make
                // the term -2.
                if (attacked && sideOf(code) != side) hanging += 1;
            }
            const int ownKing = sente ? kingSente : kingGote;
            const int enemyKing = sente ? kingGote : kingSente;
            if (ownKing != 0 && distance(square, ownKing) == 1) terms[TERM_GUARD] += sign;
            // A piece near both kings counts as guard and as attacker.
            if (enemyKing != 0 && distance(square, enemyKing) <= 2) terms[TERM_ATTACKER] += sign;
        }
    }
    terms[TERM_MOBILITY] = mobility;
    terms[TERM_TEMPO] = side == SENTE ? 1 : -1;
    terms[TERM_HANGING] = side == SENTE ? hanging : -hanging;
    for (int i = 0; i < 5; ++i)
        terms[TERM_HAND_PAWN + i] = position.hand[SENTE | HAND_KINDS[i]] - position.hand[GOTE | HAND_KINDS[i]];
    addKingSafety(position, SENTE, 1, terms);
    addKingSafety(position, GOTE, -1, terms);
}

// The value is from Sente's view whoever moves. With the default weights, a pawn more in Sente's
// hand against a pawn more on Gote's board gives 747 - 170 = 577, other terms equal.
int strongEvaluate(const Kyokumen& position, int side) {
    int32_t terms[STRONG_TERMS];
    strongTerms(position, side, terms);
    int value = 0;
    for (int term = 0; term < STRONG_TERMS; ++term) value += terms[term] * strongWeights.value[term];
    return value;
}

// Changes the weights named and keeps the rest. `weights` is assigned after the whole text has
// parsed, so an error leaves it untouched; of a repeated name the last value wins, and empty text
// succeeds without a change.
bool parseStrongWeights(std::string_view text, StrongWeights& weights, std::string& error) {
    StrongWeights parsed = weights;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(", \t", at);
        const std::string_view pair =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Separators in a row, as in "pawn=170, gold=1220", leave an empty piece between them.
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        int term = 0;
        while (term < STRONG_TERMS && name != STRONG_TERM_NAMES[term]) ++term;
        if (equals == std::string_view::npos || term == STRONG_TERMS) {
            error =
                quoted(pair) + " is not a weight: name=value, the names as in " + strongWeightsText(StrongWeights());
            return false;
        }
        // strtol needs a terminated string, which a view into the text does not promise.
        const std::string number(pair.substr(equals + 1));
        char* stop = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old error would
        // refuse a good number.
        errno = 0;
        const long value = std::strtol(number.c_str(), &stop, 10);
        // "12x" fails because parsing stops at the x. An empty number has to be tested by itself,
        // as there `stop` already points at the terminator.
        if (number.empty() || *stop != '\0' || errno != 0 || value < -100000 || value > 100000) {
            error = quoted(pair) + " needs a whole number from -100000 to 100000";
            return false;
        }
        parsed.value[term] = static_cast<int32_t>(value);
    }
    weights = parsed;
    return true;
}

std::string strongWeightsText(const StrongWeights& weights) {
    std::string text;
    for (int term = 0; term < STRONG_TERMS; ++term) {
        if (term > 0) text += ',';
        text += STRONG_TERM_NAMES[term];
        text += '=';
        text += std::to_string(weights.value[term]);
    }
    return text;
}
