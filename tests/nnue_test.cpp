// SPDX-License-Identifier: GPL-3.0-or-later
// The evaluation network: the incremental accumulator against a full
// refresh, the AVX2 code against the portable code, the built-in integer
// net against the trainer's float net, the colour-mirrored position, the
// strong search on either code path, and the net files that are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "movegen/movegen.h"
#include "nnue/network.h"
#include "play/game_record.h"
#include "play/strong.h"
#include "support/fixtures.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};
const std::string NET_PATH = std::string(TOVIK55_SOURCE_DIR) + "/net/default.nnue";
const std::string CHECK_PATH = std::string(TOVIK55_SOURCE_DIR) + "/net/default.check";

// Weights drawn over the whole range of each type but the 16-bit sums,
// which stay small enough not to wrap: every feature's column counts.
std::unique_ptr<NnueWeights> randomWeights(uint32_t seed) {
    std::mt19937 random(seed);
    auto weights = std::make_unique<NnueWeights>();
    auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (auto& value : weights->featureBias) value = static_cast<int16_t>(draw(-64, 192));
    for (auto& column : weights->feature)
        for (auto& value : column) value = static_cast<int16_t>(draw(-100, 100));
    for (auto& value : weights->hidden1Bias) value = draw(-20000, 20000);
    for (auto& row : weights->hidden1)
        for (auto& value : row) value = static_cast<int16_t>(draw(-32767, 32767));
    for (auto& value : weights->hidden2Bias) value = draw(-20000, 20000);
    for (auto& row : weights->hidden2)
        for (auto& value : row) value = static_cast<int16_t>(draw(-32767, 32767));
    weights->outputBias = draw(-20000, 20000);
    for (auto& value : weights->output) value = static_cast<int16_t>(draw(-32767, 32767));
    return weights;
}

struct Step {
    Kyokumen before;
    Kyokumen after;
    int side;  // who moved
    Te move;
};

// The moves of random legal games from the start.
std::vector<Step> randomGameSteps(int games, uint32_t seed) {
    ensureFirstKeys();
    std::mt19937 random(seed);
    std::vector<Step> steps;
    for (int game = 0; game < games; ++game) {
        Kyokumen position(0, INITIAL_BOARD, EMPTY_HAND);
        int side = SENTE;
        for (int ply = 0; ply < 150; ++ply) {
            Te moves[MAX_MOVES];
            const int count = position.generateMoves(side, moves);
            if (count == 0) break;
            const Te move = moves[std::uniform_int_distribution<int>(0, count - 1)(random)];
            Step step{position, position, side, move};
            step.after.makeMoveWithEval(side, move);
            steps.push_back(step);
            position = step.after;
            side = opponent(side);
        }
    }
    return steps;
}

bool sameAccumulator(const NnueAccumulator& a, const NnueAccumulator& b) {
    return std::memcmp(a.values, b.values, sizeof a.values) == 0;
}

// The same position with the colours exchanged: the board turned round,
// every piece handed to the other side, and the hands swapped.
Kyokumen colourMirrored(const Kyokumen& position) {
    uint8_t board[25];
    int32_t hand[HAND_CODES] = {};
    for (int file = 1; file <= 5; ++file)
        for (int rank = 1; rank <= 5; ++rank) {
            const int code = position.board[makeSquare(6 - file, 6 - rank)];
            board[(rank - 1) * 5 + (5 - file)] = static_cast<uint8_t>(code == EMPTY ? EMPTY : code ^ SIDES);
        }
    for (int kind = FU; kind <= HI; ++kind) {
        hand[SENTE | kind] = position.hand[GOTE | kind];
        hand[GOTE | kind] = position.hand[SENTE | kind];
    }
    return Kyokumen(position.ply, board, hand);
}

