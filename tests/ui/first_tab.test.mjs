// The tab the window shows first, whose view the program opens beside the
// shell page: over five starts of one data folder (into Memory, into Memory
// again, into Chats, with no target, and into Canvas) the strip holds one tab
// per place, Canvas being Memory's on this computer,
// the restored tab keeps its id, and each tab shown has exactly one view; and
// what that tab asks for before the page has started is not lost.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeWorkFolder, screenshot, shellPage, startProgram, waitFor } from './lib/program.mjs';

const MEMORY_ORIGIN = 'http://memory.localhost';
// Where the session keeps Memory's home and its Chats.
const MEMORY_HOME = /^http:\/\/memory\.localhost\/$/;
const CHATS = /^http:\/\/memory\.localhost\/#app=chat$/;
const CANVAS = /^http:\/\/memory\.localhost\/#app=canvas$/;

const bridge = (shell, name, args) => shell.evaluate(([command, values]) => window.__elvast.invoke(command, values), [name, args]);

/** The strip as [id, title] pairs, and the id of the selected tab. */
async function strip(shell) {
  return shell.evaluate(() => ({
    tabs: [...document.querySelectorAll('#chrome-tabs .tab')].map((tab) => [tab.dataset.tab, tab.querySelector('.tab-title')?.textContent]),
    selected: document.querySelector('#chrome-tabs .tab.selected')?.dataset.tab ?? null,
  }));
}

const memoryViews = (browser) => browser.contexts().flatMap((context) => context.pages()).map((page) => page.url())
  .filter((url) => url.startsWith(MEMORY_ORIGIN));

/**
 * The pages the browser made for itself (its window parts' pages), by address:
 * with no screen, a window draws none of its parts, so none should be made.
 */
async function browserPages(browser) {
  const session = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = await session.send('Target.getTargets');
    return targetInfos.filter((target) => target.type === 'browser_ui').map((target) => target.url);
  } finally {
    await session.detach();
  }
}

/**
 * Starts the program over `folder` and waits until its page shows a tab at
 * `place` and has saved the session with it active; gives the strip and the
 * address of the one Memory view.
 */
async function startInto(folder, open, place) {
  const program = await startProgram({ open, folder });
  try {
    const shell = await shellPage(program.browser);
    const seen = await waitFor(async () => {
      const now = await strip(shell);
      const saved = (await bridge(shell, 'browser_state', { action: 'load' }))?.session;
      const active = saved?.tabs?.find((tab) => tab.id === saved.activeId);
      return active && active.id === now.selected && place.test(active.location) ? now : null;
    }, 30000, `the tab at ${place} shown and saved`);
    // Every start here shows one of Memory's places: one view, none left
    // open beside it (the page closes a view it did not take).
    const views = await waitFor(() => {
      const open = memoryViews(program.browser);
      return open.length === 1 ? open : null;
    }, 20000, { toString: () => `one Memory view (open: ${memoryViews(program.browser).join(', ')})` });
    await screenshot(shell, `first-tab-${open ?? 'restored'}`);
    return { ...seen, views, browserPages: await browserPages(program.browser) };
  } finally {
    await program.stop({ keep: true });
  }
}

/**
 * A copy of a work folder the program has ended over, as a folder of its own:
 * its fixture names the copy's data folder.
 */
