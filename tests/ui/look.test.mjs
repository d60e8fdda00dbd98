// Every application's main screen, side by side on one sheet, so a person can
// see at a glance whether the program has one look: the shell's new tab,
// Memory, Chat, Agents, the Server page, Devices, Corvana and Games, opened as
// a person opens them (from the address field and the Memory window's
// application list) in one running program. The sheet is saved as
// look-sheet.png under the screenshots folder; each screen is checked to
// draw with the shared look's tokens and heading type.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { holdFetches, screenshot, shots, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';
import { newTab as openNewTab, openFromAddress as openDestination } from './lib/destinations.mjs';

const SHELL = 'http://elvast.localhost/index.html';
const VIEW = { width: 1280, height: 800 };
let program;
let shell;
const screens = [];

/** A port of this computer that nothing listens on: the update address that cannot be reached. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

before(async () => {
  program = await startProgram({ open: null, fixture: { updates: `https://127.0.0.1:${await closedPort()}/latest.json` } });
  shell = await tabPage(program.browser, SHELL);
  await shell.setViewportSize(VIEW).catch(() => {});
  await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 20000 });
});

after(async () => {
  await program?.stop();
});

const newTab = () => openNewTab(shell);
const openFromAddress = (typed, hint, address) => openDestination(program, shell, { typed, hint, address, view: VIEW });

/** What the screen takes from the shared look: its tokens and its heading type. */
function lookOf(page, heading) {
  return page.evaluate((selector) => {
    const root = getComputedStyle(document.documentElement);
    const title = document.querySelector(selector);
    // The serif as the page resolves it, written as the heading's would be.
    const probe = document.createElement('span');
    probe.style.setProperty('font-family', 'var(--serif)');
    document.body.append(probe);
    const serif = getComputedStyle(probe).fontFamily;
    probe.remove();
    return { radius: root.getPropertyValue('--radius-card').trim(), serif, heading: title ? getComputedStyle(title).fontFamily : null };
  }, heading);
}

// What differs from the shared look, screen by screen; said all at once at the end.
const strays = [];


/** Saves the screen and notes where it strays from the shared look. */
async function keep(page, name, heading) {
  const look = await lookOf(page, heading);
  screens.push({ name, file: await screenshot(page, `look-${name.toLowerCase()}`), look });
  if (look.radius !== '12px') strays.push(`${name} does not draw with the shared tokens`);
  if (!look.heading) strays.push(`${name} shows no heading (${heading})`);
}

/** Every heading is set in the shared serif, as Memory's page resolves it. */
function compareHeadings() {
  const serif = screens.find((screen) => screen.name === 'Memory').look.serif;
  for (const { name, look } of screens) {
    if (look.heading && look.heading !== serif) strays.push(`${name}'s heading is set in ${look.heading}, not the shared serif`);
  }
}

test('each application draws its main screen with the shared look', async () => {
  // A fresh window shows one new tab: the shell's own page.
  await shell.locator('#new-tab').waitFor({ state: 'visible' });
  await shell.locator('.feed-head h1').waitFor({ timeout: 15000 });
  await keep(shell, 'Shell', '.feed-head h1');

  const memory = await openFromAddress('Memory', 'Pages, notes, canvases', 'http://memory.localhost/');
  const problems = watchRequests(memory);
  await memory.locator('.memory-app').waitFor();
  await memory.locator('.memory-app .intro h1, .memory-app .empty h2').first().waitFor();
  await keep(memory, 'Memory', '.memory-app .intro h1, .memory-app .empty h2');

  // Chat, Agents and the Server page live in the same window as Memory.
  for (const [app, name, ready, heading] of [
    ['chat', 'Chat', '.chat-app', '.chat-sidebar h2'],
    ['agents', 'Agents', '.agents-list', '.agents-list-head h2'],
    ['server', 'Server', '.server-page .server-section', '.server-head h1'],
  ]) {
    await memory.locator('#local-application').selectOption(app);
    await memory.locator(ready).first().waitFor();
    await memory.locator(heading).first().waitFor();
    await keep(memory, name, heading);
  }
  assert.deepEqual(problems.errors, []);

  const devices = await openFromAddress('Devices', 'This computer, its sandboxes', 'http://devices.localhost/');
  await devices.locator('.local-panel').first().waitFor();
  await devices.locator('[data-card="computer"]').waitFor();
  await keep(devices, 'Devices', '.local-panel h2');

  const corvana = await openFromAddress('Corvana', 'Your applications, releases', 'http://corvana.localhost/');
  await corvana.getByRole('heading', { name: 'Your applications' }).waitFor();
  await keep(corvana, 'Corvana', '.bar h1');

  // Games is a view of the shell page itself, once the extension is on.
  await shell.evaluate(() => window.__elvast.invoke('desktop_settings', { action: 'set', gamesEnabled: true }));
  await newTab();
  await shell.locator('#chrome-address').fill('Games');
  await shell.locator('#nt-suggest .row', { hasText: 'Play the room' }).first().click();
  await shell.locator('#games').waitFor({ state: 'visible' });
  await keep(shell, 'Games', '#games .stage-title');
  await checkForUpdatesThatFails();
  compareHeadings();
  assert.deepEqual(strays, []);
});

