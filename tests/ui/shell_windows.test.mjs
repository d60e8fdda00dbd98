// Two windows of the running program in test mode, used as a person does:
// a window closed while another stays open is forgotten with its tabs, so an
// unsaved file draft in it is asked about before it goes; the last window
// keeps its draft for the next start and closes without that question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeWorkFolder, openPanel, screenshot, shellPage, startProgram, waitFor } from './lib/program.mjs';

const activeTitle = (shell) => shell.locator('#chrome-tabs .tab.selected .tab-title').textContent();

/** The shell page of the window `label`. */
async function windowPage(browser, label) {
  return waitFor(async () => {
    for (const page of browser.contexts().flatMap((context) => context.pages())) {
      if (page.url().includes('/popup.html') || page.isClosed()) continue;
      const identity = await page.evaluate(() => window.__elvast?.invoke('desktop_window', { action: 'identity' })).catch(() => null);
      if (identity?.label === label) return page;
    }
    return undefined;
  }, 30000, `the shell page of ${label}`);
}

/** Opens `folder` from the launcher's "Open a folder" and `file` of it in a tab, and types `words` at its end. */
async function editFile(browser, shell, folder, file, words) {
  await shell.locator('#chrome-launcher').click();
  const panel = await openPanel(browser, shell, 'sb-launcher');
  const entry = panel.locator('[data-act="open-folder"]');
  await entry.click({ timeout: 3000 }).catch(() => entry.dispatchEvent('click'));
  await shell.locator('#nt-folder-path').fill(folder);
  await shell.locator('#nt-folder-form button[type=submit]').click();
  await shell.locator('#nt-file-list .file', { hasText: file }).click();
  await waitFor(async () => (await activeTitle(shell)) === file, 10000, 'the file tab');
  const editor = shell.locator('#file-editor');
  await waitFor(async () => (await editor.inputValue()).length > 0, 10000, 'the file text');
  await editor.press('Control+End');
  await editor.pressSequentially(words);
  await waitFor(async () => (await activeTitle(shell)) === `${file} •`, 5000, 'the dirty mark');
}

const savedWindows = (work) => JSON.parse(readFileSync(join(work, 'data', 'desktop', 'browser-tabs.json'), 'utf8')).windows;

test('closing one of two windows asks before an unsaved file draft goes; the last window keeps it', async () => {
  const folder = makeWorkFolder();
  const project = join(folder.work, 'project');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'notes.txt'), 'first line\n');
  const program = await startProgram({ open: null, folder });
  try {
    const shell = await shellPage(program.browser);
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
    await editFile(program.browser, shell, project, 'notes.txt', 'a draft');

    // A second window opens beside it; the first is then closed from its own button.
    await shell.keyboard.press('Control+Shift+N');
    const second = await windowPage(program.browser, 'win-2');
    await second.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
    await shell.locator('#chrome-close').click();
    await shell.locator('#ask-dialog').waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await shell.locator('#ask-title').textContent(), 'Close this window?');
    assert.equal(await shell.locator('#ask-message').textContent(),
      'The file tab “notes.txt” has unsaved changes. Closing this window discards them.');
    assert.equal(await shell.locator('#ask-confirm').textContent(), 'Close this window');
    await screenshot(shell, 'shell-close-window-draft');

    // Keeping it open keeps the draft, in the tab and in the saved tabs.
    await shell.locator('#ask-cancel').click();
    await shell.locator('#ask-dialog').waitFor({ state: 'hidden', timeout: 5000 });
    assert.equal(await activeTitle(shell), 'notes.txt •');
    assert.match(await shell.locator('#file-editor').inputValue(), /a draft$/);
    await waitFor(async () => savedWindows(folder.work).main?.session?.tabs?.some((tab) => tab.draft?.text?.endsWith('a draft')),
      10000, 'the draft in the saved tabs');

    // The second window holds no draft and closes at once; then the first,
    // the last one now, closes without the question, and its draft stays
    // in the saved tabs for the next start rather than in the file.
    await second.locator('#chrome-close').click();
    await waitFor(async () => second.isClosed(), 10000, 'the second window closed without a question');
    await shell.locator('#chrome-close').click();
    await waitFor(async () => shell.isClosed(), 10000, 'the last window closed without a question');
    const kept = savedWindows(folder.work);
    assert.deepEqual(Object.keys(kept), ['main']);
    assert.ok(kept.main.session.tabs.some((tab) => tab.dirty && tab.draft?.text?.endsWith('a draft')), JSON.stringify(kept.main.session.tabs));
    assert.equal(readFileSync(join(project, 'notes.txt'), 'utf8'), 'first line\n');
  } finally {
    await program.stop();
  }
});
