// The marketplace in the running program, opened from the launcher as a
// person would: the catalogue, the search, and opening an application.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';

const SHELL = 'http://elvast.localhost/index.html';

test('the marketplace lists, searches and opens what this computer has', async () => {
  const program = await startProgram({ open: null });
  try {
    const shell = await tabPage(program.browser, SHELL);
    const problems = watchRequests(shell);
    await shell.setViewportSize({ width: 1280, height: 800 }).catch(() => {});
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 30000 });

    // From the launcher, on the popup surface when the program offers one.
    await shell.locator('#chrome-launcher').click();
    const where = await waitFor(async () => {
      const surface = program.browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
      for (const page of [surface, shell].filter(Boolean)) {
        const entry = page.locator('[data-act="marketplace"]');
        if (await entry.count()) return entry.first();
      }
      return null;
    }, 10000, 'the Marketplace entry in the launcher');
    await where.click({ timeout: 3000 }).catch(() => where.dispatchEvent('click'));

    const dialog = shell.locator('#marketplace-dialog');
    await dialog.waitFor({ state: 'visible' });
    const names = () => dialog.locator('.marketplace-card h3 span:first-child').allTextContents();
    await waitFor(async () => (await names()).length === 7, 10000, 'the catalogue');
    assert.deepEqual(await names(), ['Memory', 'Chats', 'Agents', 'Corvana', 'Devices', 'Games', 'Venue planner']);
    const planner = dialog.locator('.marketplace-card[data-entry="tvo"]');
    assert.match(await planner.textContent(), /Unavailable.*Not published in the marketplace yet\./);
    assert.equal(await planner.locator('button').count(), 0);
    await screenshot(shell, 'marketplace');

    // The search keeps the cards whose name or description holds the text.
    await dialog.locator('.marketplace-search').fill('room');
    await waitFor(async () => (await names()).join() === 'Games', 5000, 'only Games for “room”');
    await dialog.locator('.marketplace-search').fill('nothing like this');
    await dialog.getByText('No applications match your search.').waitFor();

    // Opening an application closes the dialog and shows it in a tab.
    await dialog.locator('.marketplace-search').fill('');
    await dialog.locator('.marketplace-card[data-entry="memory"]').getByRole('button', { name: 'Open' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await tabPage(program.browser, 'http://memory.localhost/');
    assert.deepEqual(problems.errors, []);
  } finally {
    await program.stop();
  }
});
