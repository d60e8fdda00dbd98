// The Corvana window in the running program, used as a person would: ask for
// an app, follow the job until its verified release is listed, open it and
// keep data in it, ask for a variation whose data starts as a copy, review
// and integrate the variation's data back, combine the two releases, close a
// release, and walk the developer details tabs. The stand-in `claude` builds
// each app. Each main screen is saved as a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdLoads, screenshot, shellPage, shots, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';
import { askAsAnotherProgram } from './lib/another_program.mjs';
import { INIT, builder, startCorvanaWithBuilders } from './lib/stand_in_builder.mjs';
import { askCorvana } from './lib/corvana_api.mjs';

const CORVANA = 'http://corvana.localhost/';

let program;
let bin;
let page;
let watched;
let project;

/** The builder runs: the n-th plays builder<n>; later runs keep working until stopped. */
const BUILDERS = { 'builder1.script': builder('Notes'), 'builder2.script': builder('Notes in colour'),
  // Later runs ask for a tool the grant does not cover, take the answer,
  // then work on until the stop reaches them and end their turn there (an
  // agent that takes no notice of a stop is the job turn's own test).
  'builder.script': ['read /dev/null', INIT,
    `out ${JSON.stringify({ type: 'control_request', request_id: 'p1', request: { subtype: 'can_use_tool',
      tool_name: 'Deploy', input: { target: 'production' } } })}`,
    'read /dev/null', 'read /dev/null',
    `out ${JSON.stringify({ type: 'result', subtype: 'error_during_execution', is_error: true, result: '' })}`, 'hang'] };

