// Memory as a person types into it: the caret is already where the next
// keystroke belongs (no click first), shortcuts work from anywhere in the
// tab, and a notice floats over the page without moving what is under the
// pointer, offering Undo where the action can be taken back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { holdFetches, screenshot, startInMemoryTab, waitFor } from './lib/program.mjs';

let program;
let page;
let watched;

before(async () => {
  ({ program, page, watched } = await startInMemoryTab());
  await page.locator('.memory-stage .loading').waitFor({ state: 'detached' });
});

after(async () => {
  await program?.stop();
});

const sidebarButton = (name) => page.locator('.memory-sidebar').getByRole('button', { name, exact: true });
const focused = () => page.evaluate(() => {
  const node = document.activeElement;
  return { className: node?.className ?? '', label: node?.getAttribute('aria-label') ?? '', value: node?.value ?? null };
});
const openRecordId = () => new URL(page.url()).hash.match(/record=([^&]+)/)?.[1];
const readRecord = (id) => page.evaluate(async (recordId) => (await fetch(`/elvast/api/memory/records/${recordId}`)).json(), id);
const saved = () => page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });

test('empty Memory says so once and offers a page and a note', async () => {
  const empty = page.locator('.items .empty');
  await empty.waitFor();
  assert.equal(await empty.locator('h2').textContent(), 'Memory is empty');
  assert.equal(await empty.locator('p').textContent(), 'Create a page or a note, or upload a file.');
  assert.equal(await sidebarButton('Search').locator('kbd').textContent(), 'Ctrl+K');
  await screenshot(page, 'focus-memory-empty');
});

test('a new note takes the caret in its title, and Enter moves on to its text', async () => {
  await page.locator('.items .empty').getByRole('button', { name: 'New note' }).click();
  await page.locator('.record-title').waitFor();
  await waitFor(async () => (await focused()).className.includes('record-title'), 30000, 'the title to take the caret');
  await page.keyboard.type('Packing list');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Passport and a [[Trip to Lisbon]] plan');
  assert.equal(await page.locator('.record-title').inputValue(), 'Packing list');
  assert.equal(await page.locator('.record-text').inputValue(), 'Passport and a [[Trip to Lisbon]] plan');
  await saved();
  const note = await readRecord(openRecordId());
  assert.equal(note.title, 'Packing list');
  assert.equal(note.body, 'Passport and a [[Trip to Lisbon]] plan');
});

test('a new page takes the caret in its title; Enter goes to its first block and a quick Enter to a new one', async () => {
  await sidebarButton('New page').click();
  await page.locator('.block-text').first().waitFor();
  await waitFor(async () => (await focused()).className.includes('record-title'), 30000, 'the title to take the caret');
  await page.keyboard.type('Trip to Lisbon');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Tram 28');
  // The next line is typed straight after Enter, before the new block is
  // back from the program: it belongs to the new block all the same.
  await page.keyboard.press('Enter');
  await page.keyboard.type('Pastries');
  await waitFor(async () => (await page.locator('.block-wrap:not(.early) .block-text').count()) === 2, 10000, 'the second block');
  await saved();
  const record = await readRecord(openRecordId());
  assert.equal(record.title, 'Trip to Lisbon');
  assert.deepEqual(record.children.map((block) => block.body), ['Tram 28', 'Pastries']);
  assert.equal((await focused()).value, 'Pastries', 'the caret stays in the new block');
});

