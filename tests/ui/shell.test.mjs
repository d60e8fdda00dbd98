// The shell page of the running program in test mode, driven as a person
// would: tabs from the new tab page and the address, dragging and grouping
// tabs, favorites in the sidebar, popups, a local file tab, the hosted site in
// a workspace tab with its sign-in, its title, a request carried into its Chat
// and its Games entry, and the tabs coming back after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startGamesService } from './lib/games_service.mjs';
import { makeWorkFolder, screenshot, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';
import { PERSON, startHostedSite } from '../fakes/hosted_site/hosted_site.mjs';

const SHELL = 'http://elvast.localhost/index.html';

const titles = (shell) => shell.locator('#chrome-tabs .tab .tab-title').allTextContents();
const activeTitle = (shell) => shell.locator('#chrome-tabs .tab.selected .tab-title').textContent();
const bridge = (shell, name, args) => shell.evaluate(([command, values]) => window.__elvast.invoke(command, values), [name, args]);

async function shellPage(browser) {
  const shell = await tabPage(browser, SHELL);
  await shell.setViewportSize({ width: 1280, height: 800 }).catch(() => {});
  await shell.locator('#chrome').waitFor({ state: 'visible', timeout: 30000 });
  await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
  return shell;
}

/** The popup surface's page while it shows a panel, or null without a surface. */
async function surface(browser) {
  return browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html')) ?? null;
}

/** Picks an entry of a chrome popup, on the popup surface when the program offers one. */
async function pick(browser, shell, button, entry) {
  await shell.locator(button).click();
  const onSurface = await waitFor(async () => {
    const page = await surface(browser);
    if (page && (await page.getByText(entry, { exact: true }).count())) return page;
    if (await shell.locator('.popup:not([hidden])').getByText(entry, { exact: true }).count()) return shell;
    return null;
  }, 10000, `the entry “${entry}”`);
  await choose(onSurface.getByText(entry, { exact: true }).first());
}

// The headless layer leaves the popup surface at a fixed size, so an entry
// low in a long panel may lie outside it: then the click is dispatched to it.
async function choose(target) {
  await target.click({ timeout: 3000 }).catch(() => target.dispatchEvent('click'));
}

test('the shell page of a window: tabs, address, popups, sidebar, files, the hosted site and a restart', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const games = await startGamesService(folder.fixture, PERSON);
  const site = await startHostedSite({ cert: games.cert, key: games.key, approve: games.approve });
  const project = join(folder.work, 'project');
  mkdirSync(join(project, 'docs'), { recursive: true });
  writeFileSync(join(project, 'notes.txt'), 'first line\n');
  writeFileSync(join(project, 'docs', 'plan.md'), '# Plan\n');
  let program = await startProgram({ open: null, folder, fixture: { website: site.website } });
  try {
    let shell = await shellPage(program.browser);
    const problems = watchRequests(shell);

    // A fresh window holds one new tab; its page is the feed and the address is its field.
    assert.deepEqual(await titles(shell), ['New tab']);
    await shell.locator('#new-tab').waitFor({ state: 'visible' });
    await shell.locator('.feed-head h1').waitFor({ timeout: 15000 });
    await screenshot(shell, 'shell-new-tab');
    // The empty feed's chip is one whole pill: one line, nothing cut off.
    const chip = await shell.locator('.sheet .chip', { hasText: 'Ideas → conversations → Memory' }).evaluate((node) =>
      ({ lines: node.getClientRects().length, clipped: node.scrollWidth > node.clientWidth }));
    assert.deepEqual(chip, { lines: 1, clipped: false });

    // Typing offers rows; choosing Memory opens Memory on this computer in the same place.
    await shell.locator('#chrome-address').click();
    await shell.keyboard.type('mem');
    const rows = shell.locator('#nt-suggest .row');
    await rows.first().waitFor();
    const labels = await shell.locator('#nt-suggest .row-label').allTextContents();
    assert.ok(labels.includes('Memory'), labels.join(' | '));
    assert.equal(labels.at(-1), 'Ask an agent: “mem”');
    await screenshot(shell, 'shell-address-suggestions');
    // The rows drawn again while the button is down, as a late Memory lookup
    // draws them, still take the click.
    const memoryRow = await shell.locator('#nt-suggest .row', { hasText: 'Pages, notes, canvases' }).boundingBox();
    await shell.mouse.move(memoryRow.x + memoryRow.width / 2, memoryRow.y + memoryRow.height / 2);
    await shell.mouse.down();
    await shell.locator('#chrome-address').dispatchEvent('input');
    await shell.mouse.up();
    await waitFor(async () => (await titles(shell)).join() === 'Memory · this computer', 10000, 'the Memory tab');
    await tabPage(program.browser, 'http://memory.localhost/');
    assert.equal(await shell.locator('#chrome-place').textContent(), 'This computer');

    // A refused address says why at the field and opens nothing.
    await shell.keyboard.press('Control+t');
    await waitFor(async () => (await titles(shell)).length === 2, 5000, 'a second tab');
    await shell.locator('#chrome-address').fill('http://example.com');
    await shell.keyboard.press('Enter');
    assert.equal(await shell.locator('#chrome-address').evaluate((field) => field.validationMessage),
      'Sites open over HTTPS, except a preview on this computer.');
    assert.equal((await titles(shell)).length, 2);

    // A folder from the launcher, and one of its files in a tab of its own.
    await pick(program.browser, shell, '#chrome-launcher', 'Open a folder');
    // This layer has no folder picker of its own: the path is typed, and Browse is not offered.
    assert.equal(await shell.locator('#nt-folder-browse').isHidden(), true);
    await shell.locator('#nt-folder-path').fill(project);
    await shell.locator('#nt-folder-form button[type=submit]').click();
    // The folder's files stand under its name as spelled on this computer.
    await waitFor(async () => (await shell.locator('#nt-files-head').innerText()) === 'project', 10000, 'the folder named over its files');
    await shell.locator('#nt-file-list .file', { hasText: 'notes.txt' }).click();
    await waitFor(async () => (await activeTitle(shell)) === 'notes.txt', 10000, 'the file tab');
    const editor = shell.locator('#file-editor');
    await waitFor(async () => (await editor.inputValue()) === 'first line\n', 10000, 'the file text');
    await editor.press('End');
    await editor.pressSequentially('and more');
    await waitFor(async () => (await activeTitle(shell)) === 'notes.txt •', 5000, 'the dirty mark');
    await shell.keyboard.press('Control+s');
    await waitFor(async () => readFileSync(join(project, 'notes.txt'), 'utf8').includes('and more'), 10000, 'the saved file');
    await waitFor(async () => /^Saved\. /.test(await shell.locator('#file-status').textContent()), 10000, 'the saved note');
    // The line says so in the accent colour. A save over a change made on
    // disk meanwhile is refused in the danger colour, and overwriting then saves.
    const fileLine = () => shell.locator('#file-status').evaluate((line) => {
      const colourOf = (name) => {
        const probe = document.createElement('span');
        probe.style.color = `var(${name})`;
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      };
      const colour = getComputedStyle(line).color;
      return { text: line.textContent, tone: colour === colourOf('--accent') ? 'good' : colour === colourOf('--danger') ? 'bad' : colour };
    });
    assert.equal((await fileLine()).tone, 'good');
    await editor.pressSequentially(' here');
    writeFileSync(join(project, 'notes.txt'), 'written elsewhere\n');
    await shell.keyboard.press('Control+s');
    await waitFor(async () => (await fileLine()).text.startsWith('This file changed on disk'), 10000, 'the refused save');
    assert.deepEqual(await fileLine(),
      { text: 'This file changed on disk since this tab loaded it. Your draft is kept; nothing was written.', tone: 'bad' });
    assert.equal(readFileSync(join(project, 'notes.txt'), 'utf8'), 'written elsewhere\n');
    await screenshot(shell, 'shell-file-conflict');
    await shell.locator('#file-save-anyway').click();
    await waitFor(async () => readFileSync(join(project, 'notes.txt'), 'utf8').includes('and more here'), 10000, 'the overwriting save');
    assert.equal((await fileLine()).tone, 'good');
    await screenshot(shell, 'shell-file-tab');

    // A second Memory view, then drag the file tab to the front and group two tabs.
    await shell.keyboard.press('Control+t');
    await shell.locator('#chrome-address').fill('chats');
    await shell.locator('#nt-suggest .row', { hasText: 'Talk with your assistant' }).click();
    // The Chat tab shows the page's own title while it loads, then its name.
    const opened = ['Memory · this computer', 'notes.txt', 'Chat · this computer'];
    await waitFor(async () => (await titles(shell)).join() === opened.join(), 10000, 'the Chat tab');
    // One drag lands even while the tabs' pages report in and the strip redraws.
    const [memoryTab, fileTab] = await shell.locator('#chrome-tabs .tab').evaluateAll((tabs) => tabs.map((tab) => tab.dataset.tab));
    await shell.locator(`.tab[data-tab="${fileTab}"]`).dragTo(shell.locator(`.tab[data-tab="${memoryTab}"]`));
    const reordered = ['notes.txt', 'Memory · this computer', 'Chat · this computer'];
    await waitFor(async () => (await titles(shell)).join() === reordered.join(), 10000, 'the file tab dragged to the front');
    await shell.locator('.tab', { hasText: 'Memory' }).click({ button: 'right' });
    await pickMenu(program.browser, shell, 'Add to new group…');
    await shell.locator('#name-field').fill('Research');
    await shell.locator('#name-colours .swatch[data-colour="purple"]').click();
    await shell.locator('#name-save').click();
    const head = shell.locator('.group-head');
    await head.waitFor();
    assert.equal(await head.textContent(), 'Research');
    await shell.locator('.tab', { hasText: 'notes.txt' }).dragTo(head);
    await waitFor(async () => (await shell.locator('.tab.grouped').count()) === 2, 5000, 'the file tab in the group');
    assert.deepEqual(await titles(shell), ['notes.txt', 'Memory · this computer', 'Chat · this computer']);
    await screenshot(shell, 'shell-several-tabs');

    // Star the Chat tab, close it and open it again from the sidebar's favorites.
    await shell.locator('.tab', { hasText: 'Chat' }).click();
    await shell.locator('#chrome-favorite').click();
    await waitFor(async () => (await shell.locator('#chrome-favorite').textContent()) === '★', 5000, 'the star');
    // The star's note spoke of the Chat tab: a new tab opened next does not repeat it.
    await shell.keyboard.press('Control+t');
    await waitFor(async () => (await activeTitle(shell)) === 'New tab', 10000, 'a new tab');
    assert.equal(await shell.locator('#nt-status').textContent(), '');
    await shell.keyboard.press('Control+w');
    await waitFor(async () => (await activeTitle(shell)) === 'Chat · this computer', 10000, 'back on the Chat tab');
    await shell.keyboard.press('Control+b');
    await shell.locator('#sidebar').waitFor({ state: 'visible' });
    await shell.locator('#sb-favorite-list .favorite', { hasText: 'Chat · this computer' }).waitFor();
    await screenshot(shell, 'shell-sidebar');
    await shell.locator('.tab', { hasText: 'Chat' }).locator('.tab-close').click();
    // Memory is asked for unsaved work first; an answer it cannot give is a question.
    const question = shell.locator('#ask-dialog');
    const asked = () => question.evaluate((dialog) => dialog.open);
    await waitFor(async () => (await asked()) || !(await titles(shell)).includes('Chat · this computer'), 10000, 'the tab to close or ask');
    if (await asked()) {
      assert.match(await shell.locator('#ask-title').textContent(), /^Close “Chat · this computer”\?$/);
      await screenshot(shell, 'shell-close-question');
      await shell.locator('#ask-confirm').click();
    }
    await waitFor(async () => !(await titles(shell)).includes('Chat · this computer'), 10000, 'the closed Chat tab');
    await shell.locator('#sb-favorite-list .favorite', { hasText: 'Chat · this computer' }).click();
    await waitFor(async () => (await activeTitle(shell)) === 'Chat · this computer', 10000, 'the favorite opened');

    // A chrome popup: the settings change the shade of the chrome.
    await pick(program.browser, shell, '#chrome-settings', 'Berry');
    await waitFor(async () => (await shell.evaluate(() => document.documentElement.dataset.chromeShade)) === 'berry', 5000, 'the berry shade');
    // Choosing a shade leaves the panel open: it is photographed as it stands.
    const popupPage = await waitFor(async () => {
      const page = await surface(program.browser);
      if (page && (await page.getByText('Berry', { exact: true }).count())) return page;
      return (await shell.locator('.popup:not([hidden])').getByText('Berry', { exact: true }).count()) ? shell : null;
    }, 10000, 'the settings panel');
    assert.equal(await popupPage.evaluate(() => document.documentElement.dataset.chromeShade), 'berry');
    // The surface of the headless layer may paint no frame to take a picture of.
    await Promise.race([screenshot(popupPage, 'shell-settings-popup'), new Promise((resolve) => setTimeout(resolve, 5000))]).catch(() => {});
    // The circled "i" before the version is drawn, so no missing font shows it as an empty box.
    const mark = await popupPage.locator('.about .info-mark').evaluate((node) => {
      const box = node.getBoundingClientRect();
      return { text: node.textContent, font: getComputedStyle(node).fontSize, drawn: box.width > 8 && box.height > 8 };
    });
    assert.deepEqual(mark, { text: 'ⓘ', font: '0px', drawn: true });
    await shell.keyboard.press('Escape');
    await screenshot(shell, 'shell-berry');

    // The hosted site in a workspace tab: signing in there is what the program knows.
    await pick(program.browser, shell, '#chrome-account', 'Quorvel account');
    await waitFor(async () => (await activeTitle(shell)) === 'Memory' && (await shell.locator('#chrome-place').textContent()) === 'Online', 10000, 'the workspace tab')
      .catch(async (error) => {
        await screenshot(shell, 'shell-workspace-tab-failed').catch(() => {});
        throw new Error(`${error.message}: in front ${await activeTitle(shell)}, place ${await shell.locator('#chrome-place').textContent()}, tabs ${(await titles(shell)).join(' | ')}`);
      });
    const hosted = await tabPage(program.browser, site.website);
    await hosted.locator('#who').waitFor();
    assert.equal(await hosted.locator('#who').textContent(), 'Signed out');
    await hosted.locator('#sign-in').click();
    await waitFor(async () => (await hosted.locator('#who').textContent()) === `Signed in as ${PERSON.email}`, 10000, 'the site signed in');
    const signedIn = await waitFor(async () => {
      const status = await bridge(shell, 'identity_check', { link: false });
      return status.state === 'person' ? status : null;
    }, 20000, 'the program to see the sign-in');
    assert.equal(signedIn.id, PERSON.id);
    // Signed in, the site's page is titled by the application it shows, and so is its tab.
    await hosted.evaluate(() => { location.hash = 'app=people'; });
    await waitFor(async () => (await hosted.title()) === 'People' && (await titles(shell)).includes('People'), 10000,
      'the signed-in site tab titled People');
    // A request carried to the site's tab is placed, unsent, in a new conversation there.
    const siteTab = await shell.locator('#chrome-tabs .tab', { hasText: 'People' }).getAttribute('data-tab');
    // The program forgets a request once the page says it was placed, and tells the window.
    await shell.evaluate(() => window.__elvast.listen('hosted-carried', () => { window.__carriedSeen = true; }));
    assert.deepEqual(await bridge(shell, 'browser_tab', { action: 'hosted', tab: siteTab, url: hosted.url(),
      request: { kind: 'chat', text: 'Plan the offsite\nfor June' } }), { ok: true });
    await waitFor(async () => (await titles(shell)).includes('Plan the offsite · Chat'), 20000, 'the carried conversation in the strip');
    await waitFor(async () => (await hosted.locator('textarea[name="message"]').inputValue()) === 'Plan the offsite\nfor June', 10000,
      'the carried text in the message box');
    // Told it was placed, the program does not carry it again when the page loads anew: once
    // the window heard so, neither the program nor the page holds the request any more.
    await waitFor(() => shell.evaluate(() => window.__carriedSeen === true), 10000, 'the program told the request was placed');
    assert.equal(await hosted.evaluate(() => sessionStorage.getItem('elvast.desktop.carry')), null);
    await hosted.reload();
    await waitFor(async () => (await hosted.title()) === 'Plan the offsite · Chat', 10000, 'the reloaded conversation');
    assert.equal(await hosted.evaluate(() => sessionStorage.getItem('elvast.desktop.carry')), null);
    assert.deepEqual([...site.chat.values()].map(({ title, messages }) => [title, messages.length]), [['Plan the offsite', 0]]);
    await waitFor(async () => shell.evaluate(() => window.ElvastBrowser && true), 1000, 'the chrome');
    await shell.locator('#chrome-account').click();
    const accountLine = async () => {
      const page = (await surface(program.browser)) ?? shell;
      return page.getByText(/Quorvel account signed in for this window|No Quorvel account connected/).first().textContent();
    };
    await waitFor(async () => (await accountLine()) === 'Quorvel account signed in for this window', 10000, 'the account menu to say signed in');
    // Every row of the account menu shows its whole label inside the panel.
    const accountPage = (await surface(program.browser)) ?? shell;
    const sync = await accountPage.locator('.menu-item[data-act="sync"]').evaluate((row) => {
      const label = row.querySelector('span:not(.tile-glyph)').getBoundingClientRect();
      const panel = row.parentElement.getBoundingClientRect();
      return { text: row.textContent, inside: label.right <= panel.right && row.scrollWidth <= row.clientWidth };
    });
    assert.deepEqual(sync, { text: '⇅Engines, tools and connections (Server)…', inside: true });
    await shell.keyboard.press('Escape');
    // Games signs in through the site's tab, and a play reaches the player.
    // With the extension installed Games is in the launcher already; otherwise it is added.
    const gamesEnabled = await shell.evaluate(() => document.querySelector('#chrome-launcher') && true);
    assert.ok(gamesEnabled);
    await shell.locator('#chrome-address').click();
    await shell.keyboard.press('Control+e');
    const entry = await waitFor(async () => {
      for (const page of [await surface(program.browser), shell].filter(Boolean)) {
        for (const name of ['Add Games', 'Games']) {
          // The shell's own launcher panel holds a hidden copy while the popup shows it.
          const found = page.locator('[data-act="add-games"], [data-act="dest:games"]').filter({ hasText: name }).first();
          if (await found.isVisible().catch(() => false)) return found;
        }
      }
      return null;
    }, 10000, 'Games in the launcher');
    await choose(entry);
    await waitFor(async () => (await activeTitle(shell)) === 'Games', 10000, 'the Games tab');
    await shell.locator('#games').waitFor({ state: 'visible' });
    await waitFor(() => site.approvals.length > 0, 30000, 'the Games sign-in code approved through the site');
    await waitFor(async () => shell.locator('#play').isEnabled(), 30000, 'Play to be offered');
    assert.equal(await shell.locator('#stage-hint').isVisible(), true, 'the room keys shown where there is a room');
    await shell.locator('#play').click();
    await waitFor(async () => (await shell.locator('#stage-status').textContent()) === 'The room is open.', 30000, 'the room to open');
    await screenshot(shell, 'shell-games-playing');
    await shell.locator('#leave').click();
    await waitFor(async () => (await shell.locator('#stage-status').textContent()) !== 'The room is open.', 20000, 'the room to close');
    // The site's own Games entry asks the program, which brings Games to the front.
    await shell.locator('#chrome-tabs .tab', { hasText: 'Plan the offsite · Chat' }).click();
    await waitFor(async () => (await activeTitle(shell)) === 'Plan the offsite · Chat', 10000, 'the site tab in front');
    await hosted.locator('#navigation-toggle').click();
    await hosted.locator('#navigation-panel .elvast-desktop-games').click();
    await waitFor(async () => (await activeTitle(shell)) === 'Games', 10000, 'Games from the site\'s entry');
    assert.equal(await hosted.locator('#navigation-panel').isHidden(), true);
    // Searching from a new tab reaches the hosted Memory through the site's tab.
    const search = await bridge(shell, 'workspace_search', { q: 'plan' });
    assert.deepEqual(search.results.map((hit) => hit.title), ['Hosted plan']);
    // Signing out on the site, at a shared computer, also signs Games out and
    // closes the room the person was playing in.
    await bridge(shell, 'games_play', {});
    await waitFor(async () => (await bridge(shell, 'games_status', {})).room.phase === 'playing', 30000, 'the room to open again');
    await hosted.locator('#sign-out').click();
    await waitFor(async () => (await bridge(shell, 'identity_check', { link: false })).state === 'signed-out', 20000, 'the program to see the sign-out');
    const afterSignOut = await waitFor(async () => {
      const status = await bridge(shell, 'games_status', {});
      return status.account.signed_in === false && status.room.phase === 'idle' ? status : null;
    }, 30000, 'Games signed out with the room closed');
    assert.equal(afterSignOut.link.note, null);
    await shell.locator('#chrome-account').click();
    await waitFor(async () => (await accountLine()) === 'No Quorvel account connected', 10000, 'the account menu to say signed out');
    await shell.keyboard.press('Escape');

    assert.deepEqual(problems.errors, []);
    const strip = () => shell.locator('#chrome-tabs .tab').evaluateAll((tabs) => tabs.map((tab) =>
      `${tab.dataset.tab} ${tab.dataset.kind}${tab.classList.contains('selected') ? ' selected' : ''} ` +
      tab.querySelector('.tab-title').textContent));
    // Signed out, the site's page back from the logout address titles itself
    // with the program's name, and so does its tab.
    await waitFor(async () => new URL(hosted.url()).pathname === '/elvast/' && (await hosted.title()) === 'Elvast' &&
      (await titles(shell)).includes('Elvast'), 20000, 'the signed-out site tab titled Elvast');
    // Choosing a tab is saved a moment later; a quit in that moment still keeps it.
    const chosenTab = shell.locator('.tab', { hasText: 'Memory · this computer' });
    const chosen = await chosenTab.getAttribute('data-tab');
    await chosenTab.click();
    // Stopped while the choice waits to be saved, or, on a slow machine, once it is saved.
    await waitFor(async () => {
      const waiting = await shell.evaluate(() => window.ElvastBrowser.readiness().reason ?? '');
      if (waiting.startsWith('Wait until the browser has saved')) return true;
      return (await bridge(shell, 'browser_state', { action: 'load' }))?.session?.activeId === chosen;
    }, 10000, 'the choice of tab waiting to be saved');
    const before = await strip();
    await program.stop({ keep: true });

    // After a restart the window's tabs come back, in order, with the group and the active tab.
    program = await startProgram({ open: null, folder, fixture: { website: site.website } });
    shell = await shellPage(program.browser);
    let shown = [];
    await waitFor(async () => (shown = await strip()).join('|') === before.join('|'), 30000,
      { toString: () => `the tabs ${before.join(', ')} (shown: ${shown.join(', ')})` });
    assert.equal(await shell.locator('.group-head').textContent(), 'Research');
    assert.equal(await shell.locator('#sidebar').isVisible(), true, 'the sidebar stays open');
    await screenshot(shell, 'shell-restarted');
  } finally {
    await program.stop();
    await site.stop();
    games.stop();
    rmSync(folder.work, { recursive: true, force: true });
  }
});

/** Picks an entry of the open menu, on the popup surface or in the page. */
async function pickMenu(browser, shell, entry) {
  const where = await waitFor(async () => {
    const page = await surface(browser);
    if (page && (await page.getByText(entry, { exact: true }).count())) return page;
    if (await shell.locator('#tab-menu:not([hidden])').getByText(entry, { exact: true }).count()) return shell;
    return null;
  }, 10000, `the menu entry “${entry}”`);
  await choose(where.getByText(entry, { exact: true }).first());
}
