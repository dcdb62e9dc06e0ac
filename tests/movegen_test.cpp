// SPDX-License-Identifier: GPL-3.0-or-later
// Legal move generation, single-move validation and the check filter,
// against fixed positions, perft counts and a brute-force reference over
// random legal games.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "movegen/movegen.h"
#include "platform/console.h"
#include "support/fixtures.h"

namespace {

void quietConsole() { consoleConfigure("off", false); }

std::vector<std::string> generated(Kyokumen& p, int side) {
    Te moves[MAX_MOVES];
    int count = p.generateMoves(side, moves);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(usiOf(moves[i]));
    return names;
}

std::vector<std::string> checks(Kyokumen& p, int side) {
    Te moves[MAX_MOVES];
    int count = p.generateChecks(side, moves);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(usiOf(moves[i]));
    return names;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return words;
}

// The move a USI text names, shaped as the generator shapes it.
Te moveOf(const Kyokumen& p, int side, const std::string& text) {
    UsiMove usi;
    EXPECT_TRUE(parseUsiMove(text, usi)) << text;
    Te te{};
    te.from = static_cast<uint8_t>(usi.from);
    te.to = static_cast<uint8_t>(usi.to);
    te.piece = static_cast<uint8_t>(usi.from ? p.board[usi.from] : (side | usi.kind));
    te.capture = usi.from ? p.board[usi.to] : EMPTY;
    te.promote = usi.promote;
    return te;
}

// --- Independent reference: board scans and trial moves only ---

bool attackedOnBoard(const uint8_t* board, int attacker, int square) {
    for (int x = 17; x <= 85; ++x) {
        int code = board[x];
        if (!isPlayingSquare(x) || code == EMPTY || !(code & attacker)) continue;
        for (int d = 0; d < 8; ++d) {
            if (CAN_STEP[d][code] && x + DIRECTION[d] == square) return true;
            if (!CAN_SLIDE[d][code]) continue;
            for (int y = x + DIRECTION[d]; board[y] != WALL; y += DIRECTION[d]) {
                if (y == square) return true;
                if (board[y] != EMPTY) break;
            }
        }
    }
    return false;
}

int kingSquare(const uint8_t* board, int side) {
    for (int x = 17; x <= 85; ++x)
        if (board[x] == (side | OU)) return x;
    return 0;
}

bool leavesKingSafe(const Kyokumen& p, int side, const Te& te) {
    Kyokumen trial;
    trial.copyBaseFrom(p);
    trial.makeMove(side, te);
    int king = kingSquare(trial.board, side);
    return king == 0 || !attackedOnBoard(trial.board, opponent(side), king);
}

// Every move of the right shape: steps and slides by the tables, promotion
// forms by the zone, drops on empty squares with the pawn's file and rank
// rules, and no piece moving onto its own side or a wall.
std::vector<Te> pseudoMoves(const Kyokumen& p, int side) {
    std::vector<Te> moves;
    const int zone = side == SENTE ? 1 : 5;
    auto push = [&](int from, int to) {
        int piece = p.board[from];
        bool inZone = rankOf(from) == zone || rankOf(to) == zone;
        bool mustPromote = piece == (side | FU) && rankOf(to) == zone;
        if (CAN_PROMOTE[piece] && inZone)
            moves.push_back(Te{uint8_t(from), uint8_t(to), uint8_t(piece), p.board[to], 1, 0, 0});
        if (!mustPromote) moves.push_back(Te{uint8_t(from), uint8_t(to), uint8_t(piece), p.board[to], 0, 0, 0});
    };
    for (int x = 17; x <= 85; ++x) {
        int code = p.board[x];
        if (!isPlayingSquare(x) || code == EMPTY || !(code & side)) continue;
        for (int d = 0; d < 8; ++d) {
            if (CAN_STEP[d][code]) {
                int y = x + DIRECTION[d];
                if (!(p.board[y] & side)) push(x, y);
            }
            if (CAN_SLIDE[d][code]) {
                for (int y = x + DIRECTION[d]; !(p.board[y] & side); y += DIRECTION[d]) {
                    push(x, y);
                    if (p.board[y] != EMPTY) break;
                }
            }
        }
    }
    for (int kind : {FU, GI, KI, KA, HI}) {
        if (p.hand[side | kind] == 0) continue;
        for (int x = 17; x <= 85; ++x) {
            if (!isPlayingSquare(x) || p.board[x] != EMPTY) continue;
            if (kind == FU) {
                if (rankOf(x) == zone) continue;
                bool pawnOnFile = false;
                for (int r = 1; r <= 5; ++r) pawnOnFile |= p.board[makeSquare(fileOf(x), r)] == (side | FU);
                if (pawnOnFile) continue;
            }
            moves.push_back(Te{0, uint8_t(x), uint8_t(side | kind), EMPTY, 0, 0, 0});
        }
    }
    return moves;
}

bool isMated(const Kyokumen& p, int side);

// Legal by trial: the mover's king is not attacked afterwards, and a pawn drop does not mate.
bool referenceLegal(const Kyokumen& p, int side, const Te& te) {
    if (!leavesKingSafe(p, side, te)) return false;
    if (te.from == 0 && (te.piece & 7) == FU) {
        Kyokumen after;
        after.copyBaseFrom(p);
        after.makeMove(side, te);
        if (isMated(after, opponent(side))) return false;
    }
    return true;
}

bool isMated(const Kyokumen& p, int side) {
    int king = kingSquare(p.board, side);
    if (king == 0 || !attackedOnBoard(p.board, opponent(side), king)) return false;
    for (const Te& te : pseudoMoves(p, side))
        if (leavesKingSafe(p, side, te)) return false;  // a pawn interposition cannot be needed against a pawn check
    return true;
}

std::vector<Te> referenceMoves(const Kyokumen& p, int side) {
    std::vector<Te> legal;
    for (const Te& te : pseudoMoves(p, side))
        if (referenceLegal(p, side, te)) legal.push_back(te);
    return legal;
}

auto keyOf(const Te& te) { return std::make_tuple(te.from, te.to, te.piece, te.promote, te.capture); }

uint64_t perft(Kyokumen& p, int side, int depth) {
    Te moves[MAX_MOVES];
    int count = p.generateMoves(side, moves);
    if (depth == 1) return count;
    uint64_t nodes = 0;
    for (int i = 0; i < count; ++i) {
        Kyokumen child;
        child.copyBaseFrom(p);
        child.makeMove(side, moves[i]);
        nodes += perft(child, opponent(side), depth - 1);
    }
    return nodes;
}

}  // namespace

