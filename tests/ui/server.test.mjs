// The Server page in a Memory tab of the running program: the engines, the
// permissions of the built-in agents, the tools and skills, a package folder
// installed and put to use, the review schedule and the connections.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { screenshot, startInMemoryTab, waitFor, within } from './lib/program.mjs';

let program;
let page;
let watched;

before(async () => {
  ({ program, page, watched } = await startInMemoryTab({ width: 1280, height: 900 }));
});

after(async () => {
  await program?.stop();
});

const notice = () => page.locator('.server-notice');
const section = (id) => page.locator(`#server-${id}`);

/** A package folder with one file and its manifest. */
function packageFolder() {
  const folder = join(program.work, 'notes-board');
  mkdirSync(folder, { recursive: true });
  const script = 'export function mount() {}\n';
  writeFileSync(join(folder, 'app.js'), script);
  const digest = createHash('sha256').update(script).digest('hex');
  writeFileSync(join(folder, 'package.json'), JSON.stringify({
    id: 'notes-board', version: '1.0.0', name: 'Notes board', hostApi: 1, files: { 'app.js': digest },
  }));
  return folder;
}

test('the page shows the engines, the permissions, the tools and the skills', async () => {
  await page.selectOption('#local-application', 'server');
  await page.locator('.server-page h1', { hasText: 'Server' }).waitFor();
  await section('engines').getByText('Background runner').waitFor();
  assert.match(await section('engines').textContent(), /Claude Code/);
  await section('engines').locator('.chat-providers').waitFor();
  assert.equal(await section('tools').locator('tbody tr').count(), 14);
  const skills = await section('skills').locator('.server-skills > li strong').allTextContents();
  assert.deepEqual(skills, ['Organize Memory', 'Create database view', 'Feed management', 'Project briefing']);
  const tibrel = section('permissions').locator('.server-agent', { hasText: 'Tibrel' });
  await tibrel.waitFor();
  assert.match(await tibrel.textContent(), /Curator/);
  assert.ok(await tibrel.locator('.server-chip', { hasText: 'feed.compose' }).count(), 'the curator may compose the feed');
  const builder = section('permissions').locator('.server-agent', { hasText: 'Builder' });
  assert.equal(await builder.locator('.server-chip', { hasText: 'memory.create' }).count(), 0, 'the Builder only reads');
  await screenshot(page, 'server-top');
});

test('a package folder is installed, put to use and rolled back', async () => {
  await section('packages').getByRole('button', { name: 'Install' }).click();
  assert.equal(await notice().textContent(), '', 'an empty folder sends nothing');
  await page.locator('#server-package-path').fill(join(program.work, 'no-such-folder'));
  await section('packages').getByRole('button', { name: 'Install' }).click();
  await waitFor(async () => (await notice().textContent()) === 'That folder has no package.json.', 5000, 'the refusal');

  await page.locator('#server-package-path').fill(`  ${packageFolder()}  `);
  await section('packages').getByRole('button', { name: 'Install' }).click();
  await waitFor(async () => /notes-board 1\.0\.0 is installed/.test(await notice().textContent()), 5000, 'the install notice');
  const entry = section('packages').locator('.server-package[data-package="notes-board"]');
  await entry.waitFor();
  assert.match(await entry.textContent(), /Notes board|notes-board/);

  await entry.getByRole('button', { name: 'Use 1.0.0' }).click();
  await waitFor(async () => (await notice().textContent()) === 'notes-board 1.0.0 is active; it is served on the next load of that application.', 5000, 'the active notice');
  await entry.getByText('1.0.0 · active').waitFor();
  await section('packages').scrollIntoViewIfNeeded();
  await screenshot(page, 'server-packages');

  await entry.getByRole('button', { name: 'Back to bundled' }).click();
  await waitFor(async () => /^notes-board bundled is served again\.$/.test(await notice().textContent()), 5000, 'the rollback notice');
  // The notice comes before the list is read again; the entry offers 1.0.0
  // once that read is drawn (and the next check holds the read after it).
  await entry.getByRole('button', { name: 'Use 1.0.0' }).waitFor({ timeout: 10000 });
});

test('the review schedule is changed and shown with its reason to wait', async () => {
  // An action's redraw may come while the person types the minutes: the
  // packages read after "Use 1.0.0" is held until they are typed.
  let reached, release;
  const arrived = new Promise((resolve) => { reached = resolve; });
  const released = new Promise((resolve) => { release = resolve; });
  await page.route('http://memory.localhost/elvast/api/packages', async (route) => {
    reached();
    await released;
    await route.continue();
  }, { times: 1 });
  const entry = section('packages').locator('.server-package[data-package="notes-board"]');
  await entry.getByRole('button', { name: 'Use 1.0.0' }).click();
  await within(arrived, 10000, 'the packages read after "Use 1.0.0"');
  const every = section('review').locator('#server-review-every');
  await every.fill('30');
  const typedInto = await every.elementHandle();
  release();
  await waitFor(() => typedInto.evaluate((field) => !field.isConnected), 30000, 'the page to be drawn again');
  assert.equal(await every.inputValue(), '30', 'the typed minutes kept over the redraw');
  await section('review').getByRole('button', { name: 'Save schedule' }).click();
  await waitFor(async () => /every 30 minutes|Scheduled reviews are off/.test(await notice().textContent()), 5000, 'the schedule notice');
  const overview = await page.evaluate(async () => (await fetch('/elvast/api/curation')).json());
  assert.equal(overview.schedule.everyMinutes, 30);
  // Without a ChatGPT sign-in the page says why a review cannot run.
  assert.match(await section('review').textContent(), /Connect ChatGPT in Server to run reviews\./);
  await section('connections').scrollIntoViewIfNeeded();
  await screenshot(page, 'server-review-connections');
});

test('a build without ChatGPT sign-in promises no review', async () => {
  const schedule = section('review');
  await page.route('http://memory.localhost/elvast/api/chat/providers/chatgpt',
    (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"Not here."}' }));
  await page.selectOption('#local-application', 'memory');
  await page.selectOption('#local-application', 'server');
  await section('engines').getByText('ChatGPT sign-in is not part of this build yet.').waitFor();
  await schedule.getByText('so no review runs here.').waitFor();
  const text = await schedule.textContent();
  assert.doesNotMatch(text, /Connect ChatGPT/);
  assert.match(text, /Next reviewNone in this build/);
  assert.equal(await schedule.getByRole('button', { name: 'Review now' }).isDisabled(), true);
  await schedule.scrollIntoViewIfNeeded();
  await screenshot(page, 'server-review-without-signin');
  await page.unroute('http://memory.localhost/elvast/api/chat/providers/chatgpt');
});

test('nothing the page asked for failed, except the refusals the tests caused', () => {
  const caused = ['400 POST http://memory.localhost/elvast/api/packages/install', '503 GET http://memory.localhost/elvast/api/chat/providers/chatgpt'];
  const unexpected = watched.failed.filter((line) => !caused.some((start) => line.startsWith(start)));
  assert.deepEqual(unexpected, []);
  assert.deepEqual(watched.errors, []);
});
