// SPDX-License-Identifier: GPL-3.0-or-later
// The page of `tovik55 serve`: a 5x5 board to play the engine and to read a
// game with it. The rules (legal moves, promotion, the end of the game) come
// from shogiops, the board from shogiground; the engine answers through the
// server's JSON API (/api/think/stream, /api/mate, /api/legal, /api/engine).
//
// The game is a tree: each position keeps every move played from it, the
// first one being its main line, so a move played while looking back starts
// a variation and loses nothing. The tree, the position shown and the
// settings are kept in localStorage across a reload.
import { Shogiground } from 'shogiground';
import { parseSfen, makeSfen, initialSfen, roleToForsyth, forsythToRole } from 'shogiops/sfen';
import { shogigroundMoveDests, shogigroundDropDests, checksSquareNames, usiToSquareNames } from 'shogiops/compat';
import { parseUsi, parseSquareName, makeSquareName } from 'shogiops/util';
import { makeJapaneseMoveOrDrop } from 'shogiops/notation/japanese';
import { pieceCanPromote, pieceForcePromote, promote, unpromote, handRoles } from 'shogiops/variant/util';
import { judge, sideName, sideMark, otherSide, sfenErrorText } from './rules.js';
import { makeKif, parseKif, looksLikeKif } from './kif.js';

const RULES = 'minishogi';
const START_SFEN = initialSfen(RULES);
const STORE_KEY = 'tovik55.page';
const MATE_SCORE = 5000;  // a mate as SENTE's centipawns on the graph and the bar
const $ = (id) => document.getElementById(id);

// One think at a time per page: the server lets a game think about one position at once.
const gameId = 'page-' + Math.random().toString(36).slice(2, 10);

// A node of the game tree: the move that led to it (null at the root), the
// moves played from it (the first is the main line), SENTE's score in
// centipawns, the engine's last look at it, whether the move came from the
// book, and a result that the position alone does not tell (resignation, time).
function newNode(usi, parent) {
  return { usi, parent, children: [], score: null, eval: null, book: false, result: null };
}

const game = { startSfen: START_SFEN, root: newNode(null, null) };
const view = {
  path: [game.root],  // the nodes from the root to the position shown
  orientation: 'sente',
  editing: false,
  thinking: null,     // {controller, purpose, node}
  analysing: false,   // Analyse is on: the engine follows the position shown
  tool: null,         // the editor's pick: {color, role}, 'erase' or null
  consoleText: '',
  maxLines: 1,        // the lines the engine can show (its MultiPV option)
};
const clock = { sente: 0, gote: 0, period: 0, running: false, last: 0, timer: 0 };

// Positions and lines

const currentNode = () => view.path[view.path.length - 1];
const movesOf = (path) => path.slice(1).map((node) => node.usi);
const shownPlies = () => view.path.length - 1;
const startPosition = () => parseSfen(RULES, game.startSfen, false).unwrap();

function positionOf(path) {
  const pos = startPosition();
  for (const node of path.slice(1)) pos.play(parseUsi(node.usi));
  return pos;
}
const current = () => positionOf(view.path);

function pathTo(node) {
  const path = [];
  for (let at = node; at; at = at.parent) path.unshift(at);
  return path;
}

// The line through the position shown: the path to it, then its main continuation.
function lineOf(path) {
  const line = [...path];
  while (line[line.length - 1].children.length) line.push(line[line.length - 1].children[0]);
  return line;
}
const atEnd = () => currentNode().children.length === 0;
const browsing = () => !atEnd();

// How the game stands at the end of `path`: a stored result, or the rules' judgement.
function resultAt(path) {
  const node = path[path.length - 1];
  if (node.result) return node.result;
  if (node.judged === undefined) node.judged = judge(startPosition(), movesOf(path));
  return node.judged;
}
const lineResult = () => resultAt(lineOf(view.path));

function engineSide() { return $('engine-side').value; }
function engineToMove() {
  return !view.editing && atEnd() && !resultAt(view.path) && engineSide() === current().turn;
}

function japaneseOf(pos, usi) {
  const move = parseUsi(usi);
  const text = move ? makeJapaneseMoveOrDrop(pos, move) : undefined;
  return sideMark(pos.turn) + (text || usi);
}

// The moves of `line` that are legal one after the other from `pos`, in Japanese.
function japaneseMoves(pos, line) {
  const scratch = pos.clone();
  const out = [];
  for (const usi of line) {
    const move = parseUsi(usi);
    if (!move || !scratch.isLegal(move)) break;
    out.push(japaneseOf(scratch, usi));
    scratch.play(move);
  }
  return out;
}

// Scores, always from SENTE's view and named: "☗ +1.2", "☖ mates in 5".

// The engine's score (from the side to move's view) as {text, sente, winner}.
function senteScore(score, turn) {
  if (!score) return null;
  if ('mate' in score) {
    const m = score.mate;
    const plies = typeof m === 'number' ? Math.abs(m) : null;
    const moverWins = typeof m === 'number' ? m > 0 : m === '+';
    const winner = moverWins ? turn : otherSide(turn);
    const text = plies === null ? `${sideMark(winner)} mates` : plies === 0 ? `${sideMark(winner)} has mated`
                                                               : `${sideMark(winner)} mates in ${plies}`;
    return { text, sente: (winner === 'sente' ? 1 : -1) * (MATE_SCORE - (plies || 0)), winner };
  }
  if (typeof score.cp !== 'number') return null;
  const sente = turn === 'sente' ? score.cp : -score.cp;
  if (sente === 0) return { text: '±0.0', sente, winner: null };
  const winner = sente > 0 ? 'sente' : 'gote';
  return { text: `${sideMark(winner)} +${(Math.abs(sente) / 100).toFixed(1)}`, sente, winner };
}

// SENTE's share of the game for the bar and the graph, from -1 to 1.
const share = (cp) => Math.tanh(cp / 800);

// The board

const ground = Shogiground(
  {
    orientation: 'sente',
    scaleDownPieces: false,
    coordinates: { enabled: true, files: 'numeric', ranks: 'japanese' },
    hands: { inlined: true, roles: handRoles(RULES) },
    highlight: { lastDests: true, check: true },
    movable: { showDests: true, events: { after: (orig, dest, prom) => humanMove(orig + dest + (prom ? '+' : '')) } },
    droppable: { showDests: true, events: { after: (piece, key) => humanMove(dropLetter(piece.role) + '*' + key) } },
    draggable: { enabled: true, showGhost: true },
    drawable: { enabled: true, visible: true },
    animation: { enabled: true, duration: 150 },
    events: { select: (key) => placeTool(key) },
    forsyth: { toForsyth: roleToForsyth(RULES), fromForsyth: forsythToRole(RULES) },
    promotion: {
      promotesTo: (role) => promote(RULES)(role),
      unpromotesTo: (role) => unpromote(RULES)(role),
      movePromotionDialog: (orig, dest) => !view.editing && promotionChoice(orig, dest) === 'ask',
      forceMovePromotion: (orig, dest) => !view.editing && promotionChoice(orig, dest) === 'must',
    },
  },
  { board: $('board') },
);