TEST(Generation, StartingPositionOrderForBothSides) {
    quietConsole();
    Kyokumen p = positionFromSfen(START_SFEN);
    EXPECT_EQ(generated(p, SENTE), split("1e1d 1e1c 1e1b 2e1d 2e3d 2e4c 2e5b 3e3d 3e2d 3e4d 4e4d 4e3d 5d5c 5e4d"));
    EXPECT_EQ(generated(p, GOTE), split("1a2b 1b1c 2a2b 2a3b 3a3b 3a4b 3a2b 4a5b 4a3b 4a2c 4a1d 5a5b 5a5c 5a5d"));
    EXPECT_EQ(checks(p, SENTE), split("1e1b"));
    EXPECT_EQ(checks(p, GOTE), split("5a5d"));
}

TEST(Generation, PerftFromTheStart) {
    quietConsole();
    Kyokumen p = positionFromSfen(START_SFEN);
    const uint64_t expected[] = {14, 181, 2512, 35401, 533203};
    for (int depth = 1; depth <= 5; ++depth) EXPECT_EQ(perft(p, SENTE, depth), expected[depth - 1]) << depth;
}

// Check evasions where a drop between the king and a checker on the same
// rank or file meets the pawn rules: no pawn on its last rank, no second pawn
// on a file. Random games from the start seldom reach such positions, so the
// counts are pinned here; they are fairy-stockfish 11.1's `go perft` (its
// minishogi), which agrees with ours on each.
TEST(Generation, CheckEvasionPerftAgainstReferenceEngine) {
    quietConsole();
    struct Case {
        const char* what;
        const char* sfen;
        int side;
        uint64_t counts[3];  // depths 1, 2, 3
    };
    const Case cases[] = {
        {"a rook on SENTE's last rank: no pawn between, the king steps aside",
         "K3r/5/2k2/5/5 b P 1",
         SENTE,
         {1, 15, 266}},
        {"the same for GOTE", "5/5/2K2/5/R3k w p 1", GOTE, {1, 15, 266}},
        {"the other pieces in hand may go between", "K3r/5/2k2/5/5 b PSGB 1", SENTE, {10, 131, 8096}},
        {"the same for GOTE", "5/5/2K2/5/R3k w psgb 1", GOTE, {10, 131, 8096}},
        {"a dragon on the last rank", "K3+r/5/2k2/5/5 b P 1", SENTE, {1, 15, 233}},
        {"a rook on GOTE's last rank with a pawn on the board", "4K/4p/5/5/k3R w p 1", GOTE, {2, 20, 346}},
        {"a check along a file holding the side's pawn: no second pawn between",
         "r3k/5/5/K4/P4 b PG 1",
         SENTE,
         {5, 48, 1357}},
    };
    for (const Case& c : cases) {
        for (int depth = 1; depth <= 3; ++depth) {
            Kyokumen p = positionFromSfen(c.sfen);
            EXPECT_EQ(perft(p, c.side, depth), c.counts[depth - 1]) << c.what << ", depth " << depth;
        }
        Kyokumen p = positionFromSfen(c.sfen);
        EXPECT_EQ(p.countMoves(c.side), static_cast<int>(c.counts[0])) << c.what;
        EXPECT_EQ(referenceMoves(p, c.side).size(), c.counts[0]) << c.what;
    }
}

