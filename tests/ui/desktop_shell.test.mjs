// The desktop's additions to the hosted site's page, as a tab web view of the
// beta edition runs them: the script goes in before the page's own scripts,
// and the page is used as a person would use it. What the script asks of the
// program (a window at /elvast/?desktop=…) is caught as the popup it opens.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, makeWorkFolder, screenshot, waitFor, watchRequests } from './lib/program.mjs';
import { startHostedSite } from '../fakes/hosted_site/hosted_site.mjs';

// The script and its sheet, put together as the program puts them in tabs.
function initScript() {
  const folder = process.env.ELVAST_DESKTOP_SHELL;
  if (!folder) throw new Error('ELVAST_DESKTOP_SHELL must name the desktop shell script\'s folder.');
  const css = readFileSync(join(folder, 'desktop-shell.css'), 'utf8');
  return `window.__elvastBetaOptions = ${JSON.stringify({ css, desktop: true })};\n${readFileSync(join(folder, 'desktop-shell.js'), 'utf8')}`;
}

let folder;
let site;
let browser;
let page;
let watched;
const asked = [];

const title = () => page.title();
const pill = () => page.locator('#account-actions > .elvast-desktop-pill');
const games = () => page.locator('#navigation-panel > .elvast-desktop-games');
const toggle = () => page.locator('#navigation-toggle');
const conversationTitle = () => page.locator('[data-conversation-title]');
const messageBox = () => page.locator('textarea[name="message"]');
const titled = (expected, what = `the title “${expected}”`) => waitFor(async () => (await title()) === expected, 5000, what);
const askedFor = (what) => waitFor(() => asked.includes(`${site.origin}/elvast/?desktop=${what}`), 10000, `the program asked for ${what}`);
const pending = () => page.evaluate(() => sessionStorage.getItem('elvast.desktop.carry'));
// The script examines the page in the frame after a change; once a later frame
// has run, whatever that pass did (or left undone) is to be seen.
const examined = (tab = page) => tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

before(async () => {
  folder = makeWorkFolder();
  site = await startHostedSite({ cert: folder.cert, key: folder.key });
  browser = await launchBrowser();
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 760 } });
  await context.addInitScript(initScript());
  page = await context.newPage();
  // The program refuses these windows; here each one is noted and closed.
  page.on('popup', async (popup) => {
    await popup.waitForURL((url) => url.href !== 'about:blank', { timeout: 5000 }).catch(() => {});
    asked.push(popup.url());
    await popup.close();
  });
  watched = watchRequests(page);
  await page.goto(site.website);
});

after(async () => {
  await browser?.close();
  await site?.stop();
  if (folder) rmSync(folder.work, { recursive: true, force: true });
});

test('signed out, the page is titled Elvast and a carried request waits for the sign-in', async () => {
  await titled('Elvast');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('elvast-beta')), false);
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__elvastBeta)), ['update', 'carry', 'dispose']);
  assert.equal(await pill().isHidden(), true);
  assert.equal(await games().count(), 0);
  // Carried before anyone signed in: nothing is placed and the request stays.
  const address = page.url();
  assert.equal(await page.evaluate(() => window.__elvastBeta.carry({ kind: 'chat', text: 'Draft the release notes\nfor 2.0' })), true);
  // Placing begins by moving the page to Chat, in the very pass that finds the request.
  await examined();
  assert.equal(page.url(), address);
  assert.deepEqual(asked, []);
  assert.match(await pending(), /Draft the release notes/);
  await screenshot(page, 'desktop-shell-signed-out');
});

test('signing in marks the page, places the waiting request in a new conversation and adds Games to the navigation', async () => {
  await page.locator('#sign-in').click();
  await askedFor('carried');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('elvast-beta')), true);
  assert.match(page.url(), /#app=chat&conversation=/);
  await titled('Draft the release notes · Chat');
  assert.equal(await messageBox().inputValue(), 'Draft the release notes\nfor 2.0');
  assert.equal(await pending(), null);
  // Placed, not sent: the site holds one conversation, renamed, with no message.
  const conversations = [...site.chat.values()];
  assert.deepEqual(conversations.map(({ title: name, messages }) => [name, messages.length]), [['Draft the release notes', 0]]);
  await screenshot(page, 'desktop-shell-carried');

  // The pill leads the account area, hidden until there is an update.
  assert.equal(await page.locator('#account-actions > :first-child').getAttribute('class'), 'elvast-desktop-pill');
  assert.equal(await pill().isHidden(), true);
  await toggle().click();
  await page.locator('#navigation-panel').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#navigation-panel > :last-child').textContent(), 'Games');
  await screenshot(page, 'desktop-shell-navigation');
  await toggle().click();
});