function dropLetter(role) { return roleToForsyth(RULES)(role).toUpperCase(); }

// 'ask' when the move may promote, 'must' when it has to, '' otherwise.
function promotionChoice(orig, dest) {
  const pos = current();
  const from = parseSquareName(orig), to = parseSquareName(dest);
  const piece = pos.board.get(from);
  if (!piece || !pieceCanPromote(RULES)(piece, from, to, pos.board.get(to))) return '';
  return pieceForcePromote(RULES)(piece, to) ? 'must' : 'ask';
}

// The engine's lines drawn on the board: the best move as a strong arrow, the others fainter.
function arrowsOf(evaluation, pos) {
  if (!evaluation || view.editing) return [];
  const shapes = [];
  for (const line of linesOf(evaluation).slice().reverse()) {
    const move = parseUsi(line.pv[0] || '');
    if (!move || !pos.isLegal(move)) continue;
    const brush = line.multipv === 1 ? 'best' : 'alternative';
    const dest = makeSquareName(move.to);
    // A drop's arrow starts at the piece in hand.
    if ('role' in move) shapes.push({ orig: { role: move.role, color: pos.turn }, dest, brush });
    else shapes.push({ orig: makeSquareName(move.from), dest, brush });
  }
  return shapes;
}

function showBoard() {
  const pos = current();
  const [board, , hands] = makeSfen(pos).split(' ');
  const humanTurn = !resultAt(view.path) && !engineToMove() && !view.editing;
  const last = currentNode().usi;
  // A promotion choice still open belongs to a position no longer shown.
  ground.cancelMoveOrDrop();
  ground.set({
    // While editing, the board holds the edit, not the game.
    ...(view.editing ? {} : { sfen: { board, hands } }),
    orientation: view.orientation,
    turnColor: pos.turn,
    activeColor: view.editing ? 'both' : humanTurn ? pos.turn : undefined,
    checks: view.editing ? false : checksSquareNames(pos),
    lastDests: last && !view.editing ? usiToSquareNames(last) : undefined,
    movable: { free: view.editing, dests: humanTurn ? shogigroundMoveDests(pos) : new Map() },
    droppable: { free: view.editing, dests: humanTurn ? shogigroundDropDests(pos) : new Map() },
    draggable: { deleteOnDropOff: view.editing, addToHandOnDropOff: view.editing },
  });
  ground.setAutoShapes(arrowsOf(currentNode().eval, pos));
  $('board-area').classList.toggle('flipped', view.orientation === 'gote');
}

function refresh() {
  showBoard();
  showMoves();
  showRecord();
  showGraph();
  showEngine();
  showClocks();
  showButtons();
  save();
}

// Moves

function humanMove(usi) {
  if (view.editing) return;
  const move = parseUsi(usi);
  if (!move || !current().isLegal(move)) {
    setStatus(`${usi} is not legal here`);
    refresh();
    return;
  }
  play(usi);
}

// A move that starts one of the engine's lines at the position before it
// leads to the rest of that line: the position after it is scored by it.
function followLine(parent, child, turn) {
  if (child.eval || !parent.eval) return;
  const line = linesOf(parent.eval).find((candidate) => candidate.pv[0] === child.usi);
  if (!line || !line.score) return;
  const score = 'mate' in line.score
    ? { mate: typeof line.score.mate === 'number' ? (line.score.mate > 0 ? -(line.score.mate - 1) : -line.score.mate - 1)
                                                  : line.score.mate === '+' ? '-' : '+' }
    : { cp: -line.score.cp };
  const depth = line.depth != null ? Math.max(0, line.depth - 1) : undefined;
  const lines = line.pv.length > 1 ? { 1: { multipv: 1, pv: line.pv.slice(1), score, depth } } : {};
  child.eval = { turn, score, depth, lines, derived: true };
  const named = senteScore(score, turn);
  if (named) child.score = named.sente;
}

// Plays a move in the position shown: the move already there is followed,
// a new one is added as a variation (or as the continuation at the end).
function play(usi, { book = false } = {}) {
  const node = currentNode();
  const wasEnd = atEnd();
  let child = node.children.find((next) => next.usi === usi);
  if (!child) {
    child = newNode(usi, node);
    node.children.push(child);
  }
  if (book) child.book = true;
  if (wasEnd) clockAfterMove();
  view.path = [...view.path, child];
  followLine(node, child, current().turn);
  if (resultAt(view.path)) stopClock();
  refresh();
  afterTurn();
}

// Follows a line of the engine's from the position shown (clicking one of its moves).
function playLine(moves) {
  let path = view.path;
  const pos = current();
  for (const usi of moves) {
    const move = parseUsi(usi);
    if (!move || !pos.isLegal(move)) break;
    const node = path[path.length - 1];
    let child = node.children.find((next) => next.usi === usi);
    if (!child) {
      child = newNode(usi, node);
      node.children.push(child);
    }
    path = [...path, child];
    pos.play(move);
    followLine(node, child, pos.turn);
  }
  goTo(path);
}

// After a move or a jump: the engine moves when it is its turn at the end of
// the line, Analyse follows the position shown, and the status says where we are.
function afterTurn() {
  const pos = current();
  const result = resultAt(view.path);
  if (view.analysing) scheduleAnalysis();
  else if (engineToMove()) think('move');
  if (result) {
    setStatus(result.text);
    stopClock();
    return;
  }
  if (browsing()) {
    setStatus(`Move ${shownPlies()} of ${lineOf(view.path).length - 1}, ${sideName(pos.turn)} to move: a move here starts a variation`);
    return;
  }
  if (!view.thinking) setStatus(`${sideName(pos.turn)} to move`);
  startClock();
}

// The engine

function timeControl() {
  if ($('time-mode').value === 'clock') {
    return { clock: { btime: Math.max(0, Math.round(clock.sente)), wtime: Math.max(0, Math.round(clock.gote)),
                      byoyomi: byoyomiMs() } };
  }
  const seconds = Number($('movetime').value);
  return { movetime: Math.min(3600000, Math.max(100, Math.round((Number.isFinite(seconds) ? seconds : 1) * 1000))) };
}