// Exact lists in emission order for positions that show one rule each.
TEST(Generation, FixedPositions) {
    quietConsole();
    struct Case {
        const char* what;
        const char* sfen;
        const char* square;  // only moves from this square and drops onto it, or "" for all
        const char* expected;
    };
    const Case cases[] = {
        {"pawn to the last rank promotes, silver leaving rank 1 may, gold never", "k1SG1/4P/5/5/4K b - 1", "",
         "1b1a+ 1e1d 1e2d 1e2e 2a2b 2a1a 3a4b+ 3a4b 3a2b+ 3a2b"},
        {"pinned bishop keeps to its diagonal up to the pinner", "2k1b/5/2B2/5/K4 b - 1", "3c", "3c4d 3c2b 3c1a+ 3c1a"},
        {"king may not retreat along the checking rook's file", "2r1k/5/2K2/5/5 b - 1", "", "3c4b 3c2c 3c4c 3c2d 3c4d"},
        {"in check, drops go only between king and checker", "2r1k/5/2K2/5/5 b G 1", "",
         "3c4b 3c2c 3c4c 3c2d 3c4d G*3b"},
        {"interpositions: board moves outward first, then drops outward, pawn first", "k1r2/5/5/3G1/2K2 b PS 1", "",
         "3e4d 3e2e 3e4e 2d3d 2d3c P*3d S*3d P*3c S*3c P*3b S*3b"},
        {"double check: only the king moves", "4k/5/r1b2/5/K4 b G 1", "", "5e4e"},
        {"a defended checker: only the gold takes it", "4k/5/5/1r2g/3GK b - 1", "", "2e1d"},
        {"an undefended checker: the gold takes it first, then the king", "4k/5/5/4g/3GK b - 1", "", "2e1d 1e1d"},
        {"pawn-drop mate omitted, other drops on the square kept", "R2gk/5/4G/5/K4 b SP 1", "1b", "S*1b"},
        {"the same drop without a defender of the pawn is allowed", "R2gk/5/5/5/K4 b SP 1", "1b", "P*1b S*1b"},
        {"the same drop with a flight square is allowed", "R2gk/5/5/2B2/K4 b SP 1", "1b", "P*1b S*1b"},
        {"an unpinned gold can take the pawn", "3gk/5/4G/5/K4 b SP 1", "1b", "P*1b S*1b"},
        {"a promoted pawn on the file does not prevent a pawn drop", "k4/5/1P2+P/5/4K b P 1", "1b", "P*1b"},
        {"no second unpromoted pawn on a file", "k4/5/1P2+P/5/4K b P 1", "4b", ""},
        {"a side without a king is never in check, even where a ray ends on the corner wall", "4b/5/2k2/5/4R b - 1", "",
         "1e1d 1e1c 1e1b 1e1a+ 1e1a 1e2e 1e3e 1e4e 1e5e"},
    };
    for (const Case& c : cases) {
        int side = SENTE;
        Kyokumen p = positionFromSfen(c.sfen);
        std::vector<std::string> all = generated(p, side), shown;
        std::string square = c.square;
        for (const std::string& m : all) {
            bool fromIt = square.empty() || (m[1] == '*' ? m.substr(2, 2) == square : m.substr(0, 2) == square);
            if (fromIt) shown.push_back(m);
        }
        EXPECT_EQ(shown, split(c.expected)) << c.what;
        EXPECT_EQ(p.countMoves(side), static_cast<int>(all.size())) << c.what;
        std::vector<Te> reference = referenceMoves(p, side);
        EXPECT_EQ(all.size(), reference.size()) << c.what;
    }
}

