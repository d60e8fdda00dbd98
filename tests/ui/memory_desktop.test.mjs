// Memory's database walk on the desktop web view, the engine a person sees:
// properties of three types declared from the panel type the table's
// columns, a Kanban grouped by a property and a table showing a property
// are saved and come back after a reload, and a view saved in the agents'
// words (`prop:Status`) opens grouped by its property. Clicks and typing go
// through the engine's own input events; each step is photographed.
// Runs on a display (ctest starts it under xvfb-run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver, waitFor, writeFixture } from '../e2e/webdriver_client.mjs';

const elvast = process.env.ELVAST;
const shots = process.env.ELVAST_UI_SHOTS ?? join(tmpdir(), 'elvast-ui-shots');
const work = mkdtempSync(join(tmpdir(), 'elvast-memory-desktop-'));
let driver;
let session;
let memory;

const run = (script, args = []) => session.run(memory, script, args);
const click = (path, what = path) => session.click(memory, path, what);
const shot = async (name) => {
  mkdirSync(shots, { recursive: true });
  // The view's picture is its last drawn frame: two frames later it shows what the steps left.
  await session.runAsync(memory, `const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  writeFileSync(join(shots, `${name}.png`), await session.screenshot(memory));
};

/** Asks the Memory API from the Memory page: the answer's status and JSON. */
const ask = (method, path, body, headers = {}) => session.runAsync(memory, `const [method, path, body, headers, done] = arguments;
  fetch('/elvast/api/memory/' + path, {
    method, headers: body ? { 'Content-Type': 'application/json', ...headers } : headers, body: body ? JSON.stringify(body) : undefined,
  }).then(async (r) => done({ status: r.status, json: r.status === 204 ? null : await r.json() }), (e) => done({ status: 0, json: String(e) }));`,
[method, path, body ?? null, headers]);

const notice = () => run("return document.querySelector('.memory-notice')?.textContent ?? ''");
const waitNotice = (text) => waitFor(async () => (await notice()).includes(text), `the notice “${text}”`);
const texts = (css) => run('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [css]);
const kanbanHeads = () => texts('.kanban-column > .group-head');

/** A field of the view settings, by its label. */
const settingsField = (label) => `//section[contains(@class, 'view-settings')]//label[span[normalize-space()='${label}']]/select`;

/** Chooses an option of a select by its label, with the engine's own click on the option. */
async function choose(select, label) {
  await click(`${select}/option[normalize-space()='${label}']`, `“${label}” in ${select}`);
  await waitFor(() => run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue?.selectedOptions[0]?.textContent.trim() === arguments[1]`, [select, label]), `“${label}” chosen`);
}

/** Types into an empty text field. */
async function fill(path, text) {
  await session.clear(memory, path);
  await session.type(memory, path, text);
}

/** Opens a panel of the "•••" menu. */
async function openPanel(name) {
  await click("//details[contains(@class, 'more-menu')]/summary", 'the ••• menu');
  await click(`//div[contains(@class, 'menu-panel')]/button[normalize-space()='${name}']`, name);
}

/** Chooses a saved view (or the default one) and waits for its layout to be drawn. */
async function chooseView(label, layout) {
  await openPanel('Saved views');
  await choose("//select[@aria-label='Saved views']", label);
  await waitFor(() => run(`return !!document.querySelector('.items[data-layout="${layout}"]')`), `the ${layout} layout`);
}

/** Reloads the page and waits for the collection to be drawn again. */
async function reload(css) {
  // The old document answers until the new one replaces it: it is marked first.
  await run('window.reloading = true; location.reload()');
  await waitFor(() => run(`return !window.reloading && document.readyState === 'complete' && !!document.querySelector(arguments[0])`, [css]),
    `${css} after a reload`);
}

before(async () => {
  const fixture = writeFixture(work);
  process.env.XDG_DATA_HOME = join(work, 'xdg');
  process.env.XDG_CONFIG_HOME = join(work, 'xdg-config');
  driver = await Driver.start();
  session = await driver.session(elvast, ['--fixture', fixture, '--open', 'app:memory']);
  memory = (await session.findView((url) => url.startsWith('memory://localhost/'), 'the Memory tab')).handle;
  await waitFor(() => run("return !!document.querySelector('.memory-app .items')"), 'Memory drawn');
  const made = await ask('POST', 'records', { type: 'page', title: 'Garden plans', children: [{ type: 'paragraph', body: 'Beans first.' }] });
  assert.equal(made.status, 201, JSON.stringify(made.json));
  await ask('POST', 'records', { type: 'note', title: 'Seed order', body: 'Twelve packets.' });
  await reload('.record-table');
});

after(async () => {
  if (session) {
    if (memory) await shot('memory-desktop-last').catch(() => {});
    await session.close();
  }
  driver?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('properties declared with their types type the table\'s columns', async () => {
  await openPanel('Properties');
  const row = (n, field) => `//div[contains(@class, 'property-rows')]/div[${n}]//*[@aria-label='${field}']`;
  for (const [index, [name, type, options]] of [['Status', 'Select', 'Doing, Done'], ['Estimate', 'Number', ''], ['Due', 'Date', '']].entries()) {
    await click("//button[normalize-space()='Add property']", 'Add property');
    await session.type(memory, row(index + 1, 'Name'), name);
    await choose(row(index + 1, 'Type'), type);
    if (options) await session.type(memory, row(index + 1, 'Options'), options);
  }
  await shot('memory-desktop-properties');
  await click("//button[normalize-space()='Save properties']", 'Save properties');
  await waitNotice('3 properties declared.');
  const heads = await texts('.record-table thead th');
  for (const name of ['Status', 'Estimate', 'Due']) assert.ok(heads.includes(name), heads.join(', '));
  await choose("//select[@aria-label='Status of Garden plans']", 'Doing');
  await waitNotice('Saved Status of “Garden plans”.');
  await fill("//input[@aria-label='Estimate of Garden plans']", '3\uE007');
  await waitNotice('Saved Estimate of “Garden plans”.');
  const page = (await ask('GET', 'records?scope=home&limit=100')).json.records.find((r) => r.title === 'Garden plans');
  assert.deepEqual([page.props.Status, page.props.Estimate], ['Doing', 3], 'the cells keep their types');
  // A day is typed as this engine's locale writes it in figures, and the
  // up arrow steps it on: the keys reach the cell, not a pop-up calendar.
  const figures = await run("return new Intl.DateTimeFormat(undefined, { year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date(2026, 11, 18))");
  await fill("//input[@aria-label='Due of Garden plans']", `${figures}\uE007`);
  await waitNotice('Saved Due of “Garden plans”.');
  const due = async () => (await ask('GET', `records/${page.id}`)).json.props.Due;
  assert.equal(await due(), '2026-12-18');
  await session.type(memory, "//input[@aria-label='Due of Garden plans']", '\uE013\uE007');
  await waitFor(async () => (await due()) === '2026-12-19', 'the day stepped on by the up arrow');
  await shot('memory-desktop-typed-table');
});

test('a Kanban grouped by a property is saved and comes back after a reload', async () => {
  await click("//button[contains(@class, 'layout-more')]", 'More layouts');
  await click("//button[contains(@class, 'layout-tab')][@data-layout='kanban']", 'Kanban');
  await openPanel('View settings');
  await choose(settingsField('Group by'), 'Status');
  await waitFor(async () => (await kanbanHeads()).some((head) => head.startsWith('Doing')), 'a Doing column');
  await openPanel('Saved views');
  await session.type(memory, "//input[@placeholder='View name']", 'Board');
  await click("//button[normalize-space()='Save view']", 'Save view');
  await waitNotice('View “Board” saved.');
  await reload('.kanban-column');
  const heads = await kanbanHeads();
  assert.ok(heads.some((head) => head.startsWith('Doing')) && heads.some((head) => head.startsWith('No value')), heads.join(', '));
  await shot('memory-desktop-kanban-saved');
});

test('a table showing a free property is saved and comes back after a reload', async () => {
  const page = (await ask('GET', 'records?scope=home&limit=100')).json.records.find((r) => r.title === 'Garden plans');
  const changed = await ask('PUT', `records/${page.id}`, { props: { ...page.props, Owner: 'Ada' } }, { 'If-Match': page.revision });
  assert.equal(changed.status, 200, JSON.stringify(changed.json));
  await chooseView('Default view', 'table');
  await openPanel('View settings');
  await click("//fieldset[contains(@class, 'shown')]/label[normalize-space()='Owner']/input", 'Show Owner');
  await waitFor(async () => (await texts('.record-table thead th')).includes('Owner'), 'the Owner column');
  await openPanel('Saved views');
  await session.type(memory, "//input[@placeholder='View name']", 'Owners');
  await click("//button[normalize-space()='Save view']", 'Save view');
  await waitNotice('View “Owners” saved.');
  await reload('.record-table');
  assert.ok((await texts('.record-table thead th')).includes('Owner'), 'the shown property comes back');
  assert.equal(await run("return document.querySelector('input[aria-label=\"Owner of Garden plans\"]')?.value"), 'Ada');
  await shot('memory-desktop-table-property-column');
});

test('a view an agent saved in the server\'s words opens grouped by its property', async () => {
  // The stored shape the agents' memory.views.save tool writes (it and the
  // route share one store function).
  const saved = await ask('POST', 'views', {
    scope: 'home', name: 'Agent board', layout: 'kanban', config: { groupBy: 'prop:Status', visible: ['type', 'prop:Owner'] },
  });
  assert.equal(saved.status, 201, JSON.stringify(saved.json));
  await reload('.memory-app .items');
  await waitFor(() => run("return !!document.querySelector('.memory-sidebar .tree-row')"), 'the sidebar tree');
  // Choosing a view draws the sidebar again: its pages stay in place meanwhile.
  await run(`window.hintShown = false;
    new MutationObserver(() => { window.hintShown ||= !!document.querySelector('.memory-sidebar .tree-hint'); })
      .observe(document.querySelector('.memory-sidebar'), { childList: true, subtree: true });`);
  await chooseView('Agent board · Kanban', 'kanban');
  await waitFor(async () => (await kanbanHeads()).some((head) => head.startsWith('Doing')), 'the Doing column');
  assert.ok(!(await kanbanHeads()).some((head) => head.startsWith('prop:')), 'no column is headed by the raw field');
  assert.equal(await run('return window.hintShown'), false, 'the sidebar showed its empty hint while Memory has pages');
  const card = await run(`const card = [...document.querySelectorAll('.kanban-card')].find((c) => c.textContent.includes('Garden plans'));
    return [card?.closest('.kanban-column').querySelector('.group-head').textContent, [...card?.querySelectorAll('.chips > *') ?? []].map((c) => c.textContent)]`);
  assert.match(card[0], /^Doing/);
  assert.deepEqual(card[1], ['Page', 'Owner: Ada'], 'the card shows the fields the view shows');
  await openPanel('View settings');
  assert.equal(await run(`return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue.selectedOptions[0].textContent`, [settingsField('Group by')]), 'Status');
  await shot('memory-desktop-agent-view');
});
