// Corvana online: from the Corvana window, "Open Corvana online" opens the
// hosted site in a workspace tab; the site mounts the Corvana module this
// program supplies, and the module works against the stand-in workspace
// service's Corvana routes as a person would use it: repositories, their
// settings, files, history, versions, result preview, graph, credentials,
// the service's refusals in their sentences, and a session that ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:https';
import { holdFetches, makeWorkFolder, screenshot, shellPage, startProgram, tabPage, waitFor, watchRequests, watchUnstyled } from './lib/program.mjs';
import { startHostedSite } from '../fakes/hosted_site/hosted_site.mjs';
import { PERSON, startWorkspace } from '../fakes/workspace/workspace.mjs';

const CORVANA = 'http://corvana.localhost/';
// How often the module looks at the session while it is seen.
const REVALIDATE_MS = 8000;
// The token the stand-in service gives its account when started without --token.
const WORKSPACE_TOKEN = 'workspace-token';

let workspace;
let site;
let program;
let page;
let watched;
let folder;

/** Switches the stand-in service's Corvana behaviour (see corvana_routes.h). */
function corvanaControl(body) {
  return new Promise((resolve, reject) => {
    const call = request(`${workspace.origin}/fake/corvana`, { method: 'POST', ca: workspace.certificate,
      headers: { 'Content-Type': 'application/json' } }, (answer) => {
      answer.resume();
      answer.statusCode < 300 ? resolve() : reject(new Error(`/fake/corvana ${answer.statusCode}`));
    });
    call.on('error', reject);
    call.end(JSON.stringify(body));
  });
}

before(async () => {
  workspace = await startWorkspace();
  folder = makeWorkFolder();
  site = await startHostedSite({ cert: folder.cert, key: folder.key,
    workspace: { port: new URL(workspace.origin).port, ca: workspace.certificate, token: WORKSPACE_TOKEN, account: PERSON.id } });
  program = await startProgram({ open: null, folder, fixture: { website: site.website } });
  const shell = await shellPage(program.browser);
  assert.deepEqual(await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'corvana', tab: 'tab-1' })), { ok: true });
  const local = await tabPage(program.browser, CORVANA);
  await local.locator('#engine').filter({ hasText: /^git / }).waitFor();
  await local.locator('details.location summary').click();
  await local.getByRole('button', { name: 'Open Corvana online' }).click();
  page = await tabPage(program.browser, site.website);
  await page.setViewportSize({ width: 1200, height: 860 });
  watched = watchRequests(page);
});

after(async () => {
  await program?.stop();
  await site?.stop();
  await workspace?.stop();
});

const module = () => page.locator('#app-host');
const notice = () => module().locator('.cv-notice');
const said = (text) => notice().filter({ hasText: text }).waitFor();

