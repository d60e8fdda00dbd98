// Starts the built program in test mode with a fixture folder of its own and
// attaches Playwright to its browser over the remote-debugging port.
//
// The program is named by ELVAST (set by ctest); screenshots go to
// ELVAST_UI_SHOTS. Without a display the program runs on its Chromium layer,
// headless, which is what these tests drive.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { baseFixture, makeCertificate } from './fixture.mjs';
import { killProcessesUnder } from './processes.mjs';

export const program = process.env.ELVAST;
export const shots = process.env.ELVAST_UI_SHOTS ?? join(tmpdir(), 'elvast-ui-shots');

/** What `orLate` gives for a promise that has not settled in the time given. */
const LATE = Symbol('late');

/** The value `promise` settles with, or LATE once `ms` have passed; the timer ends with it, so it keeps no process alive. */
function orLate(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(resolve, Math.max(ms, 0), LATE); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** How long a Playwright call waits for what it needs unless told otherwise. */
const CALL_LIMIT = 30000;

/** The message of a wait that ran out; `what` as waitFor takes it. */
const outOfTime = (what, cause) => new Error(`Timed out waiting for ${typeof what === 'function' ? what() : what}${cause ? `: ${cause.message}` : ''}`);

/**
 * Waits until `check` gives a value, polling every 100 ms for at most `ms`.
 * `what` names what was waited for; as a function, it is asked at the end,
 * so that it can say what was seen instead. A check that does not answer
 * at all (a call into a page that went away, which has no limit of its own)
 * is given up once the wait is over, but never before a Playwright call's
 * own limit, so a check that waits for an element is still let finish.
 */
export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const value = await orLate(Promise.resolve().then(check), Math.max(end - Date.now(), CALL_LIMIT));
      if (value === LATE) {
        last = new Error('the last look got no answer');
        break;
      }
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw outOfTime(what, last);
}

/** What `promise` gives, if it settles within `ms`; otherwise a failure naming `what` (as waitFor takes it). */
export async function within(promise, ms, what) {
  const value = await orLate(promise, ms);
  if (value === LATE) throw outOfTime(what);
  return value;
}

/** Whether `promise` settles within `ms`. */
async function settlesWithin(promise, ms) {
  return (await orLate(promise, ms)) !== LATE;
}

/**
 * Removes a thrown-away work folder while the test goes on to its next step:
 * nothing started under it is left to write into it, and the removal of a
 * browser profile's files takes up to a second on a busy disk. The test's
 * process ends only once it is done; a folder that could not be removed
 * fails the run.
 */
function removeMeanwhile(work) {
  rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }).catch((error) => {
    console.error(`${work} could not be removed: ${error.message}`);
    process.exitCode = 1;
  });
}

/**
 * A browser of the test's own, beside the program's: Debian's browser program
 * itself, as the program starts it, rather than its launcher script, which
 * runs a dozen small programs first (seconds on a busy computer); its
 * temporary files go into a folder of their own, removed when it closes.
 */
export async function launchBrowser() {
  const executablePath = process.env.ELVAST_CHROMIUM
    ?? ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((path) => existsSync(path));
  const temporary = mkdtempSync(join(tmpdir(), 'elvast-ui-browser-'));
  const removeTemporary = () => rmSync(temporary, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  try {
    const browser = await chromium.launch({ executablePath, env: { ...process.env, TMPDIR: temporary } });
    browser.on('disconnected', removeTemporary);
    return browser;
  } catch (error) {
    removeTemporary();
    throw error;
  }
}

/**
 * A work folder with a fixture folder whose certificate (for 127.0.0.1) the
 * program trusts in test mode; fake services may serve with it.
 * Gives {work, fixture, cert, key}.
 */
export function makeWorkFolder({ certificate = true } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'elvast-ui-'));
  const fixture = join(work, 'fixture');
  mkdirSync(fixture);
  if (!certificate) return { work, fixture };
  makeCertificate(fixture);
  return { work, fixture, cert: readFileSync(join(fixture, 'cert.pem')), key: readFileSync(join(fixture, 'key.pem')) };
}

/**
 * Starts the program with `--open <target>` (none: no target) over a data
 * folder; `folder` (from makeWorkFolder) keeps it across starts, and `fixture`
 * adds members to the fixture file (e.g. its `website`); `env` adds to the
 * program's environment.
 * Gives {browser, work, log(), kill(), stop({keep})}; stop() ends the
 * program and removes the folder unless asked to keep it.
 */
