// Memory's board, table and panels used with the pointer and the keyboard as
// a person does, each step checked against what the store holds afterwards:
// a Kanban column stays when its last card moves away, so the card can move
// back; a date is typed, not only clicked; a note made from "New entry"
// takes the words typed after Enter; a [[link]] written shows under "Links
// from here" at once; a view's name is saved with Enter; the panels and the
// menu take and give back the focus; a multiple choice names what is ticked;
// the search field empties with its results; the tree's "+" takes the focus;
// an embed named by part of a title shows the record of that title; a record
// or place opens at its top; a tree row under the pointer is one colour; the
// sidebar's toggle and twisties keep the focus when pressed from the keyboard;
// a record's history shows each save as it is made; a link's address reads
// whole; tags show as they are kept and are not sent again unchanged; a page
// made with a tree row's "+" shows in the tree under its place; a "[[" or
// "/" whose palette was put away with Escape stays text, and Enter goes on;
// a refusal goes from the notice once the record is saved; the keyboard stays
// in the trash as its rows are restored, and goes on at the records "More" read;
// "Show all of Memory" draws all of it; "Link to another record" takes the
// words typed as it opens; a text filter left with Tab and a live list changed
// keep the keyboard on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { holdFetches, screenshot, startInMemoryTab, waitFor } from './lib/program.mjs';

let program;
let page;

/** Sends a request to the Memory API from the page, as the application does. */
const api = (path, method = 'GET', body, headers = {}) => page.evaluate(async ({ path, method, body, headers }) => {
  const answer = await fetch(`/elvast/api/memory/${path}`, {
    method, headers: { 'Content-Type': 'application/json', ...headers }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return answer.status === 204 ? null : answer.json();
}, { path, method, body, headers });

const ids = {};

before(async () => {
  ({ program, page } = await startInMemoryTab());
  await page.locator('.memory-stage .loading').waitFor({ state: 'detached' });
  await api('schema?scope=home', 'PUT', { properties: [
    { name: 'Status', type: 'select', options: ['To do', 'Doing', 'Done'] },
    { name: 'Due', type: 'date' },
    { name: 'Beds', type: 'multi', options: ['North', 'South'] },
  ] });
  for (const [title, status] of [['Sow beans', 'Doing'], ['Order seeds', 'Done']]) {
    ids[title] = (await api('records', 'POST', { type: 'note', title, body: '', props: { Status: status } })).id;
  }
  ids.folder = (await api('records', 'POST', { type: 'folder', title: 'Allotment' })).id;
  await page.reload();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
});

after(async () => {
  await program?.stop();
});

const notice = () => page.locator('.memory-notice');
const moreMenu = () => page.locator('.more-menu > summary');
const panelButton = (name) => page.locator('.menu-panel').getByRole('button', { name, exact: true });
const columns = () => page.locator('.kanban-column > .group-head').allTextContents();
const focused = () => page.evaluate(() => {
  const node = document.activeElement;
  return { tag: node?.tagName ?? '', className: String(node?.className ?? ''), text: node?.textContent ?? '', inSettings: Boolean(node?.closest('.view-settings')) };
});
const props = async (title) => (await api(`records/${ids[title]}`)).props ?? {};

test('the layouts are tabs that the arrow keys, Home and End move between', async () => {
  const tab = (layout) => page.locator(`.layout-tab[data-layout="${layout}"]`);
  assert.equal(await tab('table').getAttribute('tabindex'), '0', 'the chosen layout is the one stop of Tab');
  await tab('table').focus();
  await page.keyboard.press('ArrowRight');
  assert.equal((await focused()).text, 'Page');
  await page.keyboard.press('End');
  assert.equal((await focused()).text, 'Graph', 'the last tab shown, the others being behind "＋"');
  await page.keyboard.press('ArrowRight');
  assert.equal((await focused()).text, 'Table', 'past the last comes the first');
  await page.locator('.layout-more').click();
  await tab('kanban').focus();
  await page.keyboard.press('Enter');
  await page.locator('.items[data-layout="kanban"]').waitFor();
  assert.equal(await page.getByRole('tabpanel').getAttribute('aria-labelledby'), await tab('kanban').getAttribute('id'));
  // The place is drawn anew under the tabs: the chosen tab still has the
  // keyboard, so the arrows go on from it rather than from nowhere.
  await waitFor(async () => (await focused()).text === 'Kanban', 5000, 'the chosen tab to keep the focus');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await focused()).text, 'Cards');
});

