// SPDX-License-Identifier: GPL-3.0-or-later
// The page of `tovik55 serve`: a 5x5 board to play the engine and to watch
// it think. The rules (legal moves, promotion, the end of the game) come from
// shogiops, the board from shogiground; the engine answers through the
// server's JSON API (/api/think/stream, /api/mate, /api/legal, /api/engine).
import { Shogiground } from 'shogiground';
import { parseSfen, makeSfen, initialSfen, roleToForsyth, forsythToRole } from 'shogiops/sfen';
import { shogigroundMoveDests, shogigroundDropDests, checksSquareNames, usiToSquareNames } from 'shogiops/compat';
import { parseUsi, parseSquareName } from 'shogiops/util';
import { makeJapaneseMoveOrDrop } from 'shogiops/notation/japanese';
import { pieceCanPromote, pieceForcePromote, promote, unpromote, handRoles } from 'shogiops/variant/util';

const RULES = 'minishogi';
const START_SFEN = initialSfen(RULES);
const $ = (id) => document.getElementById(id);

// One game per page: the server lets it think about one position at a time.
const gameId = 'page-' + Math.random().toString(36).slice(2, 10);

const game = {
  startSfen: START_SFEN,
  moves: [],
  scores: [],  // by position index: SENTE's view in centipawns (mates as +-3000)
  result: '',
};
const view = {
  orientation: 'sente',
  editing: false,
  thinking: null,  // {controller, purpose}
  cursor: null,    // plies of the position shown while browsing the record; null: the last
  tool: null,      // the editor's pick: {color, role}, 'erase' or null
  consoleText: '',
};
const clock = { sente: 0, gote: 0, period: 0, running: false, last: 0, timer: 0 };

// Positions

function positionAfter(count) {
  const pos = parseSfen(RULES, game.startSfen, false).unwrap();
  for (let i = 0; i < count; i++) pos.play(parseUsi(game.moves[i]));
  return pos;
}
// The position on the board: the game's last, or an earlier one picked in the record.
const shownPlies = () => (view.cursor === null ? game.moves.length : view.cursor);
const shownMoves = () => game.moves.slice(0, shownPlies());
const current = () => positionAfter(shownPlies());
const browsing = () => view.cursor !== null;

function engineSide() { return $('engine-side').value; }
function engineToMove(pos) { return !game.result && !browsing() && engineSide() === pos.turn; }

function japaneseOf(pos, usi) {
  const move = parseUsi(usi);
  const text = move ? makeJapaneseMoveOrDrop(pos, move) : undefined;
  return (pos.turn === 'sente' ? '☗' : '☖') + (text || usi);
}

function japaneseLine(pos, line) {
  const scratch = pos.clone();
  const out = [];
  for (const usi of line) {
    const move = parseUsi(usi);
    if (!move || !scratch.isLegal(move)) break;
    out.push(japaneseOf(scratch, usi));
    scratch.play(move);
  }
  return out.join(' ');
}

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

function showBoard() {
  const pos = current();
  const [board, , hands] = makeSfen(pos).split(' ');
  const humanTurn = (browsing() || !game.result) && !engineToMove(pos) && !view.editing;
  const last = game.moves[shownPlies() - 1];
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
}

function refresh() {
  showBoard();
  showRecord();
  showGraph();
  showClocks();
}

// Moves

function humanMove(usi) {
  if (view.editing) return;
  const pos = current();
  const move = parseUsi(usi);
  if (!move || !pos.isLegal(move)) {
    setStatus(`${usi} is not legal here`);
    refresh();
    return;
  }
  play(usi);
}

function play(usi) {
  if (browsing()) {
    // A move in an earlier position continues the game from there.
    game.moves.length = view.cursor;
    game.scores.length = Math.min(game.scores.length, view.cursor + 1);
    game.result = '';
    view.cursor = null;
  }
  const pos = current();
  clockAfterMove(pos.turn);
  game.moves.push(usi);
  const after = current();
  const outcome = after.outcome();
  if (outcome) {
    const winner = outcome.winner === 'sente' ? 'SENTE' : outcome.winner === 'gote' ? 'GOTE' : '';
    game.result = winner ? `${winner} wins (${outcome.result})` : `draw (${outcome.result})`;
  } else {
    game.result = repetitionResult();
  }
  if (game.result) stopClock();
  refresh();
  afterTurn();
}

