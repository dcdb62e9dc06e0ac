// SPDX-License-Identifier: GPL-3.0-or-later
// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. Starts `tovik55 serve` on a free loopback port, plays moves
// by clicking squares and dragging a drop from the hand, waits for the
// engine's replies and its score, browses the game and plays a variation,
// reloads and finds it, judges imported games (repetition, perpetual check,
// mate) in USI and KIF, analyses with several lines and plays one, sets up
// positions, and saves screenshots. Prints the page's load time and the
// think latency it sees.
//
//   node web/test/browser.mjs --server build/bin/tovik55 --out build/screenshots
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, i, all) => (word.startsWith('--') ? [...pairs, [word.slice(2), all[i + 1]]] : pairs), []),
);
const serverProgram = resolve(args.server || join(here, '../../build/bin/tovik55'));
const outDir = resolve(args.out || join(here, '../../build/screenshots'));
const browserPath = args.browser || '/usr/bin/chromium';
const modules = process.env.NODE_PATH ? resolve(process.env.NODE_PATH) : join(here, '../node_modules');
const puppeteer = createRequire(join(modules, 'noop.js'))('puppeteer-core');

const STEP_TIMEOUT = 20000;
mkdirSync(outDir, { recursive: true });
for (const old of readdirSync(outDir)) if (old.endsWith('.png')) rmSync(join(outDir, old));