test('the hosted site asks for a sign-in, then shows the empty account with its usage and limits', async () => {
  assert.match(page.url(), /#app=corvana/);
  await page.locator('#corvana-signed-out').filter({ hasText: 'Sign in to use Corvana.' }).waitFor();
  // The module shows nothing until its stylesheet has loaded.
  const watch = await watchUnstyled(page, [['.cv-head', ['corvana/0.1.0/style.css']]]);
  await page.reload();
  await page.locator('#sign-in').click();
  await module().getByText('No repositories yet.').waitFor();
  assert.deepEqual(await watch.unstyled(), [], 'Corvana showed before its stylesheet loaded');
  assert.equal(await module().locator('.cv-head h1').evaluate((node) => getComputedStyle(node).fontSize), '22px');
  const usage = await module().locator('.cv-usage').innerText();
  assert.match(usage, /0 of 10 repositories/);
  assert.match(usage, /0 B used of 1 GB/);
  assert.match(usage, /git 2\.39\.5/);
  await screenshot(page, 'corvana-online-empty');
});

test('a repository is created, an older service\'s refusal of project types is noted, and a taken name is refused', async () => {
  const form = module().locator('.cv-new');
  await form.getByLabel('Repository name').fill('notes');
  await form.getByLabel('Type').selectOption('game');
  await form.getByLabel('Description').fill('Notes kept together');
  await form.getByRole('button', { name: 'Create' }).click();
  await said('The repository was created.');
  const noticeColour = () => notice().evaluate((node) => getComputedStyle(node).color);
  const doneColour = await noticeColour();
  await module().locator('.cv-card').filter({ hasText: 'notes' }).waitFor();

  await corvanaControl({ kinds: false });
  await form.getByLabel('Repository name').fill('sketches');
  await form.getByRole('button', { name: 'Create' }).click();
  await said('The repository was created. The service does not keep project types yet.');
  await corvanaControl({ kinds: true });

  await form.getByLabel('Repository name').fill('notes');
  await form.getByRole('button', { name: 'Create' }).click();
  await said('A repository with that name already exists.');
  // A refusal does not read in the colour of what went well.
  assert.notEqual(await noticeColour(), doneColour, 'the refusal is told in the colour of an error');
  assert.equal(await form.getByLabel('Repository name').inputValue(), 'notes', 'a refused form keeps its text');
  assert.match(await module().locator('.cv-usage').innerText(), /2 of 10 repositories/);
  await screenshot(page, 'corvana-online-list');
});

test('a repository shows its files, history, branches and contributors, and saves its settings', async () => {
  await module().getByRole('button', { name: 'notes', exact: true }).click();
  await module().getByRole('heading', { name: 'notes' }).waitFor();
  await module().getByText('Nothing has been accepted yet.').waitFor();
  const panel = module().locator('.cv-panel');

  await module().getByRole('tab', { name: 'Files' }).click();
  await panel.getByRole('button', { name: 'src/' }).click();
  await panel.getByRole('button', { name: 'app.js' }).click();
  await panel.locator('.cv-file').filter({ hasText: 'export const ready = true;' }).waitFor();
  await panel.locator('.cv-crumbs').getByRole('button', { name: 'notes' }).click();
  await panel.getByRole('button', { name: 'README.md' }).click();
  await panel.locator('.cv-file').filter({ hasText: 'Notes kept together' }).waitFor();
  await screenshot(page, 'corvana-online-files');
  await panel.getByLabel('Revision').selectOption('darker');
  await panel.getByRole('button', { name: 'style.css' }).waitFor();
  assert.equal(await panel.getByRole('button', { name: 'index.html' }).count(), 0, 'the side branch has no page yet');

  await module().getByRole('tab', { name: 'History' }).click();
  await panel.locator('.cv-history li').first().waitFor();
  assert.deepEqual(await panel.locator('.cv-history .cv-message').allInnerTexts(), ['Try a darker page', 'Start the project']);
  await panel.getByLabel('Revision').selectOption('');
  await waitFor(async () => (await panel.locator('.cv-history li').count()) === 4, 5000, 'the history of main');

  await module().getByRole('tab', { name: 'Branches' }).click();
  await panel.locator('.cv-rows li').filter({ hasText: 'darker' }).waitFor();
  await module().getByRole('tab', { name: 'Contributors' }).click();
  await panel.locator('.cv-rows li').filter({ hasText: 'Ada Example' }).filter({ hasText: '4 commits' }).waitFor();

  await module().getByRole('tab', { name: 'Overview' }).click();
  assert.equal(await panel.getByLabel('Type').inputValue(), 'game', 'the type given at creation is kept');
  await panel.getByLabel('Result file').fill('missing.html');
  await panel.getByRole('button', { name: 'Save settings' }).click();
  await said('The result file is not in the repository.');
  await panel.getByLabel('Result file').fill('index.html');
  await panel.getByRole('button', { name: 'Save settings' }).click();
  await said('The settings are saved.');
  await module().getByRole('button', { name: 'Open result' }).waitFor();
});

test('a version is recorded, labelled and accepted, and a change made elsewhere is refused before saving', async () => {
  await module().getByRole('tab', { name: 'Versions' }).click();
  const panel = module().locator('.cv-panel');
  await panel.getByRole('button', { name: 'Record the current commit' }).click();
  const version = panel.locator('.cv-version').first();
  await version.waitFor();
  await version.getByLabel('Label').fill('First cut');
  await version.getByRole('button', { name: 'Label' }).click();
  await waitFor(async () => (await module().locator('.cv-panel .cv-version').first().getByLabel('Label').inputValue()) === 'First cut', 5000, 'the label');
  await module().locator('.cv-panel .cv-version').first().getByRole('button', { name: 'Accept' }).click();
  await module().locator('.cv-accepted').filter({ hasText: 'Accepted: First cut' }).waitFor();
  await module().locator('.cv-panel .cv-version .cv-badge').filter({ hasText: 'Accepted' }).waitFor();

  const id = await page.evaluate(async () => (await (await fetch('/elvast/api/corvana')).json()).repositories[0].id);
  // The page looks at the repository again every few seconds; a look between
  // the change and the click would read the new revision and rightly save.
  // Its looks, which end with the project, wait until the click's save is on its way.
  const looks = await holdFetches(page, { method: 'GET', path: `/corvana/repositories/${id}/project` });
  await corvanaControl({ touch: id });
  const saving = page.waitForRequest((asked) => asked.method() === 'POST' && asked.url().endsWith('/label'));
  await module().locator('.cv-panel .cv-version').first().getByRole('button', { name: 'Label' }).click();
  await saving;
  await looks.release();
  await said('This repository changed since you opened it. Look again before saving.');
  await module().locator('.cv-panel .cv-version').first().getByRole('button', { name: 'Label' }).click();
  await said(/^$/);
  await screenshot(page, 'corvana-online-versions');
});

test('the result preview starts and stops, and developer mode shows the clone address and the commit graph', async () => {
  const opened = page.waitForEvent('popup', { timeout: 5000 }).catch(() => null);
  await module().getByRole('button', { name: 'Open result' }).click();
  await module().getByRole('button', { name: 'Open in tab' }).waitFor();
  await opened;
  await module().getByRole('tab', { name: 'Runs' }).click();
  await module().locator('.cv-panel .cv-rows li').filter({ hasText: 'Result preview' }).filter({ hasText: 'running' }).waitFor();
  await module().getByRole('button', { name: 'Stop preview' }).click();
  await module().locator('.cv-panel').getByText('No runs yet.').waitFor();
  assert.equal(await module().getByRole('button', { name: 'Open in tab' }).count(), 0);

  assert.equal(await module().getByRole('tab', { name: 'Graph' }).count(), 0, 'the graph is for developers');
  await page.getByLabel('Developer mode').check();
  await module().getByRole('button', { name: 'notes', exact: true }).click();
  await module().locator('.cv-clone').filter({ hasText: /\/git\/notes\.git$/ }).waitFor();
  await module().getByRole('tab', { name: 'Graph' }).click();
  const rows = module().locator('.cv-graph li');
  await waitFor(async () => (await rows.count()) === 4, 5000, 'the graph');
  assert.deepEqual(await rows.locator('.cv-lanes').allInnerTexts(), ['●', '● │', '│ ●', '● ┘']);
  await screenshot(page, 'corvana-online-graph');
  await page.getByLabel('Developer mode').uncheck();
});

test('a git credential is shown once and revoked', async () => {
  const credentials = module().locator('.cv-credentials');
  await credentials.getByLabel('Credential label').fill('Laptop');
  await credentials.getByRole('button', { name: 'Create credential' }).click();
  await said('The credential was created.');
  const secret = await credentials.locator('.cv-secret code').innerText();
  assert.match(secret, /^cvk_[0-9a-f]{32}$/);
  await screenshot(page, 'corvana-online-credential');
  await credentials.getByRole('button', { name: 'Done' }).click();
  assert.equal(await credentials.locator('.cv-secret').count(), 0);
  await credentials.locator('li').filter({ hasText: 'Laptop' }).getByRole('button', { name: 'Revoke' }).click();
  await said('The credential was revoked.');
  await credentials.locator('li').filter({ hasText: 'Laptop' }).filter({ hasText: 'revoked' }).waitFor();
  assert.ok(!(await page.content()).includes(secret), 'the secret is not shown again');
});

test('a service that keeps repositories only opens them without settings, and a repository is deleted', async () => {
  await corvanaControl({ projects: false });
  await module().getByRole('button', { name: 'sketches', exact: true }).click();
  await module().getByText('This service keeps repositories only; project settings and results are not available here.').waitFor();
  assert.equal(await module().getByRole('button', { name: 'Save settings' }).count(), 0);
  await corvanaControl({ projects: true });
  // The question is the page's own; a box of the browser's would fail here.
  const boxes = [];
  const box = (dialog) => { boxes.push(dialog.message()); dialog.dismiss(); };
  page.on('dialog', box);
  const question = page.getByRole('alertdialog');
  await module().getByRole('button', { name: 'Delete repository…' }).click();
  await question.getByText('Delete sketches with all its versions and history? This cannot be undone.').waitFor();
  await screenshot(page, 'corvana-online-delete');
  await question.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await module().getByRole('button', { name: 'Delete repository…' }).count(), 1, 'Cancel keeps the repository');
  await module().getByRole('button', { name: 'Delete repository…' }).click();
  await question.getByRole('button', { name: 'Delete repository' }).click();
  await said('The repository was deleted.');
  page.off('dialog', box);
  assert.deepEqual(boxes, []);
  await waitFor(async () => (await module().locator('.cv-card').count()) === 1, 5000, 'one repository left');
});