function stopThinking() {
  clearTimeout(view.analysisTimer);
  if (view.thinking) {
    view.thinking.controller.abort();
    view.thinking = null;
    document.body.classList.remove('thinking');
  }
}

// Analysis follows the position shown, a moment after the last step through the game.
function scheduleAnalysis() {
  clearTimeout(view.analysisTimer);
  if (view.thinking && view.thinking.node === currentNode()) return;
  view.analysisTimer = setTimeout(() => { if (view.analysing) think('analyse'); }, 120);
}

function linesOf(evaluation) {
  return Object.values(evaluation.lines || {}).filter((line) => line.pv && line.pv.length)
    .sort((a, b) => a.multipv - b.multipv);
}

async function think(purpose) {
  stopThinking();
  const controller = new AbortController();
  const path = view.path;
  const node = currentNode();
  const thinking = { controller, purpose, node };
  view.thinking = thinking;
  const pos = current();
  const body = { game: gameId, sfen: game.startSfen, moves: movesOf(path) };
  // Analysis is time out of the game: the clocks wait for it.
  if (purpose === 'analyse') {
    body.infinite = true;
    if (view.maxLines > 1) body.multipv = Math.min(view.maxLines, Number($('lines').value) || 1);
    stopClock();
  } else {
    Object.assign(body, timeControl());
  }
  if ($('search').value) body.search = $('search').value;
  // This think's look at the position replaces the last one.
  const previous = node.eval;
  const evaluation = { turn: pos.turn, lines: {}, live: true };
  node.eval = evaluation;
  $('mate-result').textContent = '';
  setConsole('');
  showEngine();
  setStatus(purpose === 'analyse' ? 'The engine is analysing…' : 'The engine is thinking…');
  document.body.classList.add('thinking');
  const sent = performance.now();
  let result = null;
  try {
    const response = await fetch('/api/think/stream', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      signal: controller.signal,
    });
    if (!response.ok) throw new Error((await response.json().catch(() => ({}))).error || response.statusText);
    await readEvents(response, (kind, data) => {
      if (view.thinking !== thinking) return;
      if (kind === 'info') noteInfo(node, data);
      else if (kind === 'console') appendConsole(data.text);
      else if (kind === 'message') noteMessage(node, data.text);
      else if (kind === 'result') result = data;
    });
  } catch (error) {
    if (error.name !== 'AbortError' && view.thinking === thinking) setStatus(`The engine could not think: ${error.message}`);
  }
  if (node.eval === evaluation) evaluation.live = false;
  if (view.thinking !== thinking) {
    // A think ended before it reported anything leaves the position's last look as it was.
    if (node.eval === evaluation && !evaluation.score && !linesOf(evaluation).length) node.eval = previous;
    return;
  }
  view.thinking = null;
  document.body.classList.remove('thinking');
  if (!result) {
    refresh();
    return;
  }
  // What the page waited for each think, beside the server's own time: read by the browser test.
  window.tovik55Thinks = window.tovik55Thinks || [];
  window.tovik55Thinks.push({ purpose, latency: performance.now() - sent, elapsed: result.elapsed, movetime: body.movetime,
                            book: (result.messages || []).includes('book') });
  setConsole(result.console || '');
  noteResult(node, result);
  if (purpose !== 'move') {
    view.analysing = false;
    refresh();
    setStatus(`Analysis stopped at depth ${result.depth ?? '–'}`);
    // Back in the game: the engine takes its turn, or the human's clock runs.
    if (engineToMove()) think('move');
    else if (atEnd()) startClock();
    return;
  }
  const move = parseUsi(result.bestmove || '');
  if (!move || !pos.isLegal(move)) {
    const winner = otherSide(pos.turn);
    node.result = { text: `${sideName(winner)} wins (the engine resigns)`, kind: 'resign', winner };
    stopClock();
    refresh();
    setStatus(node.result.text);
    return;
  }
  const book = (result.messages || []).includes('book');
  if (currentNode() === node) {
    play(result.bestmove, { book });
    return;
  }
  // The game went on being read elsewhere: the answer joins the tree where it was asked.
  if (!node.children.some((next) => next.usi === result.bestmove)) {
    const child = newNode(result.bestmove, node);
    child.book = book;
    node.children.push(child);
    followLine(node, child, otherSide(pos.turn));
    clockAfterMove();
  }
  refresh();
}

// An info of the think at `node`: each line keeps its latest report; the
// first line's score is the position's score.
function noteInfo(node, info) {
  const evaluation = node.eval;
  const number = info.multipv || 1;
  // A bound from a failed aspiration window is no line yet: the line keeps its last exact report.
  const bound = info.score && (info.score.lowerbound || info.score.upperbound);
  if (info.pv && info.pv.length && !bound) {
    const before = evaluation.lines[number] || {};
    evaluation.lines[number] = { multipv: number, pv: info.pv, score: info.score || before.score, depth: info.depth ?? before.depth };
  }
  if (number === 1) {
    if (info.score && !bound) {
      evaluation.score = info.score;
      const score = senteScore(info.score, evaluation.turn);
      if (score) node.score = score.sente;
    }
    for (const key of ['depth', 'seldepth']) if (info[key] != null) evaluation[key] = info[key];
  }
  for (const key of ['nodes', 'nps', 'hashfull']) if (info[key] != null) evaluation[key] = info[key];
  if (info.time != null) evaluation.time = info.time;
  if (info.currmove) evaluation.currmove = info.currmove;
  if (currentNode() === node) {
    showEngine();
    showGraph();
    ground.setAutoShapes(arrowsOf(evaluation, current()));
  }
}

function noteResult(node, result) {
  const evaluation = node.eval;
  if (!evaluation) return;
  for (const line of result.lines || []) if (line.pv && line.pv.length) evaluation.lines[line.multipv] = line;
  if (!result.lines && result.pv && result.pv.length) evaluation.lines[1] = { multipv: 1, pv: result.pv, score: result.score, depth: result.depth };
  if (result.score) {
    evaluation.score = result.score;
    const score = senteScore(result.score, evaluation.turn);
    if (score) node.score = score.sente;
  }
  for (const key of ['depth', 'seldepth', 'nodes']) if (result[key] != null) evaluation[key] = result[key];
  if (result.elapsed != null && evaluation.time == null) evaluation.time = result.elapsed;
  // The plain 'book' says the answer came from the book.
  evaluation.book = (result.messages || []).includes('book');
  delete evaluation.currmove;
}

