// The shell page as a person meets its tabs' pages, in the running program:
// a website that refuses to connect or shows an untrusted certificate gets
// a page of the chrome's own with the address, the reason and a way on; the
// address and the tab's glyph follow the application a Memory tab moves to,
// Forward waits for somewhere to go; closing with such a website open asks
// once; a website's new window opens in a tab of its own, and a tab chosen
// while the program names the address of such a window, or of one typed,
// keeps its page; a wide strip gives each tab its full width, a new tab left
// for another stays; and in a narrow window every tab stays within reach.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeCertificate } from './lib/fixture.mjs';
import { holdFetches, screenshot, shellPage, startProgram, tabPage, waitFor, within } from './lib/program.mjs';

const titles = (shell) => shell.locator('#chrome-tabs .tab .tab-title').allTextContents();
const activeGlyph = (shell) => shell.locator('#chrome-tabs .tab.selected .tab-glyph').textContent();
const address = (shell) => shell.locator('#chrome-address').inputValue();

/**
 * Serves `page` over `server` on a loopback port (a given one, or any); a
 * function as `page` is given each request's path and answers its page.
 * Gives {port, close()}.
 */
function listen(server, page, port = 0) {
  server.on('request', (request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(typeof page === 'function' ? page(request.url) : page);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ port: server.address().port, close: () => server.close() }));
  });
}

/** A port nothing listens on, which a server may take later. */
async function deadPort() {
  const probe = await listen(createHttpServer(), '');
  probe.close();
  return probe.port;
}

async function openAddress(shell, text) {
  await shell.locator('#chrome-address').fill(text);
  await shell.keyboard.press('Enter');
}

const selectedTitle = (shell) => shell.locator('#chrome-tabs .tab.selected .tab-title').textContent();
const selectedId = (shell) => shell.locator('#chrome-tabs .tab.selected').getAttribute('data-tab');

/**
 * Whether the tab view that holds `page` is shown: each view is a browser
 * window of its own, which the program minimises while it hides the view.
 */
async function inView(page) {
  const session = await page.context().newCDPSession(page);
  try {
    return (await session.send('Browser.getWindowForTarget')).bounds.windowState !== 'minimized';
  } finally {
    await session.detach().catch(() => {});
  }
}

/**
 * A website whose page at / opens /opened?by=link through a link to a new
 * window and /opened?by=script through window.open; every other path is a
 * page titled by its path. Gives {port, close(), asked}: `asked` lists
 * the paths requested, in order.
 */
function popupSite() {
  const asked = [];
  return listen(createHttpServer(), (path) => {
    asked.push(path);
    const by = new URL(path, 'http://site/').searchParams.get('by');
    if (path === '/') {
      return '<title>Opener</title><p><a id="by-link" href="/opened?by=link" target="_blank">A new window</a></p>'
        + '<p><button id="by-script" onclick="window.open(\'/opened?by=script\')">A new window</button></p>';
    }
    return by ? `<title>Opened by ${by}</title><h1>Opened by ${by}</h1>` : `<title>At ${path}</title><h1>At ${path}</h1>`;
  }).then((site) => ({ ...site, asked }));
}

// The checks but the Devices one share one program and its window:
// the wide and the narrow strip are checked first, on the window as it
// starts (one new tab), and each later check opens tabs of its own and counts, reads and
// closes only those, so what one leaves behind cannot stand in for what
// another looks for. Each starts the program only to reach a window; none
// checks the start itself.
let program;
let shell;
const pages = () => program.browser.contexts().flatMap((context) => context.pages());

/** Opens a new tab with Ctrl+T and waits until it is the shown one. */
async function newTab(on) {
  const count = (await titles(on)).length;
  await on.keyboard.press('Control+t');
  await waitFor(async () => (await titles(on)).length === count + 1 && (await selectedTitle(on)) === 'New tab', 10000, 'a new tab');
}

/** Opens `url` in a new tab and waits until the tab shows its page, titled `title`; gives the tab's id. */
async function openInNewTab(on, url, title) {
  await newTab(on);
  await openAddress(on, url);
  await waitFor(async () => (await selectedTitle(on)) === title && (await address(on)) === url, 15000, `${url} in a new tab`);
  return selectedId(on);
}