function startServer() {
  return new Promise((resolveUrl, reject) => {
    const child = spawn(serverProgram, ['serve', '--port', '0', '--host', '127.0.0.1'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error('the server did not start: ' + output)), 10000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/listening on (http:\/\/\S+)/);
      if (found) {
        clearTimeout(timer);
        resolveUrl({ child, url: found[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`the server exited (${code}): ${output}`)));
  });
}

function check(condition, message) {
  if (!condition) throw new Error(message);
  console.log(`ok - ${message}`);
}

let step = 0;
async function shot(page, name) {
  const file = join(outDir, `${String(++step).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  console.log(`   screenshot ${file}`);
}

// The centre of a square such as "5d", whichever side is at the bottom.
async function squareCentre(page, square) {
  const box = await (await page.$('sg-board')).boundingBox();
  const flipped = await page.$('.sg-wrap.orientation-gote');
  let column = 5 - Number(square[0]);
  let row = square.charCodeAt(1) - 'a'.charCodeAt(0);
  if (flipped) [column, row] = [4 - column, 4 - row];
  return { x: box.x + (column + 0.5) * (box.width / 5), y: box.y + (row + 0.5) * (box.height / 5) };
}

async function clickSquare(page, square) {
  const { x, y } = await squareCentre(page, square);
  await page.mouse.click(x, y);
}

// The moves of the main line in the move list, as USI.
async function mainLine(page) {
  return page.$$eval('#moves .pair .move:not(.empty)', (items) => items.map((item) => item.dataset.usi));
}

async function recordLength(page) {
  return (await mainLine(page)).length;
}

async function waitForPlies(page, plies) {
  await page.waitForFunction((n) => document.querySelectorAll('#moves .pair .move:not(.empty)').length >= n, { timeout: STEP_TIMEOUT }, plies);
}

async function text(page, selector) {
  return page.$eval(selector, (el) => el.textContent);
}

async function value(page, selector) {
  return page.$eval(selector, (el) => el.value);
}

async function setUp(page, sfen) {
  await page.$eval('#setup-sfen', (el, value) => { el.value = value; }, sfen);
  await page.click('#setup-apply');
  await page.waitForFunction((value) => document.getElementById('sfen').value === value, { timeout: STEP_TIMEOUT }, sfen);
}

// Imports a game written in the record box (USI or KIF) and waits until its moves are listed.
async function importGame(page, record, plies) {
  await page.$eval('#record-text', (el, value) => { el.value = value; }, record);
  await page.click('#import-record');
  await page.waitForFunction((n) => document.querySelectorAll('#moves .pair .move:not(.empty)').length === n,
                             { timeout: STEP_TIMEOUT }, plies);
}

// Waits for the pieces to stop sliding before a screenshot.
const settle = () => new Promise((done) => setTimeout(done, 400));

const { child, url } = await startServer();
const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1280,1000'],
  defaultViewport: { width: 1280, height: 1000 },
});
let failed = false;
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.stack || error.message));

  // Loading: the navigation's timing as the browser measured it. A fresh
  // profile has nothing saved, so the page opens on the starting position.
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: STEP_TIMEOUT });
  const load = await page.evaluate(() => {
    const [entry] = performance.getEntriesByType('navigation');
    return { load: entry.loadEventEnd - entry.startTime, ready: performance.now() };
  });
  console.log(`page load: ${load.load.toFixed(0)} ms to the load event, ${load.ready.toFixed(0)} ms until ready`);
  check((await page.$$('sg-pieces piece')).length === 12, 'the starting position shows 12 pieces');
  const engineInfo = await page.evaluate(async () => (await fetch('/api/engine')).json());
  const multipv = engineInfo.options.find((option) => option.name === 'MultiPV');
  await shot(page, 'start');

  await page.$eval('#movetime', (el) => { el.value = '0.3'; });

  // A move by clicking: the pawn 5d to 5c. Its legal destination is highlighted first.
  await clickSquare(page, '5d');
  await page.waitForSelector('sq.selected', { timeout: STEP_TIMEOUT });
  check((await page.$$('sq.dest')).length === 1, 'selecting the pawn highlights its one destination');
  await shot(page, 'selected');
  await clickSquare(page, '5c');
  await waitForPlies(page, 2);
  check((await mainLine(page))[0] === '5d5c', 'the clicked move is in the move list');
  check(/^[☗☖] \+\d+\.\d$|^±0\.0$|mates/.test(await text(page, '#score')),
        `after the engine's reply the score is named from SENTE's view: ${await text(page, '#score')}`);
  check((await page.$$('#graph .dot')).length >= 1, 'the engine\'s score is on the graph');
  await settle();
  await shot(page, 'engine-replied');

  // Back to the position the engine thought about: its own score and line, and its move as an arrow.
  await page.keyboard.press('ArrowLeft');
  check(/last think/.test(await text(page, '#engine-note')), `one move back the panel shows the engine's think there: ${await text(page, '#score')}`);
  check((await page.$$('svg.sg-shapes g.best line')).length === 1, 'the best move is drawn as an arrow');
  await page.keyboard.press('ArrowRight');

  // A second clicked move, whatever the engine did: the gold on 4e to its first legal destination.
  const before = await recordLength(page);
  await clickSquare(page, '4e');
  await page.waitForSelector('sq.selected', { timeout: STEP_TIMEOUT });
  const destination = await page.evaluate(() => {
    const dest = document.querySelector('sq.dest');
    return dest ? dest.sgKey : null;
  });
  check(destination, `the gold on 4e has a legal destination (${destination})`);
  await clickSquare(page, destination);
  await waitForPlies(page, before + 2);
  check(/☗/.test(await text(page, '#moves')) && /☖/.test(await text(page, '#moves')), 'the moves are written in Japanese notation');
  check((await page.$$('#moves .pair')).length === 2, 'four moves make two numbered pairs');

  // Takeback: back to the same number of moves as before the second move.
  await page.click('#takeback');
  check((await recordLength(page)) === before, 'takeback returns to the position before the last own move');

  // Browsing: a move in the list, the arrow keys, Home and End, and the buttons.
  const lastSfen = await value(page, '#sfen');
  await page.click('#moves .move[data-ply="1"]');
  check((await value(page, '#sfen')) === 'rbsgk/4p/P4/5/KGSBR w - 2', 'a move in the list shows the position after it');
  check(/last think|line from the move before|not looked/.test(await text(page, '#engine-note')),
        'while browsing the engine panel speaks of the position shown');
  await settle();
  await shot(page, 'browsing');
  await page.keyboard.press('Home');
  check((await value(page, '#sfen')) === 'rbsgk/4p/5/P4/KGSBR b - 1', 'Home shows the starting position');
  for (let i = 0; i < before; i++) await page.keyboard.press('ArrowRight');
  check((await value(page, '#sfen')) === lastSfen, 'the arrow key steps forward to the last position');
  await page.click('#nav-first');
  await page.click('#nav-next');
  check((await value(page, '#sfen')) === 'rbsgk/4p/P4/5/KGSBR w - 2', '|< and > step through the game');
  await page.click('#nav-last');
  check((await value(page, '#sfen')) === lastSfen, '>| goes to the end');
  const board = await (await page.$('sg-board')).boundingBox();
  await page.mouse.move(board.x + board.width / 2, board.y + board.height / 2);
  await page.mouse.wheel({ deltaY: -100 });
  await page.waitForFunction((sfen) => document.getElementById('sfen').value !== sfen, { timeout: STEP_TIMEOUT }, lastSfen);
  await new Promise((done) => setTimeout(done, 100));
  await page.mouse.wheel({ deltaY: 100 });
  await page.waitForFunction((sfen) => document.getElementById('sfen').value === sfen, { timeout: STEP_TIMEOUT }, lastSfen);
  check(true, 'the mouse wheel over the board steps back and forth');

  // Repetition judged on import: the kings walk out and back. Three times the
  // same position is no draw yet; the fourth time it is.
  await page.select('#engine-side', 'none');
  const shuffle = ['5e4d', '1a2b', '4d5e', '2b1a'];
  await importGame(page, `position startpos moves ${[...shuffle, ...shuffle].join(' ')}`, 8);
  check((await text(page, '#result')) === '', 'a position seen three times does not end the game');
  await importGame(page, `position startpos moves ${[...shuffle, ...shuffle, ...shuffle].join(' ')}`, 12);
  check((await text(page, '#result')) === 'draw (fourfold repetition)', `the fourth time it is a draw: ${await text(page, '#result')}`);
  await shot(page, 'fourfold-repetition');

  // Perpetual check: SENTE's rook checks with every move while GOTE's king walks; SENTE loses.
  const checks = ['3c1c', '1a2a', '1c2c', '2a1a', '2c1c', '1a2a', '1c2c', '2a1a', '2c1c', '1a2a', '1c2c', '2a1a', '2c1c'];
  await importGame(page, `position sfen 4k/5/2R2/5/K4 b - 1 moves ${checks.slice(0, 9).join(' ')}`, 9);
  check((await text(page, '#result')) === '', 'three times the same position under check goes on');
  await importGame(page, `position sfen 4k/5/2R2/5/K4 b - 1 moves ${checks.join(' ')}`, 13);
  check((await text(page, '#result')) === 'GOTE wins (perpetual check by SENTE)', `perpetual check loses: ${await text(page, '#result')}`);

  // The same game as KIF, and back: the moves and the judgement survive.
  await page.select('#record-format', 'kif');
  const kif = await value(page, '#record-text');
  check(/先手の持駒/.test(kif) && /^ {3}1 １三飛\(33\)$/m.test(kif) && /反則負け/.test(kif), 'the game is written as KIF');
  await shot(page, 'kif');
  await importGame(page, `position startpos moves 5d5c`, 1);
  await importGame(page, kif, 13);
  check(JSON.stringify(await mainLine(page)) === JSON.stringify(checks) &&
        (await text(page, '#result')) === 'GOTE wins (perpetual check by SENTE)', 'the KIF game reads back with its result');
  // KIF as other programs write it: 同 for a capture on the last square, times after the moves.
  await importGame(page, '手合割：5五将棋\n手数----指手---------消費時間--\n   1 ５二角(25)   ( 0:01/00:00:01)\n' +
                         '   2 同　角(41)   ( 0:02/00:00:02)\n   3 投了\n', 2);
  check(JSON.stringify(await mainLine(page)) === '["2e5b","4a5b"]', 'a KIF game with 同 and times is read');
  // A KIF file as shogi programs save it, in Shift-JIS, opened from the disk.
  const sjis = join(tmpdir(), `tovik55-browser-${process.pid}.kif`);
  writeFileSync(sjis, execFileSync('iconv', ['-f', 'UTF-8', '-t', 'SHIFT_JIS'],
                                   { input: '手合割：5五将棋\n手数----指手--\n   1 ２四銀(35)\n   2 ３二金(21)\n   3 中断\n' }));
  await (await page.$('#open-record')).uploadFile(sjis);
  await page.waitForFunction(() => document.querySelector('#moves .pair .move[data-ply="2"]')?.dataset.usi === '2a3b', { timeout: STEP_TIMEOUT });
  rmSync(sjis);
  check(JSON.stringify(await mainLine(page)) === '["3e2d","2a3b"]', 'a Shift-JIS KIF file opens');
  // A KIF move that names another piece than the one on its origin is refused with its line.
  await page.$eval('#record-text', (el) => { el.value = '手合割：5五将棋\n   1 ２四銀(35)\n   2 ３二金(41)\n'; });
  await page.click('#import-record');
  check(/KIF line 3: '３二金\(41\)' is not a legal move here \(move 2\)/.test(await text(page, '#status')), `a wrong KIF move is refused: ${await text(page, '#status')}`);
  await page.select('#record-format', 'usi');

  // A game to its end: a real game of the engine against itself, up to the
  // move before SENTE's mate; the engine takes SENTE and mates.
  const game = '3e2d 2a3b 1e1d 1a2a 4e4d 3a4b 1d1e 3b2b 5e4e 4a3b 2e3d 2a3a 1e2e 3b1d 2e1e 1d3b 1e1b 2b1b 3d1b ' +
               'R*2b G*2c 2b1b 2c1b B*2b 1b2b 3a2b B*3c 2b3a 3c4b 3a4b 2d3c 4b3a S*2b 3a4a';
  await importGame(page, `position startpos moves ${game}`, 34);
  await page.select('#engine-side', 'sente');
  await page.waitForFunction(() => document.getElementById('result').textContent, { timeout: STEP_TIMEOUT });
  check(/SENTE wins \(checkmate\)/.test(await text(page, '#result')), `the game ends: ${await text(page, '#result')}`);
  check(await page.$('.sg-wrap.orientation-gote'), 'with the engine playing SENTE the board is turned to GOTE, the human');
  await page.select('#engine-side', 'none');
  const played = await mainLine(page);
  check(played.length === 35, 'the mating move is the 35th');
  // The move list keeps the move shown in view: the last one at the end, the first after Home.
  const inView = () => page.evaluate(() => {
    const list = document.getElementById('moves').getBoundingClientRect();
    const shown = document.querySelector('#moves .move.shown').getBoundingClientRect();
    return shown.top >= list.top - 1 && shown.bottom <= list.bottom + 1;
  });
  check(await page.$eval('#moves', (el) => el.scrollHeight > el.clientHeight) && await inView(),
        'the list of 35 moves scrolls and shows the last one');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  check(await inView(), 'after Home and → it shows the first move');
  await page.keyboard.press('End');
  await settle();
  await shot(page, 'game-over');

  // Browse back and play a variation: the game keeps its end, the variation stands beside it.
  await page.click('#moves .move[data-ply="1"]');
  check(/a move here starts a variation/.test(await text(page, '#status')), `browsing back: ${await text(page, '#status')}`);
  // GOTE's pawn 1b to 1c instead of the game's 2a3b.
  await clickSquare(page, '1b');
  await page.waitForSelector('sq.selected', { timeout: STEP_TIMEOUT });
  await clickSquare(page, '1c');
  await page.waitForSelector('#moves .variation .move.shown', { timeout: STEP_TIMEOUT });
  check(JSON.stringify(await mainLine(page)) === JSON.stringify(played), 'the variation leaves the game as it was');
  check((await text(page, '#moves .variation .move.shown')).length > 1, `the variation is listed: ${await text(page, '#moves .variation')}`);
  const variationSfen = await value(page, '#sfen');
  await settle();
  await shot(page, 'variation');

  // A reload finds the game, the variation and the position shown.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: STEP_TIMEOUT });
  check(JSON.stringify(await mainLine(page)) === JSON.stringify(played), 'after a reload the game is there');
  check((await value(page, '#sfen')) === variationSfen && (await page.$('#moves .variation .move.shown')),
        'and so are the variation and the position shown');
  check((await value(page, '#engine-side')) === 'none', 'and the settings');
  await shot(page, 'reloaded');

  // The score graph: a click at its left edge shows the start, at the middle a position in the game.
  await page.keyboard.press('End');
  const graph = await (await page.$('#graph')).boundingBox();
  await page.mouse.click(graph.x + 2, graph.y + graph.height / 2);
  check((await value(page, '#sfen')) === 'rbsgk/4p/5/P4/KGSBR b - 1', 'a click at the graph\'s left edge shows the start');
  await page.mouse.click(graph.x + graph.width / 2, graph.y + graph.height / 2);
  const graphPly = Number(await page.$eval('#moves .move.shown', (el) => el.dataset.ply));
  check(graphPly > 10 && graphPly < 25, `a click in its middle shows a move in the middle of the game (${graphPly})`);

  // Analysis with several lines: each line is listed with its score; a click on a move plays the line to it.
  await page.click('#moves .move[data-ply="12"]');
  const analysedSfen = await value(page, '#sfen');
  check(multipv && Number(multipv.max) >= 3, `the engine offers three lines or more (MultiPV up to ${multipv && multipv.max})`);
  const lines = 3;
  await page.select('#lines', '3');
  await page.click('#analyse');
  await page.waitForFunction((n) => document.querySelectorAll('#pv-lines .pv-line').length >= n &&
                               Number(document.getElementById('depth').textContent.split('/')[0]) >= 4,
                             { timeout: STEP_TIMEOUT }, lines);
  const scores = await page.$$eval('#pv-lines .pv-score', (items) => items.map((item) => item.textContent));
  check(scores.every((score) => /^[☗☖] \+\d+\.\d$|^±0\.0$|mates/.test(score)), `each line has its score from SENTE's view: ${scores.join(', ')}`);
  await shot(page, 'analysis-lines');
  // Analysis follows the position shown: one move on, the panel is live there, never showing the old lines.
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((sfen) => document.getElementById('engine-panel').classList.contains('live') &&
                               document.getElementById('sfen').value !== sfen && document.querySelector('#pv-lines .pv-line'),
                             { timeout: STEP_TIMEOUT }, analysedSfen);
  check(true, 'the analysis follows the position shown');
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction((n) => document.getElementById('engine-panel').classList.contains('live') &&
                               document.querySelectorAll('#pv-lines .pv-line').length >= n, { timeout: STEP_TIMEOUT }, lines);
  await page.click('#stop');
  await page.waitForFunction(() => /Analysis stopped/.test(document.getElementById('status').textContent), { timeout: STEP_TIMEOUT });
  const chosen = await page.$eval(`#pv-lines .pv-line[data-line="${lines}"]`, (el) => el.dataset.usi.split(' '));
  check(chosen.length >= 2, `line ${lines} has at least two moves: ${chosen.join(' ')}`);
  await page.click(`#pv-lines .pv-line[data-line="${lines}"] .pv-move[data-index="1"]`);
  const afterClick = await page.$$eval('#moves .move.on-path', (items) => items.map((item) => item.dataset.usi));
  check(JSON.stringify(afterClick.slice(12)) === JSON.stringify(chosen.slice(0, 2)),
        `a click on the second move of line ${lines} plays ${chosen.slice(0, 2).join(' ')} on the board`);
  check((await value(page, '#sfen')) !== analysedSfen, 'the board shows the position of the line');
  check(/line from the move before/.test(await text(page, '#engine-note')), `and the panel the rest of the line: ${await text(page, '#engine-note')}`);
  await settle();
  await shot(page, 'line-played');

  // A game imported as USI moves, after which SENTE holds a pawn: drag it onto the board.
  await page.select('#engine-side', 'gote');
  await page.$eval('#movetime', (el) => { el.value = '0.3'; });
  await importGame(page, 'position startpos moves 1e1b 1a1b', 2);
  await page.waitForSelector('sg-hand-wrap.hand-bottom sg-hp-wrap[data-nb="1"] piece.pawn', { timeout: STEP_TIMEOUT });
  check(true, 'the imported game leaves a pawn in SENTE\'s hand');
  const handPawn = await (await page.$('sg-hand-wrap.hand-bottom piece.pawn')).boundingBox();
  const target = await squareCentre(page, '3c');
  await page.mouse.move(handPawn.x + handPawn.width / 2, handPawn.y + handPawn.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x, target.y, { steps: 8 });
  await page.mouse.up();
  await waitForPlies(page, 4);
  check((await mainLine(page))[2] === 'P*3c', 'the dragged drop is in the move list, and the engine answered it');
  await settle();
  await shot(page, 'drop');

  // The console of the last think, decoded: the engine's board uses Japanese text.
  await page.click('#console-panel summary');
  check(/持ち駒/.test(await text(page, '#console')), 'the console panel shows the think in readable Japanese');
  await shot(page, 'console');
  await page.click('#console-panel summary');

  // Resigning ends the game for the human's side.
  await page.click('#resign');
  check((await text(page, '#result')) === 'GOTE wins (SENTE resigns)', `resigning ends the game: ${await text(page, '#result')}`);
  // A clock of one minute a side: shown above and below the board, stopped once the game is over.
  await page.select('#time-mode', 'clock');
  await page.$eval('#clock-main', (el) => { el.value = '1'; el.dispatchEvent(new Event('change')); });
  check(/☗ SENTE\s+1:00/.test(await text(page, '#clock-sente')) && /☖ GOTE\s+1:00/.test(await text(page, '#clock-gote')) &&
        !(await page.$eval('#clock-sente', (el) => el.hidden)), `the clocks show: ${await text(page, '#clock-sente')} / ${await text(page, '#clock-gote')}`);
  await shot(page, 'resigned-clock');
  await page.select('#time-mode', 'movetime');

  // An SFEN pasted in: a mate for SENTE, who is to move.
  await page.select('#engine-side', 'none');
  await setUp(page, '2k2/5/2G2/5/K4 b G 1');
  await page.waitForFunction(() => document.querySelectorAll('sg-pieces piece:not(.fading)').length === 3, { timeout: STEP_TIMEOUT });
  check(true, 'the pasted position is on the board');
  await page.click('#mate');
  await page.waitForFunction(() => document.getElementById('mate-result').textContent && !/Searching/.test(document.getElementById('mate-result').textContent), { timeout: STEP_TIMEOUT });
  console.log(`   mate search: ${await text(page, '#mate-result')}`);
  check(/mates in/.test(await text(page, '#mate-result')), 'the mate search answers');
  await shot(page, 'mate');

  // Analysis of the pasted position: the mate, named from SENTE's view.
  await page.click('#analyse');
  await page.waitForFunction(() => /mates in/.test(document.getElementById('score').textContent), { timeout: STEP_TIMEOUT });
  await page.click('#stop');
  await page.waitForFunction(() => /Analysis stopped/.test(document.getElementById('status').textContent), { timeout: STEP_TIMEOUT });
  const best = await page.$eval('#pv-lines .pv-line[data-line="1"]', (el) => el.dataset.usi);
  check(/^☗ mates in \d+$/.test(await text(page, '#score')) && /G\*3b/.test(best),
        `the analysis found the mate: ${await text(page, '#score')} ${best}`);
  await shot(page, 'analysis-mate');

  // Bad positions are refused in words, never with an internal code, and leave the game alone.
  const sfenBefore = await value(page, '#sfen');
  for (const [bad, reason] of [['rbsgk/5/5/5/KKSBR b - 1', /king/i], ['', /Paste an SFEN/], ['rbsgk/4p/5/P4 b - 1', /rank/i]]) {
    await page.$eval('#status', (el) => { el.textContent = ''; });
    await page.$eval('#setup-sfen', (el, value) => { el.value = value; }, bad);
    await page.click('#setup-apply');
    await page.waitForFunction(() => document.getElementById('status').textContent, { timeout: STEP_TIMEOUT });
    const said = await text(page, '#status');
    check(reason.test(said) && !/ERR_/.test(said) && (await value(page, '#sfen')) === sfenBefore, `'${bad}' is refused: ${said}`);
  }

  // The editor: an empty board, a gold put on 3c from the palette, a pawn into GOTE's hand, GOTE to move.
  await page.click('#edit-board');
  await page.click('#edit-clear');
  await page.click('#palette-sente .tool[data-tool="sente gold"]');
  await clickSquare(page, '3c');
  await page.click('#palette-to-hand');
  await page.click('#palette-gote .tool[data-tool="gote pawn"]');
  await page.click('#palette-to-hand');
  await page.select('#edit-side', 'w');
  await shot(page, 'editor');
  await page.click('#edit-board');
  await page.waitForFunction(() => document.getElementById('sfen').value === '4k/5/2G2/5/K4 w p 1', { timeout: STEP_TIMEOUT });
  check(true, 'the edited position is set up');

  await page.click('#flip');
  await shot(page, 'flipped');

  // Think latency: the engine plays both sides for a few moves of 300 ms each,
  // the first of them from the book, which the move list marks.
  await page.click('#new-game');
  await page.evaluate(() => { window.tovik55Thinks = []; });
  const samples = 16;
  for (let ply = 1; ply <= samples; ply++) {
    await page.click('#engine-move');
    await waitForPlies(page, ply);
  }
  const thinks = await page.evaluate(() => window.tovik55Thinks);
  check(thinks.length === samples, `${samples} engine moves timed`);
  check((await page.$$('#moves .move .book-mark')).length >= 1, `book moves are marked (${(await page.$$('#moves .book-mark')).length} of ${samples})`);
  // The starting position under analysis: searched like any other, with the book's moves named.
  await page.keyboard.press('Home');
  await page.click('#analyse');
  await page.waitForFunction(() => /The book's moves here: ☗/.test(document.getElementById('messages').textContent) &&
                               document.querySelector('#pv-lines .pv-line'), { timeout: STEP_TIMEOUT });
  check(true, `the book position is analysed, its book moves named: ${await text(page, '#messages')}`);
  await shot(page, 'book-moves');
  await page.click('#stop');
  await page.waitForFunction(() => /Analysis stopped/.test(document.getElementById('status').textContent), { timeout: STEP_TIMEOUT });
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const median = (values) => sorted(values)[Math.floor(values.length / 2)];
  const searched = thinks.filter((t) => !t.book);
  const latencies = searched.map((t) => t.latency);
  const overheads = searched.map((t) => t.latency - t.elapsed);
  if (searched.length)
    console.log(`think latency: median ${median(latencies).toFixed(0)} ms, max ${Math.max(...latencies).toFixed(0)} ms ` +
                `for ${searched.length} searched thinks of movetime 300 ms; beyond the engine's own time: median ` +
                `${median(overheads).toFixed(0)} ms, max ${Math.max(...overheads).toFixed(0)} ms`);

  // A narrow window: the board fits its width.
  await page.setViewport({ width: 420, height: 900 });
  await settle();
  const narrow = await (await page.$('sg-board')).boundingBox();
  check(narrow.x >= 0 && narrow.x + narrow.width <= 420, `in a 420 px window the board fits (${narrow.width.toFixed(0)} px wide)`);
  await shot(page, 'narrow');
  check(errors.length === 0, `no script errors on the page${errors.length ? ': ' + errors.join('; ') : ''}`);
} catch (error) {
  failed = true;
  console.error(`not ok - ${error.message}`);
  const pages = await browser.pages();
  if (pages.length) await pages[pages.length - 1].screenshot({ path: join(outDir, 'failure.png'), fullPage: true }).catch(() => {});
} finally {
  await browser.close();
  child.kill('SIGTERM');
}
process.exit(failed ? 1 : 0);
