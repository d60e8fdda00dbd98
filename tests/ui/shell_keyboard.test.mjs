// The shell page by keyboard and as a screen reader hears it: the popups
// show where the keyboard is and keep it, the launcher moves by arrows and
// opens what was highlighted, the shell's dialogs are named by their question
// and give the keyboard back, a tab and its close are two controls, and the
// close question speaks of loading only while a page loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeWorkFolder, openPanel, screenshot, shellPage, startProgram, tabPage, waitFor } from './lib/program.mjs';
import { PERSON, startHostedSite } from '../fakes/hosted_site/hosted_site.mjs';
import { startGamesService } from './lib/games_service.mjs';

const bridge = (shell, name, args) => shell.evaluate(([command, values]) => window.__elvast.invoke(command, values), [name, args]);
const titles = (shell) => shell.locator('#chrome-tabs .tab .tab-title').allTextContents();

/** What has the keyboard in a page, and whether the ring round it shows. */
const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  const style = getComputedStyle(element);
  return {
    act: element.dataset.act ?? null, text: element.textContent.trim(),
    ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
  };
});

// The headless layer's surface may paint no frame to photograph.
const photograph = (page, name) => Promise.race([screenshot(page, name), new Promise((resolve) => setTimeout(resolve, 5000))]).catch(() => {});

/** The browser's own accessibility tree of a page: role, name and description of each node. */
async function accessibilityTree(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const { nodes } = await session.send('Accessibility.getFullAXTree');
    // A node's parent is the nearest one a reader meets: the engine keeps the
    // nodes it leaves out (a wrapper with no role of its own) in the tree.
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const heard = (id) => {
      let node = byId.get(id);
      while (node?.ignored) node = byId.get(node.parentId);
      return node?.nodeId ?? null;
    };
    return nodes.filter((node) => !node.ignored).map((node) => ({
      id: node.nodeId, parent: heard(node.parentId), role: node.role?.value ?? '', name: node.name?.value ?? '',
      description: node.description?.value ?? '', focused: (node.properties ?? []).some((p) => p.name === 'focused' && p.value.value),
    }));
  } finally {
    await session.detach().catch(() => {});
  }
}