export async function startProgram({ open = 'app:memory', folder = null, fixture: extra = {}, env: extraEnv = {} } = {}) {
  if (!program) throw new Error('ELVAST must name the built program.');
  const { work, fixture } = folder ?? makeWorkFolder();
  // A fake service that wrote the fixture file first keeps its addresses.
  const file = join(fixture, 'fixture.json');
  const base = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : baseFixture(work);
  const settings = { ...base, debugPort: 0, ...extra };
  writeFileSync(file, JSON.stringify(settings));
  // The browser picks its own debugging port and writes it into its profile:
  // a port found free here could be taken by any other run on the computer
  // before the browser listens on it. One written by an earlier start over
  // the same folder is gone first.
  if (!settings.data) throw new Error('The fixture must name the data folder, where the browser keeps its profile.');
  const activePort = join(settings.data, 'webview', 'DevToolsActivePort');
  rmSync(activePort, { force: true });
  // Its temporary files (the browser's, above all, which a browser ended by
  // force leaves behind) go into the work folder, and so with it.
  const temporary = join(work, 'tmp');
  mkdirSync(temporary, { recursive: true });
  const env = { ...process.env, XDG_DATA_HOME: join(work, 'xdg'), XDG_CONFIG_HOME: join(work, 'xdg-config'), TMPDIR: temporary, ...extraEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const logFile = join(work, 'program.log');
  const child = spawn(program, ['--fixture', fixture, ...(open ? ['--open', open] : [])], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const chunks = [];
  child.stdout.on('data', (data) => chunks.push(data));
  child.stderr.on('data', (data) => chunks.push(data));
  const log = () => Buffer.concat(chunks).toString();
  let exited = false;
  const ended = new Promise((resolve) => {
    child.on('exit', () => { exited = true; resolve(); });
    // A program that could not be started at all (being linked again, say) says so at once.
    child.on('error', (error) => { chunks.push(Buffer.from(error.message)); exited = true; resolve(); });
  });
  let browser;
  try {
    browser = await waitFor(async () => {
      if (exited) throw new Error(`the program ended: ${log()}`);
      const port = Number(readFileSync(activePort, 'utf8').split('\n')[0]);
      return port > 0 && chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    }, 30000, 'the program\'s browser');
  } catch (error) {
    // No one gets a handle to stop it with: the program and a folder made
    // here go now.
    if (!exited) process.kill(-child.pid, 'SIGKILL');
    if (!folder) rmSync(work, { recursive: true, force: true });
    throw error;
  }
  return {
    browser,
    work,
    log,
    /**
     * Stops the program itself, not its browser, until the function given
     * back is called: the pages go on taking keys and clicks while each
     * answer of the program to them waits, as on a computer too busy to run it.
     */
    hold() {
      process.kill(child.pid, 'SIGSTOP');
      return () => process.kill(child.pid, 'SIGCONT');
    },
    /** Ends the program at once, as a crash would: nothing of it gets to tidy up; the folder stays. */
    async kill() {
      process.kill(-child.pid, 'SIGKILL');
      if (!await settlesWithin(ended, 10000)) throw new Error('The killed program did not end.');
      await settlesWithin(browser.close().catch(() => {}), 10000);
    },
    async stop({ keep = false } = {}) {
      // A browser too busy to answer is ended below all the same.
      await settlesWithin(browser.close().catch(() => {}), 10000);
      if (keep) {
        // A kept folder is read by the next start, so the program ends in
        // order and writes it.
        if (!exited) process.kill(-child.pid, 'SIGTERM');
        if (!await settlesWithin(ended, 10000)) process.kill(-child.pid, 'SIGKILL');
        writeFileSync(logFile, log());
        return;
      }
      // One thrown away needs no orderly end, the slowest part of a run on a
      // busy computer (its browser closing every page first): the program
      // and all it started (its browser, the background runner, which
      // outlives the program by design) end at once.
      await killProcessesUnder(work);
      await settlesWithin(ended, 10000);
      removeMeanwhile(work);
    },
  };
}

/**
 * The shell page of the program's window: the page that can call the
 * program's commands. The popup's page can call some of them too, and it is
 * made at start-up, so it is passed over by its address.
 */
export async function shellPage(browser) {
  return waitFor(async () => {
    for (const candidate of browser.contexts().flatMap((context) => context.pages())) {
      if (candidate.url().includes('/popup.html')) continue;
      if (await candidate.evaluate(() => typeof window.__elvast?.invoke === 'function').catch(() => false)) return candidate;
    }
    return undefined;
  }, 30000, 'the shell page');
}

/**
 * The page that shows the chrome's popup panel `id` once it is drawn: the
 * program's popup surface when it offers one, else the shell page itself.
 */
export async function openPanel(browser, shell, id) {
  return waitFor(async () => {
    const surface = browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
    if (surface && (await surface.locator(`#popup > #${id}`).count())) return surface;
    return (await shell.locator(`#${id}:not([hidden])`).count()) ? shell : null;
  }, 10000, `the panel ${id}`);
}

/** The page of the tab whose address starts with `prefix`. */
export async function tabPage(browser, prefix) {
  return waitFor(() => browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().startsWith(prefix)),
    20000, `a tab at ${prefix}`);
}

/**
 * Records every answer of a page with its status, so a test can say that no
 * request of the page failed, and what it asked for; `settled()` waits until
 * the page has nothing on its way and has handled the last answer.
 */
export function watchRequests(page) {
  const failed = [];
  // The requests seen to start and not yet to end, and when one last did
  // either. The browser's own idle mark cannot serve here: it is given once
  // per document, so waiting for it later returns at once even while the
  // page's script, slowed by a busy computer, is still asking for more.
  const inFlight = new Set();
  let lastChange = Date.now();
  const ended = (request) => {
    if (inFlight.delete(request)) lastChange = Date.now();
  };
  // A look for changes that the program holds until something changes is
  // the page at rest, not a request still on its way.
  page.on('request', (request) => {
    if (/\bwait=/.test(request.headers().prefer ?? '')) return;
    inFlight.add(request);
    lastChange = Date.now();
  });
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  // Every request the page made, as "METHOD path?query", in the order made;
  // `looks` holds those that asked only whether something changed since
  // (a look for changes on a timer, which a slow computer can fit into an open).
  const requests = [];
  const looks = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    const line = `${request.method()} ${url.pathname}${url.search}`;
    requests.push(line);
    if (request.headers()['if-none-match']) looks.push(line);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${response.request().method()} ${response.url()}`);
  });
  // A request cut short by the test's own reload or navigation is no failure of the page.
  page.on('requestfailed', (request) => {
    const reason = request.failure()?.errorText ?? '';
    if (reason !== 'net::ERR_ABORTED') failed.push(`failed ${request.method()} ${request.url()} ${reason}`);
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // What the page's security policy refused (an inline style, a script) is a
  // fault of the page. The browser words a refused style attribute as the
  // style "violates" the policy, not as "Refused".
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() === 'error' && (text.startsWith('Refused') || /violates the following Content Security Policy/.test(text))) errors.push(text);
  });
  /**
   * Waits until no request of the page has been on its way for `quietMs`,
   * then lets the page run what it does with the last answer: a request it
   * makes then is reported before the round trip returns, and the wait goes
   * on.
   */
  async function settled(quietMs = 500) {
    for (;;) {
      await waitFor(() => inFlight.size === 0 && Date.now() - lastChange >= quietMs, 30000,
        () => `a quiet network; still on the way: ${[...inFlight].map((request) => request.url()).join(', ')}`);
      const before = lastChange;
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      if (inFlight.size === 0 && lastChange === before) return;
    }
  }
  return { failed, errors, requests, looks, settled };
}

/**
 * Put into a page: holds its fetches of `method` to addresses ending in
 * `path` (the first `most` of them; all for null) until `__heldFetches` lets
 * them go; with `answered`, each goes out at once and only its answer is held.
 */
function holdInPage({ method, path, most, answered }) {
  const send = window.fetch;
  const held = [];
  let taken = 0;
  window.__heldFetches = { held, send };
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    if ((init?.method ?? 'GET') !== method || !new URL(url, location.href).pathname.endsWith(path)
      || (most !== null && taken >= most)) return send.call(this, input, init);
    taken += 1;
    if (answered) return new Promise((resolve, reject) => send.call(this, input, init).then((answer) => held.push(() => resolve(answer)), reject));
    return new Promise((resolve, reject) => held.push(() => send.call(this, input, init).then(resolve, reject)));
  };
}

/**
 * Holds the page's own fetches of `method` to addresses ending in `path`
 * until release(); asked() tells whether one is held. A test can then act on
 * the page while that answer is still on its way, as a busy computer would
 * leave it, however fast this one is. (The program answers its own pages'
 * requests itself, ahead of any interception the test could set up.)
 * `most` holds only the first so many; `nextDocuments` holds in each
 * document the page loads from now on instead of in the one it shows, so
 * that what the page asked before cannot take a new document's place.
 * With `answered`, a fetch counts as held once its answer is in: the page
 * reads, after what the test does next, an answer given before it.
 */
export async function holdFetches(page, { method, path, most = null, nextDocuments = false, answered = false }) {
  if (nextDocuments) await page.addInitScript(holdInPage, { method, path, most, answered });
  else await page.evaluate(holdInPage, { method, path, most, answered });
  return {
    asked: () => page.evaluate(() => window.__heldFetches?.held.length > 0),
    release: () => page.evaluate(() => {
      const { held, send } = window.__heldFetches;
      window.fetch = send;
      for (const go of held.splice(0)) go();
    }),
  };
}

/**
 * Holds the page's loads of `address` back until release(), as a busy
 * computer would; stop() lets them go and holds no more.
 */
export async function holdLoads(page, address) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route(address, async (route) => { await held; await route.continue().catch(() => {}); });
  return { release, stop: async () => { release(); await page.unroute(address); } };
}

/**
 * Watches every document the page opens from now on: whenever the page
 * changes, an element matching one of `watched`'s selectors that is shown
 * while its stylesheets (addresses ending in the names given) have not all
 * loaded is noted. unstyled() gives the selectors so noted in the shown
 * document. The check runs as the page changes, before anything is drawn,
 * so it does not depend on how fast the sheets arrive.
 */
export async function watchUnstyled(page, watched) {
  await page.addInitScript((rules) => {
    const noted = new Set();
    window.__unstyled = noted;
    const loaded = (name) => [...document.querySelectorAll('link[rel="stylesheet"]')]
      .some((link) => link.href.endsWith(name) && link.sheet);
    const shown = (node) => {
      const box = node.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(node).visibility !== 'hidden';
    };
    const check = () => {
      for (const [selector, sheets] of rules) {
        if (noted.has(selector) || sheets.every(loaded)) continue;
        if ([...document.querySelectorAll(selector)].some(shown)) noted.add(selector);
      }
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'class', 'hidden'] });
  }, watched);
  return { unstyled: () => page.evaluate(() => [...(window.__unstyled ?? [])]) };
}

/** Saves a screenshot of the page under the screenshots folder. */
export async function screenshot(page, name) {
  mkdirSync(shots, { recursive: true });
  const path = join(shots, `${name}.png`);
  await page.screenshot({ path, fullPage: false });
  return path;
}


/**
 * Starts the program with Memory open in a tab and gives {program, page,
 * watched}: the tab's page at `viewport`, watched from the moment Memory
 * has drawn.
 */
export async function startInMemoryTab(viewport = { width: 1280, height: 820 }) {
  const program = await startProgram({ open: 'app:memory' });
  const page = await tabPage(program.browser, 'http://memory.localhost/');
  await page.setViewportSize(viewport);
  await page.locator('.memory-app').waitFor();
  return { program, page, watched: watchRequests(page) };
}

/**
 * Starts the program with Memory open in a tab (`options` as startProgram
 * takes them) and switches the tab to Chat with the page's own switcher;
 * gives {program, page, watched}: the tab's page at 1280×820, watched from
 * before the switch.
 */
export async function startInChatTab(options = {}) {
  const program = await startProgram({ open: 'app:memory', ...options });
  const page = await tabPage(program.browser, 'http://memory.localhost/');
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.locator('#local-application').waitFor();
  const watched = watchRequests(page);
  await page.locator('#local-application').selectOption('chat');
  await page.locator('.chat-app').waitFor();
  return { program, page, watched };
}

/**
 * Starts the program with Compute open in its Devices tab (`fixture` adds to
 * the fixture file) and gives {program, page, watched}: the tab's page at
 * 1280×900, loaded again once drawn and watched from that load on, so every
 * request of a whole load is seen.
 */
export async function startInDevicesTab(fixture = {}) {
  // The shell page opens the Devices destination named at launch as the
  // window's shown tab; the tab's view must be the shown one, or its browser
  // window is minimised and draws no frame to take a screenshot of.
  const program = await startProgram({ open: 'app:compute', fixture });
  const page = await tabPage(program.browser, 'http://devices.localhost/');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('.local-panel').first().waitFor();
  const watched = watchRequests(page);
  await page.reload();
  await page.locator('.local-panel').first().waitFor();
  return { program, page, watched };
}