// The fourth time a position comes back the game ends: a draw, unless one
// side gave check with every move since its first time, and loses.
function repetitionResult() {
  const key = (pos) => makeSfen(pos).split(' ').slice(0, 3).join(' ');
  const pos = positionAfter(0);
  const keys = [key(pos)], checks = [pos.isCheck()], movers = [];
  for (const usi of game.moves) {
    movers.push(pos.turn);
    pos.play(parseUsi(usi));
    keys.push(key(pos));
    checks.push(pos.isCheck());
  }
  const last = keys[keys.length - 1];
  if (keys.filter((k) => k === last).length < 4) return '';
  const first = keys.indexOf(last);
  // Position k arose from the move of movers[k - 1].
  const checkedThroughout = (side) => {
    for (let k = first + 1; k < keys.length; k++) if (movers[k - 1] === side && !checks[k]) return false;
    return true;
  };
  const sente = checkedThroughout('sente'), gote = checkedThroughout('gote');
  if (sente && !gote) return 'GOTE wins (perpetual check by SENTE)';
  if (gote && !sente) return 'SENTE wins (perpetual check by GOTE)';
  return 'draw (fourfold repetition)';
}

// Starts the engine when it is to move; otherwise the human's clock runs.
function afterTurn() {
  const pos = current();
  if (game.result) {
    setStatus(game.result);
    return;
  }
  if (engineToMove(pos)) think('move');
  else setStatus(`${pos.turn === 'sente' ? 'SENTE' : 'GOTE'} to move`);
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
  if (view.thinking) {
    view.thinking.controller.abort();
    view.thinking = null;
    document.body.classList.remove('thinking');
  }
}

async function think(purpose) {
  stopThinking();
  const controller = new AbortController();
  const thinking = { controller, purpose };
  view.thinking = thinking;
  const plies = shownPlies();
  const pos = current();
  const body = { game: gameId, sfen: game.startSfen, moves: shownMoves() };
  // Analysis is time out of the game: the clocks wait for it.
  if (purpose === 'analyse') {
    body.infinite = true;
    stopClock();
  } else {
    Object.assign(body, timeControl());
  }
  if ($('search').value) body.search = $('search').value;
  clearLive();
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
      if (kind === 'info') showInfo(data, pos, plies);
      else if (kind === 'console') appendConsole(data.text);
      else if (kind === 'message') addMessage(data.text);
      else if (kind === 'result') result = data;
    });
  } catch (error) {
    if (error.name !== 'AbortError' && view.thinking === thinking) setStatus(`The engine could not think: ${error.message}`);
  }
  if (view.thinking !== thinking) return;
  view.thinking = null;
  document.body.classList.remove('thinking');
  if (!result) return;
  // What the page waited for each think, beside the server's own time: read by the browser test.
  window.tovik55Thinks = window.tovik55Thinks || [];
  window.tovik55Thinks.push({ purpose, latency: performance.now() - sent, elapsed: result.elapsed, movetime: body.movetime });
  setConsole(result.console || '');
  if (result.score) showInfo(result, pos, plies);
  if (purpose !== 'move') {
    setStatus(`Analysis stopped at depth ${result.depth ?? '–'}`);
    if (!browsing()) startClock();
    return;
  }
  if (shownPlies() !== plies || browsing()) return;
  const move = parseUsi(result.bestmove || '');
  if (!move || !pos.isLegal(move)) {
    game.result = `${pos.turn === 'sente' ? 'GOTE' : 'SENTE'} wins (the engine resigns)`;
    stopClock();
    refresh();
    setStatus(game.result);
    return;
  }
  play(result.bestmove);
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