test('popups, the launcher, dialogs and tabs by keyboard, and the close question', async () => {
  const folder = makeWorkFolder();
  const site = await startHostedSite({ cert: folder.cert, key: folder.key });
  const project = join(folder.work, 'project');
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, 'notes.txt'), 'first line\n');
  const program = await startProgram({ open: null, folder, fixture: { website: site.website } });
  try {
    const shell = await shellPage(program.browser);
    await shell.setViewportSize({ width: 1280, height: 800 }).catch(() => {});
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 30000 });

    // The launcher opens on its first tile with the ring round it; the
    // arrows move across the grid and Enter opens what they reached.
    await shell.locator('#chrome-launcher').click();
    const launcher = await openPanel(program.browser, shell, 'sb-launcher');
    await waitFor(async () => (await focused(launcher)).act === 'dest:memory', 5000, 'the first tile focused');
    assert.equal((await focused(launcher)).ring, true, 'the first tile shows its ring');
    await photograph(launcher, 'keyboard-launcher');
    const tiles = await launcher.locator('.tile').evaluateAll((nodes) => nodes.map((node) => node.dataset.act));
    await launcher.keyboard.press('ArrowDown');
    assert.equal((await focused(launcher)).act, tiles[3], 'Down reaches the tile under the first');
    await launcher.keyboard.press('ArrowRight');
    assert.equal((await focused(launcher)).act, 'dest:compute');
    // The wide entries under the grid show their ring too, and Tab stays in the panel.
    const seen = [];
    for (let step = 0; step < 12; step += 1) {
      await launcher.keyboard.press('Tab');
      seen.push(await focused(launcher));
    }
    const folderEntry = seen.find((entry) => entry.act === 'open-folder');
    assert.ok(folderEntry?.ring, JSON.stringify(seen));
    assert.ok(seen.every((entry) => entry.act), 'the keyboard never left the panel');
    for (let step = 0; step < 12 && (await focused(launcher)).act !== 'dest:compute'; step += 1) await launcher.keyboard.press('Tab');
    await launcher.keyboard.press('Enter');
    await waitFor(async () => (await shell.locator('#chrome-tabs .tab.selected').getAttribute('data-kind')) === 'devices', 15000, 'Devices opened');

    // The account and settings popups show where the keyboard is.
    for (const [button, panel, name] of [['#chrome-account', 'account-menu', 'account'], ['#chrome-settings', 'settings-menu', 'settings']]) {
      await shell.locator(button).click();
      const page = await openPanel(program.browser, shell, panel);
      await waitFor(async () => (await focused(page)).act !== null || (await focused(page)).text !== '', 5000, `the ${name} popup focused`);
      await page.keyboard.press('Tab');
      assert.equal((await focused(page)).ring, true, `${name}: ${JSON.stringify(await focused(page))}`);
      await photograph(page, `keyboard-${name}`);
      await page.keyboard.press('Escape');
      await waitFor(async () => shell.evaluate((selector) => document.activeElement === document.querySelector(selector), button),
        5000, `the focus back on ${button} after Escape`);
    }

    // A tab shows the ring round it, and the menu key opens its menu at its first entry.
    await shell.locator('#chrome-tabs .tab.selected .tab-main').focus();
    await shell.keyboard.press('ArrowRight');
    await photograph(shell, 'keyboard-tab-strip');
    await shell.locator('#chrome-tabs .tab.selected .tab-main').focus();
    await shell.keyboard.press('Shift+F10');
    const menu = await openPanel(program.browser, shell, 'tab-menu');
    await waitFor(async () => (await focused(menu)).text === 'New tab to the right', 5000, 'the tab menu focused');
    assert.equal((await focused(menu)).ring, true);
    await photograph(menu, 'keyboard-tab-menu');
    await menu.keyboard.press('Escape');

    // The name dialog is named by its title and gives the keyboard back.
    await shell.locator('#chrome-tabs .tab.selected .tab-main').focus();
    await shell.keyboard.press('Shift+F10');
    await (await openPanel(program.browser, shell, 'tab-menu')).getByText('Add to new group…', { exact: true }).click();
    await shell.locator('#name-dialog[open]').waitFor();
    const named = (await accessibilityTree(shell)).find((node) => node.role === 'dialog' && node.name === 'Name the group');
    assert.ok(named, 'the name dialog is named by its title');
    await shell.keyboard.type('Work');
    await shell.keyboard.press('Enter');
    await shell.locator('#chrome-tabs .group-head').waitFor();

    // A tab and its close are two controls: the tab list holds tabs alone,
    // each named by its title, the group's head among them, and the arrows
    // go along them.
    const tree = await accessibilityTree(shell);
    const list = tree.find((node) => node.role === 'tablist' && node.name === 'Open tabs');
    const inList = tree.filter((node) => node.parent === list.id);
    assert.deepEqual(inList.map((node) => [node.role, node.name]), [['tab', 'Work'], ['tab', 'Devices · this computer']]);
    assert.equal(await shell.locator('[role=tab] button, [role=tab] [tabindex]').count(), 0);
    await shell.locator('#chrome-tabs .tab.selected .tab-main').focus();
    await shell.keyboard.press('ArrowLeft');
    assert.equal(await shell.evaluate(() => document.activeElement.className), 'group-head');

    // A dirty file tab's question is read before its buttons: the dialog is
    // named by the question and described by what closing loses, and the
    // keyboard goes back to the editor when it is answered.
    await shell.keyboard.press('Control+t');
    await shell.locator('#chrome-launcher').click();
    await (await openPanel(program.browser, shell, 'sb-launcher')).getByText('Open a folder', { exact: true }).click();
    assert.equal(await shell.locator('#nt-folder-path').getAttribute('placeholder'), '~/projects/site');
    await shell.locator('#nt-folder-path').fill(project);
    await shell.locator('#nt-folder-form button[type=submit]').click();
    await shell.locator('#nt-file-list .file', { hasText: 'notes.txt' }).click();
    const editor = shell.locator('#file-editor');
    await waitFor(async () => (await editor.inputValue()) === 'first line\n', 10000, 'the file text');
    await editor.press('End');
    await editor.pressSequentially('more');
    await waitFor(async () => (await titles(shell)).includes('notes.txt •'), 5000, 'the dirty mark');
    await editor.press('Control+w');
    await shell.locator('#ask-dialog[open]').waitFor();
    const question = (await accessibilityTree(shell)).find((node) => node.role === 'alertdialog');
    assert.deepEqual({ name: question?.name, description: question?.description },
      { name: 'Close “notes.txt”?', description: 'This tab has unsaved changes. Closing it discards them.' });
    assert.equal(await shell.evaluate(() => document.activeElement.textContent), 'Keep it open');
    await photograph(shell, 'keyboard-close-question');
    await shell.keyboard.press('Escape');
    await waitFor(async () => shell.evaluate(() => document.activeElement?.id === 'file-editor'), 5000, 'the keyboard back in the editor');

    // The update dialog is named by its title.
    await shell.locator('#chrome-settings').click();
    await (await openPanel(program.browser, shell, 'settings-menu')).locator('[data-act="about"]').click();
    await shell.locator('#update-dialog[open]').waitFor();
    const heading = await shell.locator('#update-title').textContent();
    const update = (await accessibilityTree(shell)).find((node) => node.role === 'dialog' && node.name === heading);
    assert.ok(/ update$/.test(heading) && update, `the update dialog is named by its title “${heading}”`);
    await shell.locator('#update-close').click();

    // Closed new tabs are no places to come back to: Recent does not list them.
    await shell.keyboard.press('Control+t');
    await shell.keyboard.press('Control+w');
    await shell.keyboard.press('Control+t');
    await shell.locator('#new-tab').waitFor({ state: 'visible' });
    const recent = await shell.locator('#nt-recent-list .recent').allTextContents();
    assert.ok(!recent.some((text) => text.includes('New tab')), recent.join(' | '));

    // A loaded page of the site is asked its own leaving check, not called loading.
    await shell.locator('#chrome-account').click();
    await (await openPanel(program.browser, shell, 'account-menu')).getByText('Quorvel account', { exact: true }).click();
    const hosted = await tabPage(program.browser, site.website);
    await hosted.waitForFunction(() => document.readyState === 'complete');
    assert.deepEqual(await bridge(shell, 'workspace_work', {}), { work: 'nothing' });
  } finally {
    await program.stop();
    await site.stop();
  }
});