test('before a grouping is chosen the board and its settings both say it is by kind', async () => {
  assert.deepEqual(await columns(), ['Folder1', 'Note2']);
  await moreMenu().click();
  await panelButton('View settings').click();
  await waitFor(async () => (await focused()).inSettings, 5000, 'the settings to take the caret');
  const groupBy = page.getByLabel('Group by');
  assert.equal(await groupBy.locator('option:checked').textContent(), 'Kind');
  assert.ok(!(await groupBy.locator('option').allTextContents()).includes('Nothing'), 'a board is never ungrouped');
  await screenshot(page, 'board-settings-by-kind');
  // Escape closes the settings and gives the caret back to the menu that opened them.
  await page.keyboard.press('Escape');
  await page.locator('.view-settings').waitFor({ state: 'detached' });
  assert.equal((await focused()).tag, 'SUMMARY');
  // The menu itself closes with Escape as well, the caret staying on it.
  await page.keyboard.press('Enter');
  await panelButton('Refresh').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  await panelButton('Refresh').waitFor({ state: 'hidden' });
  assert.equal((await focused()).tag, 'SUMMARY');
});

test('a status left with no cards keeps its column and its choice, and the card moves back', async () => {
  await moreMenu().click();
  await panelButton('View settings').click();
  // Chosen from the keyboard: the caret stays on the choice as the board is
  // drawn again, so Escape still closes the settings.
  await page.getByLabel('Group by').focus();
  await page.getByLabel('Group by').selectOption({ label: 'Status' });
  await waitFor(async () => (await focused()).inSettings, 5000, 'the caret back in the settings drawn anew');
  await page.keyboard.press('Escape');
  await page.locator('.view-settings').waitFor({ state: 'detached' });
  await waitFor(async () => (await columns()).join() === 'To do0,Doing1,Done1,No value1', 5000, 'the declared options as columns');
  const moveTo = (title) => page.locator('.kanban-card', { hasText: title }).getByRole('combobox', { name: 'Move to' });
  assert.deepEqual(await moveTo('Sow beans').locator('option').allTextContents(), ['To do', 'Doing', 'Done', 'No value']);

  await moveTo('Sow beans').selectOption('Done');
  await notice().filter({ hasText: 'Moved “Sow beans”.' }).waitFor();
  await waitFor(async () => (await columns()).join() === 'To do0,Doing0,Done2,No value1', 5000, 'the emptied column to stay in its place');
  assert.equal((await props('Sow beans')).Status, 'Done');
  await screenshot(page, 'board-empty-column');

  // The choice keeps the focus in the card's new column, so the keyboard
  // alone moves the card on: the arrow takes it back a column.
  await waitFor(() => moveTo('Sow beans').evaluate((choice) => choice === document.activeElement
    && choice.closest('.kanban-column').dataset.value === 'Done'), 5000, 'the moved card\'s choice to keep the focus');
  await page.keyboard.press('ArrowUp');
  await waitFor(async () => (await columns()).join() === 'To do0,Doing1,Done1,No value1', 5000, 'the card back in its column');
  assert.equal((await props('Sow beans')).Status, 'Doing');
});

test('a view is saved with Enter in its name, and the panel closes and stays closed elsewhere', async () => {
  await moreMenu().click();
  await panelButton('Saved views').click();
  await page.keyboard.type('Status board');
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: 'View “Status board” saved.' }).waitFor();
  await page.locator('.saved-views').waitFor({ state: 'detached' });
  assert.equal((await focused()).tag, 'SUMMARY');
  const saved = (await api('views?scope=home')).views.find((view) => view.name === 'Status board');
  assert.equal(saved?.layout, 'kanban');
  assert.equal(saved?.config.groupBy, 'prop:Status');

  // A panel left open on one place is not open on the next.
  await moreMenu().click();
  await panelButton('View settings').click();
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Allotment', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .collection h1', { hasText: 'Allotment' }).waitFor();
  assert.equal(await page.locator('.view-settings, .saved-views').count(), 0);
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Memory', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .kanban').waitFor();
  await moreMenu().click();
  await panelButton('Saved views').click();
  await page.getByRole('combobox', { name: 'Saved views' }).selectOption({ label: 'Default view' });
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
});

