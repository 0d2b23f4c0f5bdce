// Builds the single-page UI into a folder of six fixed files:
//   node build.mjs [out-dir]      (default: dist/ beside this file)
// The page, the script and the style sheet keep fixed names because the page
// refers to them by name and the desktop embeds exactly these paths.
import * as esbuild from 'esbuild';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] ?? path.join(here, 'dist'));

const SCRIPT_NAME = 'assets/index-BR9eJAT3.js';
const STYLE_NAME = 'assets/index-PQ54frpb.css';
const COPIED = [
  ['index.html', 'index.html'],
  ['public/favicon.svg', 'favicon.svg'],
  ['public/zuli-wordmark.svg', 'zuli-wordmark.svg'],
  ['public/zuli-wordmark-white.svg', 'zuli-wordmark-white.svg'],
];

const result = await esbuild.build({
  absWorkingDir: here,
  entryPoints: { index: 'src/main.jsx' },
  bundle: true,
  format: 'esm',
  target: ['es2020', 'chrome100', 'safari15'],
  minify: true,
  legalComments: 'none',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  write: false,
  outdir: 'out',
  logLevel: 'warning',
});

const byExt = (ext) => result.outputFiles.filter((f) => f.path.endsWith(ext));
const scripts = byExt('.js');
const styles = byExt('.css');
if (scripts.length !== 1 || styles.length > 1) {
  throw new Error(`unexpected bundle outputs: ${result.outputFiles.map((f) => f.path).join(', ')}`);
}

await mkdir(path.join(outDir, 'assets'), { recursive: true });
await writeFile(path.join(outDir, SCRIPT_NAME), scripts[0].contents);
await writeFile(path.join(outDir, STYLE_NAME), styles.length ? styles[0].contents : '');
for (const [from, to] of COPIED) await copyFile(path.join(here, from), path.join(outDir, to));
