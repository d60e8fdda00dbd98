// Connecting Memory to the hosted workspace from the Memory window, as a
// person does it: the Workspace panel asks them to sign in, opens the
// workspace in the main-site tab, where they sign in, and then offers what to
// connect; connecting runs the first sync, whose outcome the panel shows.
// When the workspace later refuses the sign-in, the panel offers the
// workspace's tab again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PERSON, startWorkspace, useWorkspace } from '../fakes/workspace/workspace.mjs';
import { makeWorkFolder, screenshot, shellPage, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';

const text = (page, id) => page.locator(`#${id}`).textContent();
const shown = (page, id) => page.locator(`#${id}`).isVisible();
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

test('the Workspace panel connects this computer and shows the first sync', async () => {
  const workspace = await startWorkspace();
  const folder = makeWorkFolder({ certificate: false });
  useWorkspace(folder, workspace);
  const program = await startProgram({ folder });
  try {
    const shell = await shellPage(program.browser);
    const memory = await tabPage(program.browser, 'http://memory.localhost');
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
    await waitFor(async () => !(await shown(memory, 'sync-signin')) && (await text(memory, 'local-sync-state')) === 'Synced',
      60000, 'a sync that runs again');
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
  } finally {
    await program.stop();
    await workspace.stop();
  }
});