test('a date is typed into its cell in the way the person reads dates, stepped with the arrows, and stored', async () => {
  const due = page.getByRole('textbox', { name: 'Due of Sow beans', exact: true });
  // The day as this browser's locale writes it in figures, as a person here would type it.
  const figures = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { year: 'numeric', month: '2-digit', day: '2-digit' })
    .format(new Date(2026, 11, 18)));
  const shown = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(new Date(2026, 11, 18)));
  await due.click();
  await page.keyboard.type(figures);
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: 'Saved Due of “Sow beans”.' }).waitFor();
  assert.equal((await props('Sow beans')).Due, '2026-12-18');
  assert.equal(await due.inputValue(), shown, 'shown as every date in Memory is');

  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  await waitFor(async () => (await props('Sow beans')).Due === '2026-12-19', 5000, 'the day stepped up to be stored');

  // Text that is no date is refused in place, and the stored day stays.
  const other = page.getByRole('textbox', { name: 'Due of Order seeds', exact: true });
  await other.click();
  await page.keyboard.type('next week');
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: '“next week” is not a date.' }).waitFor();
  assert.equal(await other.getAttribute('aria-invalid'), 'true');
  assert.equal((await props('Order seeds')).Due, undefined);
  await screenshot(page, 'table-date-typed');
  await page.keyboard.press('Escape');
  assert.equal(await other.inputValue(), '');

  // The Page layout's cards write the stored day as the cell does.
  await page.locator('.layout-tab[data-layout="page"]').click();
  const stepped = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(new Date(2026, 11, 19)));
  await page.locator('.gallery-card', { hasText: 'Sow beans' }).getByText(`Due: ${stepped}`, { exact: true }).waitFor({ timeout: 5000 });
  await page.locator('.layout-tab[data-layout="table"]').click();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
});

test('a note made from New entry takes the words typed after Enter, and a [[link]] in them shows as a link from here', async () => {
  await page.getByRole('button', { name: 'New entry' }).click();
  await page.locator('.new-record-form select[name="kind"]').selectOption('note');
  await page.getByPlaceholder('Title').click();
  await page.keyboard.type('Planting plan');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focused()).className.includes('record-text'), 10000, 'the note\'s text to take the caret');
  await page.keyboard.type('Start after we [[Order');
  // The caret stays in the text while the palette offers a record: the text names the offer.
  const offer = page.getByRole('option', { name: /Order seeds/ });
  await offer.waitFor();
  assert.equal(await page.locator('.record-text').getAttribute('aria-activedescendant'), await offer.getAttribute('id'));
  assert.equal(await offer.locator('.detail').textContent(), 'Note', 'a hit on the title names its kind, not the title twice');
  await page.keyboard.type(' seeds]] this week');
  await page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  const id = new URL(page.url()).hash.match(/record=([^&]+)/)?.[1];
  const note = await api(`records/${id}`);
  assert.equal(note.title, 'Planting plan');
  assert.equal(note.body, 'Start after we [[Order seeds]] this week');

  const toggle = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  const linksHere = page.locator('.side-section', { has: page.getByRole('heading', { name: 'Links from here' }) });
  await linksHere.getByRole('button', { name: 'Order seeds' }).waitFor({ timeout: 5000 });
  const stored = await api(`records/${id}/links`);
  assert.deepEqual(stored.outgoing.map((link) => link.record?.title), ['Order seeds']);
  await screenshot(page, 'note-links-from-here');
});

/** Goes back to the table of the whole of Memory. */
async function home() {
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Memory', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
}

test('a multiple choice names what is ticked, each box on the line of its option', async () => {
  await home();
  const fold = page.locator('tr', { hasText: 'Sow beans' }).locator('details.multi');
  await fold.locator('summary').click();
  const north = fold.getByRole('checkbox', { name: 'North' });
  // The box and its option's words share a line: their heights overlap.
  const beside = await fold.locator('label', { hasText: 'North' }).evaluate((label) => {
    const box = label.querySelector('input').getBoundingClientRect();
    const words = document.createRange();
    words.selectNodeContents(label.lastChild);
    const text = words.getBoundingClientRect();
    return box.bottom > text.top && text.bottom > box.top && box.right <= text.left;
  });
  assert.ok(beside, 'the box sits beside its option, not above it');
  await north.check();
  await notice().filter({ hasText: 'Saved Beds of “Sow beans”.' }).waitFor();
  assert.deepEqual((await props('Sow beans')).Beds, ['North']);
  assert.equal(await fold.locator('summary').textContent(), 'North', 'the fold names the choice as soon as it is made');
  await fold.getByRole('checkbox', { name: 'South' }).check();
  await waitFor(async () => (await props('Sow beans')).Beds?.length === 2, 5000, 'the second choice to be stored');
  assert.equal(await fold.locator('summary').textContent(), 'North, South');
  await screenshot(page, 'table-multiple-choice');
  await fold.getByRole('checkbox', { name: 'North' }).uncheck();
  await waitFor(async () => (await props('Sow beans')).Beds?.join() === 'South', 5000, 'the unticked choice to be dropped');
  assert.equal(await fold.locator('summary').textContent(), 'South');
});

