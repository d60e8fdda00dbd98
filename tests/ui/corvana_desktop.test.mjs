// A release opened in the desktop web view, the engine a person sees, keeps
// its data there: its own page in the program's tab stores a record and
// reads it back, while another program of this computer that names the
// release's page as its origin reads and changes nothing. The stand-in
// `claude` builds the app. Runs on a display (ctest starts it under xvfb-run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver, waitFor, writeFixture } from '../e2e/webdriver_client.mjs';
import { askAsAnotherProgram } from './lib/another_program.mjs';
import { removeWorkFolder } from './lib/processes.mjs';
import { builder, claudeEnvironment, grantProjectsFolder, stageClaude } from './lib/stand_in_builder.mjs';

const elvast = process.env.ELVAST;
const work = mkdtempSync(join(tmpdir(), 'elvast-corvana-desktop-'));
let bin;
let driver;
let session;
let corvana;

// The app's page stores a record, reads the collection back and stores what
// it read: both records are there only when the tab's writes and reads got
// through. Each has an id of its own, so a page loaded again adds nothing.
const KEEPS_DATA = `<script>
const json = { 'Content-Type': 'application/json' };
fetch('/elvast/data/notes', { method: 'POST', headers: json, body: JSON.stringify({ id: 'stored', text: 'from the tab' }) })
  .then(() => fetch('/elvast/data/notes')).then((answer) => answer.json())
  .then((read) => fetch('/elvast/data/notes', { method: 'POST', headers: json,
    body: JSON.stringify({ id: 'seen', count: read.records.length }) }));
</script>`;

const run = (script, args = []) => session.run(corvana, script, args);
const click = (path, what = path) => session.click(corvana, path, what);

/** Asks Corvana's API from the Corvana page: the answer's status and JSON. */
const api = (path) => session.runAsync(corvana, `const [path, done] = arguments;
  fetch('/elvast/api/corvana' + path, { cache: 'no-store' })
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ status: 0, body: String(e) }));`, [path]);

before(async () => {
  const fixture = writeFixture(work);
  bin = stageClaude(process.env.ELVAST_FAKE_CLAUDE, { 'builder1.script': builder('Notes', KEEPS_DATA) });
  Object.assign(process.env, { XDG_DATA_HOME: join(work, 'xdg'), XDG_CONFIG_HOME: join(work, 'xdg-config') },
    claudeEnvironment(bin));
  driver = await Driver.start();
  session = await driver.session(elvast, ['--fixture', fixture, '--open', 'app:corvana']);
  corvana = (await session.findView((url) => url.startsWith('corvana://localhost/'), 'the Corvana tab')).handle;
  await grantProjectsFolder(join(work, 'data'));
});

after(async () => {
  await session?.close();
  driver?.stop();
  // The verification browser may still be ending and writing its profile.
  await removeWorkFolder(work);
  if (bin) rmSync(bin, { recursive: true, force: true });
});

test('a release opened in its tab keeps its data, which no other program reaches', async () => {
  await click('#create-app', 'Create an app');
  await session.type(corvana, 'dialog[open] textarea', 'A page to keep notes.');
  await click("//dialog[@open]//button[normalize-space()='Start']", 'Start');
  const project = await waitFor(async () => new URLSearchParams((await run('return location.hash')).slice(1)).get('project'),
    'the window on the new project');
  const release = await waitFor(async () => {
    const jobs = (await api(`/projects/${project}/jobs`)).body.jobs ?? [];
    const failed = jobs.find((job) => ['failed', 'blocked', 'interrupted'].includes(job.state));
    if (failed) throw new Error(`the job ended ${failed.state}: ${failed.message}`);
    return (await api(`/projects/${project}/releases`)).body.releases?.[0];
  }, 'the release', 240_000);
  await click(`//*[@data-release='${release.id}']//button[normalize-space()='Open']`, 'Open');

  const records = async () => {
    const { body } = await api(`/projects/${project}/data-branches/${release.dataBranchId}`);
    return body.records ?? {};
  };
  const kept = await waitFor(async () => {
    const now = await records();
    return now['notes.seen'] ? now : null;
  }, 'the records the release\'s tab stored');
  assert.equal(kept['notes.seen'].count, 1, 'the tab read back the record it stored');
  assert.equal(kept['notes.stored'].text, 'from the tab');

  const { port } = (await api(`/projects/${project}/releases/${release.id}/runtime`)).body;
  for (const [method, path, body] of [['GET', '/elvast/data/notes'], ['POST', '/elvast/data/notes', { text: 'forged' }],
    ['DELETE', '/elvast/data/notes/seen?revision=1']]) {
    const refused = await askAsAnotherProgram(port, method, path, body);
    assert.equal(refused.status, 403, `${method} ${path} from another program`);
    assert.equal(refused.body.error, "Only Elvast's own views reach this release's data.");
  }
  assert.deepEqual(Object.keys(await records()).sort(), Object.keys(kept).sort(), 'nothing was changed from outside');
});
