// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a game as the page judges it: mate and the other outcomes that
// shogiops knows, and repetition, which needs the whole game. The fourth
// time a position comes back the game ends: a draw, unless one side gave
// check with every move since the position's first time, and loses (the
// rule tools/match referees by).
import { makeSfen } from 'shogiops/sfen';
import { parseUsi } from 'shogiops/util';

export const sideName = (color) => (color === 'sente' ? 'SENTE' : 'GOTE');
export const sideMark = (color) => (color === 'sente' ? '☗' : '☖');
export const otherSide = (color) => (color === 'sente' ? 'gote' : 'sente');

// The position without its move number: what repeats.
const repetitionKey = (pos) => makeSfen(pos).split(' ').slice(0, 3).join(' ');

// How a game that stands at the end of `moves` from `start` (a shogiops
// position, left untouched) has ended: {text, kind, winner} or null while
// it goes on. kind is 'mate', 'repetition', 'perpetual' or shogiops' own.
export function judge(start, moves) {
  const pos = start.clone();
  const keys = [repetitionKey(pos)], checks = [pos.isCheck()], movers = [];
  for (const usi of moves) {
    movers.push(pos.turn);
    pos.play(parseUsi(usi));
    keys.push(repetitionKey(pos));
    checks.push(pos.isCheck());
  }
  const outcome = pos.outcome();
  if (outcome) {
    const kind = outcome.result === 'checkmate' ? 'mate' : outcome.result;
    if (!outcome.winner) return { text: `draw (${outcome.result})`, kind, winner: null };
    return { text: `${sideName(outcome.winner)} wins (${outcome.result})`, kind, winner: outcome.winner };
  }
  const last = keys[keys.length - 1];
  if (keys.filter((key) => key === last).length < 4) return null;
  const first = keys.indexOf(last);
  // Position k arose from the move of movers[k - 1].
  const checkedThroughout = (side) => {
    for (let k = first + 1; k < keys.length; k++) if (movers[k - 1] === side && !checks[k]) return false;
    return true;
  };
  const sente = checkedThroughout('sente'), gote = checkedThroughout('gote');
  if (sente !== gote) {
    const checker = sente ? 'sente' : 'gote';
    return { text: `${sideName(otherSide(checker))} wins (perpetual check by ${sideName(checker)})`, kind: 'perpetual',
             winner: otherSide(checker) };
  }
  return { text: 'draw (fourfold repetition)', kind: 'repetition', winner: null };
}

// The reasons shogiops gives for an SFEN it cannot read, in words.
const SFEN_ERRORS = {
  ERR_SFEN: 'it is not an SFEN: it needs the board, the side to move and the hands',
  ERR_BOARD_DIMS: 'the board must be five ranks of five squares, separated by /',
  ERR_BOARD_PIECE: 'the board holds a letter that is no piece of 5×5 shogi',
  ERR_HANDS: 'the hands (third part) are not pieces of 5×5 shogi, or - for none',
  ERR_TURN: 'the side to move (second part) must be b for SENTE or w for GOTE',
  ERR_MOVENUMBER: 'the move number (last part) must be a whole number',
  ERR_EMPTY: 'the board is empty',
  ERR_OPPOSITE_CHECK: 'the side not to move is in check',
  ERR_PIECES_OUTSIDE_BOARD: 'pieces stand outside the 5×5 board',
  ERR_INVALID_PIECE: 'the board holds a piece that 5×5 shogi does not have',
  ERR_INVALID_PIECE_IN_HAND: 'a hand holds a piece that cannot be in hand',
  ERR_PIECES_MUST_PROMOTE: 'a piece stands where it could never move again',
  ERR_KINGS: 'each side needs one king',
};

export function sfenErrorText(error) {
  const code = error && (error.message || String(error));
  return SFEN_ERRORS[code] || code || 'it cannot be read';
}