TEST(Validation, SquareDistance) {
    EXPECT_EQ(squareDistance(0x11, 0x11), 0);
    EXPECT_EQ(squareDistance(0x11, 0x55), 4);
    EXPECT_EQ(squareDistance(0x13, 0x52), 4);
    EXPECT_EQ(squareDistance(0x33, 0x24), 1);
    EXPECT_EQ(squareDistance(0x51, 0x15), 4);
}

TEST(Validation, PathsKingsPinsAndDrops) {
    quietConsole();
    // Rook blocked, then with the path cleared; capture refreshed from the board.
    Kyokumen start = positionFromSfen(START_SFEN);
    Te blocked = moveOf(start, SENTE, "1e1a");
    EXPECT_FALSE(start.isMovePossible(blocked));
    Te take = moveOf(start, SENTE, "1e1b");
    take.capture = 0x7F;
    EXPECT_TRUE(start.isMovePossible(take));
    EXPECT_EQ(take.capture, GOTE | FU);
    Te quiet = moveOf(start, SENTE, "1e1c");
    quiet.capture = 0x7F;
    EXPECT_TRUE(start.isMovePossible(quiet));
    EXPECT_EQ(quiet.capture, EMPTY);

    // King retreating along the checking file: passes the cheap test, fails the trial.
    Kyokumen check = positionFromSfen("2r1k/5/2K2/5/5 b G 1");
    Te retreat = moveOf(check, SENTE, "3c3d");
    EXPECT_TRUE(check.isMovePossible(retreat));
    EXPECT_FALSE(check.isLegalMove(SENTE, retreat));
    Te intoControl = moveOf(check, SENTE, "3c3b");
    EXPECT_FALSE(check.isMovePossible(intoControl));
    Te interpose = moveOf(check, SENTE, "G*3b");
    EXPECT_TRUE(check.isLegalMove(SENTE, interpose));
    Te notInHand = moveOf(check, SENTE, "S*3b");
    EXPECT_FALSE(check.isLegalMove(SENTE, notInHand));

    // Pinned bishop off its line; a stored move whose piece has gone.
    Kyokumen pin = positionFromSfen("2k1b/5/2B2/5/K4 b - 1");
    Te offLine = moveOf(pin, SENTE, "3c4b");
    EXPECT_TRUE(pin.isMovePossible(offLine));
    EXPECT_FALSE(pin.isLegalMove(SENTE, offLine));
    Te stale = offLine;
    stale.piece = SENTE | HI;
    EXPECT_FALSE(pin.isLegalMove(SENTE, stale));
    EXPECT_FALSE(pin.isLegalMove(GOTE, offLine));

    // Second pawn on a file and pawn-drop mate: refused by both tests.
    Kyokumen pawns = positionFromSfen("R2gk/5/4G/5/K3P b SP 1");
    Kyokumen before = pawns;
    for (const char* text : {"P*1c", "P*1b"}) {
        Te drop = moveOf(pawns, SENTE, text);
        EXPECT_FALSE(pawns.isMovePossible(drop)) << text;
        EXPECT_FALSE(pawns.isLegalMove(SENTE, drop)) << text;
    }
    Te silver = moveOf(pawns, SENTE, "S*1b");
    EXPECT_TRUE(pawns.isLegalMove(SENTE, silver));
    EXPECT_EQ(std::memcmp(pawns.board, before.board, sizeof pawns.board), 0);
    // A drop record carrying a code that no hand holds is refused, not read out of range.
    Te king = silver;
    king.piece = GOTE | OU | 7;
    EXPECT_FALSE(pawns.isLegalMove(GOTE, king));
}

TEST(Validation, SideWithoutKing) {
    quietConsole();
    // GOTE's bishop on 1a marks the wall square 0, which a missing king's square would read.
    Kyokumen p = positionFromSfen("4b/5/2k2/5/4R b - 1");
    Te rook = moveOf(p, SENTE, "1e1d");
    EXPECT_TRUE(p.isLegalMove(SENTE, rook));
    EXPECT_EQ(checks(p, GOTE), std::vector<std::string>{});
}