// Reads a server-sent event stream from a fetch response.
async function readEvents(response, onEvent) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let kind = 'message', data = '';
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) kind = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }
      if (data) onEvent(kind, JSON.parse(data));
    }
  }
}

// The Engine panel shows the engine's look at the position shown, and
// nothing when it has not looked there: never the lines of another position.
function showEngine() {
  const node = currentNode();
  const evaluation = node.eval;
  const pos = current();
  const live = view.thinking && view.thinking.node === node;
  const score = evaluation && senteScore(evaluation.score, evaluation.turn);
  $('score').textContent = score ? score.text : evaluation && evaluation.book ? 'book' : '–';
  $('score').className = score && score.winner ? score.winner : '';
  $('score').dataset.live = live && score ? '1' : '';
  $('depth').textContent = evaluation && evaluation.depth != null
    ? (evaluation.seldepth ? `${evaluation.depth}/${evaluation.seldepth}` : String(evaluation.depth)) : '–';
  $('nodes').textContent = evaluation && evaluation.nodes != null ? evaluation.nodes.toLocaleString('en') : '–';
  $('nps').textContent = evaluation && evaluation.nps ? `${Math.round(evaluation.nps / 1000).toLocaleString('en')} k/s` : '–';
  $('think-time').textContent = evaluation && evaluation.time != null ? `${(evaluation.time / 1000).toFixed(1)} s` : '–';
  $('engine-panel').classList.toggle('live', !!live);
  $('engine-note').textContent = !evaluation ? 'The engine has not looked at this position yet: press Analyse.'
    : evaluation.book ? 'A move of the opening book.'
    : evaluation.derived ? `The engine's line from the move before${evaluation.depth != null ? ` (depth ${evaluation.depth})` : ''}.`
    : live && evaluation.currmove ? `Searching ${japaneseMoves(pos, [evaluation.currmove])[0] || evaluation.currmove}…`
    : live ? '' : 'The last think at this position.';

  showLines(evaluation, pos);
  showMessages(node);
  showEvalBar(score);
}

// The lines are drawn again only when they change, so that a click on a
// move is not lost to an update of the figures.
function showLines(evaluation, pos) {
  const list = $('pv-lines');
  const lines = evaluation ? linesOf(evaluation) : [];
  const key = JSON.stringify([makeSfen(pos), lines.map((line) => [line.multipv, line.pv, line.score])]);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.textContent = '';
  for (const line of lines) {
    const row = document.createElement('div');
    row.className = 'pv-line';
    row.dataset.line = String(line.multipv);
    row.dataset.usi = line.pv.join(' ');
    row.title = `USI: ${line.pv.join(' ')}`;
    const lineScore = senteScore(line.score, evaluation.turn);
    const badge = document.createElement('span');
    badge.className = 'pv-score ' + (lineScore && lineScore.winner ? lineScore.winner : '');
    badge.textContent = lineScore ? lineScore.text : '…';
    row.appendChild(badge);
    const moves = document.createElement('span');
    moves.className = 'pv-moves';
    japaneseMoves(pos, line.pv).forEach((text, index) => {
      const move = document.createElement('span');
      move.className = 'pv-move';
      move.textContent = text;
      move.dataset.index = String(index);
      move.title = `Play the line up to ${line.pv[index]} on the board`;
      moves.append(move, ' ');
    });
    row.appendChild(moves);
    list.appendChild(row);
  }
}

// A press on a move of a line plays the line up to it.
$('pv-lines').addEventListener('mousedown', (event) => {
  const move = event.button === 0 && event.target.closest('.pv-move');
  if (!move) return;
  event.preventDefault();
  const line = move.closest('.pv-line').dataset.usi.split(' ');
  playLine(line.slice(0, Number(move.dataset.index) + 1));
});

function showEvalBar(score) {
  const bar = $('eval-bar');
  const sente = score ? score.sente : 0;
  const part = 50 + 50 * share(sente);
  $('eval-fill').style.height = `${part.toFixed(1)}%`;
  bar.classList.toggle('unknown', !score);
  bar.title = score ? `${score.text} (SENTE's view)` : 'No score for this position yet';
  // Inside the bar: the pawns, whole from ten on, or # and the plies to mate.
  const pawns = Math.abs(sente) / 100;
  const mate = score && /mate/.test(score.text) ? '#' + ((score.text.match(/in (\d+)$/) || [])[1] || '') : null;
  $('eval-text').textContent = !score ? '' : mate || (pawns >= 10 ? String(Math.round(pawns)) : pawns.toFixed(1));
  $('eval-text').className = sente >= 0 ? 'sente' : 'gote';
}

// What the engine said about a position (a position it refuses, the book's
// moves) stays with that position; the book's plain 'book' is the move's mark.
function noteMessage(node, text) {
  if (!node.eval) return;
  node.eval.messages = [...(node.eval.messages || []), text];
  if (currentNode() === node) showMessages(node);
}

function showMessages(node) {
  $('messages').textContent = '';
  const pos = positionOf(pathTo(node));
  for (const text of (node.eval && node.eval.messages) || []) {
    if (text === 'book') continue;
    const line = document.createElement('div');
    // "book M1 M2 ...": the moves the book holds for this position.
    const book = text.match(/^book ((?:\S+ ?)+)$/);
    line.textContent = book
      ? `The book's moves here: ${book[1].trim().split(' ').map((usi) => japaneseMoves(pos, [usi])[0] || usi).join(' ')}`
      : text;
    $('messages').appendChild(line);
  }
}

function setConsole(text) {
  view.consoleText = text;
  $('console').textContent = text;
}
function appendConsole(text) { setConsole(view.consoleText + text); }

async function mateSearch() {
  stopThinking();
  view.analysing = false;
  const pos = current();
  $('mate-result').textContent = 'Searching for a mate…';
  try {
    const response = await fetch('/api/mate', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ game: gameId, sfen: game.startSfen, moves: movesOf(view.path), movetime: 10000 }),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    setConsole(answer.console || '');
    const text = {
      mate: () => `${sideMark(pos.turn)} mates in ${answer.moves.length}: ${japaneseMoves(pos, answer.moves).join(' ')}  (${answer.moves.join(' ')})`,
      nomate: () => 'No mate by checks.',
      timeout: () => 'No mate found in the time.',
      notimplemented: () => 'This engine build has no mate search.',
    }[answer.result];
    $('mate-result').textContent = text ? text() : answer.result;
  } catch (error) {
    $('mate-result').textContent = `Mate search failed: ${error.message}`;
  }
  showButtons();
}