test('the search field empties with its results once a hit is opened or the trash shown', async () => {
  const field = page.getByRole('searchbox', { name: 'Search entries' });
  for (const leave of [
    () => page.locator('.search-results').getByRole('button', { name: /Sow beans/ }).click(),
    () => page.locator('.memory-sidebar').getByRole('button', { name: 'Trash', exact: true }).click(),
  ]) {
    await home();
    await field.fill('beans');
    await field.press('Enter');
    await page.locator('.search-results').waitFor();
    await leave();
    await page.locator('.memory-app:not(.busy) .record-area, .memory-app:not(.busy) .trash').first().waitFor();
    await home();
    assert.equal(await field.inputValue(), '', 'no query is shown over a list it does not filter');
    assert.equal(await page.locator('.search-results').count(), 0);
  }
});

test('the focus stays where the person works: on the tree\'s "+" and on the views after one is deleted', async () => {
  await home();
  const row = page.locator('.memory-sidebar .tree-row', { hasText: 'Allotment' });
  await row.getByRole('button', { name: 'Allotment', exact: true }).focus();
  await page.keyboard.press('Tab');
  const add = row.getByRole('button', { name: 'New page inside Allotment' });
  assert.equal(await add.evaluate((node) => node === document.activeElement), true, 'Tab reaches the "+" of the row');
  assert.equal(await add.evaluate((node) => getComputedStyle(node).opacity), '1', 'and it is drawn while it has the focus');

  await moreMenu().click();
  await panelButton('Saved views').click();
  await page.keyboard.type('Soon gone');
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: 'View “Soon gone” saved.' }).waitFor();
  await moreMenu().click();
  await panelButton('Saved views').click();
  await page.locator('.saved-views').getByRole('button', { name: 'Delete view' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete view' }).click();
  await notice().filter({ hasText: 'View deleted.' }).waitFor();
  await waitFor(() => page.evaluate(() => document.activeElement?.matches('.saved-views select') ?? false), 5000,
    'the list of views to have the focus after the one chosen was deleted');
  assert.equal((await api('views?scope=home')).views.some((view) => view.name === 'Soon gone'), false);
});

test('an embed named by part of a title shows the record of that title, not a block that mentions it', async () => {
  // A short block naming a note with words of its own is the best text
  // match for the note's title.
  const order = await api(`records/${ids['Order seeds']}`);
  await api(`records/${order.id}`, 'PUT', { body: 'Broad beans and peas from the shop in town, before March.' }, { 'If-Match': order.revision });
  const plan = await api('records', 'POST', { type: 'page', title: 'Sowing', children: [{ type: 'paragraph', body: 'See [[Order seeds]]' }] });
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Sowing' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  await page.locator('.add-block select').selectOption({ label: 'Embed' });
  await page.locator('.add-block').getByRole('button', { name: 'Add block' }).click();
  await page.getByLabel('Part of its title').fill('Order');
  await page.keyboard.press('Enter');
  await page.locator('.embed').getByRole('button', { name: 'Open Order seeds' }).waitFor({ timeout: 10000 });
  const blocks = (await api(`records/${plan.id}`)).children;
  assert.equal(blocks.at(-1).type, 'embed');
  assert.equal(blocks.at(-1).data.target, ids['Order seeds']);
  await screenshot(page, 'embed-by-title');
});

test('a record, a place and the trash open at their top, not where the list before was scrolled to', async () => {
  const lines = Array.from({ length: 40 }, (_, i) => ({ type: 'paragraph', body: `Row ${i + 1} of the planting plan` }));
  await api('records', 'POST', { type: 'page', title: 'Long plan', children: lines });
  for (let i = 0; i < 30; i++) await api('records', 'POST', { type: 'note', title: `Seedling ${i + 1}`, body: '' });
  const stage = page.locator('.memory-stage');
  const scrolledDown = () => stage.evaluate((node) => { node.scrollTop = node.scrollHeight; return node.scrollTop > 0; });
  await home();
  await page.reload();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  assert.ok(await scrolledDown(), 'the table is long enough to scroll');
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Long plan' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  assert.equal(await stage.evaluate((node) => node.scrollTop), 0, 'the record opens at its title');
  await page.locator('.record-title').waitFor();
  await screenshot(page, 'record-opened-at-top');

  assert.ok(await scrolledDown());
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Allotment', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .collection h1', { hasText: 'Allotment' }).waitFor();
  assert.equal(await stage.evaluate((node) => node.scrollTop), 0, 'the place opens at its heading');
  await home();
  assert.ok(await scrolledDown());
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Trash', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .trash').waitFor();
  assert.equal(await stage.evaluate((node) => node.scrollTop), 0, 'the trash opens at its heading');
});