// A score from the side to move's view, as text and as SENTE's centipawns.
function scoreOf(score, turn) {
  if (!score) return null;
  const sign = turn === 'sente' ? 1 : -1;
  if ('mate' in score) {
    const m = score.mate;
    const winning = typeof m === 'number' ? m > 0 : m === '+';
    const plies = typeof m === 'number' ? ` in ${Math.abs(m)}` : '';
    return { text: `${winning ? 'mate' : 'mated'}${plies}`, sente: sign * (winning ? 3000 : -3000) };
  }
  const cp = score.cp;
  return { text: (cp > 0 ? '+' : '') + cp, sente: sign * cp };
}

function showInfo(info, pos, plies) {
  const score = scoreOf(info.score, pos.turn);
  if (score) {
    $('score').textContent = score.text;
    $('score').dataset.live = '1';
    game.scores[plies] = score.sente;
    showGraph();
  }
  if (info.depth != null) $('depth').textContent = info.seldepth ? `${info.depth}/${info.seldepth}` : String(info.depth);
  if (info.nodes != null) $('nodes').textContent = info.nodes.toLocaleString('en');
  if (info.time != null || info.elapsed != null) $('think-time').textContent = `${((info.time ?? info.elapsed) / 1000).toFixed(2)} s`;
  if (info.pv && info.pv.length) {
    $('pv').textContent = info.pv.join(' ');
    $('pv-japanese').textContent = japaneseLine(pos, info.pv);
  }
}

function clearLive() {
  for (const id of ['score', 'depth', 'nodes', 'think-time', 'pv', 'pv-japanese']) $(id).textContent = '–';
  delete $('score').dataset.live;
  $('messages').textContent = '';
  $('mate-result').textContent = '';
  setConsole('');
}

function addMessage(text) {
  const line = document.createElement('div');
  line.textContent = text;
  $('messages').appendChild(line);
}

function setConsole(text) {
  view.consoleText = text;
  $('console').textContent = text;
}
function appendConsole(text) { setConsole(view.consoleText + text); }

async function mateSearch() {
  stopThinking();
  const pos = current();
  $('mate-result').textContent = 'Searching for a mate…';
  try {
    const response = await fetch('/api/mate', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ game: gameId, sfen: game.startSfen, moves: shownMoves(), movetime: 10000 }),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(answer.error || response.statusText);
    setConsole(answer.console || '');
    const text = {
      mate: () => `Mate in ${answer.moves.length}: ${answer.moves.join(' ')}  (${japaneseLine(pos, answer.moves)})`,
      nomate: () => 'No mate by checks.',
      timeout: () => 'No mate found in the time.',
      notimplemented: () => 'This engine build has no mate search.',
    }[answer.result];
    $('mate-result').textContent = text ? text() : answer.result;
  } catch (error) {
    $('mate-result').textContent = `Mate search failed: ${error.message}`;
  }
}

// The record, the SFEN, the graph

function showRecord() {
  const list = $('record');
  list.textContent = '';
  let pos = positionAfter(0);
  let shown = positionAfter(0);
  game.moves.forEach((usi, index) => {
    const item = document.createElement('li');
    item.title = 'Show the position after this move';
    item.onclick = () => browse(index + 1);
    if (index + 1 === shownPlies()) item.classList.add('shown');
    const japanese = document.createElement('span');
    japanese.className = 'ja';
    japanese.textContent = japaneseOf(pos, usi);
    const code = document.createElement('code');
    code.textContent = usi;
    item.append(japanese, ' ', code);
    list.appendChild(item);
    pos.play(parseUsi(usi));
    if (index + 1 === shownPlies()) shown = pos.clone();
  });
  if (!browsing()) list.scrollTop = list.scrollHeight;
  $('sfen').value = makeSfen(shown);
  $('usi-record').value = usiRecord();
  $('result').textContent = game.result;
}

