// SPDX-License-Identifier: GPL-3.0-or-later
// Bundles the page into the directory given (the build tree's page/):
// index.html, app.js and app.css, and the notices of the npm packages in
// them (THIRD-PARTY-NOTICES.txt). The packages come from the node_modules
// that NODE_PATH names (npm ci in the build tree) or from web/node_modules.
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeNotices } from './notices.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const modules = process.env.NODE_PATH ? resolve(process.env.NODE_PATH) : join(here, 'node_modules');
const esbuild = createRequire(join(modules, 'noop.js'))('esbuild');

// Every file of the bundle names its licence and where the notices are.
const banner =
  '/*! tovik55 page, GPL-3.0-or-later; the licences of the packages bundled ' +
  'here are in THIRD-PARTY-NOTICES.txt */';

mkdirSync(out, { recursive: true });
const script = await esbuild.build({
  entryPoints: { app: join(here, 'src/main.js') },
  bundle: true,
  format: 'esm',
  target: 'es2020',
  minify: true,
  sourcemap: false,
  legalComments: 'eof',
  banner: { js: banner },
  metafile: true,
  nodePaths: [modules],
  outdir: out,
  logLevel: 'warning',
});
const style = await esbuild.build({
  entryPoints: { app: join(here, 'src/style.css') },
  bundle: true,
  banner: { css: banner },
  metafile: true,
  minify: true,
  outdir: out,
  logLevel: 'warning',
});
const page = readFileSync(join(here, 'src/index.html'), 'utf8');
writeFileSync(join(out, 'index.html'), page.replace(/^(<!doctype html>\n)?/i, (doctype) =>
  `${doctype}<!-- ${banner.slice(4, -3)} -->\n`));
const bare = writeNotices(join(out, 'THIRD-PARTY-NOTICES.txt'), [script.metafile, style.metafile]);
if (bare.length) {
  console.error(`page: no licence file in the npm package(s) ${bare.join(', ')}`);
  process.exit(1);
}
console.log(`page bundle in ${out}`);
