// Connecting Memory to the hosted workspace from the Memory window, as a
// person does it: the Workspace panel asks them to sign in, opens the
// workspace in the main-site tab, where they sign in, and then offers what to
// connect; connecting runs the first sync, whose outcome the panel shows.
// When the workspace later refuses the sign-in, the panel offers the
// workspace's tab again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PERSON, startWorkspace, useWorkspace } from '../fakes/workspace/workspace.mjs';
import { newTab } from './lib/destinations.mjs';
import { makeWorkFolder, screenshot, shellPage, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';

const text = (page, id) => page.locator(`#${id}`).textContent();
const shown = (page, id) => page.locator(`#${id}`).isVisible();
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

/**
 * Runs `steps` with the program started over a data folder whose site and
 * workspace are a fake workspace of its own, Memory open in its tab.
 */
async function inProgram(steps) {
  const workspace = await startWorkspace();
  const folder = makeWorkFolder({ certificate: false });
  useWorkspace(folder, workspace);
  const program = await startProgram({ folder });
  try {
    const shell = await shellPage(program.browser);
    const memory = await tabPage(program.browser, 'http://memory.localhost');
    await steps({ workspace, program, shell, memory });
  } finally {
    await program.stop();
    // A workspace stopped by the steps is not stopped again.
    await workspace.stop();
  }
}

/**
 * Opens the workspace from the panel's sign-in offer, signs in there, and
 * comes back to the Memory tab, whose "Check again" then offers what to connect.
 */
async function signInForTheChoice(program, workspace, shell, memory) {
  // The workspace opens in the main-site tab, where the person signs in.
  await memory.locator('#sync-open-workspace').click();
  const site = await tabPage(program.browser, workspace.website);
  await site.locator('#sign-in').click();
  await waitFor(async () => (await text(site, 'who')) === `Signed in as ${PERSON.email}`, 10000, 'the site signed in');

  // Back in the Memory tab, "Check again" finds the account and offers the choice.
  await shell.locator('#chrome-tabs .tab').first().click();
  // Each check waits for its answer: linking this computer takes a few seconds.
  await waitFor(async () => {
    if (await shown(memory, 'sync-form')) return true;
    const answered = memory.waitForResponse((response) => response.url().endsWith('/sync/preview'), { timeout: 60000 });
    await memory.locator('#sync-retry').click();
    await answered;
    return shown(memory, 'sync-form');
  }, 90000, 'the connect choice');
}

test('the Workspace panel connects this computer and shows the first sync', () => inProgram(async ({ workspace, program, shell, memory }) => {
  const problems = watchRequests(memory);
  await memory.locator('#local-workspace').waitFor();
  const created = await memory.evaluate(async () => {
    const response = await fetch('/elvast/api/memory/records', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'note', title: 'Trip notes', body: 'Pack light' }),
    });
    return response.status;
  });
  assert.equal(created, 201);

  // Nobody signed in: the panel offers to open the workspace.
  await memory.locator('#local-workspace').click();
  await waitFor(() => shown(memory, 'sync-signin'), 20000, 'the sign-in offer');
  assert.equal(await text(memory, 'sync-summary'), 'This computer is not connected to a workspace.');
  await screenshot(memory, 'memory-sync-sign-in');

  await signInForTheChoice(program, workspace, shell, memory);
  assert.equal(await text(memory, 'sync-account'), 'Fake workspace');
  assert.match(await text(memory, 'sync-local-all'), /^\d+ records?, 0 files$/);
  await memory.locator('#sync-create-name').fill('Laptop');
  // The choices are drawn in the applications' accent, not the toolkit's own blue.
  const accent = await memory.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = getComputedStyle(document.documentElement).getPropertyValue('--accent');
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
  assert.deepEqual(await memory.locator('#sync-form input[type=radio]').evaluateAll((radios) =>
    [...new Set(radios.map((radio) => getComputedStyle(radio).accentColor))]), [accent]);
  await screenshot(memory, 'memory-sync-choice');

  // Connecting runs the first sync; the panel follows it to its end.
  await memory.locator('#sync-connect').click();
  await waitFor(() => shown(memory, 'sync-connected'), 20000, 'the connected panel');
  await waitFor(async () => /sent to the workspace\.$/.test(await text(memory, 'sync-result')), 60000, 'the first sync to finish');
  const facts = await memory.locator('.sync-facts dd').allTextContents();
  assert.deepEqual(facts.slice(0, 3), [PERSON.email, 'Everything on this computer', 'Laptop']);
  assert.notEqual(facts[3], 'Not yet');
  assert.equal(await text(memory, 'local-sync-state'), 'Synced');
  // The form that held Connect is gone: the keyboard is on Sync now, not on nothing.
  await waitFor(async () => (await focused(memory)) === 'sync-run', 10000, 'the keyboard on Sync now');
  await screenshot(memory, 'memory-sync-first-pass');

  // A file added in the workspace folder arrives with Sync now, and the storage line counts it.
  const folderId = (await workspace.state()).records.find((record) => record.title === 'Laptop').id;
  await workspace.control({ bigFile: { parentId: folderId, bytes: 5000, title: 'Scan' } });
  await memory.locator('#sync-run').click();
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record brought here.', 60000, 'the file brought here');
  await waitFor(async () => (await text(memory, 'local-storage')) === '5.0 kB stored · 1 file', 10000, 'the storage line to count the file');
  await screenshot(memory, 'memory-sync-brought');

  // Opened again, the page says in its header that this computer syncs.
  await memory.reload();
  await waitFor(async () => (await shown(memory, 'local-sync-state')) && (await text(memory, 'local-sync-state')) === 'Synced',
    20000, 'the header to say Synced');

  // The workspace stops accepting this computer: the next sync says so and
  // offers the way back, the workspace in its tab, where the person signs in again.
  await workspace.control({ sessionStatus: 401 });
  await memory.locator('#local-workspace').click();
  await memory.locator('#sync-run').click();
  await waitFor(() => shown(memory, 'sync-signin'), 60000, 'the sign-in offer of a connected computer');
  assert.match(await text(memory, 'sync-result'), /^The last sync did not run: /);
  assert.equal(await text(memory, 'local-sync-state'), 'Not synced');
  await screenshot(memory, 'memory-sync-sign-in-again');
  await memory.locator('#sync-open-workspace').click();
  await waitFor(async () => (await shell.locator('#chrome-tabs .tab.selected').getAttribute('data-kind')) === 'workspace',
    10000, 'the workspace tab in front');
  await workspace.control({ sessionStatus: 200 });
  await shell.locator('#chrome-tabs .tab[data-kind="memory"]').click();
  await memory.locator('#sync-retry').click();
  // The header's chip follows the status on its own look, and may say Synced
  // a moment before the panel has drawn the pass's result.
  await waitFor(async () => !(await shown(memory, 'sync-signin')) && (await text(memory, 'local-sync-state')) === 'Synced' &&
    (await text(memory, 'sync-result')) !== '', 60000, 'a sync that runs again');
  assert.equal(await text(memory, 'sync-result'), 'Everything was already in step.');

  const state = await workspace.state();
  const laptop = state.records.find((record) => record.title === 'Laptop');
  const trip = state.records.find((record) => record.title === 'Trip notes');
  assert.equal(laptop?.type, 'folder');
  assert.equal(trip?.parentId, laptop.id);
  assert.equal(trip.body, 'Pack light');

  // Disconnecting keeps everything here and offers the choice again, with the keyboard on Connect.
  await memory.locator('#sync-disconnect').click();
  await waitFor(() => shown(memory, 'sync-form'), 20000, 'the choice offered again');
  assert.equal(await text(memory, 'sync-summary'), 'This computer is not connected to a workspace.');
  await waitFor(async () => (await focused(memory)) === 'sync-connect', 10000, 'the keyboard on Connect');
  assert.deepEqual(problems.errors, []);
}));

