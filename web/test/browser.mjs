// SPDX-License-Identifier: GPL-3.0-or-later
// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. Starts `tovik55 serve` on a free loopback port, plays moves
// by clicking squares and dragging a drop from the hand, waits for the
// engine's replies and a live score, sets up positions, and saves
// screenshots. Prints the page's load time and the think latency it sees.
//
//   node web/test/browser.mjs --server build/bin/tovik55 --out build/screenshots
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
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

// The centre of a square such as "5d" with SENTE at the bottom.
async function squareCentre(page, square) {
  const box = await (await page.$('sg-board')).boundingBox();
  const file = Number(square[0]);
  const rank = square.charCodeAt(1) - 'a'.charCodeAt(0);
  return { x: box.x + ((5 - file) + 0.5) * (box.width / 5), y: box.y + (rank + 0.5) * (box.height / 5) };
}

async function clickSquare(page, square) {
  const { x, y } = await squareCentre(page, square);
  await page.mouse.click(x, y);
}

async function recordLength(page) {
  return page.$$eval('#record li', (items) => items.length);
}

async function waitForPlies(page, plies) {
  await page.waitForFunction((n) => document.querySelectorAll('#record li').length >= n, { timeout: STEP_TIMEOUT }, plies);
}

async function text(page, selector) {
  return page.$eval(selector, (el) => el.textContent);
}