test('a tree row under the pointer is drawn in one colour, the current one too', async () => {
  await home();
  for (const title of ['Allotment', 'Order seeds']) {
    const label = page.locator('.memory-sidebar .tree-label', { hasText: title });
    if (title === 'Order seeds') {
      await label.click();
      await page.locator('.memory-sidebar .tree-row.current', { hasText: title }).waitFor();
    }
    await label.hover();
    assert.equal(await label.evaluate((node) => getComputedStyle(node).backgroundColor), 'rgba(0, 0, 0, 0)',
      `the label of ${title} shows the row's colour through it`);
  }
  await screenshot(page, 'sidebar-hover');
});

test('the sidebar\'s toggle and a twisty keep the focus when pressed from the keyboard, so pressing again undoes it', async () => {
  await home();
  const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
  await page.getByRole('button', { name: 'Collapse sidebar' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('.memory-desk.collapsed').waitFor();
  assert.equal(await focusedName(), 'Expand sidebar');
  await page.keyboard.press('Enter');
  await page.locator('.memory-desk:not(.collapsed)').waitFor();
  assert.equal(await focusedName(), 'Collapse sidebar');

  await page.locator('.memory-sidebar').getByRole('button', { name: 'Expand Allotment' }).focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focusedName()) === 'Collapse Allotment', 5000, 'the twisty, drawn anew, to keep the focus');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focusedName()) === 'Expand Allotment', 5000, 'the twisty to keep the focus as the node closes');
});

test('a record\'s history shows each save as it is made, so a fork can start from the newest', async () => {
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Order seeds' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  const toggle = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  const entries = page.locator('ol.history > li');
  await entries.first().waitFor();
  const before = await entries.count();
  await page.locator('.record-text').click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Ask for the early peas.');
  await page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  await waitFor(async () => (await entries.count()) === before + 1, 5000, 'the save to be listed in the history');
  assert.match(await entries.first().textContent(), /updated by person/);
  const stored = await api(`records/${ids['Order seeds']}/history`);
  assert.equal(stored.entries.length, before + 1);
});

test('a link\'s address reads whole across the page, apart from its text', async () => {
  const address = 'https://seeds.example/catalogue/2027/spring/broad-beans-and-early-peas';
  const link = await api('records', 'POST', { type: 'link', title: 'Seed catalogue', data: { url: address } });
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Seed catalogue' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  const field = page.getByRole('textbox', { name: 'Address' });
  assert.equal(await field.inputValue(), address);
  assert.ok(await field.evaluate((node) => node.scrollWidth <= node.clientWidth), 'the whole address shows in its field');
  const gap = await page.evaluate(() => {
    const row = document.querySelector('.record-url').getBoundingClientRect();
    const label = [...document.querySelectorAll('.record-area .field > span')].find((span) => span.textContent === 'Text').getBoundingClientRect();
    return label.top - row.bottom;
  });
  assert.ok(gap >= 8, `the text's label stands apart from the address (${gap} px)`);
  await screenshot(page, 'link-address');
  assert.equal((await api(`records/${link.id}`)).data.url, address);
});

/** Opens the record titled `title` from the tree with its details and its tags and properties shown. */
async function openOrganized(title) {
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: title }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  const details = page.getByRole('button', { name: 'Page details and actions' });
  if ((await details.getAttribute('aria-expanded')) !== 'true') await details.click();
  const fold = page.locator('.organize-fold');
  if ((await fold.getAttribute('open')) === null) await fold.locator('summary').click();
}

test('tags show as they are kept, and a later save of the text does not send them again', async () => {
  await openOrganized('Order seeds');
  const sent = [];
  const watch = (request) => {
    if (request.method() === 'PUT' && request.url().includes(`/records/${ids['Order seeds']}`)) sent.push(JSON.parse(request.postData() ?? '{}'));
  };
  page.on('request', watch);
  try {
    const tags = page.getByRole('textbox', { name: 'Tags' });
    await tags.fill('Garden, Spring');
    await tags.blur();
    await waitFor(async () => (await tags.inputValue()) === 'garden, spring', 5000, 'the field to show the tags as stored');
    assert.deepEqual((await api(`records/${ids['Order seeds']}`)).tags, ['garden', 'spring']);
    await page.locator('.record-text').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' Soon.');
    await page.locator('.record-text').blur();
    await waitFor(() => sent.some((body) => 'body' in body), 5000, 'the text to be saved');
    assert.deepEqual(sent.map((body) => Object.keys(body).sort()), [['tags'], ['body']], 'each save sends only what changed');
  } finally {
    page.off('request', watch);
  }
});

