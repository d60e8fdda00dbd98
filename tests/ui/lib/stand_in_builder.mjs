// The stand-in `claude` that builds Corvana's apps in the browser checks, the
// grant of Corvana's work folder its jobs need, as Devices records it, and the
// program started with both and its Corvana window open.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, tabPage, waitFor } from './program.mjs';

export const INIT = 'out {"type":"system","subtype":"init","session_id":"s1","model":"fake","permissionMode":"default","tools":[]}';

export const result = (text) => `out ${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: text,
  session_id: 's1', total_cost_usd: 0.01, num_turns: 1 })}`;
const write = (path, text) => `write ${path} ${JSON.stringify(text)}`;

/** A builder's run: it writes the app (with `script` in its page) with a check that passes, and reports. */
export function builder(title, script = '') {
  return ['read /dev/null', INIT,
    write('index.html', `<!doctype html><html><head><title>${title}</title></head><body><h1 id="title">${title}</h1>${script}</body></html>`),
    write('elvast/checks/title.js', `export default async (t) => { t.expect(t.text('#title') === '${title}', 'the title shows'); }`),
    result(`Built ${title}.`), 'read-to-eof /dev/null'];
}

/**
 * `claude` for the PATH, in a folder of its own: the n-th builder run plays
 * the script `builder<n>.script` of `scripts`, later runs `builder.script`,
 * and the assistant's runs answer an empty object.
 */
export function stageClaude(fakeClaude, scripts) {
  const bin = mkdtempSync(join(tmpdir(), 'elvast-corvana-bin-'));
  for (const [name, lines] of Object.entries({ 'assistant.script': ['read /dev/null', result('{}')], ...scripts })) {
    writeFileSync(join(bin, name), `${lines.join('\n')}\n`);
  }
  // The job's Claude Code runs in a wall that shows it its own installation
  // and lets it write only the job's folders: the fake sits beside `claude`
  // and the count of runs is kept in the work folder granted to jobs, the
  // parent of the job's own folder it starts in. The person's own Claude Code
  // state (CLAUDE_CONFIG_DIR) is a folder of the test's, out of the job's reach.
  copyFileSync(fakeClaude, join(bin, 'fake_claude'));
  chmodSync(join(bin, 'fake_claude'), 0o755);
  mkdirSync(join(bin, 'state'));
  const fake = join(bin, 'fake_claude');
  // Only shell built-ins: the runner starts `claude` with a cleared environment.
  writeFileSync(join(bin, 'claude'), `#!/bin/sh
case "$*" in *--no-session-persistence*) ELVAST_FAKE_CLAUDE_SCRIPT='${bin}/assistant.script' exec '${fake}' "$@" ;; esac
count="\${PWD%/*}/.stand-in-runs"
n=0; [ -f "$count" ] && read n < "$count"; n=$((n+1)); echo "$n" > "$count"
script='${bin}/builder'$n'.script'; [ -f "$script" ] || script='${bin}/builder.script'
ELVAST_FAKE_CLAUDE_SCRIPT="$script" exec '${fake}' "$@"
`);
  chmodSync(join(bin, 'claude'), 0o755);
  return bin;
}

/** The environment the program's runs of `claude` need to find the stand-in staged in `bin`. */
export const claudeEnvironment = (bin) => ({ PATH: `${bin}:${process.env.PATH}`, CLAUDE_CONFIG_DIR: join(bin, 'state') });

/** The person grants Corvana's work folder of the data folder `data` with `programs` (Claude Code unless told) allowed. */
export async function grantProjectsFolder(data, programs = ['claude']) {
  const work = join(data, 'corvana', 'work');
  mkdirSync(work, { recursive: true });
  const database = join(data, 'devices', 'devices.sqlite');
  const sqlite = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', database, statement], { encoding: 'utf8' });
  // The program makes the file a moment before its tables, a moment a busy
  // computer stretches: the grant waits for the table it goes in.
  await waitFor(() => existsSync(database) && sqlite("SELECT 1 FROM sqlite_master WHERE name='host_grants'").trim() === '1',
    20000, 'the devices store\'s grants');
  sqlite(`INSERT INTO host_grants(id, folder, programs, created_at) VALUES('grant-1', '${work}', '${JSON.stringify(programs)}', '2026-01-01T00:00:00.000Z')`);
}

/**
 * The program with `claude` staged from `scripts` (as stageClaude takes them,
 * the stand-in named by ELVAST_FAKE_CLAUDE), the jobs' work folder granted,
 * and its Corvana window at 1280 by 900. The window is opened by the
 * program's own tab, so the view stays the one shown: a view the window
 * hides draws no frames, and a picture of it waits for one.
 * Gives {program, page, bin}; `bin` is the staged folder, the caller's to remove.
 */
export async function startCorvanaWithBuilders(scripts) {
  if (!process.env.ELVAST_FAKE_CLAUDE) throw new Error('ELVAST_FAKE_CLAUDE must name the stand-in claude program');
  const bin = stageClaude(process.env.ELVAST_FAKE_CLAUDE, scripts);
  const program = await startProgram({ open: 'app:corvana', env: claudeEnvironment(bin) });
  await grantProjectsFolder(join(program.work, 'data'));
  const page = await tabPage(program.browser, 'http://corvana.localhost/');
  await page.setViewportSize({ width: 1280, height: 900 });
  return { program, page, bin };
}
