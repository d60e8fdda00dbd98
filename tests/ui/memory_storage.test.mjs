// The storage line in the header of Memory on this computer counts the files
// Memory keeps and their bytes, in the tab that uploaded or deleted one and
// in another Memory tab open beside it. A program of its own, so the figures
// start from an empty Memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, shellPage, startInMemoryTab, waitFor, watchRequests } from './lib/program.mjs';
import { newTab } from './lib/destinations.mjs';

let program;
let shell;
let first;

before(async () => {
  ({ program, page: first } = await startInMemoryTab());
  shell = await shellPage(program.browser);
  await first.locator('.memory-app:not(.busy) .collection').waitFor();
});

after(async () => {
  await program?.stop();
});

const line = (page) => page.locator('#local-storage').textContent();
const memoryTab = (n) => shell.locator('#chrome-tabs .tab[data-kind="memory"]').nth(n);

/** Waits until the page's storage line reads `words`; fails saying what it read instead. */
async function lineReads(page, words, what) {
  await waitFor(async () => (await line(page)) === words, 15000, what)
    .catch(async () => assert.equal(await line(page), words, `timed out waiting for ${what}`));
}

/**
 * A second Memory tab, opened as a person opens one: a note's title typed
 * into a new tab's address field and its suggestion chosen; from the note it
 * goes to Memory's top place.
 */
async function secondMemoryTab() {
  await first.evaluate(() => fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'note', title: 'Packing list', body: 'Boots' }),
  }));
  await newTab(shell);
  await shell.locator('#chrome-address').fill('Packing list');
  await shell.locator('#nt-suggest .row', { hasText: 'Memory on this computer · note' }).first().click();
  const page = await waitFor(() => program.browser.contexts().flatMap((context) => context.pages())
    .find((candidate) => candidate !== first && candidate.url().startsWith('http://memory.localhost')), 20000, 'a second Memory tab');
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.locator('.record-title').waitFor();
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Memory', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .collection').waitFor();
  return page;
}

test('the storage line follows an upload and a deletion for good, in the tab that made it and in another Memory tab', async () => {
  const problems = watchRequests(first);
  await lineReads(first, '0 B stored · 0 files', 'an empty Memory to count nothing');
  const other = await secondMemoryTab();
  const otherProblems = watchRequests(other);
  await lineReads(other, '0 B stored · 0 files', 'the second tab to count nothing');

  // Uploaded in the first tab: its line counts the file's bytes at once.
  await memoryTab(0).click();
  await first.locator('.more-menu > summary').click();
  const chooser = first.waitForEvent('filechooser');
  await first.getByRole('button', { name: 'Upload' }).click();
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.alloc(260, 'a') });
  await first.locator('.memory-notice').filter({ hasText: '1 file saved in Memory.' }).waitFor();
  await lineReads(first, '260 B stored · 1 file', 'the uploading tab to count the file');
  await screenshot(first, 'memory-storage-uploaded');

  // The other tab, back in front, lists the file and counts it too.
  await memoryTab(1).click();
  await other.locator('.record-table .cell-name', { hasText: 'notes.txt' }).waitFor({ timeout: 15000 });
  await lineReads(other, '260 B stored · 1 file', 'the second tab to count the file it lists');
  await screenshot(other, 'memory-storage-second-tab');

  // In the trash the file still takes its room; deleted for good there, in
  // the other tab, it no longer counts anywhere.
  await other.locator('.record-table .cell-name', { hasText: 'notes.txt' }).click();
  await other.locator('.record-title').waitFor();
  if (!(await other.getByRole('button', { name: 'Move to trash' }).isVisible())) {
    await other.getByRole('button', { name: 'Page details and actions' }).click();
  }
  await other.getByRole('button', { name: 'Move to trash' }).click();
  await other.locator('.memory-notice').filter({ hasText: 'Moved to the trash.' }).waitFor();
  assert.equal(await line(other), '260 B stored · 1 file');
  await other.locator('.memory-sidebar').getByRole('button', { name: 'Trash', exact: true }).click();
  await other.locator('.trash-row', { hasText: 'notes.txt' }).getByRole('button', { name: 'Delete forever' }).click();
  await other.locator('.ui-dialog-confirm').click();
  await other.locator('.memory-notice').filter({ hasText: 'Deleted for good.' }).waitFor();
  await lineReads(other, '0 B stored · 0 files', 'the deleting tab to leave the file out');

  await memoryTab(0).click();
  await first.locator('.record-table .cell-name', { hasText: 'notes.txt' }).waitFor({ state: 'detached', timeout: 15000 });
  await lineReads(first, '0 B stored · 0 files', 'the first tab to leave the file out');
  await screenshot(first, 'memory-storage-deleted');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(otherProblems.errors, []);
});