test('a page made with a tree row\'s "+" shows in the tree under its place', async () => {
  await home();
  const row = page.locator('.memory-sidebar .tree-row', { hasText: 'Allotment' });
  await row.hover();
  await row.getByRole('button', { name: 'New page inside Allotment' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  await page.keyboard.type('Plot twelve');
  await page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  const inside = page.locator('.memory-sidebar li', { has: page.getByRole('button', { name: 'Collapse Allotment' }) })
    .locator('.tree-label', { hasText: 'Plot twelve' });
  await inside.waitFor({ timeout: 5000 });
  const id = new URL(page.url()).hash.match(/record=([^&]+)/)?.[1];
  assert.equal((await api(`records/${id}`)).parentId, ids.folder);
});

test('Escape leaves a "[[" or a "/" as written text: typing goes on, Enter makes the next block and no palette comes back for it', async () => {
  const plan = await api('records', 'POST', { type: 'page', title: 'Path notes', children: [{ type: 'paragraph', body: '' }] });
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Path notes' }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  const palette = page.locator('.palette');
  await page.locator('textarea.block-text').first().click();
  await page.keyboard.type('Gravel or [[');
  await palette.waitFor();
  await page.keyboard.press('Escape');
  await palette.waitFor({ state: 'detached' });
  await page.keyboard.type('bark');
  // Long enough for a search the palette would have made and drawn.
  await page.waitForTimeout(600);
  assert.equal(await palette.count(), 0, 'no palette opens again for the "[[" put away');
  // The next block is slow to be made, as on a busy computer: the "/" is
  // typed into its stand-in and opens the commands once the block is there.
  const creating = await holdFetches(page, { method: 'POST', path: '/elvast/api/memory/records', most: 1 });
  await page.keyboard.press('Enter');
  await waitFor(creating.asked, 10000, 'the new block to be asked for');
  await page.keyboard.type('/usr');
  await creating.release();
  await palette.waitFor();
  await page.keyboard.press('Escape');
  // A "/" that starts a path is the block's text once its palette is put away.
  await page.keyboard.type('/share');
  await page.waitForTimeout(300);
  assert.equal(await palette.count(), 0, 'the commands stay away while the "/" stays');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('textarea.block-text').count()) === 3, 10000, 'Enter to make a third block');
  // A "[[" with nothing found lets Enter go on.
  await page.keyboard.type('[[zzqx');
  await palette.filter({ hasText: 'No matches' }).waitFor();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('textarea.block-text').count()) === 4, 10000, 'Enter after no match to make a fourth block');
  await page.locator('.memory-app:not(.busy) .save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  const blocks = (await api(`records/${plan.id}`)).children;
  assert.deepEqual(blocks.map((block) => [block.type, block.body]),
    [['paragraph', 'Gravel or [[bark'], ['paragraph', '/usr/share'], ['paragraph', '[[zzqx'], ['paragraph', '']]);
  await screenshot(page, 'palette-put-away');
});