// Direct checks from the destination (after promotion), lines opened by the
// origin, and the cases that look like one but are not: a piece stepping back
// toward its own slider, a slider whose way to the king passes its origin.
TEST(Checks, DirectAndDiscoveredChecksInGeneratorOrder) {
    quietConsole();
    struct Case {
        const char* sfen;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The gold on 1c shields the GOTE king on 1a from the rook on 1e; 1c1d still does.
        {"4k/5/4G/5/K3R b - 1", {"1c1b", "1c2b", "1c2c"}},
        // The rook on 2d checks along the file from 1d and beside the king on 2a, promoted or not.
        {"4k/5/5/3R1/K4 b - 1", {"2d2a+", "2d2a", "2d1d"}},
        // A silver checks diagonally from 2b; promoted on 2a it checks as a gold, unpromoted it does not.
        {"4k/5/3S1/5/K4 b - 1", {"2c2b", "2c1b"}},
        {"4k/2S2/5/5/K4 b - 1", {"3b2a+"}},
        // Drops check from the squares their piece attacks the king from.
        {"4k/5/5/5/K4 b GB 1", {"G*1b", "G*2a", "G*2b", "B*2b", "B*3c", "B*4d"}},
        // Discovered by the king: the bishop on 4d sees 1a once the king leaves 3c.
        {"4k/5/2K2/1B3/5 b - 1", {"3c3b", "3c4b", "3c2c", "3c4c", "3c2d", "3c3d"}},
    };
    for (const Case& c : cases) {
        Kyokumen p = positionFromSfen(c.sfen);
        EXPECT_EQ(checks(p, SENTE), c.expected) << c.sfen;
    }
}

// Random legal games: every position's list (and its count alone) against the reference, each move
// accepted by isLegalMove, the check filter against trial moves, and the
// incremental state after each move against a rebuild.
TEST(Generation, RandomGamesAgainstReference) {
    quietConsole();
    std::mt19937 rng(20261222);
    int positions = 0;
    for (int game = 0; game < 60; ++game) {
        int side = SENTE;
        Kyokumen p = positionFromSfen(START_SFEN);
        for (int ply = 0; ply < 120; ++ply) {
            const std::string where = "game " + std::to_string(game) + " ply " + std::to_string(ply);
            ++positions;
            Te moves[MAX_MOVES];
            const int count = p.generateMoves(side, moves);
            ASSERT_EQ(p.countMoves(side), count) << where;
            std::vector<Te> mine(moves, moves + count);
            std::vector<Te> reference = referenceMoves(p, side);
            auto order = [](const Te& a, const Te& b) { return keyOf(a) < keyOf(b); };
            std::sort(mine.begin(), mine.end(), order);
            std::sort(reference.begin(), reference.end(), order);
            ASSERT_EQ(mine.size(), reference.size()) << where;
            for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(keyOf(mine[i]), keyOf(reference[i])) << where;

            // isLegalMove agrees with the reference on every well-shaped move.
            Kyokumen untouched;
            untouched.copyBaseFrom(p);
            for (Te te : pseudoMoves(p, side)) {
                bool legal = std::binary_search(reference.begin(), reference.end(), te, order);
                ASSERT_EQ(p.isLegalMove(side, te), legal) << where << " " << usiOf(te);
            }
            ASSERT_EQ(std::memcmp(&p, &untouched, BASE_RECORD_SIZE), 0) << where;

            // The check filter keeps exactly the moves after which the enemy king is attacked, in order.
            std::vector<std::string> expectedChecks;
            for (int i = 0; i < count; ++i) {
                Kyokumen after;
                after.copyBaseFrom(p);
                after.makeMove(side, moves[i]);
                int enemyKing = kingSquare(after.board, opponent(side));
                if (enemyKing && attackedOnBoard(after.board, side, enemyKing))
                    expectedChecks.push_back(usiOf(moves[i]));
            }
            ASSERT_EQ(checks(p, side), expectedChecks) << where;

            if (count == 0) break;
            Te chosen = moves[std::uniform_int_distribution<int>(0, count - 1)(rng)];
            p.makeMove(side, chosen);
            side = opponent(side);
            expectSameState(p, rebuilt(p), where + " after " + usiOf(chosen));
        }
    }
    EXPECT_GT(positions, 3000);
}