/** A screenshot straight from the page's compositor. */
async function shot(name) {
  const session = await page.context().newCDPSession(page);
  const { data } = await session.send('Page.captureScreenshot', { format: 'png' });
  await session.detach();
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${name}.png`), Buffer.from(data, 'base64'));
}

const api = (path, body) => askCorvana(page, path, body);

/** A request of a released app's own page, in the program's tab that shows it, to its data API. */
async function appData(port, method, path, body) {
  const release = await tabPage(program.browser, `http://127.0.0.1:${port}/`);
  return release.evaluate(async ([method, path, body]) => {
    const answer = await fetch(path, body === undefined ? { method, cache: 'no-store' }
      : { method, cache: 'no-store', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const text = await answer.text();
    return { status: answer.status, body: text ? JSON.parse(text) : null };
  }, [method, path, body]);
}

const notice = () => page.locator('#notice');
const releaseCard = (release) => page.locator(`.card.release[data-release="${release.id}"]`);

/** Asks for an app in the open dialog and waits until its job is listed. */
async function askInDialog(title, words) {
  const dialog = page.locator('dialog[open]');
  await dialog.getByRole('heading', { name: title }).waitFor();
  await dialog.locator('textarea').fill(words);
  await dialog.getByRole('button', { name: 'Start' }).click();
  await page.locator('[data-job]').filter({ hasText: words }).first().waitFor({ timeout: 20000 });
}

/** Waits until the project has `count` releases, and gives the newest. */
async function waitForRelease(count) {
  return waitFor(async () => {
    const { body } = await api(`/projects/${project}/jobs`);
    const failed = body.jobs.find((job) => ['failed', 'blocked', 'interrupted'].includes(job.state));
    if (failed) throw new Error(`a job ended ${failed.state}: ${failed.message} ${JSON.stringify(failed.blocker)}`);
    const releases = (await api(`/projects/${project}/releases`)).body.releases;
    return releases.length >= count ? releases[releases.length - 1] : undefined;
  }, 240000, `release ${count}`);
}

/**
 * Brings Corvana's tab to the front again, as the person does to go on
 * working there: a view the window hides draws no frames, so a click waits
 * for one and a picture of it may wait for ever.
 */
async function backToCorvana() {
  const shell = await shellPage(program.browser);
  await shell.locator('#chrome-tabs .tab', { hasText: 'Projects' }).click();
  await shell.locator('#chrome-tabs .tab.selected', { hasText: 'Projects' }).waitFor();
}

/**
 * Waits until the shell's selected tab is titled `name`; one that does not
 * come says what the strip showed instead (each tab's kind and title, the
 * selected one starred), the address field and, given a release, its runtime.
 */
async function waitForSelectedTab(shell, name, release = null) {
  let seen = 'nothing yet';
  await waitFor(async () => {
    const tabs = await shell.locator('#chrome-tabs .tab').evaluateAll((nodes) => nodes.map((node) =>
      `${node.classList.contains('selected') ? '*' : ''}${node.dataset.kind}:${node.querySelector('.tab-title')?.textContent}`));
    const address = await shell.locator('#chrome-address').inputValue();
    if (tabs.some((tab) => tab.startsWith('*') && tab.endsWith(`:${name}`))) return true;
    const runtime = !release ? '' : await api(`/projects/${project}/releases/${release.id}/runtime`)
      .then((answer) => `, runtime ${JSON.stringify(answer.body)}`, (error) => `, runtime unread (${error.message})`);
    seen = `tabs [${tabs.join(', ')}], address "${address}"${runtime}`;
    return false;
  }, 30000, () => `the selected tab titled ${name}; the strip showed ${seen}`);
}

async function openAndGetPort(release) {
  await releaseCard(release).getByRole('button', { name: 'Open', exact: true }).click();
  await notice().filter({ hasText: `${release.name} is open.` }).waitFor({ timeout: 30000 });
  await releaseCard(release).getByRole('button', { name: 'Close' }).waitFor();
  // The release opens in a tab of its own, in front.
  const shell = await shellPage(program.browser);
  await waitForSelectedTab(shell, release.name, release);
  await backToCorvana();
  return (await api(`/projects/${project}/releases/${release.id}/runtime`)).body.port;
}

before(async () => {
  ({ program, page, bin } = await startCorvanaWithBuilders(BUILDERS));
  // The first check loads the page again, with every request watched.
  watched = watchRequests(page);
});

after(async () => {
  await program?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

test('the page loaded anew: its header takes no click that would be lost while it starts', async () => {
  // The page's script held back, as on a busy computer: the header is on
  // screen before anything listens to it.
  const script = await holdLoads(page, `${CORVANA}local/corvana.js`);
  try {
    await page.reload({ waitUntil: 'commit' });
    const clicked = await page.locator('#create-app').click({ timeout: 1000 }).then(() => true, () => false);
    script.release();
    await page.locator('#engine').filter({ hasText: /^git / }).waitFor();
    // Either the button took no click yet, or the click it took is acted on.
    if (!clicked) await page.locator('#create-app').click();
    const dialog = page.locator('dialog[open]');
    await dialog.locator('textarea').waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  } finally {
    await script.stop();
  }
});

test('the header\'s place menu closes as a menu does: on Escape, and on a click elsewhere', async () => {
  const menu = page.locator('details.location');
  const chip = menu.locator('summary');
  const isOpen = () => menu.evaluate((node) => node.open);
  await chip.focus();
  await page.keyboard.press('Enter');
  await menu.getByText('Projects, releases and versions here are on this computer only.').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false, 'Escape closes the menu');
  assert.equal(await chip.evaluate((node) => node === document.activeElement), true, 'the keyboard is back on the chip');
  await chip.click();
  assert.equal(await isOpen(), true);
  await page.locator('.home h2').click();
  assert.equal(await isOpen(), false, 'a click elsewhere closes the menu');
});

test('in a narrow window the header\'s chip and its button each stay one line', async () => {
  const lines = (selector) => page.locator(selector).evaluate((node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  });
  await page.setViewportSize({ width: 640, height: 900 });
  try {
    assert.deepEqual([await lines('details.location summary'), await lines('#create-app')], [1, 1]);
    await shot('corvana-home-narrow');
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('a first app is asked for, built and released, and keeps its data in Memory', async () => {
  await page.getByText('No applications yet.').waitFor();
  // What the header holds keeps to the page's column: "Create an app" ends where the box under it ends.
  const right = (selector) => page.locator(selector).evaluate((node) => Math.round(node.getBoundingClientRect().right));
  assert.equal(await right('#create-app'), await right('.home .empty-state'));
  await shot('corvana-home-empty');
  await page.locator('#create-app').click();
  const dialog = page.locator('dialog[open]');
  await dialog.locator('textarea').fill('A page to keep notes.');
  assert.equal(await page.evaluate(() => window.__elvastLocalCorvana.unsaved()), true, 'typed text counts as unsaved');
  await shot('corvana-create');
  await dialog.getByRole('button', { name: 'Start' }).click();
  await page.locator('[data-job]').filter({ hasText: 'A page to keep notes.' }).first().waitFor({ timeout: 20000 });
  project = new URLSearchParams(new URL(page.url()).hash.slice(1)).get('project');
  assert.ok(project, 'the window moved to the new project');
  // The pointer resting on the notice keeps it from fading; it goes all the
  // same once the job it speaks of is no longer queued.
  const queued = notice().filter({ hasText: 'The job is queued.' });
  if (await queued.isVisible()) await queued.hover();

  const first = await waitForRelease(1);
  await releaseCard(first).waitFor({ timeout: 15000 });
  await releaseCard(first).getByText('Verified release').waitFor();
  await page.locator('[data-job]').filter({ hasText: 'Released' }).first().waitFor();
  assert.equal(await queued.count(), 0, 'no notice calls the released job queued');
  await page.mouse.move(0, 0);
  const port = await openAndGetPort(first);

  // The preview typed as its loopback address is recognised as the release,
  // and titled by it. The address is typed straight after Ctrl+T, while the
  // program has yet to answer the shell page: it stays in the new tab's field.
  const shell = await shellPage(program.browser);
  const address = `127.0.0.1:${port}`;
  const resume = program.hold();
  try {
    await shell.keyboard.press('Control+t');
    await shell.locator('#chrome-address').fill(address);
  } finally {
    resume();
  }
  await waitForSelectedTab(shell, 'New tab');
  assert.equal(await shell.locator('#chrome-address').inputValue(), address, 'the typed address stays as the new tab comes');
  await shell.locator('#chrome-address').press('Enter');
  await waitForSelectedTab(shell, first.name, first);
  await shell.locator('#chrome-tabs .tab.selected .tab-close').click();
  await backToCorvana();

  assert.equal((await appData(port, 'POST', '/elvast/data/notes', { id: 'n1', text: 'buy bread' })).status, 201);
  // Another program here names the release's page as its origin: it neither
  // reads nor changes the data, which the release's own tab still does.
  const stored = await appData(port, 'GET', '/elvast/data/notes/n1');
  for (const [method, path, body] of [['GET', '/elvast/data/notes'], ['POST', '/elvast/data/notes', { id: 'n9', text: 'forged' }],
    ['PUT', '/elvast/data/notes/n1', { text: 'forged', revision: stored.body.revision }],
    ['DELETE', `/elvast/data/notes/n1?revision=${stored.body.revision}`]]) {
    const refused = await askAsAnotherProgram(port, method, path, body);
    assert.equal(refused.status, 403, `${method} ${path} from another program`);
    assert.equal(refused.body.error, "Only Elvast's own views reach this release's data.");
  }
  assert.deepEqual((await appData(port, 'GET', '/elvast/data/notes')).body.records.map((record) => record.text), ['buy bread']);
  await releaseCard(first).getByRole('button', { name: 'Memory data…' }).click();
  const data = page.locator('dialog[open]');
  await data.getByText('notes.n1').waitFor();
  await data.getByText('This release started with empty data.').waitFor();
  await shot('corvana-data-first');
  await data.getByRole('button', { name: 'Close' }).click();
  assert.equal(await page.evaluate(() => window.__elvastLocalCorvana.unsaved()), false);
});

test("a failed job's message keeps its lines, each failing check's trace on lines of its own", async () => {
  // The job list answered with one more job, ended as a job whose checks
  // still fail after its fix rounds ends.
  const trace = 'Verification failed after 3 fix rounds. Failing checks:\nnotes keep their text\n  at check (tests/notes.test.js:12:5)\n  at run (tests/run.js:4:1)';
  const jobs = `${CORVANA}elvast/api/corvana/projects/${project}/jobs`;
  const { body } = await api(`/projects/${project}/jobs`);
  body.jobs.push({ id: 'failed-checks', state: 'failed', phase: 'failed', kind: 'new', name: 'Notes',
    prompt: 'A page to keep notes.', message: trace });
  await page.route(jobs, (route) => (route.request().method() === 'GET' ? route.fulfill({ json: body }) : route.fallback()));
  try {
    await page.reload();
    const message = page.locator('[data-job="failed-checks"] .job-message');
    await message.waitFor();
    // What a reader sees: run together into one line, the breaks read as spaces.
    assert.equal(await message.evaluate((node) => node.innerText), trace);
    await message.scrollIntoViewIfNeeded();
    await shot('corvana-job-failed-checks');
  } finally {
    await page.unroute(jobs);
    await page.reload();
  }
});

test('a variation starts from a copy of the data, and its changes are reviewed and integrated back', async () => {
  const first = (await api(`/projects/${project}/releases`)).body.releases[0];
  await releaseCard(first).getByRole('button', { name: 'Ask for a variation' }).click();
  await askInDialog('Ask for a variation', 'The same notes, in colour.');
  const second = await waitForRelease(2);
  assert.deepEqual(second.parentReleaseIds, [first.id]);
  await releaseCard(second).waitFor({ timeout: 15000 });
  const secondPort = await openAndGetPort(second);
  const firstPort = (await api(`/projects/${project}/releases/${first.id}/runtime`)).body.port;

  // Both releases change the copied record; only the variation adds one.
  const copied = await appData(secondPort, 'GET', '/elvast/data/notes/n1');
  assert.equal(copied.body.text, 'buy bread', 'the variation starts with the first release\'s record');
  assert.equal((await appData(secondPort, 'PUT', '/elvast/data/notes/n1', { text: 'buy rye bread', revision: copied.body.revision })).status, 200);
  assert.equal((await appData(secondPort, 'POST', '/elvast/data/notes', { id: 'n2', text: 'call home' })).status, 201);
  const original = await appData(firstPort, 'GET', '/elvast/data/notes/n1');
  assert.equal((await appData(firstPort, 'PUT', '/elvast/data/notes/n1', { text: 'buy milk', revision: original.body.revision })).status, 200);

  await releaseCard(second).getByRole('button', { name: 'Memory data…' }).click();
  const data = page.locator('dialog[open]');
  await data.getByText('Copied from the data of the release this one started from.').waitFor();
  await data.getByRole('button', { name: 'Review integration' }).click();
  await data.getByText('Conflicts (1)').waitFor();
  await data.locator('.changes').getByText('notes.n2').waitFor();
  assert.equal(await data.getByRole('button', { name: 'Integrate' }).isDisabled(), true, 'an open conflict holds the integration');
  await data.locator('.conflict').getByText("Keep this release's").click();
  await shot('corvana-data-review');
  await data.getByRole('button', { name: 'Integrate' }).click();
  await data.getByText('The data was integrated. Both releases now hold the same records.').waitFor();
  await shot('corvana-data-integrated');
  await data.getByRole('button', { name: 'Close' }).click();

  const merged = await appData(firstPort, 'GET', '/elvast/data/notes');
  assert.deepEqual(merged.body.records.map((record) => record.text), ['buy rye bread', 'call home']);
});

test('two releases are combined into a new job, whose permission request the person answers before stopping it', async () => {
  const releases = (await api(`/projects/${project}/releases`)).body.releases;
  for (const release of releases) {
    const box = releaseCard(release).getByLabel(`Combine ${release.name}`);
    await box.check();
    // Choosing a release updates the section around the box, which keeps the person's focus.
    assert.equal(await box.evaluate((node) => node === document.activeElement), true, 'the chosen box keeps the focus');
  }
  await page.getByRole('button', { name: 'Combine selected (2)' }).click();
  await askInDialog('Combine releases', 'Both notes pages as one.');
  const combination = page.locator('.card.job').filter({ hasText: 'Combination' });
  await combination.waitFor();
  const jobs = (await api(`/projects/${project}/jobs`)).body.jobs;
  const combine = jobs.find((job) => job.kind === 'combine');
  assert.deepEqual([...combine.baseReleaseIds].sort(), releases.map((r) => r.id).sort());
  // The builder asks for a tool the grant does not cover: the card asks the person.
  const asked = combination.locator('.input-form');
  await asked.getByText('\u201cDeploy\u201d is not covered by the grant.').waitFor({ timeout: 60000 });
  await shot('corvana-combine');
  await asked.getByRole('button', { name: 'Deny' }).click();
  await notice().filter({ hasText: 'Your answer was sent.' }).waitFor();
  await waitFor(async () => {
    const events = (await api(`/projects/${project}/jobs/${combine.id}`)).body.events || [];
    return events.some((event) => event.kind === 'permission-decision' && event.data.decision === 'deny' && event.data.by !== 'timeout');
  }, 30000, 'the denial to reach the builder');
  await combination.getByRole('button', { name: 'Stop' }).click();
  await waitFor(async () => {
    const job = (await api(`/projects/${project}/jobs`)).body.jobs.find((j) => j.id === combine.id);
    return !['queued', 'running', 'waiting-input'].includes(job.state);
  }, 30000, 'the combination to stop');
});

test('a release is closed from its card and its server stops', async () => {
  const first = (await api(`/projects/${project}/releases`)).body.releases[0];
  const port = (await api(`/projects/${project}/releases/${first.id}/runtime`)).body.port;
  await releaseCard(first).getByRole('button', { name: 'Close' }).click();
  await notice().filter({ hasText: `${first.name} is closed.` }).waitFor();
  assert.deepEqual((await api(`/projects/${project}/releases/${first.id}/runtime`)).body, { state: 'stopped' });
  await assert.rejects(askAsAnotherProgram(port, 'GET', '/elvast/data/'));
  await releaseCard(first).getByRole('button', { name: 'Open', exact: true }).waitFor();
  await shot('corvana-releases');
});

test('the developer details show the source and history of the project', async () => {
  const tabs = page.locator('#developer');
  await tabs.getByRole('tab', { name: 'Overview' }).click();
  await tabs.getByText('Accepted version').waitFor();
  await tabs.locator('.tab-panel').scrollIntoViewIfNeeded();
  await shot('corvana-developer-overview');

  await tabs.getByRole('tab', { name: 'Contributions' }).click();
  const contribution = tabs.locator('.list li button.link').first();
  await contribution.click();
  await tabs.locator('.contribution h4').waitFor();
  await tabs.getByText('Changes since its base').waitFor();
  await tabs.getByRole('button', { name: 'Start run' }).waitFor();
  await tabs.locator('.tab-panel').scrollIntoViewIfNeeded();
  await shot('corvana-developer-contribution');

  // "Inspect source files" opens the Files tab at the release's exact source.
  const first = (await api(`/projects/${project}/releases`)).body.releases[0];
  const card = releaseCard(first);
  await card.locator('details > summary').first().click();
  await card.getByRole('button', { name: 'Inspect source files' }).click();
  await tabs.getByRole('tab', { name: 'Files', selected: true }).waitFor();
  await tabs.getByRole('button', { name: 'index.html' }).click();
  await tabs.locator('.file-text').filter({ hasText: '<h1 id="title">Notes</h1>' }).waitFor();
  await tabs.locator('.tab-panel').scrollIntoViewIfNeeded();
  await shot('corvana-developer-files');

  await tabs.getByRole('tab', { name: 'History' }).click();
  await tabs.locator('ol.history li').first().waitFor();
  // The tab row answers the arrow keys its role promises, and keeps the keyboard on the chosen tab.
  await page.keyboard.press('ArrowLeft');
  await waitFor(() => page.evaluate(() => {
    const chosen = document.querySelector('#developer [role="tab"][aria-selected="true"]');
    return chosen?.textContent === 'Files' && document.activeElement === chosen;
  }), 10000, 'Files chosen from the keyboard');
  await tabs.getByRole('tab', { name: 'Versions' }).click();
  await tabs.getByRole('button', { name: 'Record the accepted commit' }).waitFor();
  // A version recorded here names who recorded it as the rest of the page does.
  await tabs.getByRole('button', { name: 'Record the accepted commit' }).click();
  const said = await waitFor(async () => {
    const text = (await notice().textContent()) ?? '';
    return text && !text.endsWith('…') ? text : null;
  }, 20000, 'the outcome of recording');
  assert.match(said, /recorded as a version/);
  const recordedBy = await tabs.locator('table.grid td.muted.small').allTextContents();
  assert.ok(recordedBy.some((line) => line.startsWith('You · ')), recordedBy.join(' | '));
  assert.doesNotMatch(recordedBy.join(' | '), /(person|agent):/);
  await tabs.getByRole('tab', { name: 'Activity' }).click();
  const created = tabs.locator('.activity li').filter({ hasText: 'Project created' });
  await created.waitFor();
  // The log names who acted as the rest of the page does, not by its stored "kind:name".
  assert.match(await created.textContent(), / You · /);
  await shot('corvana-developer-activity');
  assert.match(new URL(page.url()).hash, /view=activity/);

  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});

test('a contribution whose folder holds a repository of its own captures its files and names what is not stored', async () => {
  const tabs = page.locator('#developer');
  await tabs.getByRole('tab', { name: 'Contributions' }).click();
  await tabs.getByRole('button', { name: 'Start a contribution…' }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.getByLabel('What does it set out to do?').fill('Bring in the chart library');
  await dialog.getByRole('button', { name: 'Start' }).click();
  await notice().filter({ hasText: 'The contribution is open.' }).waitFor();
  const opened = tabs.locator('.contribution');
  await opened.locator('h4').filter({ hasText: 'Bring in the chart library' }).waitFor();

  // A library cloned into the folder, as a person or an agent would.
  const folder = await opened.locator('.part .mono.small').first().textContent();
  const library = join(folder, 'lib', 'chart');
  mkdirSync(library, { recursive: true });
  writeFileSync(join(library, 'chart.js'), 'export const chart = () => "bars";\n');
  execFileSync('git', ['init', '-q', library]);
  execFileSync('git', ['-C', library, '-c', 'user.name=T', '-c', 'user.email=t@x.invalid', 'commit', '-q', '--allow-empty', '-m', 'library']);

  // The contribution is read again when it is chosen.
  await tabs.locator('.list li button.link').filter({ hasText: 'Bring in the chart library' }).click();
  const capture = opened.locator('.part').filter({ has: page.getByRole('heading', { name: 'Uncaptured changes' }) });
  await capture.getByText('lib/chart/chart.js').waitFor();
  await capture.locator('.left-out').getByText('lib/chart/.git').waitFor();
  // Pressed from the keyboard: the keyboard stays in the part once the area is drawn again.
  await capture.getByRole('button', { name: 'Capture' }).focus();
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: 'The work is captured.' }).waitFor();
  await capture.getByText('Nothing new in the folder since the last capture.').waitFor();
  await waitFor(() => capture.evaluate((part) => part.contains(document.activeElement)), 10000, 'the keyboard in the capture part');
  await capture.locator('.left-out').getByText("A git repository's own records are not stored; the files beside them are.").waitFor();
  await opened.locator('.part').filter({ hasText: 'Changes since its base' }).getByText('lib/chart/chart.js').waitFor();
  await capture.scrollIntoViewIfNeeded();
  await shot('corvana-contribution-left-out');
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});

test('a project made without an agent has its settings changed and is then deleted', async () => {
  await page.getByRole('button', { name: '← Projects' }).click();
  // A project's card reads as one column: its name starts where its line under it starts.
  const card = page.locator('.card.project').first();
  const [name, line] = await Promise.all([card.locator('.title'), card.locator('p.muted')].map((part) => part.evaluate((node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return Math.round(range.getBoundingClientRect().left);
  })));
  assert.equal(name, line, 'the project card\'s name starts at its left edge, with the line under it');
  await page.locator('details.developer-home > summary').click();
  await page.getByRole('button', { name: 'New project without an agent…' }).click();
  const dialog = page.locator('dialog[open]');
  await dialog.getByRole('heading', { name: 'New project' }).waitFor();
  await dialog.getByLabel('Name').fill('field-notes');
  await dialog.locator('select').selectOption('manuscript');
  await dialog.getByLabel('Description (optional)').fill('Notes from the field');
  assert.equal(await page.evaluate(() => window.__elvastLocalCorvana.unsaved()), true, 'a dialog with typed text holds work');
  await shot('corvana-new-project');
  await dialog.getByRole('button', { name: 'Create project' }).click();
  await notice().filter({ hasText: 'The project is ready.' }).waitFor();
  await page.locator('.project-head h2').filter({ hasText: 'field-notes' }).waitFor();
  // The button the dialog came from went with the home page: the keyboard
  // starts again from the new page's heading, not from nothing.
  const focusedHeading = () => page.evaluate(() => document.activeElement?.matches('h2') ? document.activeElement.textContent : null);
  assert.equal(await waitFor(focusedHeading, 10000, 'the keyboard on the project\'s heading'), 'field-notes');
  // Refresh only reads: while it runs the tab holds no busy work to ask about.
  assert.equal(await page.evaluate(() => {
    [...document.querySelectorAll('button')].find((button) => button.textContent === 'Refresh').click();
    return window.__elvastLocalCorvana.unsaved();
  }), false, 'a refresh is no busy work');

  await page.getByRole('button', { name: 'Settings…' }).click();
  const settings = page.locator('dialog[open]');
  await settings.getByRole('heading', { name: 'Project settings' }).waitFor();
  assert.equal(await settings.locator('select').inputValue(), 'manuscript');
  await settings.getByLabel('Description').fill('Field notes, sorted by place');
  await settings.getByLabel('Result file').fill('notes.md');
  await shot('corvana-settings');
  await settings.getByRole('button', { name: 'Save' }).click();
  await notice().filter({ hasText: 'The settings are saved.' }).waitFor();
  await page.locator('.project-head').getByText('Field notes, sorted by place').waitFor();
  assert.equal(await page.locator('dialog[open]').count(), 0, 'the dialog closes on success');
  // The head was drawn anew with the description; the keyboard is back on its Settings….
  await waitFor(() => page.evaluate(() => document.activeElement?.textContent === 'Settings…'), 10000, 'the keyboard on Settings…');

  await page.getByRole('button', { name: 'Settings…' }).click();
  await page.locator('dialog[open]').getByRole('button', { name: 'Delete project…' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete project', exact: true }).click();
  await notice().filter({ hasText: 'The project was deleted.' }).waitFor();
  await page.getByRole('heading', { name: 'Your applications' }).waitFor();
  assert.equal(await waitFor(focusedHeading, 10000, 'the keyboard on the home page\'s heading'), 'Your applications');
  assert.equal(await page.locator('.card').filter({ hasText: 'field-notes' }).count(), 0);
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});

test('a preview opened from Corvana is titled by its release and reopens as the release after a restart', async () => {
  const releases = (await api(`/projects/${project}/releases`)).body.releases;
  const second = releases[1];
  const oldPort = (await api(`/projects/${project}/releases/${second.id}/runtime`)).body.port;
  const titled = (shell) => shell.locator('#chrome-tabs .tab').filter({ has: shell.locator('.tab-title', { hasText: second.name }) });

  // The variation's "Open" made a tab of its own, named by the release rather than by the page.
  let shell = await shellPage(program.browser);
  await titled(shell).waitFor();
  assert.equal(await titled(shell).count(), 1);

  // A restart ends every preview server; the tab is kept and names the release still.
  const work = program.work;
  await program.stop({ keep: true });
  program = await startProgram({ open: null, folder: { work, fixture: join(work, 'fixture') }, env: { PATH: `${bin}:${process.env.PATH}` } });
  shell = await shellPage(program.browser);
  await titled(shell).waitFor({ timeout: 20000 });

  // Shown again, it is the same release, opened anew on a port of this run.
  await titled(shell).click();
  const preview = await waitFor(async () => {
    for (const candidate of program.browser.contexts().flatMap((context) => context.pages())) {
      const url = new URL(candidate.url());
      if (url.hostname !== '127.0.0.1' || Number(url.port) === oldPort) continue;
      if ((await candidate.locator('#title').textContent().catch(() => '')) === 'Notes in colour') return candidate;
    }
    return undefined;
  }, 60000, 'the release served again');
  const described = await shell.evaluate((url) => window.__elvast.invoke('browser_tab', { action: 'describe', url }), preview.url());
  assert.equal(described.app?.release, second.id);
  assert.equal(await titled(shell).count(), 1);
  // The address field names the release and keeps the real address, of this run, beside it.
  const field = shell.locator('#chrome-address');
  assert.ok((await field.inputValue()).startsWith(`${second.name} · `));
  assert.ok((await field.getAttribute('title')).includes(new URL(preview.url()).origin));
  await screenshot(shell, 'corvana-release-after-restart');
});
