// SPDX-License-Identifier: GPL-3.0-or-later
// Building a game state: the replay a move request makes, from the starting
// position or from any other root.
#include "movegen/movegen.h"
#include "play/thinker.h"

namespace {

const int32_t EMPTY_HAND[HAND_CODES] = {};

bool isLegal(const Kyokumen& position, int side, const Te& te) {
    Kyokumen scratch;
    scratch.copyBaseFrom(position);
    Te legal[MAX_MOVES];
    const int count = scratch.generateMoves(side, legal);
    for (int k = 0; k < count; ++k)
        if (legal[k].sameMove(te)) return true;
    return false;
}

}  // namespace

bool buildGame(const RootPosition* root, const std::vector<Te>& moves, Game& game, int& badMove) {
    badMove = -1;
    // The ply's parity tells the side to move (the transposition table and
    // the check history read it), so a root with GOTE to move is ply 1.
    const int rootSide = root ? root->side : SENTE;
    const int rootPly = rootSide == SENTE ? 0 : 1;
    if (static_cast<int64_t>(moves.size()) > MAX_GAME_PLY - rootPly) {
        badMove = MAX_GAME_PLY - rootPly;
        return false;
    }
    const Kyokumen rootRecord =
        root ? Kyokumen(rootPly, root->board, root->hand) : Kyokumen(0, INITIAL_BOARD, EMPTY_HAND);
    Game built;
    built.fromStart = root == nullptr;
    built.position = rootRecord;
    int side = rootSide;
    for (size_t i = 0; i < moves.size(); ++i) {
        if (!isLegal(built.position, side, moves[i])) {
            badMove = static_cast<int>(i);
            return false;
        }
        built.position.makeMove(side, moves[i]);
        side = opponent(side);
    }

    // The evaluating replay, in the order a move request makes it: the
    // placement table is empty until the formation is chosen on the game
    // position.
    built.position = rootRecord;
    built.position.prepareEvaluation();
    side = rootSide;
    for (const Te& te : moves) {
        built.history.push_back({built.position.fullKey, built.position.checkMask(side) != 0});
        if (built.fromStart) {
            built.record.push_back(static_cast<uint8_t>(squareToHost(te.to) + (te.promote ? HOST_PROMOTE : 0)));
            built.record.push_back(
                static_cast<uint8_t>(te.isDrop() ? HOST_DROP_BASE + kindOf(te.piece) : squareToHost(te.from)));
        }
        built.position.makeMoveWithEval(side, te);
        side = opponent(side);
    }
    built.position.chooseFormation();
    built.side = side;
    built.moves = moves;
    game = std::move(built);
    return true;
}
