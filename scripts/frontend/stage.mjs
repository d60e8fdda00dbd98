// Lays out the front ends as the program carries them: every file of web/
// that is served as it stands is copied, and each module that is served as
// one file is bundled from its sources. Sources of a bundle (a `src/`
// folder, web/shared/) and the tests beside them are never served.
//
//   node stage.mjs --list <web>     prints the staged paths, one a line
//   node stage.mjs <web> <out>      writes them under <out>
import { build } from 'esbuild';
import { copyFile, mkdir, readdir } from 'node:fs/promises';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

// Bundled libraries come from the pinned packages beside this script.
const packages = fileURLToPath(new URL('./node_modules', import.meta.url));

// One row per file served as a bundle: its entry module and where it is served.
// Imports of ../collab/ stay as they are: the live editing files are served
// on their own, beside the Memory module.
const bundles = [
  { entry: 'local/src/shell.js', out: 'local/shell.js' },
  { entry: 'memory/0.3.0/src/main.js', out: 'memory/0.3.0/app.js', external: ['../collab/*'] },
  { entry: 'memory/collab/engine/src/engine.js', out: 'memory/collab/engine/bundle.js', minify: true },
  { entry: 'canvas/0.2.0/src/main.js', out: 'canvas/0.2.0/app.js' },
  { entry: 'agents/0.2.0/src/main.js', out: 'agents/0.2.0/app.js' },
  { entry: 'local/src/server/main.js', out: 'local/server.js' },
];

const notServed = /(^|\/)src\/|^shared\/|\.test\.js$|(^|\/)\./;

async function servedAsIs(web) {
  const entries = await readdir(web, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => relative(web, join(entry.parentPath, entry.name)).split('\\').join('/'))
    .filter((path) => !notServed.test(path))
    .sort();
}

async function stage(web, out) {
  for (const path of await servedAsIs(web)) {
    await mkdir(dirname(join(out, path)), { recursive: true });
    await copyFile(join(web, path), join(out, path));
  }
  for (const bundle of bundles) {
    await build({
      entryPoints: [join(web, bundle.entry)],
      outfile: join(out, bundle.out),
      bundle: true,
      format: 'esm',
      target: 'es2022',
      external: bundle.external ?? [],
      nodePaths: [packages],
      minify: bundle.minify ?? false,
      legalComments: 'none',
      logLevel: 'warning',
    });
  }
}

const [first, second, third] = process.argv.slice(2);
if (first === '--list') {
  const paths = [...(await servedAsIs(second)), ...bundles.map((bundle) => bundle.out)];
  process.stdout.write(paths.join('\n') + '\n');
} else if (first && second && !third) {
  await stage(first, second);
} else {
  process.stderr.write('usage: node stage.mjs --list <web> | node stage.mjs <web> <out>\n');
  process.exit(2);
}