test('a property the store refused and then set right is saved, and the refusal goes from the notice', async () => {
  await openOrganized('Sow beans');
  const names = await page.locator('.prop-row input.prop-name').evaluateAll((fields) => fields.map((field) => field.value));
  const status = page.locator('.prop-row').nth(names.indexOf('Status')).locator('input.prop-value');
  const pill = page.locator('.save-status');
  await status.fill('Maybe');
  await status.press('Tab');
  await notice().filter({ hasText: '“Status” is one of: To do, Doing, Done.' }).waitFor();
  await pill.filter({ hasText: /^Not saved$/ }).waitFor();
  await status.fill('Done');
  await status.press('Tab');
  await pill.filter({ hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  assert.equal((await props('Sow beans')).Status, 'Done');
  await waitFor(async () => !(await notice().isVisible()), 5000, 'the refusal to go once the record is saved');
  // Set back to what is stored, the record has nothing left to send: that is saved too.
  await status.fill('Maybe');
  await status.press('Tab');
  await pill.filter({ hasText: /^Not saved$/ }).waitFor();
  await status.fill('Done');
  await status.press('Tab');
  await pill.filter({ hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  await waitFor(async () => !(await notice().isVisible()), 5000, 'the refusal to go once the record holds what is stored');
});

test('the keyboard stays in the trash as its rows are restored: on the row that takes the place, then on the way back', async () => {
  for (const title of ['Old trellis', 'Old netting']) {
    const made = await api('records', 'POST', { type: 'note', title, body: '' });
    await api(`records/${made.id}`, 'DELETE', undefined, { 'If-Match': made.revision });
  }
  await home();
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Trash', exact: true }).click();
  const restore = (title) => page.locator('.trash-row', { hasText: title }).getByRole('button', { name: 'Restore' });
  await restore('Old netting').waitFor();
  const first = await page.locator('.trash-row .row-title').first().textContent();
  const second = first === 'Old netting' ? 'Old trellis' : 'Old netting';
  await restore(first).focus();
  await page.keyboard.press('Enter');
  await notice().filter({ hasText: 'Restored.' }).waitFor();
  await waitFor(() => restore(second).evaluate((button) => button === document.activeElement), 5000, 'the next row\'s Restore to have the focus');
  await page.keyboard.press('Enter');
  await page.getByText('The trash is empty.').waitFor();
  await waitFor(() => page.evaluate(() => document.activeElement?.textContent === '← Memory'), 5000, 'the way back to have the focus');
  await page.keyboard.press('Enter');
  await page.locator('.memory-app:not(.busy) .record-table', { hasText: 'Old trellis' }).waitFor();
});

test('"More" reads the next records with the keyboard going on at the first of them', async () => {
  const shelf = await api('records', 'POST', { type: 'folder', title: 'Seed shelf' });
  await page.evaluate(async (parentId) => {
    for (let at = 1; at <= 102; at++) {
      await fetch('/elvast/api/memory/records', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ type: 'note', title: `Tin ${String(at).padStart(3, '0')}`, body: '', parentId }),
      });
    }
  }, shelf.id);
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Seed shelf' }).click();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  assert.equal(await page.locator('.record-table tbody tr').count(), 100);
  await page.getByRole('button', { name: 'More', exact: true }).focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('.record-table tbody tr').count()) === 102, 10000, 'the last two records');
  // Newest first: the first record of the second page is the second made.
  await waitFor(() => page.evaluate(() => document.activeElement?.matches('.cell-name') && document.activeElement.textContent.includes('Tin 002')), 5000,
    'the first record read by More to have the focus');
});

test('"Show all of Memory" under a graph drawn around a record draws all of Memory, not the place the record was in', async () => {
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Allotment' }).click();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await page.locator('.record-table').getByRole('button', { name: /Plot twelve/ }).click();
  await page.locator('.memory-app:not(.busy) .record-area').waitFor();
  const details = page.getByRole('button', { name: 'Page details and actions' });
  if ((await details.getAttribute('aria-expanded')) !== 'true') await details.click();
  await page.getByRole('button', { name: 'Show in graph' }).click();
  await page.locator('.crumbs', { hasText: 'Graph around a record' }).waitFor();
  assert.equal(await page.locator('.graph-node', { hasText: 'Sow beans' }).count(), 0, 'a note of home is not around the plot');
  await page.getByRole('button', { name: 'Show all of Memory' }).click();
  await page.locator('.memory-app:not(.busy) .graph-node', { hasText: 'Sow beans' }).waitFor();
  assert.equal((await page.locator('.collection > .crumbs').innerText()).trim(), 'Memory');
});

test('"Link to another record" takes the words of the record as it opens, and links the one chosen', async () => {
  await openOrganized('Order seeds');
  const picker = page.locator('.link-picker');
  // The click gives the search the keyboard before anything else runs, so
  // no key typed straight after it is lost, however busy the page.
  const focused = await picker.locator('summary').evaluate((summary) => {
    summary.click();
    return document.activeElement?.getAttribute('aria-label');
  });
  assert.equal(focused, 'Find a record');
  // Typed straight away, with no click into the field first.
  await page.keyboard.type('Sow');
  const hit = picker.getByRole('radio', { name: 'Sow beans' });
  await hit.waitFor({ timeout: 5000 });
  const [search, relationship] = await Promise.all([
    picker.getByRole('searchbox', { name: 'Find a record' }).boundingBox(), picker.getByLabel('Relationship').boundingBox()]);
  assert.equal(Math.round(search.width), Math.round(relationship.width), 'the two fields of the picker are as wide');
  await hit.check();
  await picker.getByRole('button', { name: 'Link', exact: true }).click();
  await notice().filter({ hasText: 'Linked.' }).waitFor();
  const links = await api(`records/${ids['Order seeds']}/links`);
  assert.deepEqual(links.outgoing.map((link) => [link.type, link.record?.title]), [['related', 'Sow beans']]);
});