test('the title names the application chosen by the address, however the address changes', async () => {
  await toggle().click();
  await page.locator('#navigation-panel a', { hasText: 'Devices' }).click();
  await titled('Devices');
  assert.equal(await page.locator('#navigation-panel').isHidden(), true);
  const byFragment = [
    ['app=chat', 'Chat'], ['', 'Memory'], ['app=canvas', 'Canvas'], ['app=memory', 'Memory'], ['app=server', 'Server'],
    ['app=people', 'People'], ['app=apps', 'Apps'], ['app=reports', 'Quorvel workspace'],
  ];
  for (const [fragment, expected] of byFragment) {
    await page.evaluate((hash) => { location.hash = hash; }, fragment);
    await titled(expected, `“${expected}” at #${fragment}`);
  }
  // The page's own history calls and the person's Back count as changes too.
  await page.evaluate(() => history.pushState(null, '', '#app=agents'));
  await titled('Agents');
  await page.evaluate(() => history.replaceState(null, '', '#app=canvas'));
  await titled('Canvas');
  await page.goBack();
  await titled('Quorvel workspace', 'the title after Back');
  assert.match(page.url(), /#app=reports$/);
});

test('in Chat the title follows the open conversation, except while it loads', async () => {
  await page.evaluate(() => { location.hash = 'app=chat'; });
  await titled('Chat');
  // The conversation's answer is held back to see the page while it loads.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route(/\/elvast\/api\/chat\/conversations\/[^/]+$/, async (route) => { await held; await route.continue().catch(() => {}); });
  await page.getByRole('button', { name: 'New conversation' }).click();
  await conversationTitle().filter({ hasText: 'Loading conversation…' }).waitFor();
  await examined();
  assert.equal(await title(), 'Chat');
  release();
  await titled('New conversation · Chat');
  await page.unroute(/\/elvast\/api\/chat\/conversations\/[^/]+$/);
  await page.getByRole('button', { name: 'Rename' }).click();
  await page.locator('input[name="conversation-title"]').fill('Hiring plan');
  await page.getByRole('button', { name: 'Save' }).click();
  await titled('Hiring plan · Chat');
});

test('the update pill shows the update status and asks for the updater', async () => {
  const update = (status) => page.evaluate((value) => window.__elvastBeta.update(value), status);
  const states = [
    [{ version: '2.1.0', phase: 'available' }, 'Update available', 'available'],
    [{ phase: 'available' }, null, null],
    [{ version: '2.1.0', phase: 'downloading' }, 'Updating…', 'busy'],
    [{ phase: 'installing' }, 'Updating…', 'busy'],
    [{ version: '2.1.0', phase: 'failed' }, null, null],
    [null, null, null],
  ];
  for (const [status, text, phase] of states) {
    await update(status);
    if (!text) {
      assert.equal(await pill().isHidden(), true, JSON.stringify(status));
      continue;
    }
    await pill().waitFor({ state: 'visible' });
    assert.equal(await pill().textContent(), text);
    assert.equal(await pill().getAttribute('data-phase'), phase);
  }
  await update({ version: '2.1.0', phase: 'available' });
  await screenshot(page, 'desktop-shell-update-pill');
  await pill().click();
  await askedFor('update');
});

test('Games closes the navigation panel and asks for Games', async () => {
  await toggle().click();
  await games().click();
  await askedFor('games');
  assert.equal(await page.locator('#navigation-panel').isHidden(), true);
  assert.equal(await toggle().getAttribute('aria-expanded'), 'false');
});

test('a carried request goes into a conversation of its own, named by its first line', async () => {
  const refused = await page.evaluate(() => [
    window.__elvastBeta.carry({ kind: 'memory', text: 'Plan' }), window.__elvastBeta.carry({ kind: 'chat', text: '  \n ' }),
    window.__elvastBeta.carry({ kind: 'chat' }), window.__elvastBeta.carry(null),
  ]);
  assert.deepEqual(refused, [false, false, false, false]);
  assert.equal(await pending(), null);

  // The person has just created a conversation, so "Conversation created."
  // still shows while the carried one is made: only the new notice counts.
  await page.evaluate(() => { location.hash = 'app=chat'; });
  await page.getByRole('button', { name: 'New conversation' }).click();
  await page.locator('#notice').filter({ hasText: 'Conversation created.' }).waitFor();
  await titled('New conversation · Chat');
  const before = new Set(site.chat.keys());
  await page.route('**/elvast/api/chat/conversations', async (route) => {
    if (route.request().method() === 'POST') await new Promise((resolve) => setTimeout(resolve, 700));
    await route.continue().catch(() => {});
  });
  const longLine = `${'🙂'.repeat(5)}${'x'.repeat(240)}`;
  const text = `  \n${longLine}\nsecond line`;
  const carriedBefore = asked.length;
  assert.equal(await page.evaluate((value) => window.__elvastBeta.carry({ kind: 'chat', text: value }), text), true);
  await waitFor(() => asked.length > carriedBefore, 15000, 'the program asked for carried');
  assert.equal(asked.at(-1), `${site.origin}/elvast/?desktop=carried`);
  await page.unroute('**/elvast/api/chat/conversations');
  const made = [...site.chat.values()].filter(({ id }) => !before.has(id));
  const name = [...longLine].slice(0, 200).join('');
  assert.deepEqual(made.map(({ title: named, messages }) => [named, messages.length]), [[name, 0]]);
  assert.ok([...site.chat.values()].some(({ title: named }) => named === 'New conversation'), 'the person\'s conversation keeps its name');
  await titled(`${name} · Chat`);
  assert.equal(await messageBox().inputValue(), text);
});

test('a step that fails leaves the request pending, without a new try before the next load', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 760 } });
  try {
    await context.addInitScript(initScript());
    const tab = await context.newPage();
    const opened = [];
    tab.on('popup', async (popup) => {
      await popup.waitForURL((url) => url.href !== 'about:blank', { timeout: 5000 }).catch(() => {});
      opened.push(new URL(popup.url()).search);
      await popup.close();
    });
    await tab.clock.install();
    await tab.goto(site.website);
    await tab.locator('#sign-in').click();
    await tab.locator('#navigation-toggle').waitFor();
    // The site refuses renames for now, so "Conversation renamed." never comes.
    const renames = /\/elvast\/api\/chat\/conversations\/[^/]+$/;
    await tab.route(renames, (route) => (route.request().method() === 'PATCH'
      ? route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"Try again later."}' }) : route.continue()));
    const known = new Set(site.chat.keys());
    const made = () => [...site.chat.values()].filter(({ id }) => !known.has(id)).map(({ title: named }) => named);
    // A new try would begin with a click on "New conversation", seen here as it happens.
    await tab.evaluate(() => {
      window.__newConversationClicks = 0;
      document.addEventListener('click', (event) => {
        if (event.target.closest?.('[data-action="new-conversation"]')) window.__newConversationClicks += 1;
      }, true);
    });
    await tab.evaluate(() => window.__elvastBeta.carry({ kind: 'chat', text: 'Book the venue' }));
    await waitFor(() => made().length === 1, 5000, 'the carried conversation created');
    await tab.locator('input[name="conversation-title"]').waitFor();
    await tab.clock.fastForward(31_000);
    // Given up: later changes of the page make no further conversation.
    const clicks = await tab.evaluate(() => window.__newConversationClicks);
    for (const fragment of ['app=people', 'app=chat']) {
      await tab.evaluate((hash) => { location.hash = hash; }, fragment);
      await tab.clock.fastForward(1_000);
      if (fragment === 'app=people') assert.match(tab.url(), /#app=people$/, 'no try moved the page to Chat');
    }
    assert.equal(await tab.evaluate(() => window.__newConversationClicks), clicks, 'no try made a conversation');
    assert.deepEqual(made(), ['New conversation']);
    assert.match(await tab.evaluate(() => sessionStorage.getItem('elvast.desktop.carry')), /Book the venue/);
    assert.deepEqual(opened, []);
    // The next load places it.
    await tab.unroute(renames);
    await tab.reload();
    await waitFor(() => opened.includes('?desktop=carried'), 10000, 'the request placed after the reload');
    assert.deepEqual(made(), ['New conversation', 'Book the venue']);
    assert.equal(await tab.locator('textarea[name="message"]').inputValue(), 'Book the venue');
  } finally {
    await context.close();
  }
});

