// SPDX-License-Identifier: GPL-3.0-or-later
// Bundles the page into the directory given (the build tree's page/):
// index.html, app.js and app.css. The packages come from the node_modules
// that NODE_PATH names (npm ci in the build tree) or from web/node_modules.
import { createRequire } from 'node:module';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const modules = process.env.NODE_PATH ? resolve(process.env.NODE_PATH) : join(here, 'node_modules');
const esbuild = createRequire(join(modules, 'noop.js'))('esbuild');

mkdirSync(out, { recursive: true });
await esbuild.build({
  entryPoints: { app: join(here, 'src/main.js') },
  bundle: true,
  format: 'esm',
  target: 'es2020',
  minify: true,
  sourcemap: false,
  legalComments: 'linked',
  nodePaths: [modules],
  outdir: out,
  logLevel: 'warning',
});
await esbuild.build({
  entryPoints: { app: join(here, 'src/style.css') },
  bundle: true,
  minify: true,
  outdir: out,
  logLevel: 'warning',
});
copyFileSync(join(here, 'src/index.html'), join(out, 'index.html'));
console.log(`page bundle in ${out}`);