// The move list: the main line as numbered pairs, each variation after the
// move it stands in for, the position shown marked and kept in view.

function moveElement(node, pos, ply) {
  const item = document.createElement('span');
  item.className = 'move';
  item.dataset.ply = String(ply);
  item.dataset.usi = node.usi;
  item.title = `Move ${ply}: ${node.usi}${node.book ? ' (from the opening book)' : ''}`;
  item.textContent = japaneseOf(pos, node.usi);
  if (node.book) {
    const mark = document.createElement('span');
    mark.className = 'book-mark';
    mark.textContent = 'book';
    item.appendChild(mark);
  }
  if (node === currentNode()) item.classList.add('shown');
  if (view.path.includes(node)) item.classList.add('on-path');
  item.onclick = () => goTo(pathTo(node));
  return item;
}

// A variation from `node` on: its moves with their numbers, its own branches in brackets.
function variationElement(node, pos, ply) {
  const box = document.createElement('div');
  box.className = 'variation';
  let at = node, scratch = pos.clone(), number = ply, label = true;
  while (at) {
    if (label || scratch.turn === 'sente') {
      const mark = document.createElement('span');
      mark.className = 'ply';
      mark.textContent = `${number}${scratch.turn === 'sente' ? '.' : '…'}`;
      box.appendChild(mark);
    }
    const before = scratch.clone();
    box.appendChild(moveElement(at, scratch, number));
    scratch.play(parseUsi(at.usi));
    label = false;
    const siblings = at.parent.children;
    if (at !== node && siblings[0] === at && siblings.length > 1) {
      for (const other of siblings.slice(1)) box.appendChild(variationElement(other, before, number));
      label = true;
    }
    number += 1;
    at = at.children[0];
  }
  return box;
}

function gapElement() {
  const gap = document.createElement('span');
  gap.className = 'move empty';
  gap.textContent = '…';
  return gap;
}

function showMoves() {
  const list = $('moves');
  list.textContent = '';
  const pos = startPosition();
  // Pairs of a SENTE move and GOTE's answer; a game that GOTE starts opens with half a pair.
  const offset = pos.turn === 'gote' ? 1 : 0;
  let node = game.root, ply = 1, row = null;
  const startRow = () => {
    row = document.createElement('div');
    row.className = 'pair';
    const number = document.createElement('span');
    number.className = 'number';
    number.textContent = String(Math.floor((ply + offset - 1) / 2) + 1);
    row.appendChild(number);
    list.appendChild(row);
  };
  while (node.children.length) {
    const [main, ...others] = node.children;
    const senteMove = pos.turn === 'sente';
    if (!row) {
      startRow();
      if (!senteMove) row.appendChild(gapElement());
    }
    row.appendChild(moveElement(main, pos, ply));
    const before = pos.clone();
    pos.play(parseUsi(main.usi));
    if (others.length) {
      // The variations stand after the move they stand in for; the pair goes on in a row of its own.
      for (const other of others) list.appendChild(variationElement(other, before, ply));
      row = null;
    } else if (!senteMove) {
      row = null;
    }
    node = main;
    ply += 1;
  }
  if (!game.root.children.length) {
    const empty = document.createElement('div');
    empty.className = 'no-moves';
    empty.textContent = 'No moves yet.';
    list.appendChild(empty);
  }
  const result = lineResult();
  // The move shown stays in view as the game grows and as it is browsed.
  const shown = list.querySelector('.move.shown');
  if (shown) {
    const box = list.getBoundingClientRect(), at = shown.getBoundingClientRect();
    if (at.top < box.top) list.scrollTop -= box.top - at.top + 4;
    else if (at.bottom > box.bottom) list.scrollTop += at.bottom - box.bottom + 4;
  } else {
    list.scrollTop = 0;
  }
  $('result').textContent = result ? result.text : '';
  $('promote-line').hidden = !view.path.some((at) => at.parent && at.parent.children[0] !== at);
}

// The record as text: the SFEN of the position shown, the line as USI or KIF.

function showRecord() {
  $('sfen').value = makeSfen(current());
  if (document.activeElement !== $('record-text')) $('record-text').value = recordText();
  $('record-text').rows = $('record-format').value === 'kif' ? 8 : 3;
}

function recordText() {
  const line = lineOf(view.path);
  const moves = movesOf(line);
  if ($('record-format').value === 'kif') return makeKif(game.startSfen, moves, resultAt(line));
  const start = game.startSfen === START_SFEN ? 'position startpos' : `position sfen ${game.startSfen}`;
  return moves.length ? `${start} moves ${moves.join(' ')}` : start;
}

function showGraph() {
  const svg = $('graph');
  // Drawn at the graph's own width, so that the dots stay round.
  const width = Math.max(100, Math.round(svg.clientWidth || 400)), height = 120, middle = height / 2;
  svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  const line = lineOf(view.path);
  const count = Math.max(line.length - 1, 10);
  const y = (cp) => middle - middle * 0.92 * share(cp);
  const x = (i) => (i / count) * width;
  let points = '', dots = '';
  line.forEach((node, i) => {
    if (node.score == null) return;
    points += `${x(i).toFixed(1)},${y(node.score).toFixed(1)} `;
    dots += `<circle cx="${x(i).toFixed(1)}" cy="${y(node.score).toFixed(1)}" r="2.5" class="dot${i === shownPlies() ? ' shown' : ''}"/>`;
  });
  const scored = line.map((node, i) => (node.score == null ? -1 : i)).filter((i) => i >= 0);
  const area = points ? `<polygon points="${x(scored[0]).toFixed(1)},${middle} ${points.trim()} ${x(scored[scored.length - 1]).toFixed(1)},${middle}" class="area"/>` : '';
  svg.innerHTML =
    `<rect x="0" y="0" width="${width}" height="${middle}" class="sente-half"/>` +
    `<rect x="0" y="${middle}" width="${width}" height="${middle}" class="gote-half"/>` +
    `<line x1="0" y1="${middle}" x2="${width}" y2="${middle}" class="axis"/>` + area +
    `<line x1="${x(shownPlies())}" y1="0" x2="${x(shownPlies())}" y2="${height}" class="now"/>` +
    (points ? `<polyline points="${points.trim()}" class="score"/>` : '') + dots;
  $('graph-hint').hidden = !!points;
  svg.dataset.count = String(count);
}

// Clicking the graph shows the position of that move on the line.
$('graph').onclick = (event) => {
  const box = $('graph').getBoundingClientRect();
  const count = Number($('graph').dataset.count);
  const line = lineOf(view.path);
  const ply = Math.round(((event.clientX - box.left) / box.width) * count);
  goTo(line.slice(0, Math.max(0, Math.min(line.length - 1, ply)) + 1));
};