std::vector<uint8_t> netFileBytes() {
    std::ifstream in(NET_PATH, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Restores the AVX2 choice a test changed.
struct SimdRestore {
    bool was = nnueSimdActive();
    ~SimdRestore() { nnueUseSimd(was); }
};

}  // namespace

// Along random games (drops, captures, promotions, king moves of both
// sides), the accumulator kept move by move equals the one computed afresh
// for every position, on whichever code path the machine runs.
TEST(Network, IncrementalAccumulatorEqualsRefresh) {
    ConsoleCapture quiet;
    const auto weights = randomWeights(3);
    int drops = 0, captures = 0, promotions = 0, kingMoves = 0, kingCaptures = 0;
    NnueAccumulator kept, fresh;
    int gameStart = -1;
    const std::vector<Step> steps = randomGameSteps(30, 11);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.before.ply == 0) {
            nnueRefresh(*weights, step.before, kept);
            gameStart = static_cast<int>(i);
        }
        NnueAccumulator next;
        nnueUpdate(*weights, step.before, step.after, step.side, step.move, kept, next);
        nnueRefresh(*weights, step.after, fresh);
        ASSERT_TRUE(sameAccumulator(next, fresh)) << "move " << i - gameStart + 1 << " of a game";
        kept = next;
        const bool king = !step.move.isDrop() && kindOf(step.move.piece) == OU;
        drops += step.move.isDrop();
        captures += step.move.capture != EMPTY;
        promotions += step.move.promote;
        kingMoves += king;
        kingCaptures += king && step.move.capture != EMPTY;
    }
    EXPECT_GT(drops, 50);
    EXPECT_GT(captures, 50);
    EXPECT_GT(promotions, 10);
    EXPECT_GT(kingMoves, 50);
    EXPECT_GT(kingCaptures, 5);
}

// The AVX2 and the portable code compute the same sums and scores, bit for bit.
TEST(Network, SimdAndPortablePathsAgree) {
    SimdRestore restore;
    nnueUseSimd(true);
    if (!nnueSimdActive()) GTEST_SKIP() << "this CPU has no AVX2";
    ConsoleCapture quiet;
    const auto random = randomWeights(5);
    for (const NnueWeights* weights : {static_cast<const NnueWeights*>(random.get()), &nnueBuiltIn()}) {
        for (const Step& step : randomGameSteps(10, 17)) {
            NnueAccumulator parent, updated[2], refreshed[2];
            int score[2];
            for (int simd = 0; simd < 2; ++simd) {
                nnueUseSimd(simd == 1);
                nnueRefresh(*weights, step.before, parent);
                nnueUpdate(*weights, step.before, step.after, step.side, step.move, parent, updated[simd]);
                nnueRefresh(*weights, step.after, refreshed[simd]);
                score[simd] = nnueEvaluate(*weights, updated[simd], opponent(step.side));
            }
            ASSERT_TRUE(sameAccumulator(updated[0], updated[1]));
            ASSERT_TRUE(sameAccumulator(refreshed[0], refreshed[1]));
            ASSERT_EQ(score[0], score[1]);
        }
    }
}

