// Work run in a contribution of the Corvana window, on this computer in the
// contribution's folder, as a person starts and watches it: a run whose
// output floods says, after the part it kept, that the rest was not kept,
// both while it is watched as it goes and when it is opened once it ended.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { screenshot, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';
import { grantProjectsFolder } from './lib/stand_in_builder.mjs';
import { askCorvana } from './lib/corvana_api.mjs';

const CORVANA = 'http://corvana.localhost/';

let program;
let page;
let watched;

before(async () => {
  program = await startProgram({ open: 'app:corvana' });
  // A contribution's commands run with the shell, the program granted as "cmd".
  await grantProjectsFolder(join(program.work, 'data'), ['cmd']);
  page = await tabPage(program.browser, CORVANA);
  await page.setViewportSize({ width: 1280, height: 900 });
  watched = watchRequests(page);
});

after(async () => {
  await program?.stop();
});

const api = (path, body) => askCorvana(page, path, body);

// seq writes 1,988,895 bytes; a run keeps its first 1 MiB, which ends inside a number.
const FLOOD = 'seq 1 300000';
const CUT = /\n\d+\n\[Only the first 1\.0 MB of the output is kept; the run wrote 2\.0 MB\.\]\n$/;

test('a run that floods its output says, after the part it kept, that the rest was not kept', async () => {
  const project = (await api('/projects', { name: 'flood', kind: 'software', entry: 'index.html', description: '' })).body;
  const contribution = (await api(`/projects/${project.id}/contributions`, { title: 'Print a lot' })).body;
  await page.evaluate((hash) => { location.hash = hash; }, `project=${project.id}&view=contributions&contribution=${contribution.id}`);
  const panel = page.locator('#developer');
  await panel.getByText("Runs directly in the contribution's folder with your access.").waitFor({ timeout: 20000 });
  const startRun = async (command) => {
    await panel.getByLabel('Command or prompt').fill(command);
    await panel.getByRole('button', { name: 'Start run' }).click();
    const said = await waitFor(async () => {
      const text = (await page.locator('#notice').textContent()) ?? '';
      return text && !text.endsWith('…') ? text : null;
    }, 20000, 'the outcome of starting the run');
    assert.equal(said, 'The run started.');
  };
  const output = panel.locator('pre.run-output');
  const showsCut = () => page.waitForFunction((source) =>
    new RegExp(source).test(document.querySelector('#developer pre.run-output')?.textContent ?? ''), CUT.source, { timeout: 30000 });
  const ended = (task) => panel.locator('.runs li').filter({ hasText: task }).locator('.badge', { hasText: 'finished' });

  // Watched as it goes: the run waits a moment, so the page follows it live.
  await startRun(`sh sleep 1; ${FLOOD}`);
  await ended(FLOOD).waitFor({ timeout: 60000 });
  await showsCut();
  await output.evaluate((node) => { node.scrollTop = node.scrollHeight; node.scrollIntoView({ block: 'end' }); });
  await screenshot(page, 'corvana-run-flood');

  // A run that wrote little says nothing of the kind.
  await startRun('sh echo short');
  await ended('echo short').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#developer pre.run-output')?.textContent.includes('short'));
  assert.doesNotMatch(await output.textContent(), /Only the first/);

  // Opened once it ended: its kept output is read once, and says the same.
  await panel.locator('.runs li').filter({ hasText: FLOOD }).getByRole('button', { name: 'Output' }).click();
  await showsCut();
  assert.equal((await output.textContent()).match(/Only the first/g).length, 1, 'the note is said once');
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});
