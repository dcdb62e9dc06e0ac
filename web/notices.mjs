// SPDX-License-Identifier: GPL-3.0-or-later
// The third-party notices of the page's bundle: for every npm package that
// esbuild put into it (read off the build's metafile), its name, version,
// declared licence and the licence files the package ships.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';

// The package directory of a bundled file: the path up to
// node_modules/NAME or node_modules/@SCOPE/NAME.
function packageRoot(file) {
  const parts = file.split(sep);
  const at = parts.lastIndexOf('node_modules');
  if (at < 0) return null;
  const length = parts[at + 1]?.startsWith('@') ? 3 : 2;
  return parts.slice(0, at + length).join(sep);
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i;

export function bundledPackages(metafiles) {
  const roots = new Set();
  for (const metafile of metafiles)
    for (const input of Object.keys(metafile.inputs)) {
      const root = packageRoot(resolve(input));
      if (root) roots.add(root);
    }
  return [...roots].sort().map((root) => {
    const manifest = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
    const files = readdirSync(root).filter((name) => LICENCE_FILE.test(name)).sort();
    return { root, name: manifest.name, version: manifest.version, license: manifest.license, files };
  });
}

// Writes the notices; returns the packages that ship no licence file.
export function writeNotices(out, metafiles) {
  const packages = bundledPackages(metafiles);
  const rule = '='.repeat(78);
  let text =
    'Third-party notices of the tovik55 page\n\n' +
    'The page (app.js, app.css, index.html) is free software under the GNU General\n' +
    'Public License, version 3 or later. Its bundle contains the npm packages\n' +
    'below, under the licences that follow.\n\n' +
    packages.map((p) => `  ${p.name} ${p.version} (${p.license})`).join('\n') + '\n';
  const bare = [];
  for (const p of packages) {
    text += `\n${rule}\n${p.name} ${p.version}, licence ${p.license}\n${rule}\n`;
    if (p.files.length === 0) bare.push(p.name);
    for (const file of p.files) text += `\n--- ${file}\n\n` + readFileSync(join(p.root, file), 'utf8');
  }
  writeFileSync(out, text);
  return bare;
}