// The built-in net is the repository's net file. On the positions the
// trainer wrote beside it, the engine's score is exactly the trainer's
// integer emulation, and stays within 20 units (a fifth of a pawn) plus 5 %
// of the trainer's float network: the rounding of the weights, of the
// accumulator's 512ths and their squares in 8192ths costs no more.
TEST(Network, BuiltInNetMatchesTheTrainersFloatNet) {
    ConsoleCapture quiet;
    ensureFirstKeys();
    auto fromFile = std::make_unique<NnueWeights>();
    std::string error;
    ASSERT_TRUE(nnueLoadFile(NET_PATH, *fromFile, error)) << error;
    ASSERT_EQ(std::memcmp(fromFile.get(), &nnueBuiltIn(), sizeof(NnueWeights)), 0);

    std::ifstream check(CHECK_PATH);
    ASSERT_TRUE(check) << CHECK_PATH;
    int positions = 0;
    double worst = 0;
    for (std::string line; std::getline(check, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t at = line.rfind(" score ");
        const size_t integerAt = line.rfind(" integer ");
        ASSERT_TRUE(at != std::string::npos && integerAt != std::string::npos && at < integerAt) << line;
        const std::string sfenText = line.substr(0, at);
        const double expected = std::stod(line.substr(at + 7, integerAt - at - 7));
        const int integer = std::stoi(line.substr(integerAt + 9));
        Sfen sfen;
        ASSERT_TRUE(parseSfen(sfenText, sfen, error)) << sfenText << ": " << error;
        const Kyokumen position(0, sfen.board, sfen.hand);
        NnueAccumulator accumulator;
        nnueRefresh(nnueBuiltIn(), position, accumulator);
        const int score = nnueEvaluate(nnueBuiltIn(), accumulator, sfen.side);
        EXPECT_EQ(score, integer) << sfenText;
        EXPECT_NEAR(score, expected, 20.0 + 0.05 * std::abs(expected)) << sfenText;
        worst = std::max(worst, std::abs(score - expected));
        ++positions;
    }
    EXPECT_GE(positions, 32);
    RecordProperty("worst", std::to_string(worst));
}

// Features are the same for both sides by construction (GOTE sees the board
// turned round): the colour-mirrored position with the other side to move
// scores exactly the same, for a random net and the built-in one.
TEST(Network, ColourMirroredPositionScoresTheSame) {
    ConsoleCapture quiet;
    const auto random = randomWeights(8);
    for (const NnueWeights* weights : {static_cast<const NnueWeights*>(random.get()), &nnueBuiltIn()}) {
        for (const Step& step : randomGameSteps(10, 23)) {
            const int toMove = opponent(step.side);
            NnueAccumulator accumulator, mirroredAccumulator;
            nnueRefresh(*weights, step.after, accumulator);
            nnueRefresh(*weights, colourMirrored(step.after), mirroredAccumulator);
            ASSERT_EQ(nnueEvaluate(*weights, accumulator, toMove),
                      nnueEvaluate(*weights, mirroredAccumulator, opponent(toMove)))
                << "ply " << step.after.ply;
        }
    }
}

// The strong search keeps the network's sums move by move along its lines
// (and across null moves and unevaluated nodes): it searches the same tree,
// node for node, as when every position's sums are computed afresh, and on
// either code path.
TEST(Network, StrongSearchIsTheSameIncrementallyAndOnBothCodePaths) {
    SimdRestore restore;
    ConsoleCapture quiet;
    ensureFirstKeys();
    Game game;
    std::string error;
    ASSERT_TRUE(gameAfterUsi(std::string("2e3d 3a4b 3e2d 4a5b 1e1d 5b3d 4e3d B*2e"), game, error)) << error;
    game.fromStart = false;
    const StopSignal never;
    Result results[3];
    for (int run = 0; run < 3; ++run) {
        nnueUseSimd(run != 1);
        nnueUseIncremental(run != 2);
        StrongThinker thinker;
        thinker.setHashMiB(4);
        thinker.setNetwork(&nnueBuiltIn());
        Limits limits;
        limits.maxDepth = 7;
        results[run] = thinker.think(game, limits, never, nullptr);
    }
    nnueUseIncremental(true);
    for (int run = 1; run < 3; ++run) {
        EXPECT_EQ(results[0].info.nodes, results[run].info.nodes) << run;
        EXPECT_EQ(results[0].info.score, results[run].info.score) << run;
        EXPECT_TRUE(results[0].best.sameMove(results[run].best)) << run;
    }
}

// A net file that is short, foreign, of another version or layout, of the
// wrong size or with a changed byte is refused with a reason, and the
// weights it was to replace are left as they were.
TEST(Network, BadNetFilesAreRefused) {
    const std::vector<uint8_t> good = netFileBytes();
    ASSERT_EQ(good.size(), NNUE_HEADER_SIZE + nnuePayloadSize());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "too short"},
        {"a header cut short", [](auto& b) { b.resize(NNUE_HEADER_SIZE - 1); }, "too short"},
        {"the header alone", [](auto& b) { b.resize(NNUE_HEADER_SIZE); }, "truncated"},
        {"one byte short", [](auto& b) { b.pop_back(); }, "truncated"},
        {"one byte more", [](auto& b) { b.push_back(0); }, "size does not match"},
        {"another magic", [](auto& b) { b[0] = 'X'; }, "not a net file"},
        {"another version", [](auto& b) { b[8] = 3; }, "version 3"},
        {"another layout", [](auto& b) { b[12] ^= 1; }, "layout"},
        {"the layout of the earlier nets, whose accumulator was clipped but not squared",
         [](auto& b) { std::memcpy(&b[12], "\x09\x75\x88\x8b", 4); }, "layout"},
        {"a size field of another layout", [](auto& b) { b[16] ^= 4; }, "size does not match"},
        {"a weight changed", [](auto& b) { b[NNUE_HEADER_SIZE + 1000] ^= 0x10; }, "checksum"},
        {"the last byte changed", [](auto& b) { b.back() ^= 1; }, "checksum"},
    };
    auto target = std::make_unique<NnueWeights>();
    std::memset(static_cast<void*>(target.get()), 0x5A, sizeof(NnueWeights));
    auto untouched = std::make_unique<NnueWeights>(*target);
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        std::string error;
        EXPECT_FALSE(nnueLoad(bytes.data(), bytes.size(), *target, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(std::memcmp(target.get(), untouched.get(), sizeof(NnueWeights)), 0) << c.what;
    }
    std::string error;
    EXPECT_FALSE(nnueLoadFile(std::string(TOVIK55_SOURCE_DIR) + "/no-such.nnue", *target, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_TRUE(nnueLoad(good.data(), good.size(), *target, error)) << error;
}