// This program's update address answers nothing: a check says why it did
// not work, in the dialog and, once that is closed, in the footer.
async function checkForUpdatesThatFails() {
  await shell.locator('#app-update').click();
  const dialog = shell.locator('#update-dialog');
  await waitFor(async () => !['', 'Checking…'].includes(await shell.locator('#update-status').textContent()), 30000, 'the check to end');
  const reason = await shell.locator('#update-status').textContent();
  assert.ok(reason.length > 0 && reason !== 'The update check did not work.', reason);
  assert.match(await shell.locator('#update-status').getAttribute('class'), /bad/);
  await dialog.getByRole('button', { name: 'Close' }).click();
  assert.equal(await shell.locator('#app-message').textContent(), reason);
  await shell.locator('#app-message').scrollIntoViewIfNeeded();
  await screenshot(shell, 'look-games-update-failed');
}

test('the screens are laid side by side on one sheet', async () => {
  assert.ok(screens.length >= 8, screens.map((screen) => screen.name).join(', '));
  // The sheet is a page that names the screenshots' files: the
  // browser reads them from the disk itself, where pictures carried inline in
  // the page's text took seconds to pass through the debugging connection.
  // It is drawn by the program's browser, already running, in a context of
  // its own that shares nothing with the program's pages: a browser started
  // only for it took seconds on a busy computer.
  const folder = mkdtempSync(join(tmpdir(), 'elvast-ui-look-'));
  const context = await program.browser.newContext({ viewport: { width: 2000, height: 1000 } });
  try {
    const page = await context.newPage();
    const figures = screens.map((screen) => `<figure><img src="${pathToFileURL(screen.file)}"><figcaption>${screen.name}</figcaption></figure>`);
    const sheet = join(folder, 'look-sheet.html');
    writeFileSync(sheet, `<!doctype html><meta charset="utf-8"><style>
      body { margin: 0; padding: 24px; background: #e4e8e1; font: 600 18px system-ui, sans-serif; color: #17241f; }
      main { display: grid; grid-template-columns: repeat(3, 1fr); gap: 24px; }
      figure { margin: 0; } img { width: 100%; display: block; border: 1px solid #b8c6b6; border-radius: 6px; }
      figcaption { padding: 6px 2px 0; }
    </style><main>${figures.join('')}</main>`);
    await page.goto(pathToFileURL(sheet).href);
    await page.locator('img').evaluateAll((images) => Promise.all(images.map((image) => image.decode())));
    const path = join(shots, 'look-sheet.png');
    await page.screenshot({ path, fullPage: true });
    assert.ok(readFileSync(path).length > 10000);
  } finally {
    await context.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

// The job is refused a runner on a computer where no folder is granted; its
// card names the blocker and its button asks the program, through the tab's
// new-window request, to bring this computer's Devices to the front.
test('a Corvana job blocked for want of a grant leads to Devices in one click', async () => {
  const active = () => shell.locator('#chrome-tabs .tab.selected .tab-title').textContent();
  await shell.locator('#chrome-tabs .tab', { hasText: 'Projects · this computer' }).click();
  await waitFor(async () => (await active()) === 'Projects · this computer', 10000, 'Corvana in front');
  const corvana = await tabPage(program.browser, 'http://corvana.localhost/');
  await corvana.locator('#create-app').click();
  const dialog = corvana.locator('dialog[open]');
  await dialog.locator('textarea').fill('A page that counts the days until spring.');
  await dialog.getByRole('button', { name: 'Start' }).click();
  const reason = 'Direct work needs a grant for the project folders.';
  const job = corvana.locator('[data-job]').filter({ hasText: reason });
  await job.waitFor({ timeout: 20000 });
  assert.equal((await job.innerText()).split(reason).length - 1, 1, 'the card says why it is blocked once');
  assert.equal((await job.innerText()).match(/blocked/gi).length, 1, 'and that it is blocked once, in its badge');
  // The project made for the request is headed by the person's words, once, not by the slug made of them.
  const head = corvana.locator('.project-head');
  await head.locator('h2').filter({ hasText: 'A page that counts the days until spring.' }).waitFor();
  assert.equal((await head.innerText()).split('counts the days').length - 1, 1, await head.innerText());
  // The notice does not call the blocked job queued.
  await waitFor(async () => (await corvana.locator('#notice').textContent()) === reason, 10000, 'the notice saying why');
  await screenshot(corvana, 'look-corvana-blocked');

  // "Create an app" in the header, pressed with that project open, makes a
  // second app in a project of its own, not a job in the open one.
  const projectOfPage = () => new URLSearchParams(new URL(corvana.url()).hash.slice(1)).get('project');
  const first = projectOfPage();
  await corvana.locator('#create-app').click();
  await dialog.locator('textarea').fill('A list of seeds to sow.');
  // While the new project's jobs are on their way, the page says it is reading them, not that there are none.
  const reading = await holdFetches(corvana, { method: 'GET', path: '/jobs' });
  await dialog.getByRole('button', { name: 'Start' }).click();
  await waitFor(async () => projectOfPage() && projectOfPage() !== first, 20000, 'the second app\'s own project');
  await corvana.locator('#jobs').getByText('Reading the jobs…').waitFor();
  assert.equal(await corvana.locator('#jobs').getByText('No jobs yet.').count(), 0);
  await reading.release();
  await corvana.locator('[data-job]').filter({ hasText: 'A list of seeds to sow.' }).waitFor({ timeout: 20000 });
  assert.equal(await corvana.locator('[data-job]').filter({ hasText: 'counts the days' }).count(), 0, 'the first app\'s job stays in its project');
  await corvana.locator('#engine').filter({ hasText: '2 projects on this computer' }).waitFor();
  // Devices was left scrolled to its foot: the button brings its form for
  // granting a folder into view all the same, below the page's sticky
  // header, ready to type in.
  const devices = await tabPage(program.browser, 'http://devices.localhost/');
  const grantForm = () => devices.evaluate(() => {
    const box = document.querySelector('form[data-form="grant"]')?.getBoundingClientRect();
    const header = document.getElementById('local-top').getBoundingClientRect().bottom;
    return {
      seen: Boolean(box) && Math.round(box.top) >= header && box.top < innerHeight,
      focused: document.activeElement?.name === 'folder', form: Boolean(box), href: location.href,
    };
  });
  await devices.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
  assert.equal((await grantForm()).seen, false, 'the form is out of view before');
  await corvana.locator('[data-job]').filter({ hasText: reason }).getByRole('button', { name: 'Open Devices' }).click();
  await waitFor(async () => (await active()).startsWith('Devices'), 10000, 'Devices in front');
  let seen = null;
  await waitFor(async () => {
    seen = await grantForm();
    return seen.seen && seen.focused;
  }, 10000, () => `the grant form in view, its folder field focused (seen: ${JSON.stringify(seen)})`).catch(async (error) => {
    await screenshot(devices, 'look-devices-grant-failed').catch(() => {});
    throw error;
  });
  assert.equal(new URL(devices.url()).hash, '', 'the address lets go of the wish');
  await screenshot(devices, 'look-devices-grant');
});

test('an agent wears the same mark in the shell sidebar, Chat and Agents', async () => {
  const memory = await tabPage(program.browser, 'http://memory.localhost/');
  const tile = (page, within) => page.locator(within).locator('.agent-mark[aria-label^="Builder"] svg').first().innerHTML();
  await memory.locator('#local-application').selectOption('chat');
  const inChat = await tile(memory, '.chat-app');
  await memory.locator('#local-application').selectOption('agents');
  const inAgents = await tile(memory, '.agents-list');
  await shell.locator('#chrome-sidebar').click();
  await shell.locator('#sidebar .side-row', { hasText: 'Builder' }).first().waitFor();
  const inSidebar = await tile(shell, '#sidebar');
  assert.equal(inAgents, inChat);
  assert.equal(inSidebar, inChat);
  await screenshot(shell, 'look-sidebar-agents');
});