async function setUp(page, sfen) {
  await page.$eval('#setup-sfen', (el, value) => { el.value = value; }, sfen);
  await page.click('#setup-apply');
  await page.waitForFunction((value) => document.getElementById('sfen').value === value, { timeout: STEP_TIMEOUT }, sfen);
}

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
  page.on('pageerror', (error) => errors.push(error.message));

  // Loading: the navigation's timing as the browser measured it.
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: STEP_TIMEOUT });
  const load = await page.evaluate(() => {
    const [entry] = performance.getEntriesByType('navigation');
    return { load: entry.loadEventEnd - entry.startTime, ready: performance.now() };
  });
  console.log(`page load: ${load.load.toFixed(0)} ms to the load event, ${load.ready.toFixed(0)} ms until ready`);
  check((await page.$$('sg-pieces piece')).length === 12, 'the starting position shows 12 pieces');
  await shot(page, 'start');

  await page.$eval('#movetime', (el) => { el.value = '0.3'; });

  // A move by clicking: the pawn 5d to 5c. Its legal destination is highlighted first.
  await clickSquare(page, '5d');
  await page.waitForSelector('sq.selected', { timeout: STEP_TIMEOUT });
  check((await page.$$('sq.dest')).length === 1, 'selecting the pawn highlights its one destination');
  await shot(page, 'selected');
  await clickSquare(page, '5c');
  await waitForPlies(page, 2);
  check((await text(page, '#record li:first-child code')) === '5d5c', 'the clicked move is in the record');
  check((await page.$eval('#score', (el) => el.dataset.live)) === '1', 'the engine showed a live score while it thought');
  check(/^[+-]?\d+$|mate/.test(await text(page, '#score')), `the score reads ${await text(page, '#score')}`);
  await shot(page, 'engine-replied');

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
  check(/☗/.test(await text(page, '#record')) && /☖/.test(await text(page, '#record')), 'the record is written in Japanese notation too');

  // Takeback: back to the same number of moves as before the second move.
  await page.click('#takeback');
  check((await recordLength(page)) === before, 'takeback returns to the position before the last own move');

  // Browsing the record: the position after the first move, then back to the last with the arrow key.
  const lastSfen = await page.$eval('#sfen', (el) => el.value);
  await page.click('#record li:first-child');
  check((await page.$eval('#sfen', (el) => el.value)) === 'rbsgk/4p/P4/5/KGSBR w - 2', 'a move in the record shows the position after it');
  await new Promise((done) => setTimeout(done, 400));  // the pieces slide back
  await shot(page, 'browsing');
  for (let i = 1; i < before; i++) await page.keyboard.press('ArrowRight');
  check((await page.$eval('#sfen', (el) => el.value)) === lastSfen, 'the arrow key steps back to the last position');

  // A game imported as USI moves, after which SENTE holds a pawn: drag it onto the board.
  await page.$eval('#usi-record', (el) => { el.value = 'position startpos moves 1e1b 1a1b'; });
  await page.click('#import-record');
  await waitForPlies(page, 2);
  await page.waitForSelector('sg-hand-wrap.hand-bottom sg-hp-wrap[data-nb="1"] piece.pawn', { timeout: STEP_TIMEOUT });
  check(true, 'the imported game leaves a pawn in SENTE\'s hand');
  const handPawn = await (await page.$('sg-hand-wrap.hand-bottom piece.pawn')).boundingBox();
  const target = await squareCentre(page, '3c');
  await page.mouse.move(handPawn.x + handPawn.width / 2, handPawn.y + handPawn.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x, target.y, { steps: 8 });
  await page.mouse.up();
  await waitForPlies(page, 4);
  check((await text(page, '#record li:nth-child(3) code')) === 'P*3c', 'the dragged drop is in the record, and the engine answered it');
  await shot(page, 'drop');

  // The console of the last think, decoded: the engine's board uses Japanese text.
  await page.click('#console-panel summary');
  check(/持ち駒/.test(await text(page, '#console')), 'the console panel shows the think in readable Japanese');
  await shot(page, 'console');

  // An SFEN pasted in: a mate for SENTE, who is to move.
  await setUp(page, '2k2/5/2G2/5/K4 b G 1');
  await page.waitForFunction(() => document.querySelectorAll('sg-pieces piece:not(.fading)').length === 3, { timeout: STEP_TIMEOUT });
  check(true, 'the pasted position is on the board');
  await page.click('#mate');
  await page.waitForFunction(() => document.getElementById('mate-result').textContent && !/Searching/.test(document.getElementById('mate-result').textContent), { timeout: STEP_TIMEOUT });
  console.log(`   mate search: ${await text(page, '#mate-result')}`);
  check(/Mate in|mate/.test(await text(page, '#mate-result')), 'the mate search answers');
  await shot(page, 'mate');

  // Analysis of the pasted position: live lines until Stop, which ends it with the last one.
  await page.click('#analyse');
  await page.waitForFunction(() => Number(document.getElementById('depth').textContent.split('/')[0]) >= 3, { timeout: STEP_TIMEOUT });
  await shot(page, 'analysis');
  await page.click('#stop');
  await page.waitForFunction(() => /Analysis stopped/.test(document.getElementById('status').textContent), { timeout: STEP_TIMEOUT });
  check(/G\*3b/.test(await text(page, '#pv')), `the analysis found the mate: ${await text(page, '#score')} ${await text(page, '#pv')}`);

  // The engine takes SENTE there and mates: the game ends with the result.
  await page.select('#engine-side', 'sente');
  await page.waitForFunction(() => document.getElementById('result').textContent, { timeout: STEP_TIMEOUT });
  check(/SENTE wins \(checkmate\)/.test(await text(page, '#result')), `the game ends: ${await text(page, '#result')}`);
  await page.select('#engine-side', 'gote');

  // A bad SFEN is refused with a reason and leaves the game alone.
  const sfenBefore = await page.$eval('#sfen', (el) => el.value);
  await page.$eval('#setup-sfen', (el) => { el.value = 'rbsgk/5/5/5/KKSBR b - 1'; });
  await page.click('#setup-apply');
  await page.waitForFunction(() => /position|king/i.test(document.getElementById('status').textContent), { timeout: STEP_TIMEOUT });
  check((await page.$eval('#sfen', (el) => el.value)) === sfenBefore, `a bad SFEN is refused: ${await text(page, '#status')}`);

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
  await page.select('#engine-side', 'none');
  await page.click('#edit-board');
  await page.waitForFunction(() => document.getElementById('sfen').value === '4k/5/2G2/5/K4 w p 1', { timeout: STEP_TIMEOUT });
  check(true, 'the edited position is set up');

  await page.click('#flip');
  await shot(page, 'flipped');

  // Think latency: the engine plays both sides for a few moves of 300 ms each.
  await page.click('#new-game');
  await page.select('#engine-side', 'none');
  await page.evaluate(() => { window.tovik55Thinks = []; });
  const samples = 8;
  for (let ply = 1; ply <= samples; ply++) {
    await page.click('#engine-move');
    await waitForPlies(page, ply);
  }
  const thinks = await page.evaluate(() => window.tovik55Thinks);
  check(thinks.length === samples, `${samples} engine moves timed`);
  const sorted = (values) => [...values].sort((a, b) => a - b);
  const median = (values) => sorted(values)[Math.floor(values.length / 2)];
  const latencies = thinks.map((t) => t.latency);
  const overheads = thinks.map((t) => t.latency - t.elapsed);
  console.log(`think latency: median ${median(latencies).toFixed(0)} ms, max ${Math.max(...latencies).toFixed(0)} ms ` +
              `for ${samples} thinks of movetime 300 ms; beyond the engine's own time: median ` +
              `${median(overheads).toFixed(0)} ms, max ${Math.max(...overheads).toFixed(0)} ms`);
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