/** Clicks the tab `id` in the strip and waits until it is the selected one, at `url`. */
async function choose(on, id, url) {
  await on.locator(`#chrome-tabs .tab[data-tab="${id}"]`).click();
  await waitFor(async () => (await selectedId(on)) === id && (await address(on)) === url, 10000, `the tab at ${url} chosen`);
}

/**
 * Pauses the shell page `on` as it next calls its global function `name`
 * with arguments that meet `condition` (an expression over their names),
 * runs `meanwhile` and lets the page go on. Gives {reached, stop()}:
 * `reached` settles with what `meanwhile` gave; stop() takes the pause away.
 */
async function pauseAt(on, name, condition, meanwhile) {
  const session = await on.context().newCDPSession(on);
  let reach;
  const reached = new Promise((resolve) => { reach = resolve; });
  session.once('Debugger.paused', async () => {
    reach(meanwhile());
    await session.send('Debugger.resume');
  });
  await session.send('Debugger.enable');
  const found = await session.send('Runtime.evaluate', { expression: `window.${name}` });
  await session.send('Debugger.setBreakpointOnFunctionCall', { objectId: found.result.objectId, condition });
  return { reached, stop: () => session.detach().catch(() => {}) };
}

/** The page at exactly `url` once it is shown in its tab's view, while `hidden`'s view is not. */
function shownInsteadOf(url, hidden, what) {
  return waitFor(async () => {
    const page = pages().find((candidate) => candidate.url() === url);
    return page && (await inView(page)) && !(await inView(hidden)) && page;
  }, 10000, what);
}