// Clock

function byoyomiMs() { return Math.max(0, Number($('clock-byoyomi').value) || 0) * 1000; }
function clockMode() { return $('time-mode').value === 'clock'; }

function resetClock() {
  stopClock();
  const main = Math.max(0, Number($('clock-main').value) || 0) * 60000;
  clock.sente = clock.gote = main;
  clock.period = byoyomiMs();
}

// The clock runs for the side to move at the end of the line being played.
function clockSide() { return positionOf(lineOf(view.path)).turn; }

function startClock() {
  if (!clockMode() || lineResult() || view.analysing) return;
  clock.running = true;
  clock.last = performance.now();
  clearInterval(clock.timer);
  clock.timer = setInterval(tick, 100);
}

function stopClock() {
  clock.running = false;
  clearInterval(clock.timer);
}

function tick() {
  if (!clock.running) return;
  const now = performance.now();
  let spent = now - clock.last;
  clock.last = now;
  const side = clockSide();
  const main = Math.min(clock[side], spent);
  clock[side] -= main;
  spent -= main;
  if (spent > 0) clock.period -= spent;
  if (clock[side] <= 0 && clock.period <= 0) {
    const line = lineOf(view.path);
    const winner = otherSide(side);
    line[line.length - 1].result = { text: `${sideName(winner)} wins on time`, kind: 'time', winner };
    stopThinking();
    stopClock();
    refresh();
    setStatus(line[line.length - 1].result.text);
  }
  showClocks();
}

function clockAfterMove() {
  if (clock.running) tick();
  clock.period = byoyomiMs();
}

function showClocks() {
  const shown = clockMode();
  const format = (ms) => {
    const s = Math.max(0, Math.ceil(ms / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  };
  const turn = clockSide();
  for (const side of ['sente', 'gote']) {
    const el = $(`clock-${side}`);
    el.hidden = !shown;
    const byoyomi = clock[side] <= 0 && side === turn ? ` + ${format(clock.period)}` : '';
    el.textContent = `${side === 'sente' ? '☗ SENTE' : '☖ GOTE'}  ${format(clock[side])}${byoyomi}`;
    el.classList.toggle('running', clock.running && side === turn);
  }
  // The clock of the side at the bottom of the board is shown below it.
  const bottom = view.orientation;
  $('board').after($(`clock-${bottom}`));
  $('board').before($(`clock-${otherSide(bottom)}`));
}

function showButtons() {
  const end = lineResult();
  $('nav-first').disabled = $('nav-prev').disabled = view.path.length === 1;
  $('nav-next').disabled = $('nav-last').disabled = atEnd();
  $('resign').disabled = !!end || view.editing;
  $('engine-move').disabled = !!resultAt(view.path) || view.editing;
  $('analyse').classList.toggle('on', view.analysing);
  $('stop').disabled = !view.thinking;
}

// Setting up positions and games

function newGame(sfen = START_SFEN, moves = []) {
  stopThinking();
  view.analysing = false;
  game.startSfen = sfen;
  game.root = newNode(null, null);
  view.path = [game.root];
  view.editing = false;
  view.tool = null;
  $('palette').hidden = true;
  $('edit-board').textContent = 'Edit board';
  resetClock();
  for (const usi of moves) {
    const child = newNode(usi, currentNode());
    currentNode().children.push(child);
    view.path.push(child);
  }
  $('mate-result').textContent = '';
  setConsole('');
  refresh();
  afterTurn();
}

// Checks a start position and moves with the server, which gives the
// reason for a refusal, and with the rules the page plays by.
async function setUp(sfen, moves) {
  if (!sfen.trim()) {
    setStatus(`Paste an SFEN first, such as ${START_SFEN}`);
    return false;
  }
  try {
    const query = new URLSearchParams({ sfen, moves: moves.join(' ') });
    const response = await fetch(`/api/legal?${query}`);
    const answer = await response.json();
    if (!response.ok) {
      setStatus(`Refused: ${answer.error}`);
      return false;
    }
  } catch (error) {
    setStatus(`The server did not answer: ${error.message}`);
    return false;
  }
  const parsed = parseSfen(RULES, sfen, true);
  if (parsed.isErr) {
    setStatus(`This is not a 5×5 position: ${sfenErrorText(parsed.error)}`);
    return false;
  }
  newGame(sfen, moves);
  return true;
}

// Reads "position startpos moves …", "position sfen … moves …", "sfen …" or bare moves.
function parseRecord(text) {
  let words = text.trim().split(/\s+/).filter(Boolean);
  if (words[0] === 'position') words = words.slice(1);
  let sfen = game.startSfen;
  if (words[0] === 'startpos') {
    sfen = START_SFEN;
    words = words.slice(1);
  } else if (words[0] === 'sfen') {
    const end = words.indexOf('moves') < 0 ? words.length : words.indexOf('moves');
    sfen = words.slice(1, end).join(' ');
    words = words.slice(end);
  } else if (words.length && !parseUsi(words[0]) && words[0] !== 'moves') {
    return null;
  }
  if (words[0] === 'moves') words = words.slice(1);
  return { sfen, moves: words };
}

function importRecord() {
  const text = $('record-text').value;
  if (looksLikeKif(text)) {
    const kif = parseKif(text);
    if (kif.error) setStatus(`The KIF game cannot be read: ${kif.error}`);
    else setUp(kif.sfen, kif.moves);
    return;
  }
  const record = parseRecord(text);
  if (!record) setStatus('Write USI moves (after position startpos moves or position sfen … moves), or paste a KIF game');
  else setUp(record.sfen, record.moves);
}

function toggleEditor() {
  if (!view.editing) {
    stopThinking();
    view.analysing = false;
    stopClock();
    view.editing = true;
    $('edit-board').textContent = 'Done editing';
    $('palette').hidden = false;
    $('edit-side').value = current().turn === 'sente' ? 'b' : 'w';
    showBoard();
    showButtons();
    setStatus('Edit the board: drag pieces anywhere, off the board into a hand. Then press Done editing.');
    return;
  }
  const sfen = editedSfen();
  view.editing = false;
  view.tool = null;
  $('palette').hidden = true;
  for (const button of document.querySelectorAll('#palette .tool')) button.classList.remove('picked');
  $('edit-board').textContent = 'Edit board';
  $('setup-sfen').value = sfen;
  setUp(sfen, []).then((ok) => { if (!ok) { showBoard(); showButtons(); } });
}

// The editor's palette: every piece of both sides, placed by clicking squares.
const PALETTE_ROLES = ['king', 'rook', 'bishop', 'gold', 'silver', 'pawn', 'dragon', 'horse', 'promotedsilver', 'tokin'];
const KANJI = { king: '玉', rook: '飛', bishop: '角', gold: '金', silver: '銀', pawn: '歩', dragon: '龍', horse: '馬',
                promotedsilver: '全', tokin: 'と' };
for (const color of ['sente', 'gote']) {
  for (const role of PALETTE_ROLES) {
    const button = document.createElement('button');
    button.className = 'tool';
    button.dataset.tool = `${color} ${role}`;
    button.textContent = sideMark(color) + (color === 'sente' && role === 'king' ? '王' : KANJI[role]);
    button.title = `${sideName(color)} ${role}`;
    $(`palette-${color}`).appendChild(button);
  }
}
for (const button of document.querySelectorAll('#palette .tool')) {
  button.onclick = () => {
    const name = button.dataset.tool;
    if ($('palette-to-hand').checked && name !== 'erase') {
      const [color, role] = name.split(' ');
      const handRole = unpromote(RULES)(role) || role;
      if (handRoles(RULES).includes(handRole)) ground.addToHand({ color, role: handRole });
      return;
    }
    const same = view.tool && (view.tool === name || `${view.tool.color} ${view.tool.role}` === name);
    view.tool = same ? null : name === 'erase' ? 'erase' : { color: name.split(' ')[0], role: name.split(' ')[1] };
    for (const other of document.querySelectorAll('#palette .tool')) other.classList.toggle('picked', !same && other === button);
  };
}

function placeTool(key) {
  if (!view.editing || !view.tool) return;
  ground.setPieces(new Map([[key, view.tool === 'erase' ? undefined : { ...view.tool }]]));
  ground.selectSquare(null);
}

$('edit-clear').onclick = () => ground.set({ sfen: { board: '4k/5/5/5/K4', hands: '-' }, checks: false, lastDests: undefined });

function editedSfen() {
  const hands = ground.getHandsSfen() || '-';
  return `${ground.getBoardSfen()} ${$('edit-side').value} ${hands} 1`;
}

// Browsing: shows the position at the end of `path`.
function goTo(path) {
  if (view.editing) return;
  if (path[path.length - 1] !== currentNode()) $('mate-result').textContent = '';
  view.path = path;
  refresh();
  afterTurn();
}

const goBack = () => { if (view.path.length > 1) goTo(view.path.slice(0, -1)); };
const goForward = () => { if (!atEnd()) goTo([...view.path, currentNode().children[0]]); };
const goFirst = () => goTo([game.root]);
const goLast = () => goTo(lineOf(view.path));

document.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select') || view.editing || event.altKey || event.ctrlKey || event.metaKey) return;
  const action = { ArrowLeft: goBack, ArrowRight: goForward, Home: goFirst, End: goLast }[event.key];
  if (!action) return;
  event.preventDefault();
  action();
});