test('a record changed on both sides is settled from the panel, and its open page follows', () => inProgram(async ({ workspace, program, shell, memory }) => {
  await memory.setViewportSize({ width: 1280, height: 820 });
  const problems = watchRequests(memory);
  await memory.locator('.memory-app:not(.busy) .collection').waitFor();
  const plan = await memory.evaluate(async () => (await fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'note', title: 'Plan', body: 'First plan' }),
  })).json());
  await memory.locator('#local-workspace').click();
  await waitFor(() => shown(memory, 'sync-signin'), 20000, 'the sign-in offer');
  await signInForTheChoice(program, workspace, shell, memory);
  await memory.locator('#sync-connect').click();
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record sent to the workspace.', 60000, 'the first sync');
  await memory.locator('#sync-dialog .sync-head button').click();

  // The note is written on this computer and, meanwhile, in the workspace.
  await memory.reload();
  await memory.locator('.tree-label', { hasText: 'Plan' }).click();
  const field = memory.getByPlaceholder('Start writing… Use [[ to link.');
  await field.fill('Plan typed on this computer');
  await field.press('Tab');
  await waitFor(async () => (await memory.locator('.save-status').textContent()) === 'Saved', 10000, 'the typed text saved');
  const copy = (await workspace.state()).records.find((record) => record.title === 'Plan');
  const written = await workspace.memory('PUT', `records/${copy.id}`, { body: 'Plan written in the workspace' }, { 'If-Match': copy.revision });
  assert.equal(written.body, 'Plan written in the workspace');

  // The sync finds it changed on both sides and says only that.
  await memory.locator('#local-workspace').click();
  await memory.locator('#sync-run').click();
  await waitFor(() => shown(memory, 'sync-conflicts-box'), 60000, 'the record changed on both sides');
  assert.equal(await text(memory, 'sync-result'), '1 record changed on both sides.');
  assert.equal(await text(memory, 'local-sync-state'), 'Sync needs you');
  await screenshot(memory, 'memory-sync-conflict');

  // Taking the workspace's text settles it, and the page open under the
  // panel shows that text: what is typed next is saved over it, not refused.
  await memory.getByRole('button', { name: 'Take the workspace’s' }).click();
  await waitFor(async () => !(await shown(memory, 'sync-conflicts-box')), 20000, 'the conflict settled');
  assert.equal(await text(memory, 'sync-result'), 'Everything was already in step.');
  await memory.locator('#sync-dialog .sync-head button').click();
  await waitFor(async () => (await field.inputValue()) === 'Plan written in the workspace', 10000, 'the open page to show the workspace’s text');
  await field.press('End');
  await memory.keyboard.type(', then more');
  await field.press('Tab');
  await waitFor(async () => (await memory.locator('.save-status').textContent()) === 'Saved', 10000, 'the next text saved');
  const stored = await memory.evaluate(async (id) => (await (await fetch(`/elvast/api/memory/records/${id}`)).json()).body, plan.id);
  assert.equal(stored, 'Plan written in the workspace, then more');
  await screenshot(memory, 'memory-sync-settled');

  // A record written in the workspace comes with Sync now into the sidebar beside the open page.
  const laptop = (await workspace.state()).records.find((record) => record.title === 'This computer');
  await workspace.memory('POST', 'records', { type: 'note', title: 'From the workspace', parentId: laptop.id });
  await memory.locator('#local-workspace').click();
  await memory.locator('#sync-run').click();
  // The text typed since goes the other way in the same sync.
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record brought here, 1 record sent to the workspace.',
    60000, 'the record brought here');
  await memory.locator('#sync-dialog .sync-head button').click();
  await memory.locator('.memory-sidebar .tree-label', { hasText: 'From the workspace' }).waitFor({ timeout: 10000 });
  assert.equal(await field.inputValue(), 'Plan written in the workspace, then more');

  // The workspace goes away: the panel says so and offers Sync now, not a sign-in.
  await workspace.stop();
  await memory.locator('#local-workspace').click();
  await memory.locator('#sync-run').click();
  await waitFor(async () => (await text(memory, 'sync-result')) ===
    'The last sync did not run: Your workspace cannot be reached right now. Memory keeps working on this computer.', 60000, 'the failed sync');
  assert.equal(await shown(memory, 'sync-signin'), false);
  assert.equal(await text(memory, 'local-sync-state'), 'Not synced');
  await screenshot(memory, 'memory-sync-unreachable');
  assert.deepEqual(problems.errors, []);
}));