// The engine's own menu (Back, Forward, Stop, Reload) stands on the chrome's
// page itself, where Reload would draw the whole chrome again: a right-click
// or the menu key on the strip, a toolbar button, the new tab page or a popup
// opens nothing, while the address field keeps its Cut, Copy and Paste and a
// tab its own menu.
test('a right-click on the chrome or a popup leaves the engine\'s menu to text fields', async () => {
  const program = await startProgram({ open: null });
  try {
    const shell = await shellPage(program.browser);
    /** Whether the engine's menu was held back for a right-click on `target` of `page`. */
    const heldBack = async (page, target) => {
      const seen = page.evaluate(() => new Promise((resolve) => {
        addEventListener('contextmenu', (event) => resolve(event.defaultPrevented), { once: true });
      }));
      await target.click({ button: 'right' });
      return seen;
    };
    await shell.locator('.feed-head h1').waitFor({ timeout: 15000 });
    const chrome = {
      strip: await heldBack(shell, shell.locator('#chrome-bar')),
      launcher: await heldBack(shell, shell.locator('#chrome-launcher')),
      newTab: await heldBack(shell, shell.locator('.feed-head h1')),
      address: await heldBack(shell, shell.locator('#chrome-address')),
    };
    assert.deepEqual(chrome, { strip: true, launcher: true, newTab: true, address: false });
    // The tab's own menu still opens on its right-click.
    await shell.keyboard.press('Escape');
    await shell.locator('#chrome-tabs .tab').first().click({ button: 'right' });
    await waitFor(async () => {
      const surface = program.browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
      return (surface && await surface.getByText('New tab to the right').count()) || shell.locator('#tab-menu:not([hidden])').count();
    }, 10000, 'the tab menu');
    await shell.keyboard.press('Escape');
    await shell.locator('#chrome-settings').click();
    const settings = await openPanel(program.browser, shell, 'settings-menu');
    assert.equal(await heldBack(settings, settings.locator('[data-act="about"]')), true);
  } finally {
    await program.stop();
  }
});