function usiRecord() {
  const start = game.startSfen === START_SFEN ? 'position startpos' : `position sfen ${game.startSfen}`;
  return game.moves.length ? `${start} moves ${game.moves.join(' ')}` : start;
}

function showGraph() {
  const svg = $('graph');
  const width = 400, height = 120, middle = height / 2;
  const count = Math.max(game.moves.length, 10);
  const y = (cp) => middle - middle * 0.95 * Math.tanh(cp / 1200);
  const x = (i) => (i / count) * width;
  let points = '', dots = '';
  game.scores.forEach((cp, i) => {
    if (cp == null) return;
    points += `${x(i).toFixed(1)},${y(cp).toFixed(1)} `;
    dots += `<circle cx="${x(i).toFixed(1)}" cy="${y(cp).toFixed(1)}" r="2.5" class="dot"/>`;
  });
  svg.innerHTML =
    `<rect x="0" y="0" width="${width}" height="${middle}" class="sente-half"/>` +
    `<line x1="0" y1="${middle}" x2="${width}" y2="${middle}" class="axis"/>` +
    `<line x1="${x(shownPlies())}" y1="0" x2="${x(shownPlies())}" y2="${height}" class="now"/>` +
    (points ? `<polyline points="${points.trim()}" class="score"/>` : '') + dots;
}

// Clock

function byoyomiMs() { return Math.max(0, Number($('clock-byoyomi').value) || 0) * 1000; }
function clockMode() { return $('time-mode').value === 'clock'; }

function resetClock() {
  stopClock();
  const main = Math.max(0, Number($('clock-main').value) || 0) * 60000;
  clock.sente = clock.gote = main;
  clock.period = byoyomiMs();
}

function startClock() {
  if (!clockMode() || game.result) return;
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
  const side = positionAfter(game.moves.length).turn;
  const main = Math.min(clock[side], spent);
  clock[side] -= main;
  spent -= main;
  if (spent > 0) clock.period -= spent;
  if (clock[side] <= 0 && clock.period <= 0) {
    game.result = `${side === 'sente' ? 'GOTE' : 'SENTE'} wins on time`;
    stopThinking();
    stopClock();
    refresh();
    setStatus(game.result);
  }
  showClocks();
}

function clockAfterMove() {
  if (browsing()) return;
  if (clock.running) tick();
  clock.period = byoyomiMs();
}