function copyWorkFolder({ work }) {
  const copy = mkdtempSync(join(tmpdir(), 'elvast-ui-'));
  cpSync(work, copy, { recursive: true, filter: (path) => path !== join(work, 'tmp') });
  const file = join(copy, 'fixture', 'fixture.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  writeFileSync(file, JSON.stringify({ ...settings, data: join(copy, 'data') }));
  return { work: copy, fixture: join(copy, 'fixture') };
}

// Both checks begin where a first start into Memory over a new data folder
// leaves it; that start is made once, and the second check takes a copy of
// the folder as it was then.
let folder;
let first;
let afterFirst;
before(async () => {
  folder = makeWorkFolder();
  first = await startInto(folder, 'app:memory', MEMORY_HOME);
  afterFirst = copyWorkFolder(folder);
});

after(() => {
  for (const made of [folder, afterFirst]) if (made) rmSync(made.work, { recursive: true, force: true });
});

test('the first tab opened beside the shell page is the page\'s own tab, and only once', async () => {
  assert.equal(first.tabs.length, 1, JSON.stringify(first.tabs));
  // The headless browser made no pages of its own beside the program's.
  assert.deepEqual(first.browserPages, []);

  // Started into Memory again: the saved Memory tab, under its id, not a second one.
  const again = await startInto(folder, 'app:memory', MEMORY_HOME);
  assert.deepEqual(again.tabs.map(([id]) => id), [first.selected]);
  assert.deepEqual(again.views, first.views);

  // Into Chats: a new tab beside it, with an id the session never used.
  const chats = await startInto(folder, 'app:chat', CHATS);
  assert.equal(chats.tabs.length, 2, JSON.stringify(chats.tabs));
  assert.notEqual(chats.selected, first.selected);
  assert.match(chats.views[0], /#app=chat/);

  // With no target: the restored active tab, Chats, is the one view.
  const restored = await startInto(folder, null, CHATS);
  assert.deepEqual(restored.tabs.map(([id]) => id), chats.tabs.map(([id]) => id));
  assert.equal(restored.selected, chats.selected);
  assert.deepEqual(restored.views, chats.views);

  // Into Canvas: this computer's, a Memory tab at its canvas, never the hosted workspace.
  const canvas = await startInto(folder, 'app:canvas', CANVAS);
  assert.equal(canvas.tabs.length, 3, JSON.stringify(canvas.tabs));
  assert.match(canvas.views[0], CANVAS);

  // Used at once, before the window's page has started: what the first tab
  // asks for (here, the projects) still reaches the page.
  const program = await startProgram({ open: 'app:memory', folder });
  try {
    const memory = await waitFor(() => program.browser.contexts().flatMap((context) => context.pages())
      .find((page) => MEMORY_HOME.test(page.url())), 20000, 'the Memory view');
    await memory.evaluate(() => { window.open('/?desktop=projects', '_blank'); });
    const shell = await shellPage(program.browser);
    await waitFor(async () => (await strip(shell)).tabs.some(([, title]) => /Projects/.test(title ?? '')), 30000, 'a Corvana tab');
  } finally {
    await program.stop({ keep: true });
  }
});

/** The shell page of the window `label`. */
async function windowPage(browser, label) {
  return waitFor(async () => {
    for (const page of browser.contexts().flatMap((context) => context.pages())) {
      if (page.url().includes('/popup.html')) continue;
      const identity = await page.evaluate(() => window.__elvast?.invoke('desktop_window', { action: 'identity' })).catch(() => null);
      if (identity?.label === label) return page;
    }
    return undefined;
  }, 30000, `the shell page of ${label}`);
}

test('a reopened window\'s active tab is opened beside its page, and the page takes it', async () => {
  // A second window was open with Chats in front when the program last ran.
  const file = join(afterFirst.work, 'data', 'desktop', 'browser-tabs.json');
  const saved = JSON.parse(readFileSync(file, 'utf8'));
  const chats = { id: 'tab-2000001', kind: 'memory', title: 'Chats · this computer', location: 'http://memory.localhost/#app=chat' };
  saved.windows['win-2'] = { session: { activeId: chats.id, tabs: [chats] } };
  writeFileSync(file, JSON.stringify(saved));

  const program = await startProgram({ open: null, folder: afterFirst });
  try {
    const second = await windowPage(program.browser, 'win-2');
    await waitFor(async () => (await strip(second)).selected === chats.id, 30000, 'the second window showing its Chats tab');
    // Memory's home in the main window and Chats in the second: one view each.
    await waitFor(() => {
      const open = memoryViews(program.browser).sort();
      return open.length === 2 && MEMORY_HOME.test(open[0]) && CHATS.test(open[1]);
    }, 20000, { toString: () => `one view per window (open: ${memoryViews(program.browser).join(', ')})` });
    assert.deepEqual((await strip(second)).tabs.map(([id]) => id), [chats.id]);
    await screenshot(second, 'first-tab-reopened-window');
  } finally {
    await program.stop({ keep: true });
  }
});
