// A delivery job stopped from its card in the Corvana window while its agent
// is at work, as a person stops it: the stop is only a request then, and the
// job goes on until the runner has ended the agent. The window says the stop
// is on its way for as long as the card still shows the job working, where
// it said nothing and left the person to wonder whether Stop did anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { screenshot, waitFor, watchRequests } from './lib/program.mjs';
import { INIT, startCorvanaWithBuilders } from './lib/stand_in_builder.mjs';
import { askCorvana } from './lib/corvana_api.mjs';

let program;
let bin;
let page;
let watched;

before(async () => {
  // The builder takes no notice of a stop: the runner ends it once its wait for the agent is over.
  ({ program, page, bin } = await startCorvanaWithBuilders({ 'builder.script': ['read /dev/null', INIT, 'hang'] }));
  watched = watchRequests(page);
});

after(async () => {
  await program?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

test('a job stopped while its agent works says the stop is on its way until the job has ended', async () => {
  await page.locator('#create-app').click();
  const dialog = page.locator('dialog[open]');
  await dialog.locator('textarea').fill('A page that never gets done.');
  await dialog.getByRole('button', { name: 'Start' }).click();
  const card = page.locator('.card.job').filter({ hasText: 'A page that never gets done.' });
  await card.getByText('Working', { exact: true }).waitFor({ timeout: 60000 });
  const project = new URLSearchParams(new URL(page.url()).hash.slice(1)).get('project');

  const notice = page.locator('#notice');
  await card.getByRole('button', { name: 'Stop' }).click();
  await notice.filter({ hasText: 'Waiting for the agent to stop…' }).waitFor({ timeout: 10000 });
  assert.equal(await card.getByText('Working', { exact: true }).count(), 1, 'the card still shows the job at work');
  await screenshot(page, 'corvana-job-stopping');

  const ended = await waitFor(async () => {
    const job = (await askCorvana(page, `/projects/${project}/jobs`)).body.jobs[0];
    return ['queued', 'running', 'waiting-input'].includes(job.state) ? null : job;
  }, 60000, 'the job to end');
  assert.equal(ended.state, 'canceled');
  // The card follows at the next poll, and the notice goes with the state it spoke of.
  await card.getByRole('button', { name: 'Resume' }).waitFor({ timeout: 10000 });
  await waitFor(async () => (await notice.textContent()) === '', 10000, 'the notice taken down');
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});