function showClocks() {
  const shown = clockMode();
  const format = (ms) => {
    const s = Math.max(0, Math.ceil(ms / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  };
  const turn = positionAfter(game.moves.length).turn;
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
  $('board').before($(`clock-${bottom === 'sente' ? 'gote' : 'sente'}`));
}

// Setting up positions and games

function newGame(sfen = START_SFEN, moves = []) {
  stopThinking();
  game.startSfen = sfen;
  game.moves = [];
  game.scores = [];
  view.cursor = null;
  game.result = '';
  view.editing = false;
  view.tool = null;
  $('palette').hidden = true;
  $('edit-board').textContent = 'Edit board';
  resetClock();
  clearLive();
  for (const usi of moves) game.moves.push(usi);
  const pos = current();
  const outcome = pos.outcome();
  if (outcome) game.result = `${outcome.winner === 'sente' ? 'SENTE' : 'GOTE'} wins`;
  refresh();
  afterTurn();
}

// Checks a start position and moves with the server, which gives the
// reason for a refusal, and with the rules the page plays by.
async function setUp(sfen, moves) {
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
    setStatus(`Not a 5×5 position: ${parsed.error.message || parsed.error}`);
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

function toggleEditor() {
  if (!view.editing) {
    stopThinking();
    stopClock();
    view.editing = true;
    $('edit-board').textContent = 'Done editing';
    $('palette').hidden = false;
    $('edit-side').value = current().turn === 'sente' ? 'b' : 'w';
    showBoard();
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
  setUp(sfen, []).then((ok) => { if (!ok) showBoard(); });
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
    button.textContent = (color === 'sente' ? '☗' : '☖') + (color === 'sente' && role === 'king' ? '王' : KANJI[role]);
    button.title = `${color === 'sente' ? 'SENTE' : 'GOTE'} ${role}`;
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

$('edit-clear').onclick = () => ground.set({ sfen: { board: '4k/5/5/5/K4', hands: '' }, checks: false, lastDests: undefined });

function editedSfen() {
  const hands = ground.getHandsSfen() || '-';
  return `${ground.getBoardSfen()} ${$('edit-side').value} ${hands} 1`;
}

// Shows the position after `plies` moves; the last position ends the browsing.
function browse(plies) {
  stopThinking();
  const end = game.moves.length;
  const target = Math.max(0, Math.min(end, plies));
  view.cursor = target === end ? null : target;
  refresh();
  if (browsing()) setStatus(`Position after move ${target} of ${end}: a move here continues the game from it`);
  else afterTurn();
}

document.addEventListener('keydown', (event) => {
  if (event.target.closest('input, textarea, select') || view.editing) return;
  if (event.key === 'ArrowLeft') browse(shownPlies() - 1);
  else if (event.key === 'ArrowRight') browse(shownPlies() + 1);
  else return;
  event.preventDefault();
});

function setStatus(text) { $('status').textContent = text; }

// Wiring

$('new-game').onclick = () => newGame();
$('flip').onclick = () => { view.orientation = view.orientation === 'sente' ? 'gote' : 'sente'; refresh(); };
$('takeback').onclick = () => {
  stopThinking();
  view.cursor = null;
  const engine = engineSide();
  // Back to the last position where the human was to move.
  do {
    if (!game.moves.length) break;
    game.moves.pop();
    game.scores.length = Math.min(game.scores.length, game.moves.length + 1);
  } while (engine !== 'none' && current().turn === engine);
  game.result = '';
  refresh();
  setStatus(`${current().turn === 'sente' ? 'SENTE' : 'GOTE'} to move`);
};
$('engine-move').onclick = () => { if (!game.result) think('move'); };
$('engine-side').onchange = () => { refresh(); afterTurn(); };
$('time-mode').onchange = () => {
  $('movetime-settings').hidden = clockMode();
  $('clock-settings').hidden = !clockMode();
  resetClock();
  refresh();
  startClock();
};
for (const id of ['clock-main', 'clock-byoyomi']) $(id).onchange = () => { resetClock(); refresh(); startClock(); };
$('analyse').onclick = () => think('analyse');
// Stop asks the server to end the think: it answers with its best move so
// far, which the engine then plays if it was thinking about its move.
$('stop').onclick = () => {
  if (!view.thinking) return;
  fetch('/api/stop', { method: 'POST', body: JSON.stringify({ game: gameId }) });
};
$('mate').onclick = mateSearch;
$('setup-apply').onclick = () => {
  const record = parseRecord($('setup-sfen').value.startsWith('sfen') ? $('setup-sfen').value : `sfen ${$('setup-sfen').value}`);
  if (record) setUp(record.sfen, record.moves);
};
$('edit-board').onclick = toggleEditor;
$('edit-side').onchange = () => { if (view.editing) ground.set({ turnColor: $('edit-side').value === 'b' ? 'sente' : 'gote' }); };
$('copy-record').onclick = () => navigator.clipboard?.writeText(usiRecord()).then(() => setStatus('Copied'), () => {});
$('import-record').onclick = () => {
  const record = parseRecord($('usi-record').value);
  if (!record) setStatus('Write USI moves, or position startpos|sfen … moves …');
  else setUp(record.sfen, record.moves);
};

async function loadEngine() {
  try {
    const info = await (await fetch('/api/engine')).json();
    const search = (info.options || []).find((option) => option.name === 'Search');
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
    document.title = `${info.name || 'tovik55'} — 5×5 shogi`;
  } catch (error) {
    setStatus(`The server did not answer: ${error.message}`);
  }
}

resetClock();
refresh();
setStatus('SENTE to move');
loadEngine().then(() => { document.body.dataset.ready = '1'; afterTurn(); });