test('a long title reads whole on as many lines as it takes, at the window\'s first size and narrower, and stays one line of text', async () => {
  const long = 'Notes from the allotment committee on water butts, compost bays, the shared shed and who keeps the key';
  await sidebarButton('New page').click();
  await waitFor(async () => (await focused()).className.includes('record-title'), 30000, 'the title to take the caret');
  await page.keyboard.type(long);
  const title = page.locator('.record-title');
  // Whole: nothing of it is scrolled out of the field's box, which has grown.
  const drawn = () => title.evaluate((field) => ({
    hidden: field.scrollHeight - field.clientHeight, across: field.scrollWidth - field.clientWidth,
    lines: Math.round(field.clientHeight / parseFloat(getComputedStyle(field).lineHeight)),
  }));
  let box = await drawn();
  assert.ok(box.hidden <= 1 && box.across <= 1 && box.lines >= 2, `the title is drawn whole on more lines (${JSON.stringify(box)})`);
  await page.setViewportSize({ width: 700, height: 820 });
  await waitFor(async () => (box = await drawn()).hidden <= 1, 5000, () => `the title to grow with a narrower window (${JSON.stringify(box)})`);
  await screenshot(page, 'focus-long-title');
  await page.setViewportSize({ width: 1280, height: 820 });
  // Enter moves on and a pasted line break is a space: a title is one line.
  await title.evaluate((field) => {
    field.setRangeText(' (draft\nagain)', field.value.length, field.value.length, 'end');
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  });
  await page.keyboard.press('Enter');
  assert.match((await focused()).className, /block-text/, 'Enter goes on to the first block');
  await saved();
  assert.equal((await readRecord(openRecordId())).title, `${long} (draft again)`);
});

test('a new page whose history is slow to come keeps the caret where the person put it meanwhile', async () => {
  const history = await holdFetches(page, { method: 'GET', path: '/history' });
  try {
    await sidebarButton('New page').click();
    await waitFor(history.asked, 30000, 'the new page to ask for its history');
    assert.match((await focused()).className, /record-title/, 'the title takes the caret as the page shows');
    await page.keyboard.type('Seed order');
    await page.locator('.block-text').first().click();
    await page.keyboard.type('Beans');
  } finally {
    await history.release();
  }
  // The page's opening is over once it says so; typing goes on after that.
  await page.locator('.memory-notice', { hasText: 'Page created.' }).waitFor();
  await page.keyboard.type(' and peas');
  assert.equal(await page.locator('.record-title').inputValue(), 'Seed order');
  assert.equal(await page.locator('.block-text').first().inputValue(), 'Beans and peas');
  await saved();
  const record = await readRecord(openRecordId());
  assert.equal(record.title, 'Seed order');
  assert.deepEqual(record.children.map((block) => block.body), ['Beans and peas']);
});

test('Ctrl+K from anywhere opens the search, which searches as the person types', async () => {
  await page.locator('.record-title').waitFor();
  await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement)?.blur());
  await page.keyboard.press('Control+k');
  await waitFor(async () => (await focused()).label === 'Search entries', 30000, 'the search field to take the caret');
  await page.keyboard.type('Lisbon');
  const heading = page.getByRole('heading', { name: 'Search results' });
  await heading.waitFor();
  // A link found by a word of its title keeps its own brackets; only the word is marked.
  const note = page.locator('.search-results .record-row', { hasText: 'Packing list' });
  // Each letter typed searches again: the row shows the whole word's excerpt
  // once the last search has answered.
  await waitFor(async () => (await note.locator('.excerpt').textContent()) === 'Passport and a [[Trip to Lisbon]] plan', 10000,
    'the excerpt of the search for the whole word');
  assert.equal(await note.locator('.excerpt mark').textContent(), 'Lisbon');
  assert.equal((await focused()).value, 'Lisbon', 'typing went on in the search field');
  await screenshot(page, 'focus-memory-search');

  // The sidebar's Search selects the last query, so typing replaces it.
  await page.locator('.search-results .record-row').first().focus();
  await sidebarButton('Search').click();
  await waitFor(async () => (await focused()).label === 'Search entries', 30000, 'the search field to take the caret');
  await page.keyboard.type('Tram');
  await waitFor(async () => (await focused()).value === 'Tram', 5000, 'the old query to be replaced');
  const titles = () => page.locator('.search-results .row-title').allTextContents();
  await waitFor(async () => (await titles()).join() === 'Trip to Lisbon', 5000, 'the results of the new query');
  await page.getByRole('button', { name: 'Back to the collection' }).click();
});