// The mouse wheel over the board steps through the game, one move a notch.
let lastWheel = 0;
$('board-area').addEventListener('wheel', (event) => {
  if (view.editing || event.ctrlKey || !event.deltaY) return;
  event.preventDefault();
  if (event.timeStamp - lastWheel < 60) return;
  lastWheel = event.timeStamp;
  if (event.deltaY > 0) goForward();
  else goBack();
}, { passive: false });

function setStatus(text) { $('status').textContent = text; }

// The settings and the game in localStorage

const SETTINGS = ['engine-side', 'time-mode', 'movetime', 'clock-main', 'clock-byoyomi', 'search', 'lines', 'record-format'];

function serialise(node) {
  const out = { u: node.usi, c: node.children.map(serialise) };
  if (node.score != null) out.s = node.score;
  if (node.book) out.b = 1;
  if (node.result) out.r = node.result;
  if (node.eval) out.e = { ...node.eval, live: false };
  return out;
}

function save() {
  try {
    const settings = {};
    for (const id of SETTINGS) settings[id] = $(id).value;
    const path = view.path.slice(1).map((node) => node.parent.children.indexOf(node));
    localStorage.setItem(STORE_KEY, JSON.stringify({
      version: 1, start: game.startSfen, root: serialise(game.root), path, settings,
      orientation: view.orientation, clock: { sente: clock.sente, gote: clock.gote },
    }));
  } catch (error) {
    // A full or forbidden storage keeps the page working without it.
  }
}

// Rebuilds the tree of a saved game, keeping only legal moves.
function restoreNode(saved, parent, pos) {
  const node = newNode(parent ? saved.u : null, parent);
  if (typeof saved.s === 'number') node.score = saved.s;
  node.book = !!saved.b;
  if (saved.r && typeof saved.r.text === 'string') node.result = saved.r;
  if (saved.e && typeof saved.e === 'object') node.eval = saved.e;
  for (const child of Array.isArray(saved.c) ? saved.c : []) {
    const move = typeof child.u === 'string' ? parseUsi(child.u) : undefined;
    if (!move || !pos.isLegal(move)) continue;
    const next = pos.clone();
    next.play(move);
    node.children.push(restoreNode(child, node, next));
  }
  return node;
}

function restore() {
  let saved;
  try {
    saved = JSON.parse(localStorage.getItem(STORE_KEY) || 'null');
  } catch (error) {
    return;
  }
  if (!saved || saved.version !== 1) return;
  for (const id of SETTINGS) {
    const value = saved.settings && saved.settings[id];
    if (typeof value !== 'string') continue;
    const control = $(id);
    if (control.tagName === 'SELECT' && ![...control.options].some((option) => option.value === value)) continue;
    control.value = value;
  }
  if (saved.orientation === 'sente' || saved.orientation === 'gote') view.orientation = saved.orientation;
  const start = typeof saved.start === 'string' ? parseSfen(RULES, saved.start, true) : null;
  if (!start || start.isErr || !saved.root) return;
  game.startSfen = saved.start;
  game.root = restoreNode(saved.root, null, start.value);
  view.path = [game.root];
  for (const index of Array.isArray(saved.path) ? saved.path : []) {
    const next = currentNode().children[index];
    if (!next) break;
    view.path.push(next);
  }
  if (saved.clock && Number.isFinite(saved.clock.sente) && Number.isFinite(saved.clock.gote)) {
    clock.sente = saved.clock.sente;
    clock.gote = saved.clock.gote;
  }
}

// Wiring