test('the script run again keeps one copy, and dispose takes back everything it added', async () => {
  await page.evaluate(initScript());
  await waitFor(async () => (await games().count()) === 1 && (await pill().count()) === 1, 5000, 'one pill and one Games');
  assert.equal(await page.evaluate(() => document.adoptedStyleSheets.length), 1);
  await page.evaluate(() => window.__elvastBeta.dispose());
  assert.deepEqual(await page.evaluate(() => ({
    api: typeof window.__elvastBeta,
    added: document.querySelectorAll('.elvast-desktop-pill, .elvast-desktop-games').length,
    marked: document.documentElement.classList.contains('elvast-beta'),
    sheets: document.adoptedStyleSheets.length,
    history: history.pushState.toString().includes('[native code]'),
  })), { api: 'undefined', added: 0, marked: false, sheets: 0, history: true });
  // The page is no longer examined.
  const kept = await title();
  // Frames after the address's own change event, when an examining script would have retitled it.
  await page.evaluate(() => new Promise((resolve) => {
    addEventListener('hashchange', () => requestAnimationFrame(() => requestAnimationFrame(resolve)), { once: true });
    location.hash = 'app=agents';
  }));
  assert.equal(await title(), kept);
  await screenshot(page, 'desktop-shell-disposed');
});

test('the page loaded without failed requests, script errors or refusals of its policy', () => {
  assert.deepEqual(watched.failed, []);
  assert.deepEqual(watched.errors, []);
});
