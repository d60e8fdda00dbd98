// Lays out the front ends as the program carries them: every file of web/
// (or, with --shell, of the shell page's ui/) that is served as it stands is
// copied, and each module that is served as one file is bundled from its
// sources. Sources of a bundle (a `src/` folder, web/shared/) and the tests
// beside them are never served.
//
//   node stage.mjs [--shell] --list <tree>     prints the staged paths, one a line
//   node stage.mjs [--shell] <tree> <out>      writes them under <out>
import { build } from 'esbuild';
import { copyFile, mkdir, readFile, readdir } from 'node:fs/promises';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Bundled libraries come from the pinned packages beside this script.
const packages = fileURLToPath(new URL('./node_modules', import.meta.url));

// One row per file served as a bundle: its entry module and where it is served.
// Imports of ../collab/ stay as they are: the live editing files are served
// on their own, beside the Memory module.
const bundles = [
  { entry: 'local/src/shell.js', out: 'local/shell.js' },
  { entry: 'memory/0.3.0/src/main.js', out: 'memory/0.3.0/app.js', external: ['../collab/*'] },
  { entry: 'memory/collab/engine/src/engine.js', out: 'memory/collab/engine/bundle.js' },
  { entry: 'canvas/0.2.0/src/main.js', out: 'canvas/0.2.0/app.js' },
  { entry: 'agents/0.2.0/src/main.js', out: 'agents/0.2.0/app.js' },
  { entry: 'local/src/server/main.js', out: 'local/server.js' },
  { entry: 'local/src/corvana/main.js', out: 'local/corvana.js' },
  // The Devices host mounts the Compute module from where the module is
  // served, so a remount reads it again instead of keeping a copy.
  { entry: 'local/src/devices.js', out: 'local/devices.js', external: ['/elvast/*'] },
  // Compute is served file by file, as the hosted site mounts it: each
  // module is its own bundle at the address it always had.
  ...['app', 'api', 'devices', 'environments', 'checks', 'inspector', 'terminal'].map((name) => (
    { entry: `compute/0.2.0/src/${name}.js`, out: `compute/0.2.0/${name}.js` })),
  // The hosted site mounts Corvana from this one file.
  { entry: 'corvana/0.1.0/src/main.js', out: 'corvana/0.1.0/app.js' },
  // Chat loads its part for this computer, served beside it, only when it runs here.
  { entry: 'chat/0.1.0/src/main.js', out: 'chat/0.1.0/app.js', external: ['./local.js'] },
  { entry: 'chat/0.1.0/src/local/main.js', out: 'chat/0.1.0/local.js' },
  { entry: 'chat/0.1.0/src/profile/main.js', out: 'chat/0.1.0/profile.js' },
  { entry: 'chat/0.1.0/src/providers.js', out: 'chat/0.1.0/providers.js' },
];

// The shell page loads its scripts in order as classic scripts (the tab
// session, the marketplace, then the chrome, then the Games page's script
// that starts it), and the popup page its one, so each is bundled as one
// classic script under the name the page and its policy know. The session, the marketplace and the Games
// page ran in strict mode before they were modules, and a classic script
// loses the modules' strictness unless it says so.
const strict = { js: '"use strict";' };
const shellBundles = [
  { entry: 'src/session/main.js', out: 'session.js', format: 'iife', banner: strict },
  { entry: 'src/marketplace/main.js', out: 'marketplace.js', format: 'iife', banner: strict },
  { entry: 'src/browser/main.js', out: 'browser.js', format: 'iife' },
  { entry: 'src/games/main.js', out: 'games.js', format: 'iife', banner: strict },
  { entry: 'src/popup/main.js', out: 'popup.js', format: 'iife', banner: strict },
];

// The desktop shell script goes into the site's pages in tabs as a script
// of their own (app/src/desktop_ui embeds it), never as a file they fetch.
const notServed = /(^|\/)src\/|^shared\/|^desktop_shell\/|\.test\.js$|(^|\/)\./;

async function servedAsIs(web) {
  const entries = await readdir(web, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile())
    .map((entry) => relative(web, join(entry.parentPath, entry.name)).split('\\').join('/'))
    .filter((path) => !notServed.test(path))
    .sort();
}

// A stylesheet that imports another (the shared look of web/shared/) is
// served with the imported rules in front of its own, as one file.
const importsAnother = (text) => /^\s*@import\s/m.test(text);

async function stage(web, out, bundles) {
  for (const path of await servedAsIs(web)) {
    await mkdir(dirname(join(out, path)), { recursive: true });
    if (path.endsWith('.css') && importsAnother(await readFile(join(web, path), 'utf8'))) {
      await build({ entryPoints: [join(web, path)], outfile: join(out, path), bundle: true, logLevel: 'warning' });
    } else {
      await copyFile(join(web, path), join(out, path));
    }
  }
  for (const bundle of bundles) {
    await build({
      entryPoints: [join(web, bundle.entry)],
      outfile: join(out, bundle.out),
      bundle: true,
      format: bundle.format ?? 'esm',
      target: 'es2022',
      external: bundle.external ?? [],
      absWorkingDir: web,
      nodePaths: [packages],
      // Every start parses the shell's and Memory's bundles in the web
      // process, and the program hands each over: without the sources'
      // comments and long local names that is measurably less work on a
      // small computer. The sources stay the readable copy.
      minify: true,
      legalComments: 'none',
      banner: bundle.banner ?? {},
      logLevel: 'warning',
    });
  }
}

const args = process.argv.slice(2);
const shell = args[0] === '--shell';
const [first, second, third] = shell ? args.slice(1) : args;
const table = shell ? shellBundles : bundles;
if (first === '--list') {
  const paths = [...(await servedAsIs(second)), ...table.map((bundle) => bundle.out)];
  process.stdout.write(paths.join('\n') + '\n');
} else if (first && second && !third) {
  await stage(resolve(first), resolve(second), table);
} else {
  process.stderr.write('usage: node stage.mjs [--shell] --list <tree> | node stage.mjs [--shell] <tree> <out>\n');
  process.exit(2);
}
