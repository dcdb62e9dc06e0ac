#include "strong/evaluate.h"


StrongWeights strongWeights;

namespace {

// A control word's steps and slides are a byte of directions each: two byte
// lookups count them without relying on a popcount instruction.
struct ByteBits {
    uint8_t count[256] = {};
    constexpr ByteBits() {
        for (int i = 1; i < 256; ++i) count[i] = static_cast<uint8_t>((i & 1) + count[i >> 1]);
    }
};
constexpr ByteBits BYTE_BITS;

int controlCount(uint32_t word) { return BYTE_BITS.count[stepDirections(word)] + BYTE_BITS.count[slideDirections(word)]; }

constexpr int KING_ZONE_STEPS[9] = {0, -17, -16, -15, -1, 1, 15, 16, 17};

// Danger to `side`'s king from the enemy's control around it and the pieces
// the enemy could drop there.
int kingDanger(const Kyokumen& position, int side) {
    const int king = position.kingOf(side);
    if (king == 0) return 0;
    const ControlWord* own = position.controlOf(side);
    const ControlWord* enemy = position.controlOf(opponent(side));
    int attacks = 0;
    int undefended = 0;
    for (int step : KING_ZONE_STEPS) {
        const int square = king + step;
        if (position.board[square] == WALL) continue;
        const int a = controlCount(enemy[square]);
        attacks += a;
        if (a > controlCount(own[square]) - (step != 0 ? 1 : 0)) ++undefended;
    }
    const int enemySide = opponent(side);
    int hand = 0;
    for (int kind = GI; kind <= HI; ++kind) hand += 3 * position.hand[enemySide | kind];
    hand += position.hand[enemySide | FU];
    const StrongWeights& w = strongWeights;
    return attacks * w.zoneAttack + undefended * w.zoneUndefended + (attacks > 0 ? hand * w.handAttack / 3 : 0);
}

int mobility(const Kyokumen& position) {
    int balance = 0;
    for (int file = 1; file <= 5; ++file) {
        for (int rank = 1; rank <= 5; ++rank) {
            const int square = makeSquare(file, rank);
            balance += controlCount(position.controlSente[square]) - controlCount(position.controlGote[square]);
        }
    }
    return balance;
}

} // namespace

int strongEvaluate(const Kyokumen& position) {
    const StrongWeights& w = strongWeights;
    int value = position.material;
    if (w.classicPositional != 0) value += (position.evaluate() - position.material) * w.classicPositional / 100;
    if (w.zoneAttack || w.zoneUndefended || w.handAttack) value += kingDanger(position, GOTE) - kingDanger(position, SENTE);
    if (w.mobility) value += w.mobility * mobility(position);
    return value;
}