test('a session that ends hands the page back to the site within one revalidation', async () => {
  // The page's clock runs as time passes, and the test moves it on by one
  // revalidation instead of waiting out the seconds until it comes.
  await page.clock.install();
  await page.reload();
  await module().locator('.cv-card').first().waitFor();
  await fetchFromNode('/elvast/test/expire');
  await page.clock.fastForward(REVALIDATE_MS);
  await page.locator('#corvana-signed-out').waitFor({ timeout: 15000 });
  assert.equal(await page.locator('#who').innerText(), 'Signed out');
});

test('the hosted page loaded without failed requests or script errors', () => {
  assert.deepEqual(watched.errors, []);
  // The name taken, the project type an older service refuses, the missing
  // result file, the change made elsewhere, the service without project
  // routes and the ended session are answers shown in place above; the site's
  // own session check answers 401 before the sign-in.
  const expected = [/^409 POST .*\/repositories$/, /^400 POST .*\/repositories$/, /^400 POST .*\/project$/, /^409 POST .*\/label$/,
    /^404 GET .*\/project$/, /^401 GET .*\/api\/corvana$/, /^401 GET .*\/api\/session$/];
  assert.deepEqual(watched.failed.filter((line) => !expected.some((pattern) => pattern.test(line))), []);
});

function fetchFromNode(path) {
  return new Promise((resolve, reject) => {
    const url = new URL(path, site.origin);
    const call = request({ host: url.hostname, port: url.port, path: url.pathname, method: 'POST', ca: folder.cert }, (answer) => {
      answer.resume();
      resolve(answer.statusCode);
    });
    call.on('error', reject);
    call.end();
  });
}