test('a record opened from the table or a search hit with the keyboard keeps the keyboard, in the record', async () => {
  const inStage = () => page.evaluate(() => Boolean(document.activeElement?.closest('.memory-stage')));
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await page.locator('.record-table .cell-name', { hasText: 'Packing list' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('.memory-app:not(.busy) .record-title').waitFor();
  await waitFor(async () => (await focused()).className === 'back', 5000, 'the keyboard at the top of the record');
  await page.keyboard.press('Tab');
  assert.ok(await inStage(), 'Tab goes on into the record, not from the start of the window');
  await page.keyboard.press('Control+k');
  await waitFor(async () => (await focused()).label === 'Search entries', 30000, 'the search field to take the caret');
  await page.keyboard.type('Packing');
  const hit = page.locator('.search-results .record-row', { hasText: 'Packing list' });
  await hit.focus();
  await page.keyboard.press('Enter');
  await page.locator('.memory-app:not(.busy) .record-title').waitFor();
  await waitFor(inStage, 5000, 'the keyboard in the record opened from the search');
  await sidebarButton('Memory').click();
});

test('the keyboard goes on in the place, the trash or the graph that a button led to, and stays on a sidebar button pressed', async () => {
  const inStage = () => page.evaluate(() => Boolean(document.activeElement?.closest('.memory-stage')));
  const press = async (locator) => {
    await locator.focus();
    await page.keyboard.press('Enter');
  };
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await press(page.locator('.record-table .cell-name', { hasText: 'Packing list' }));
  await page.locator('.memory-app:not(.busy) .record-title').waitFor();
  await press(page.getByRole('button', { name: '← Memory' }));
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await waitFor(inStage, 5000, 'the keyboard in the place "←" led to');
  await press(sidebarButton('Trash'));
  await page.locator('.memory-app:not(.busy) .trash').waitFor();
  await waitFor(async () => (await focused()).className === 'sidebar-action' && await page.evaluate(() => document.activeElement?.textContent === 'Trash'),
    5000, 'the keyboard still on the sidebar\'s Trash');
  await press(page.locator('.trash').getByRole('button', { name: '← Memory' }));
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
  await waitFor(inStage, 5000, 'the keyboard in the place the trash\'s "← Memory" led to');
  await press(page.locator('.record-table .cell-name', { hasText: 'Packing list' }));
  await page.locator('.memory-app:not(.busy) .record-title').waitFor();
  const toggle = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await press(toggle);
  await press(page.getByRole('button', { name: 'Show in graph', exact: true }));
  await page.locator('.memory-app:not(.busy) .items[data-layout="graph"]').waitFor();
  await waitFor(inStage, 5000, 'the keyboard in the graph');
  await sidebarButton('Memory').click();
  await page.locator('.memory-app:not(.busy) .record-table').waitFor();
});

test("a saved view's name field takes the caret", async () => {
  await page.locator('.record-table').waitFor();
  await page.locator('.more-menu > summary').click();
  await page.getByRole('button', { name: 'Saved views' }).click();
  await page.locator('.saved-views').waitFor();
  await page.keyboard.type('Trips');
  assert.equal(await page.locator('.saved-views input').inputValue(), 'Trips');
});

test('a property row removed leaves the keyboard on the row beside it, or on Add property', async () => {
  await page.keyboard.press('Escape');
  await page.locator('.more-menu > summary').click();
  await page.locator('.menu-panel').getByRole('button', { name: 'Properties' }).click();
  const panel = page.locator('.properties-panel');
  for (const name of ['Status', 'Owner']) {
    await panel.getByRole('button', { name: 'Add property' }).click();
    await page.keyboard.type(name);
  }
  await panel.locator('.property-row').last().getByRole('button', { name: 'Remove' }).press('Enter');
  assert.deepEqual(await focused(), { className: 'property-name', label: 'Name', value: 'Status' });
  await panel.getByRole('button', { name: 'Remove' }).press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Add property');
  await panel.getByRole('button', { name: 'Close' }).click();

  // On a record's page the row goes at once, and the keyboard to the next one.
  const list = await page.evaluate(async () => (await fetch('/elvast/api/memory/records?scope=home&limit=100')).json());
  const note = list.records.find((record) => record.title === 'Packing list');
  await page.evaluate(async ({ id, revision }) => fetch(`/elvast/api/memory/records/${id}`, {
    method: 'PUT', headers: { 'Content-Type': 'application/json', 'If-Match': revision }, body: JSON.stringify({ props: { colour: 'red', size: 2 } }),
  }), note);
  await page.locator('.memory-sidebar .tree-label', { hasText: 'Packing list' }).click();
  const details = page.getByRole('button', { name: 'Page details and actions' });
  if ((await details.getAttribute('aria-expanded')) !== 'true') await details.click();
  await page.locator('.prop-row').first().getByRole('button', { name: 'Remove' }).press('Enter');
  assert.deepEqual(await focused(), { className: 'prop-name', label: 'Property name', value: 'size' });
  await saved();
  assert.deepEqual((await readRecord(note.id)).props, { size: 2 });
  await page.locator('.prop-row').getByRole('button', { name: 'Remove' }).press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Add property');
  await waitFor(async () => JSON.stringify((await readRecord(note.id)).props) === '{}', 10000, 'the last property removed');
});

test('a link made or removed in the side column leaves the keyboard on the links', async () => {
  // The page of the test before, Packing list, is still open with its details.
  const picker = page.locator('.link-picker');
  await picker.locator('summary').click();
  await page.keyboard.type('Lisbon');
  await picker.locator('label.check', { hasText: 'Trip to Lisbon' }).click();
  await picker.getByRole('button', { name: 'Link' }).click();
  await page.locator('.memory-notice', { hasText: 'Linked.' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Link to another record');
  const links = page.locator('[data-links="targetId"] li');
  const manual = links.filter({ has: page.getByRole('button', { name: 'Remove' }) });
  assert.equal(await manual.count(), 1);
  await manual.getByRole('button', { name: 'Remove' }).press('Enter');
  await page.locator('.memory-notice', { hasText: 'Link removed.' }).waitFor();
  // The link the text makes stays, and takes the keyboard.
  assert.deepEqual(await focused(), { className: 'link', label: '', value: '' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Trip to Lisbon');
});

test('an empty Canvas shows its empty state, and a placed page shows its text', async () => {
  await sidebarButton('Canvas').click();
  const empty = page.locator('.canvas-empty');
  await empty.getByText('This Canvas has no cards yet.').waitFor();
  const box = await empty.boundingBox();
  assert.ok(box && box.height > 40 && box.width > 200, `the empty state is drawn whole: ${JSON.stringify(box)}`);
  await screenshot(page, 'focus-canvas-empty');

  // The page is placed from the board's own list of Memory records.
  await page.getByRole('button', { name: '＋ Add a record' }).click();
  await page.getByLabel('Search Memory').fill('Trip');
  const source = page.locator('.canvas-source', { hasText: 'Trip to Lisbon' });
  await source.getByRole('button', { name: 'Place' }).click();
  const card = page.locator('.canvas-card', { hasText: 'Trip to Lisbon' });
  await card.waitFor();
  assert.equal(await card.locator('.canvas-card-body').textContent(), 'Tram 28 · Pastries');
  await screenshot(page, 'focus-canvas-card');
});

test('a notice floats over the page without moving it, and Undo takes the trash back', async () => {
  await page.locator('.memory-sidebar .tree-title', { hasText: 'Trip to Lisbon' }).click();
  await page.locator('.record-title').waitFor();
  const toggle = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  await page.getByRole('button', { name: 'Move to trash' }).click();
  const notice = page.locator('.memory-notice', { hasText: 'Moved to the trash. Restore it from Trash.' });
  await page.locator('.memory-stage .record-table').waitFor();
  await notice.waitFor();
  // The row a person is about to click sits where it sat before the notice.
  const row = page.locator('.record-table tbody tr', { hasText: 'Packing list' });
  const withNotice = await row.boundingBox();
  await screenshot(page, 'focus-memory-notice');
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  await notice.waitFor({ state: 'hidden' });
  assert.deepEqual(await row.boundingBox(), withNotice, 'the notice took no room of the page');

  await page.locator('.memory-sidebar .tree-title', { hasText: 'Packing list' }).click();
  await waitFor(async () => (await page.locator('.record-title').inputValue().catch(() => '')) === 'Packing list', 5000, 'the note to open');
  const toggleAgain = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggleAgain.getAttribute('aria-expanded')) !== 'true') await toggleAgain.click();
  await page.getByRole('button', { name: 'Move to trash' }).click();
  await page.locator('.memory-notice').getByRole('button', { name: 'Undo' }).click();
  await page.locator('.memory-notice', { hasText: 'Restored.' }).waitFor();
  await page.locator('.record-title').waitFor();
  assert.equal(await page.locator('.record-title').inputValue(), 'Packing list', 'Undo opens the record again');
  const record = await readRecord(openRecordId());
  assert.equal(record.deletedAt ?? null, null, 'the record is out of the trash');
  assert.deepEqual(watched.errors, []);
});

test('a step that cannot reach the program says so and what to do, and doing it works once the program answers again', async () => {
  // As when the program has stopped: nothing answers the new page's request.
  const records = '**/elvast/api/memory/records';
  let sent = 0;
  await page.route(records, (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    sent += 1;
    return route.abort('connectionrefused');
  });
  try {
    await sidebarButton('New page').click();
    const notice = page.locator('.memory-notice.error');
    await notice.waitFor();
    assert.equal(await notice.locator('.notice-text').textContent(), 'Memory on this computer could not be reached. Please try again.');
    // The first may have landed: a write is never sent a second time.
    assert.equal(sent, 1, 'the new page was sent once');
    await screenshot(page, 'focus-memory-unreachable');
  } finally {
    await page.unroute(records);
  }
  await sidebarButton('New page').click();
  await page.locator('.memory-notice', { hasText: 'Page created.' }).waitFor();
  assert.deepEqual(watched.errors, []);
});

test('a list of pages the browser dropped on its way is read again, and the sidebar shows the pages', async () => {
  // As when a download started as a navigation cuts the page's reads short:
  // only the first read of the sidebar's pages is dropped.
  const pages = (url) => url.pathname === '/elvast/api/memory/records' && url.searchParams.get('scope') === 'home' &&
    url.searchParams.get('sort') === 'title';
  let asked = 0;
  await page.route(pages, (route) => {
    asked += 1;
    return asked === 1 ? route.abort() : route.fallback();
  });
  try {
    await page.reload();
    // Whichever the sidebar draws first, its pages or its failure.
    const drawn = page.locator('.memory-sidebar .tree-title, .memory-sidebar .tree-hint.error').first();
    await drawn.waitFor();
    assert.equal(await page.locator('.memory-sidebar .tree-hint.error').count(), 0, 'the sidebar told the dropped read');
    assert.ok(await page.locator('.memory-sidebar .tree-title', { hasText: 'Packing list' }).count(), 'the sidebar shows the pages');
    assert.ok(asked >= 2, 'the dropped read was asked again');
    assert.doesNotMatch(await page.locator('body').innerText(), /could not be reached/);
    await screenshot(page, 'focus-memory-dropped-read');
  } finally {
    await page.unroute(pages);
  }
  assert.deepEqual(watched.errors, []);
});