describe('one window', () => {
  before(async () => {
    program = await startProgram({ open: null });
    shell = await shellPage(program.browser);
  });
  after(() => program?.stop());

  test('a wide window gives each tab its full width, and a new tab left for another stays', async () => {
    await shell.setViewportSize({ width: 1280, height: 800 });
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
    const site = await listen(createHttpServer(), (path) => `<title>At ${path}</title><h1>At ${path}</h1>`);
    try {
      const url = `http://127.0.0.1:${site.port}/`;
      await openAddress(shell, url);
      await waitFor(async () => (await selectedTitle(shell)) === 'At /', 15000, 'the site in the first tab');
      const first = await selectedId(shell);
      await shell.locator('#chrome-new').click();
      await waitFor(async () => (await titles(shell)).join() === 'At /,New tab', 10000, 'a new tab beside it');
      const second = await selectedId(shell);
      const drawn = await shell.locator('#chrome-tabs .tab').evaluateAll((tabs) => tabs.map((tab) => {
        const title = tab.querySelector('.tab-title');
        return { width: Math.round(tab.getBoundingClientRect().width), cut: title.scrollWidth > title.clientWidth };
      }));
      assert.deepEqual(drawn, [{ width: 236, cut: false }, { width: 236, cut: false }]);
      await screenshot(shell, 'shell-wide-strip');
      // Going back to the site keeps the new tab in the strip; closing both
      // leaves the window as it started.
      await choose(shell, first, url);
      assert.deepEqual(await titles(shell), ['At /', 'New tab']);
      for (const id of [second, first]) await shell.locator(`#chrome-tabs .tab[data-tab="${id}"] .tab-close`).click();
      await waitFor(async () => (await titles(shell)).join() === 'New tab', 10000, 'one new tab left');
    } finally {
      site.close();
    }
  });

  test('a narrow window keeps every tab within reach', async () => {
    await shell.setViewportSize({ width: 560, height: 600 });
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
    const overflow = shell.locator('#chrome-overflow');
    assert.ok(await overflow.isHidden());
    // Each application in a tab of its own, opened from a new tab's address rows.
    const rows = [['memory', 'Pages, notes, canvases'], ['chats', 'Talk with your assistant'], ['agents', 'Your assistant, your builder'],
      ['server', 'Engines, tools'], ['devices', 'This computer, its sandboxes'], ['corvana', 'Your applications, releases']];
    for (const [at, [typed, hint]] of rows.entries()) {
      if (at > 0) {
        await shell.keyboard.press('Control+t');
        await waitFor(async () => (await titles(shell)).length === at + 1, 10000, 'a new tab');
      }
      await shell.locator('#chrome-address').fill(typed);
      await shell.locator('#nt-suggest .row', { hasText: hint }).click({ timeout: 10000 }).catch(async (error) => {
        await screenshot(shell, 'shell-narrow-failed');
        throw error;
      });
      await waitFor(async () => (await titles(shell)).length === at + 1 && !(await titles(shell)).includes('New tab'), 15000, `the ${typed} tab`);
    }
    await overflow.waitFor({ state: 'visible', timeout: 5000 });
    // The tabs shrank to their narrowest before the list was needed.
    const widths = await shell.locator('#chrome-tabs .tab').evaluateAll((tabs) => tabs.map((tab) => tab.getBoundingClientRect().width));
    assert.ok(widths.every((width) => width <= 113), widths.join());
    await screenshot(shell, 'shell-narrow-strip');
    // The list of every tab: in the page, or on the program's popup surface when it offers one.
    await overflow.click();
    const menuPage = await waitFor(async () => {
      if (await shell.locator('#tab-menu:not([hidden]) .menu-item').count()) return shell;
      const popup = pages().find((page) => page.url().includes('popup.html'));
      return popup && (await popup.locator('.menu-item').count()) ? popup : null;
    }, 10000, 'the list of every tab');
    const entries = menuPage.locator(menuPage === shell ? '#tab-menu .menu-item' : '.menu-item');
    assert.equal(await entries.count(), (await titles(shell)).length);
    await screenshot(menuPage, 'shell-narrow-all-tabs');
    const first = await shell.locator('#chrome-tabs .tab').first().getAttribute('data-tab');
    await entries.first().click({ timeout: 3000 }).catch(() => entries.first().dispatchEvent('click'));
    await waitFor(async () => (await shell.locator('#chrome-tabs .tab.selected').getAttribute('data-tab')) === first, 5000, 'the first tab chosen');
  });

  test('the address and glyph follow the application a Memory tab moves to, and Forward waits for a way forward', async () => {
    await shell.setViewportSize({ width: 1180, height: 760 });
    const earlier = new Set(pages());
    await newTab(shell);
    await shell.locator('#chrome-address').fill('agents');
    await shell.locator('#nt-suggest .row', { hasText: 'Your assistant, your builder' }).click();
    // Agents may already have put its first agent in the address by the time the chrome shows.
    await waitFor(async () => /#app=agents(&|$)/.test(await address(shell)), 20000, 'the Agents address');
    assert.equal(await activeGlyph(shell), '☺');
    assert.equal(await shell.locator('#chrome-forward').isDisabled(), true);
    // Moving within the tab's page, as the person does with its own switcher.
    const page = await waitFor(() => pages().find((view) => !earlier.has(view) && view.url().startsWith('http://memory.localhost/')),
      20000, 'the new tab\'s Memory view');
    await page.locator('#local-application').selectOption('chat');
    await waitFor(async () => (await address(shell)).endsWith('#app=chat'), 10000, 'the Chat address');
    assert.equal(await activeGlyph(shell), '✉');
    await page.locator('#local-application').selectOption('server');
    await waitFor(async () => (await address(shell)).endsWith('#app=server'), 10000, 'the Server address');
    assert.equal(await activeGlyph(shell), '⚙');
    await page.locator('#local-application').selectOption('memory');
    await waitFor(async () => (await address(shell)) === 'http://memory.localhost/', 10000, 'the Memory address without a fragment');
    assert.equal(await activeGlyph(shell), '❖');
    assert.equal(await shell.locator('#chrome-forward').isDisabled(), true);

    // Back goes to the Server page in the tab's own history; then there is a way forward.
    await shell.locator('#chrome-back').click();
    await waitFor(async () => (await address(shell)).endsWith('#app=server'), 10000, 'Server again after Back');
    await waitFor(() => shell.locator('#chrome-forward').isEnabled(), 10000, 'Forward enabled');
    assert.equal(await activeGlyph(shell), '⚙');
    await screenshot(shell, 'shell-memory-moves');
  });

  test('a website that cannot be reached says why, keeps its address and offers a way on', async () => {
    // A certificate nothing trusts: made here, not the fixture's.
    const untrustedFolder = mkdtempSync(join(tmpdir(), 'elvast-ui-untrusted-'));
    makeCertificate(untrustedFolder);
    const working = await listen(createHttpServer(), '<title>Plain page</title><h1>A page that loads</h1>');
    const untrusted = await listen(createHttpsServer({ key: readFileSync(join(untrustedFolder, 'key.pem')), cert: readFileSync(join(untrustedFolder, 'cert.pem')) }),
      '<title>Secret</title><p>never shown</p>');
    rmSync(untrustedFolder, { recursive: true, force: true });
    let revived = null;
    try {
      await shell.setViewportSize({ width: 1180, height: 760 });
      await newTab(shell);
      const panel = shell.locator('#load-failed');

      await openAddress(shell, `http://127.0.0.1:${working.port}/`);
      await waitFor(async () => (await titles(shell)).includes('Plain page'), 15000, 'the working page');
      assert.ok(await panel.isHidden());

      // Nothing listens: the chrome's page says so where the tab's page would be.
      const port = await deadPort();
      const dead = `http://127.0.0.1:${port}/form?step=2`;
      await openAddress(shell, dead);
      await panel.waitFor({ state: 'visible', timeout: 15000 });
      assert.equal(await shell.locator('#load-failed-title').textContent(), 'This website refused to connect');
      assert.equal(await shell.locator('#load-failed-address').textContent(), dead);
      assert.match(await shell.locator('#load-failed-reason').textContent(), new RegExp(`^127\\.0\\.0\\.1:${port} did not accept the connection`));
      assert.equal(await address(shell), dead);
      assert.equal(await shell.locator('#load-failed-back').textContent(), 'Go back');
      await screenshot(shell, 'shell-site-refused');

      // The site comes up: Try again loads it, and the tab shows its page again.
      revived = await listen(createHttpServer(), '<title>Form</title><p>the form</p>', port);
      await shell.locator('#load-failed-retry').click();
      await panel.waitFor({ state: 'hidden', timeout: 15000 });
      await waitFor(async () => (await titles(shell)).includes('Form'), 15000, 'the revived page');
      assert.equal(await address(shell), dead);

      // An untrusted certificate is never passed over; Go back returns to the page before.
      const secret = `https://127.0.0.1:${untrusted.port}/account`;
      await openAddress(shell, secret);
      await panel.waitFor({ state: 'visible', timeout: 15000 });
      assert.equal(await shell.locator('#load-failed-title').textContent(), 'This website’s certificate is not trusted');
      assert.match(await shell.locator('#load-failed-reason').textContent(), /could not prove that it is the site it claims to be/);
      assert.equal(await address(shell), secret);
      await screenshot(shell, 'shell-site-certificate');
      await shell.locator('#load-failed-back').click();
      await panel.waitFor({ state: 'hidden', timeout: 15000 });
      await waitFor(async () => (await address(shell)) === dead, 10000, 'the address of the page before');
      assert.equal(await shell.locator('#chrome-forward').isEnabled(), true);

      // Closing the window after typing in a website asks once, naming it; the window stays on "Keep it open".
      const form = await tabPage(program.browser, dead);
      // Typed until the tab is marked: a key pressed while the page is still settling may reach no page yet.
      await waitFor(async () => {
        await form.keyboard.type('x');
        return shell.evaluate(() => window.ElvastBrowser.readiness().askable === true);
      }, 20000, 'the website marked as typed in');
      await shell.locator('#chrome-close').click();
      await shell.locator('#ask-dialog').waitFor({ state: 'visible', timeout: 10000 });
      const keepOpen = async () => {
        await shell.locator('#ask-cancel').click();
        await shell.locator('#ask-dialog').waitFor({ state: 'hidden', timeout: 5000 });
      };
      try {
        assert.equal(await shell.locator('#ask-title').textContent(), 'Close Elvast?');
        assert.equal(await shell.locator('#ask-message').textContent(),
          'The website tab “Form” may hold an unfinished form Elvast cannot see. Website addresses reopen next time; local file drafts are kept.');
        assert.equal(await shell.locator('#ask-confirm').textContent(), 'Close Elvast');
        await screenshot(shell, 'shell-close-question');
      } catch (error) {
        // The question is answered all the same: the later checks share this window.
        await screenshot(shell, 'shell-close-question-failed').catch(() => {});
        await keepOpen().catch(() => {});
        throw error;
      }
      await keepOpen();
      assert.ok(await shell.locator('#chrome').isVisible());

      // A first address that fails leaves no page to go back to: the way on is closing the tab.
      await shell.keyboard.press('Control+t');
      await openAddress(shell, `http://127.0.0.1:${await deadPort()}/`);
      await panel.waitFor({ state: 'visible', timeout: 15000 });
      const count = (await titles(shell)).length;
      await shell.locator('#load-failed-close').click();
      await waitFor(async () => (await titles(shell)).length === count - 1, 10000, 'the failed tab closed');
      assert.ok(await panel.isHidden());
    } finally {
      working.close();
      untrusted.close();
      revived?.close();
    }
  });

  test('a website\'s new window opens in a tab of its own, in front, and the tab that asked for it keeps its page', async () => {
    await shell.setViewportSize({ width: 1180, height: 760 });
    const site = await popupSite();
    try {
      const home = `http://127.0.0.1:${site.port}/`;
      const openerId = await openInNewTab(shell, home, 'Opener');
      const opener = await tabPage(program.browser, home);
      for (const [way, control, by] of [['a link to a new window', '#by-link', 'link'], ['window.open', '#by-script', 'script']]) {
        const count = (await titles(shell)).length;
        const opened = `${home}opened?by=${by}`;
        await opener.locator(control).click();
        let seen = null;
        await waitFor(async () => {
          seen = { titles: await titles(shell), selected: await selectedTitle(shell), address: await address(shell) };
          return seen.titles.length === count + 1 && seen.selected === `Opened by ${by}` && seen.address === opened;
        }, 15000, () => `the page opened by ${way} in a new tab (seen: ${JSON.stringify(seen)})`);
        const page = await shownInsteadOf(opened, opener, `the page opened by ${way} shown in place of its opener`);
        await screenshot(shell, `shell-site-popup-${by}`);
        await screenshot(page, `shell-site-popup-${by}-page`);
        await choose(shell, openerId, home);
        await waitFor(() => inView(opener), 10000, `the opener shown again after ${way}`);
      }
    } finally {
      site.close();
    }
  });

  test('a tab chosen while the program names a loopback address keeps its page', async () => {
    await shell.setViewportSize({ width: 1180, height: 760 });
    const site = await popupSite();
    let resume = null;
    let paused = null;
    try {
      const home = `http://127.0.0.1:${site.port}/`;
      const openerId = await openInNewTab(shell, home, 'Opener');
      const opener = await tabPage(program.browser, home);
      const other = `${home}other`;
      const otherId = await openInNewTab(shell, other, 'At /other');
      await choose(shell, openerId, home);

      // A new window: the program is stopped as its event reaches the chrome,
      // before the chrome hears it, so the chrome's question about the
      // address stays unanswered while another tab is chosen.
      paused = await pauseAt(shell, '__elvastDeliver', 'event === "site-popup"', () => program.hold());
      const count = (await titles(shell)).length;
      await opener.locator('#by-script').click();
      resume = await within(paused.reached, 10000, 'the program stopped as the new window came');
      await paused.stop();
      await choose(shell, otherId, other);
      assert.equal((await titles(shell)).length, count, 'the new tab came before the program was stopped');
      resume();
      resume = null;
      const opened = `${home}opened?by=script`;
      let seen = null;
      await waitFor(async () => {
        seen = { titles: await titles(shell), selected: await selectedTitle(shell), address: await address(shell) };
        return seen.titles.length === count + 1 && seen.selected === 'Opened by script' && seen.address === opened;
      }, 15000, () => `the page opened in a new tab (seen: ${JSON.stringify(seen)})`);
      await shownInsteadOf(opened, opener, 'the page opened shown');
      await choose(shell, otherId, other);
      await choose(shell, openerId, home);

      // An address typed in one tab, with another chosen before the program
      // has named it: it is sent into neither. The check goes on once the
      // page has taken the program's answer naming it.
      paused = await pauseAt(shell, '__elvastSettle', 'ok && value !== null && typeof value === "object" && "app" in value', () => true);
      await shell.locator('#chrome-address').fill(`${home}typed`);
      resume = program.hold();
      await shell.keyboard.press('Enter');
      await choose(shell, otherId, other);
      resume();
      resume = null;
      await within(paused.reached, 10000, 'the answer naming the typed address');
      await paused.stop();
      await shownInsteadOf(other, opener, 'the chosen tab shown');
      await screenshot(shell, 'shell-site-chosen-meanwhile');
      assert.equal(await address(shell), other);
      await choose(shell, openerId, home);
      assert.ok(!site.asked.includes('/typed'), site.asked.join());
    } finally {
      resume?.();
      await paused?.stop();
      site.close();
    }
  });
});

/**
 * Waits until the Devices page at `home` has the focus in its grant form's
 * folder field; a page that never gets there is photographed and what it
 * showed at the last look is in the message.
 */
async function untilGrantFormFocused(page, home, what, ms = 20000) {
  let seen = null;
  await waitFor(async () => {
    seen = await page.evaluate(() => ({
      href: location.href,
      focused: document.activeElement ? `${document.activeElement.tagName}[name=${document.activeElement.getAttribute('name')}]` : null,
      form: document.querySelector('form[data-form="grant"]') !== null,
      inForm: document.activeElement?.closest('form[data-form="grant"]') != null,
      hasFocus: document.hasFocus(),
    }));
    return seen.href === home && seen.inForm && seen.focused === 'INPUT[name=folder]';
  }, ms, () => `${what} at its grant form (seen: ${JSON.stringify(seen)})`).catch(async (error) => {
    await screenshot(page, 'shell-devices-grant-failed').catch(() => {});
    throw error;
  });
}

test('the address lets go of the fragment Devices clears once it has taken it', async () => {
  const program = await startProgram({ open: 'app:corvana' });
  try {
    const shell = await shellPage(program.browser);
    await shell.setViewportSize({ width: 1180, height: 760 });
    const corvana = await tabPage(program.browser, 'http://corvana.localhost/');
    const HOME = 'http://devices.localhost/';
    // Every address the program reports for the Devices tab, heard beside the chrome's own listener.
    await shell.evaluate((home) => window.__elvast.listen('site-changed', (event) => {
      if (event.payload.url.startsWith(home)) (window.__reported ??= []).push(event.payload.url);
    }), HOME);
    const reported = () => shell.evaluate(() => window.__reported ?? []);
    // A blocked job's "Open Devices" asks for Devices at its form for granting
    // a folder: first in a new Devices tab, then in the open one, whose page
    // moves within itself. Either way the page takes the fragment and clears it.
    for (const round of ['a new Devices tab', 'the open Devices tab']) {
      await corvana.evaluate(() => window.open('/?desktop=devices', '_blank'));
      const devices = await tabPage(program.browser, HOME);
      await untilGrantFormFocused(devices, HOME, round);
      await waitFor(async () => (await reported()).at(-1) === HOME && (await address(shell)) === HOME, 10000,
        `the address without #grant (${round})`);
      await screenshot(shell, 'shell-devices-grant');
      await within(devices.evaluate(() => /** @type {HTMLElement} */ (document.activeElement)?.blur()), 10000, `the focus let go (${round})`);
      await shell.locator('#chrome-tabs .tab[data-kind="corvana"]').click();
      await waitFor(async () => (await address(shell)).startsWith('http://corvana.localhost/'), 10000, 'Corvana in front again');
    }

    // The Compute module reads the overview on its own as the page starts, and
    // that answer may come after the page has put the focus in the grant form:
    // the panels are drawn again then, and the focus stays in the form. The
    // module's read, the first the page makes, is held back until the form
    // has the focus: in the reloaded document itself, so that neither a read
    // of the document before nor the order in which the browser passes on
    // the reads the page makes at once can take its place.
    await shell.locator('#chrome-tabs .tab[data-kind="devices"]').click();
    const devices = await tabPage(program.browser, HOME);
    const moduleRead = await within(holdFetches(devices, { method: 'GET', path: '/elvast/api/compute/devices', most: 1, nextDocuments: true }),
      10000, 'the hold on the next document\'s devices read');
    await within(devices.evaluate(() => {
      history.replaceState(history.state, '', '/#grant');
      location.reload();
    }).catch(() => { /* the page goes away as it answers */ }), 10000, 'the reload asked for');
    await waitFor(() => moduleRead.asked(), 20000, () => `the reloaded page's devices read held (page at ${devices.url()})`);
    await untilGrantFormFocused(devices, HOME, 'the reloaded Devices page');
    await within(devices.evaluate(() => { document.querySelector('form[data-form="grant"]').dataset.drawnBefore = ''; }),
      10000, 'the grant form marked');
    await within(moduleRead.release(), 10000, 'the held devices read let through');
    await waitFor(() => devices.evaluate(() => !document.querySelector('form[data-form="grant"]').hasAttribute('data-drawn-before')),
      10000, 'the panels drawn again with the held answer');
    await untilGrantFormFocused(devices, HOME, 'the panels drawn again');
  } finally {
    await program.stop();
  }
});