// The favorites are drawn anew for every change: the keyboard that moved one
// with its menu stays on it, Delete leaves it on the favorite that took the
// removed one's place, and on the sidebar itself once none is left.
test('the keyboard stays in the sidebar\'s favorites as they are moved and removed', async () => {
  const program = await startProgram({ open: 'app:memory' });
  try {
    const shell = await shellPage(program.browser);
    // Favorites by their keys: a title is the tab's at the moment it was starred.
    const rows = () => shell.locator('#sb-favorite-list .favorite').evaluateAll((items) => items.map((item) => item.dataset.key));
    const [memory, chat] = ['memory:http://memory.localhost/', 'memory:http://memory.localhost/#app=chat'];
    // A row drawn away may still be the page's active element until the page next draws.
    const onFavorite = () => shell.evaluate(() => {
      const row = document.activeElement?.closest?.('.favorite');
      return row?.isConnected ? row.dataset.key : null;
    });
    await waitFor(async () => (await titles(shell)).join() === 'Memory · this computer', 15000, 'the Memory tab');
    await shell.keyboard.press('Control+Shift+d');
    await shell.keyboard.press('Control+t');
    await shell.locator('#chrome-address').fill('chats');
    await shell.locator('#nt-suggest .row', { hasText: 'Talk with your assistant' }).click();
    await waitFor(async () => (await titles(shell)).includes('Chat · this computer'), 10000, 'the Chat tab');
    await shell.keyboard.press('Control+Shift+d');
    await shell.keyboard.press('Control+b');
    await waitFor(async () => (await rows()).length === 2, 10000, 'two favorites');
    assert.deepEqual(await rows(), [memory, chat]);

    await shell.locator('#sb-favorite-list .favorite').first().focus();
    await shell.keyboard.press('Shift+F10');
    const menu = await waitFor(async () => {
      const surface = program.browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
      if (surface && await surface.getByText('Move down', { exact: true }).count()) return surface;
      return (await shell.locator('#tab-menu:not([hidden])').getByText('Move down', { exact: true }).count()) ? shell : null;
    }, 10000, 'the favorite menu');
    await menu.getByText('Move down', { exact: true }).click();
    await waitFor(async () => (await rows()).join() === [chat, memory].join(), 10000, 'the favorite moved down');
    assert.equal(await onFavorite(), memory);

    await shell.keyboard.press('Delete');
    await waitFor(async () => (await rows()).join() === chat, 10000, 'the favorite removed');
    assert.equal(await onFavorite(), chat);
    await shell.keyboard.press('Delete');
    await waitFor(async () => (await rows()).length === 0, 10000, 'no favorite left');
    assert.equal(await shell.evaluate(() => document.activeElement.isConnected && document.getElementById('sidebar').contains(document.activeElement)), true);
    await screenshot(shell, 'shell-favorites-removed');
  } finally {
    await program.stop();
  }
});

// The Games page is part of the chrome's own page: opened from the launcher
// by keyboard, it takes the keyboard on the room's Play, where the focus
// stayed on nothing. Play and Leave give way to each other as the room opens
// and is saved, and the keyboard goes on to the one shown in its place.
test('Games opened from the launcher by keyboard has the keyboard on Play, then on Leave and Play again', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const games = await startGamesService(folder.fixture, PERSON);
  const program = await startProgram({ open: null, folder });
  try {
    const shell = await shellPage(program.browser);
    await shell.locator('#chrome-address').focus();
    await shell.keyboard.press('Control+e');
    const launcher = await openPanel(program.browser, shell, 'sb-launcher');
    const games = launcher.locator('[data-act="add-games"], [data-act="dest:games"]').first();
    await games.focus();
    await launcher.keyboard.press('Enter');
    await waitFor(async () => (await titles(shell)).includes('Games'), 10000, 'the Games tab');
    const focusedAction = () => shell.evaluate(() => {
      const element = document.activeElement;
      return document.getElementById('games').contains(element) ? element.textContent.trim() : null;
    });
    assert.equal(await waitFor(focusedAction, 10000, 'the keyboard on the Games page'), 'Play');
    const ring = await shell.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(ring, 'none', 'the focused control shows its ring');
    await screenshot(shell, 'shell-games-keyboard');

    const stageLine = () => shell.locator('#stage-status').textContent();
    await shell.keyboard.press('Enter');
    await waitFor(async () => (await stageLine()) === 'The room is open.', 30000, 'the room open');
    assert.equal(await waitFor(focusedAction, 5000, 'the keyboard on the open room\'s controls'), 'Leave the room');
    await shell.keyboard.press('Enter');
    await waitFor(async () => (await stageLine()).startsWith('Saved.'), 30000, 'the room saved');
    assert.equal(await waitFor(focusedAction, 5000, 'the keyboard back on the stage'), 'Play again');
  } finally {
    await program.stop();
    games.stop();
  }
});