test('a text filter typed and left with Tab filters the place, and the keyboard goes on where Tab took it', async () => {
  await home();
  await moreMenu().click();
  await panelButton('View settings').click();
  const filter = page.getByLabel('Text filter');
  await filter.fill('trellis');
  await page.keyboard.press('Tab');
  let names = [];
  await waitFor(async () => (names = await page.locator('.record-table .cell-name').allTextContents()).join() === '✧Old trellis', 10000,
    () => `the place filtered to the note with the word (shown: ${names.join(', ')})`);
  await waitFor(() => page.evaluate(() => document.activeElement?.closest('.view-settings .shown') !== null
    && document.activeElement.matches('input[type="checkbox"]')), 5000, 'the focus on the control after the filter, drawn anew');
  await filter.fill('');
  await filter.press('Enter');
  await waitFor(async () => (await page.locator('.record-table .cell-name').count()) > 1, 10000, 'the whole place again');
  await page.keyboard.press('Escape');
  await page.locator('.view-settings').waitFor({ state: 'detached' });
});

test('a live list changed from the keyboard keeps the keyboard on its form as it is drawn again', async () => {
  const list = await api('records', 'POST', { type: 'page', title: 'Sowing list', children: [{ type: 'query', body: '', data: { query: {} } }] });
  await home();
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Sowing list' }).click();
  await page.locator('.memory-app:not(.busy) .query-form').waitFor();
  await page.locator('.query-form').getByLabel('Text').fill('beans');
  await page.locator('.query-form').getByLabel('Text').press('Enter');
  await page.locator('.query-label', { hasText: 'matching “beans”' }).waitFor({ timeout: 10000 });
  await waitFor(() => page.evaluate(() => document.activeElement?.textContent === 'Update query'), 5000, 'the list\'s button to have the focus');
  assert.equal((await api(`records/${list.id}`)).children[0].data.query.q, 'beans');
});

test('a title of one long word wraps inside its row, card or cell in every layout, and the place does not widen', async () => {
  const folder = await api('records', 'POST', { type: 'folder', title: 'Long names' });
  const word = 'Supercalifragilistic'.repeat(7);
  await api('records', 'POST', { type: 'note', title: word, body: '', parentId: folder.id });
  await api('records', 'POST', { type: 'note', title: 'Short', body: '', parentId: folder.id });
  await home();
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Long names', exact: true }).click();
  await page.locator('.memory-app:not(.busy) .collection h1', { hasText: 'Long names' }).waitFor();
  for (const layout of ['table', 'list', 'card', 'kanban', 'page']) {
    const tab = page.locator(`.layout-tab[data-layout="${layout}"]`);
    if (!(await tab.isVisible())) await page.locator('.layout-more').click();
    await tab.click();
    await page.locator(`.memory-app:not(.busy) .items[data-layout="${layout}"]`).waitFor();
    const seen = await page.evaluate((long) => {
      const titles = [...document.querySelectorAll('.memory-stage .items *')].filter((node) => node.childElementCount === 0 && node.textContent.includes(long));
      const sideways = [...document.querySelectorAll('.memory-stage, .memory-stage .items, .memory-stage .items *')]
        .filter((node) => /auto|scroll/.test(getComputedStyle(node).overflowX) && node.scrollWidth > node.clientWidth + 1)
        .map((node) => String(node.className));
      const outside = titles.filter((node) => {
        const box = node.getBoundingClientRect();
        const holder = node.closest('button, li, td, .kanban-card')?.getBoundingClientRect();
        return !holder || box.right > holder.right + 1;
      }).length;
      return { titles: titles.length, sideways, outside };
    }, word);
    assert.ok(seen.titles > 0, `the ${layout} layout shows the long title`);
    assert.deepEqual(seen.sideways, [], `nothing of the ${layout} layout scrolls sideways`);
    assert.equal(seen.outside, 0, `the long title stays inside its row or card in the ${layout} layout`);
    await screenshot(page, `long-title-${layout}`);
  }
});

test('Refresh from the place\'s menu gives the keyboard back to the menu\'s button', async () => {
  await home();
  await moreMenu().focus();
  await page.keyboard.press('Enter');
  await panelButton('Refresh').focus();
  await page.keyboard.press('Enter');
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await waitFor(() => page.evaluate(() => document.activeElement?.matches('.more-menu > summary')), 5000, 'the keyboard on the menu\'s button');
  await page.keyboard.press('Escape');
});
