// SPDX-License-Identifier: GPL-3.0-or-later
// Games in KIF, the record format of shogi programs: a header (the handicap
// line 手合割：5五将棋, or the board of a set-up position), then one numbered
// move a line in Japanese with the origin in brackets (５四歩(55), ４三銀打,
// 同　金(54)), and a closing word such as 投了 or 千日手.
import { kifMoveRegex, makeKifHeader, makeKifMoveOrDrop, parseKifHeader, parseKifMoveOrDrop } from 'shogiops/notation/kif';
import { kanjiToRole } from 'shogiops/notation/util';
import { parseSfen, initialSfen, makeSfen } from 'shogiops/sfen';
import { makeUsi, parseUsi } from 'shogiops/util';

const RULES = 'minishogi';

// The closing word of a game that ended: by its kind and the side to move.
function closingWord(result) {
  if (!result) return '';
  if (result.kind === 'resign') return '投了';
  if (result.kind === 'mate' || result.kind === 'stalemate') return '詰み';
  if (result.kind === 'repetition') return '千日手';
  if (result.kind === 'perpetual') return '反則負け';
  if (result.kind === 'time') return '切れ負け';
  return '中断';
}

// The KIF text of a game: its start position, the USI moves from it and its result (or null).
export function makeKif(startSfen, moves, result) {
  const pos = parseSfen(RULES, startSfen, false).unwrap();
  const lines = ['# KIF', makeKifHeader(pos), '先手：', '後手：', '手数----指手---------消費時間--'];
  moves.forEach((usi, index) => {
    const move = parseUsi(usi);
    const text = makeKifMoveOrDrop(pos, move) || usi;
    lines.push(`${String(index + 1).padStart(4)} ${text}`);
    pos.play(move);
  });
  const word = closingWord(result);
  if (word) {
    lines.push(`${String(moves.length + 1).padStart(4)} ${word}`);
    lines.push(`まで${moves.length}手で${word === '千日手' ? '千日手' : word === '中断' ? '中断' : (result.winner === 'sente' ? '先手' : '後手') + 'の勝ち'}`);
  }
  return lines.join('\n') + '\n';
}

// Whether text looks like KIF rather than USI or SFEN.
export function looksLikeKif(text) {
  return /手合割|手数|^\s*1\s+[１２３４５同]/m.test(text) || /[１２３４５][一二三四五]/.test(text);
}

// Whether a board move's text names the piece that stands on its origin
// (the reader itself goes by the origin alone).
function namesTheMover(pos, move, text) {
  if (!('from' in move)) return true;
  const named = text.match(kifMoveRegex);
  const piece = pos.board.get(move.from);
  return !named || (piece && kanjiToRole(named[2]).includes(piece.role));
}

// Reads the main line of a KIF game: {sfen, moves} or {error} in words. The
// first variation (変化) ends the main line; the closing word ends the moves.
export function parseKif(text) {
  const lines = text.replace(/\r/g, '').split('\n');
  const header = parseKifHeader(text);
  let pos;
  if (header.isOk && header.value.rules === RULES) pos = header.value;
  else if (!/手合割|^\s*\|/m.test(text)) pos = parseSfen(RULES, initialSfen(RULES), false).unwrap();
  else return { error: 'the KIF game is not a 5×5 game (its 手合割 line or board is of another shogi)' };
  const sfen = makeSfen(pos);
  const moves = [];
  for (const [index, raw] of lines.entries()) {
    const line = raw.trim();
    if (line.startsWith('変化')) break;
    const found = line.match(/^(\d+)\s+(.+)$/);
    if (!found) continue;
    const words = found[2].replace(/\s*\(\s*\d+:\d+\/[\d:]*\)\s*$/, '').trim();
    if (/^(投了|中断|千日手|詰み|持将棋|切れ負け|反則勝ち|反則負け|入玉勝ち|不戦|封じ手)/.test(words)) break;
    if (Number(found[1]) !== moves.length + 1)
      return { error: `KIF line ${index + 1}: move ${found[1]} where move ${moves.length + 1} was expected` };
    const move = parseKifMoveOrDrop(words, pos.lastMoveOrDrop?.to);
    if (!move || !pos.isLegal(move) || !namesTheMover(pos, move, words))
      return { error: `KIF line ${index + 1}: '${words}' is not a legal move here (move ${moves.length + 1})` };
    moves.push(makeUsi(move));
    pos.play(move);
  }
  return { sfen, moves };
}
