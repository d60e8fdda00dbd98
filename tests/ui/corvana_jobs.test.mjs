// Delivery jobs followed in the Corvana window while they work, as a person
// follows them: the home view's card of a project whose job is at work
// follows it until its release, where it stood as it was until the page was
// read again; and a job stopped from its card while its agent works says the
// stop is on its way, since the stop is only a request then and the job goes
// on until the runner has ended the agent, where the window said nothing and
// left the person to wonder whether Stop did anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { screenshot, waitFor, watchRequests } from './lib/program.mjs';
import { INIT, builder, startCorvanaWithBuilders } from './lib/stand_in_builder.mjs';
import { askCorvana } from './lib/corvana_api.mjs';

let program;
let bin;
let page;
let watched;

before(async () => {
  // The first builder takes a while before it writes the app; the later
  // ones take no notice of a stop: the runner ends them once its wait for
  // the agent is over.
  const slowly = builder('Notes');
  slowly.splice(2, 0, 'sleep 5000');
  ({ program, page, bin } = await startCorvanaWithBuilders({ 'builder1.script': slowly, 'builder.script': ['read /dev/null', INIT, 'hang'] }));
  watched = watchRequests(page);
});

after(async () => {
  await program?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

/** Asks for an app from the header; gives the project the window moved to. */
async function askForApp(words) {
  await page.locator('#create-app').click();
  const dialog = page.locator('dialog[open]');
  await dialog.locator('textarea').fill(words);
  await dialog.getByRole('button', { name: 'Start' }).click();
  await page.locator('.card.job').filter({ hasText: words }).waitFor({ timeout: 20000 });
  return new URLSearchParams(new URL(page.url()).hash.slice(1)).get('project');
}

test('the home view\'s card follows a job at work until its release', async () => {
  const project = await askForApp('A page to keep notes.');
  await page.getByRole('button', { name: '← Projects' }).click();
  const card = page.locator(`.card.project[data-project="${project}"]`);
  await card.locator('.badge', { hasText: /^(Queued|Working)$/ }).waitFor({ timeout: 10000 });
  // Released while the person looks at the home view, with nothing pressed.
  await card.locator('.title', { hasText: 'Release 1' }).waitFor({ timeout: 60000 });
  await card.locator('.badge', { hasText: 'Open releases and jobs' }).waitFor({ timeout: 10000 });
  await card.locator('.title').click();
  await page.locator('.project-head h2').waitFor();
});

test('a job stopped while its agent works says the stop is on its way until the job has ended', async () => {
  const project = await askForApp('A page that never gets done.');
  const card = page.locator('.card.job').filter({ hasText: 'A page that never gets done.' });
  await card.getByText('Working', { exact: true }).waitFor({ timeout: 60000 });

  const notice = page.locator('#notice');
  await card.getByRole('button', { name: 'Stop' }).click();
  await notice.filter({ hasText: 'Waiting for the agent to stop…' }).waitFor({ timeout: 10000 });
  assert.equal(await card.getByText('Working', { exact: true }).count(), 1, 'the card still shows the job at work');
  await screenshot(page, 'corvana-job-stopping');

  const ended = await waitFor(async () => {
    const job = (await askCorvana(page, `/projects/${project}/jobs`)).body.jobs.find((j) => j.prompt === 'A page that never gets done.');
    return ['queued', 'running', 'waiting-input'].includes(job.state) ? null : job;
  }, 60000, 'the job to end');
  assert.equal(ended.state, 'canceled');
  // The card follows at the next poll, and the notice goes with the state it spoke of.
  await card.getByRole('button', { name: 'Resume' }).waitFor({ timeout: 10000 });
  await waitFor(async () => (await notice.textContent()) === '', 10000, 'the notice taken down');
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});