/** Opens the note `title` in a new tab, found from its address field, and gives that tab's page. */
async function noteInAnotherTab(program, shell, first, title) {
  await newTab(shell);
  await shell.locator('#chrome-address').fill(title);
  await shell.locator('#nt-suggest .row', { hasText: 'Memory on this computer · note' }).first().click();
  return waitFor(() => program.browser.contexts().flatMap((context) => context.pages())
    .find((page) => page !== first && page.url().startsWith('http://memory.localhost')), 20000, 'a second Memory tab');
}

test('the header says how the last sync went, in every Memory tab as it happens', () => inProgram(async ({ workspace, program, shell, memory }) => {
  const problems = watchRequests(memory);
  await memory.locator('.memory-app:not(.busy) .collection').waitFor();
  await memory.evaluate(() => fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'note', title: 'Packing list', body: 'Boots' }),
  }));
  await memory.locator('#local-workspace').click();
  await waitFor(() => shown(memory, 'sync-signin'), 20000, 'the sign-in offer');
  await signInForTheChoice(program, workspace, shell, memory);
  await memory.locator('#sync-connect').click();
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record sent to the workspace.', 60000, 'the first sync');
  assert.equal(await text(memory, 'local-sync-state'), 'Synced');
  await memory.locator('#sync-dialog .sync-head button').click();

  // The note opened in a tab of its own: a second Memory tab.
  const other = await noteInAnotherTab(program, shell, memory, 'Packing list');
  const otherProblems = watchRequests(other);
  await waitFor(async () => (await text(other, 'local-sync-state')) === 'Synced', 20000, 'the second tab to say Synced');

  // A file in the workspace whose download breaks: the sync ends with a record it could not bring.
  const folderId = (await workspace.state()).records.find((record) => record.title === 'This computer').id;
  await workspace.control({ bigFile: { parentId: folderId, bytes: 5000, title: 'Scan' } });
  await workspace.control({ dropDownloads: 1 });
  await shell.locator('#chrome-tabs .tab[data-kind="memory"]').first().click();
  await memory.locator('#local-workspace').click();
  await memory.locator('#sync-run').click();
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record could not be synced.', 60000, 'the sync with a failure');
  assert.match(await text(memory, 'sync-failures'), /^Scan: The file could not be downloaded/);
  assert.equal(await text(memory, 'local-sync-state'), 'Not synced');
  await screenshot(memory, 'memory-sync-failure-header');
  // The other tab, never reloaded, says the same.
  await waitFor(async () => (await text(other, 'local-sync-state')) === 'Not synced', 20000, 'the second tab to say Not synced');

  // Sync now again brings the file: both headers say Synced.
  await memory.locator('#sync-run').click();
  await waitFor(async () => (await text(memory, 'sync-result')) === '1 record brought here.', 60000, 'the file brought here');
  assert.equal(await text(memory, 'local-sync-state'), 'Synced');
  await waitFor(async () => (await text(other, 'local-sync-state')) === 'Synced', 20000, 'the second tab to say Synced again');
  // What the sync brought counts there too.
  await waitFor(async () => (await text(other, 'local-storage')) === '5.0 kB stored · 1 file', 10000, 'the second tab to count the file');
  await shell.locator('#chrome-tabs .tab[data-kind="memory"]').nth(1).click();
  await screenshot(other, 'memory-sync-second-tab-header');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(otherProblems.errors, []);
}));