function resign() {
  const line = lineOf(view.path);
  if (resultAt(line)) return;
  stopThinking();
  view.analysing = false;
  const engine = engineSide();
  const loser = engine === 'sente' ? 'gote' : engine === 'gote' ? 'sente' : positionOf(line).turn;
  const winner = otherSide(loser);
  line[line.length - 1].result = { text: `${sideName(winner)} wins (${sideName(loser)} resigns)`, kind: 'resign', winner };
  stopClock();
  goTo(line);
}

// Makes the line through the position shown the main line at every branch.
function promoteLine() {
  for (const node of view.path.slice(1)) {
    const siblings = node.parent.children;
    siblings.splice(siblings.indexOf(node), 1);
    siblings.unshift(node);
  }
  refresh();
}

$('new-game').onclick = () => newGame();
$('flip').onclick = () => { view.orientation = otherSide(view.orientation); refresh(); };
$('resign').onclick = resign;
$('promote-line').onclick = promoteLine;
$('nav-first').onclick = goFirst;
$('nav-prev').onclick = goBack;
$('nav-next').onclick = goForward;
$('nav-last').onclick = goLast;
$('takeback').onclick = () => {
  stopThinking();
  view.analysing = false;
  const engine = engineSide();
  // Back to the last position where the human was to move, at the end of the line.
  let line = lineOf(view.path);
  do {
    if (line.length === 1) break;
    const last = line.pop();
    last.parent.children.splice(last.parent.children.indexOf(last), 1);
  } while (engine !== 'none' && positionOf(line).turn === engine);
  line[line.length - 1].result = null;
  view.path = line;
  refresh();
  setStatus(`${sideName(current().turn)} to move`);
};
$('engine-move').onclick = () => { if (!resultAt(view.path)) { view.analysing = false; think('move'); } };
$('engine-side').onchange = () => {
  // The board turns to the human's side.
  const engine = engineSide();
  if (engine !== 'none') view.orientation = otherSide(engine);
  refresh();
  afterTurn();
};
$('time-mode').onchange = () => {
  $('movetime-settings').hidden = clockMode();
  $('clock-settings').hidden = !clockMode();
  resetClock();
  refresh();
  startClock();
};
for (const id of ['clock-main', 'clock-byoyomi']) $(id).onchange = () => { resetClock(); refresh(); startClock(); };
for (const id of ['movetime', 'search']) $(id).onchange = save;
$('lines').onchange = () => { save(); if (view.analysing) think('analyse'); };
$('record-format').onchange = () => { save(); showRecord(); };
$('analyse').onclick = () => {
  view.analysing = true;
  think('analyse');
  showButtons();
};
// Stop asks the server to end the think: it answers with its best move so
// far, which the engine then plays if it was thinking about its move.
$('stop').onclick = () => {
  view.analysing = false;
  clearTimeout(view.analysisTimer);
  if (!view.thinking) return;
  fetch('/api/stop', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ game: gameId }) });
};
$('mate').onclick = mateSearch;
$('setup-apply').onclick = () => {
  const text = $('setup-sfen').value.trim();
  const record = parseRecord(text.startsWith('sfen') || text.startsWith('position') ? text : `sfen ${text}`);
  if (record) setUp(record.sfen, record.moves);
  else setStatus('Write an SFEN, such as ' + START_SFEN);
};
$('edit-board').onclick = toggleEditor;
$('edit-side').onchange = () => { if (view.editing) ground.set({ turnColor: $('edit-side').value === 'b' ? 'sente' : 'gote' }); };
$('copy-record').onclick = () => navigator.clipboard?.writeText($('record-text').value).then(() => setStatus('Copied'), () => {});
$('download-record').onclick = () => {
  const kif = $('record-format').value === 'kif';
  const blob = new Blob([$('record-text').value], { type: 'text/plain;charset=utf-8' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  // .kifu is the name for KIF in UTF-8, which this is.
  link.download = `tovik55-game.${kif ? 'kifu' : 'usi.txt'}`;
  link.click();
  URL.revokeObjectURL(link.href);
};
$('import-record').onclick = importRecord;
// A game file: KIF files of shogi programs are often Shift-JIS; UTF-8 is tried first.
$('open-record').onchange = async () => {
  const file = $('open-record').files[0];
  $('open-record').value = '';
  if (!file) return;
  if (file.size > 1 << 20) {
    setStatus(`${file.name} is too large for a game record`);
    return;
  }
  const bytes = await file.arrayBuffer();
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (error) {
    text = new TextDecoder('shift_jis').decode(bytes);
  }
  if (looksLikeKif(text)) $('record-format').value = 'kif';
  $('record-text').value = text.replace(/^\uFEFF/, '');
  importRecord();
};

// The evaluation bar stands beside the board's squares, whatever the hands' height.
function placeEvalBar() {
  const board = document.querySelector('sg-board');
  if (!board) return;
  const area = $('board-area').getBoundingClientRect(), box = board.getBoundingClientRect();
  $('eval-bar').style.top = `${box.top - area.top}px`;
  $('eval-bar').style.height = `${box.height}px`;
}
new ResizeObserver(placeEvalBar).observe($('board-area'));
new ResizeObserver(() => showGraph()).observe($('graph'));

async function loadEngine() {
  try {
    const info = await (await fetch('/api/engine')).json();
    const options = info.options || [];
    const search = options.find((option) => option.name === 'Search');
    if (search) {
      const values = search.var && search.var.length ? search.var : ['strong', 'classic'];
      for (const value of values) {
        const option = document.createElement('option');
        option.value = option.textContent = value;
        $('search').appendChild(option);
      }
      if (search.default) $('search').value = search.default;
      $('search-setting').hidden = false;
    }
    const multipv = options.find((option) => option.name === 'MultiPV');
    view.maxLines = multipv ? Math.max(1, Math.min(5, Number(multipv.max) || 1)) : 1;
    for (let count = 1; count <= view.maxLines; count++) {
      const option = document.createElement('option');
      option.value = String(count);
      option.textContent = count === 1 ? '1 line' : `${count} lines`;
      $('lines').appendChild(option);
    }
    $('lines-setting').hidden = view.maxLines === 1;
    document.title = `${info.name || 'tovik55'} — 5×5 shogi`;
  } catch (error) {
    setStatus(`The server did not answer: ${error.message}`);
  }
}

resetClock();
loadEngine().then(() => {
  // The saved settings need the engine's options in their lists.
  restore();
  $('movetime-settings').hidden = clockMode();
  $('clock-settings').hidden = !clockMode();
  refresh();
  placeEvalBar();
  document.body.dataset.ready = '1';
  afterTurn();
});
