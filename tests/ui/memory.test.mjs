// Memory in a tab of the running program, used as a person would: write a
// page, find it, rearrange it, trash and restore it, upload a picture and
// read the record's history. Each main screen is saved as a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { holdFetches, screenshot, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';

const MEMORY = 'http://memory.localhost/';
let program;
let page;
let watched;

before(async () => {
  program = await startProgram({ open: 'app:memory' });
  page = await tabPage(program.browser, MEMORY);
  const first = watchRequests(page);
  await page.setViewportSize({ width: 1280, height: 820 });
  // The program opened the tab before the test could watch it: once that first
  // load and its last requests are over, the test watches a load of its own.
  // The place drawn with nothing left to do is that moment: the network alone
  // can fall quiet earlier, while a slow computer still runs the application's
  // script, and the first open's requests would be counted with the second's.
  await page.locator('.memory-app:not(.busy) .collection').waitFor();
  await first.settled();
  watched = watchRequests(page);
  await page.addInitScript(noteFirstDesk);
  await page.reload();
  await page.locator('.memory-app').waitFor();
});

after(async () => {
  await program?.stop();
});

/** A 24×24 PNG of one colour, made here so the test needs no file. */
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const size = 24;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3, Buffer.from([31, 92, 72]))]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// Runs in the page from its start: notes what the desk holds the moment it
// comes on the page, and how long after Memory was mounted (its style sheet
// goes into the host first).
function noteFirstDesk() {
  let mounted = null;
  new MutationObserver((changes, observer) => {
    mounted ??= document.querySelector('#app-host > link') ? performance.now() : null;
    const desk = document.querySelector('.memory-app');
    if (!desk) return;
    observer.disconnect();
    window.firstDesk = {
      after: performance.now() - (mounted ?? performance.now()),
      loading: Boolean(desk.querySelector('.loading')),
      place: Boolean(desk.querySelector('.collection')),
      tree: [...desk.querySelectorAll('.memory-sidebar .tree-hint')].map((hint) => hint.textContent),
    };
  }).observe(document, { childList: true, subtree: true });
}

const notice = () => page.locator('.memory-notice');
const sidebarButton = (name) => page.locator('.memory-sidebar').getByRole('button', { name, exact: true });

/**
 * Goes to Memory's top place from the sidebar and waits until it is drawn:
 * the place shown before stays on screen while the new one is read, and a
 * menu opened or a row clicked there meanwhile is replaced with it.
 */
async function goToMemory() {
  await sidebarButton('Memory').click();
  await page.locator('.memory-app:not(.busy) .collection').waitFor();
}

/** Makes a record as an agent would, through the API, and gives the answer. */
async function postRecord(body) {
  return page.evaluate(async (record) => (await fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record),
  })).json(), body);
}

async function readRecord(id) {
  return page.evaluate(async (recordId) => (await fetch(`/elvast/api/memory/records/${recordId}`)).json(), id);
}

/** Opens the record page's details and actions unless they are open. */
async function openDetails() {
  const toggle = page.getByRole('button', { name: 'Page details and actions' });
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

function openRecordId() {
  return new URL(page.url()).hash.match(/record=([^&]+)/)?.[1];
}

test('the Memory tab loads its page, scripts and styles without a failed request', async () => {
  assert.match(page.url(), /^http:\/\/memory\.localhost\//);
  await page.locator('.memory-sidebar .tree-hint').first().waitFor();
  const styled = await page.locator('.memory-app').evaluate((node) => getComputedStyle(node).fontSize);
  assert.equal(styled, '15px', 'the Memory style sheet applies');
  assert.equal(await page.locator('#local-application').inputValue(), 'memory');
  await screenshot(page, 'memory-home');
  assert.deepEqual(watched.failed, []);
  assert.deepEqual(watched.errors, []);
});

test('the desk comes on the page with its first screen drawn, not loading', async () => {
  const first = await waitFor(() => page.evaluate(() => window.firstDesk), 20000, 'the desk on the page');
  // Only a first screen slower than the tab's patience may come loading.
  if (first.after < 800) {
    assert.deepEqual({ loading: first.loading, place: first.place, tree: first.tree },
      { loading: false, place: true, tree: ['No pages yet. Start with a new page.'] });
  }
});

// How often the page looks for changes while it shows a place.
const LOOK_MS = 6000;
const nextLook = () => page.clock.fastForward(LOOK_MS);
const SIDEBAR_TREE = 'GET /elvast/api/memory/records?scope=home&sort=title&dir=asc&limit=100';

test('a fresh open asks for each file and the sidebar tree once', async () => {
  // The list and the sidebar are drawn and nothing is still on its way.
  await page.locator('.memory-stage .loading').waitFor({ state: 'detached' });
  await watched.settled();
  const asked = watched.requests.filter((line) => !line.startsWith('GET /favicon'));
  const count = (lines, line) => lines.filter((other) => other === line).length;
  const repeated = [...new Set(asked)].filter((line) => count(asked, line) - count(watched.looks, line) > 1);
  assert.deepEqual(repeated, [], `requests of one open: ${asked.join(', ')}`);
  assert.equal(asked.filter((line) => line === SIDEBAR_TREE).length, 1);
});

test('a new page keeps its title and text across a reload, and search finds it by a word of its text', async () => {
  await sidebarButton('New page').click();
  const title = page.locator('.record-title');
  await title.waitFor();
  await assert.doesNotReject(page.locator('.block-text').first().waitFor());
  await title.fill('Garden plans');
  const body = page.locator('.block-text').first();
  await body.click();
  await body.pressSequentially('Tomatoes need sunlight and patience');
  await page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  await screenshot(page, 'memory-record');

  const id = openRecordId();
  assert.ok(id, 'the route names the open record');
  await page.reload();
  await page.locator('.record-title').waitFor();
  assert.equal(await page.locator('.record-title').inputValue(), 'Garden plans');
  assert.equal(await page.locator('.block-text').first().inputValue(), 'Tomatoes need sunlight and patience');

  await sidebarButton('Search').click();
  const search = page.getByRole('searchbox', { name: 'Search entries' });
  await search.fill('sunlight');
  await search.press('Enter');
  await page.getByRole('heading', { name: 'Search results' }).waitFor();
  const hit = page.locator('.search-results .record-row', { hasText: 'Garden plans' });
  await hit.waitFor();
  await assert.doesNotReject(page.locator('.search-results mark', { hasText: 'sunlight' }).first().waitFor());
  await screenshot(page, 'memory-search');
  await hit.click();
  await page.locator('.record-title').waitFor();
  assert.equal(openRecordId(), id, 'a block hit opens the record that holds it');
});

test('text typed just before the tab closed comes back and is saved', async () => {
  const id = openRecordId();
  const block = (await readRecord(id)).children[0];
  // What a tab closed after typing, before its save, leaves in the offline store.
  await page.evaluate(async ({ recordId, blockId, revision }) => {
    const account = (await (await fetch('/elvast/api/session')).json()).id;
    const key = `${location.origin}|${account}|draft|${recordId}|${blockId}`;
    const value = {
      version: crypto.randomUUID(), recordId, targetId: blockId, revision,
      fields: { body: 'Tomatoes need sunlight and patience daily' }, at: Date.now(),
    };
    await new Promise((resolve, reject) => {
      const opening = indexedDB.open('elvast-memory-offline-v1', 1);
      opening.onsuccess = () => {
        const writing = opening.result.transaction('drafts', 'readwrite');
        writing.objectStore('drafts').put(value, key);
        writing.oncomplete = resolve;
        writing.onerror = () => reject(writing.error);
      };
      opening.onerror = () => reject(opening.error);
    });
  }, { recordId: id, blockId: block.id, revision: block.revision });
  await page.reload();
  await notice().filter({ hasText: 'Restored text that was not yet saved when Memory last closed.' }).waitFor();
  assert.equal(await page.locator('.block-text').first().inputValue(), 'Tomatoes need sunlight and patience daily');
  await page.locator('.save-status', { hasText: /^Saved$/ }).waitFor({ timeout: 10000 });
  assert.equal((await readRecord(id)).children[0].body, 'Tomatoes need sunlight and patience daily');
});

test('a save refused because the record changed elsewhere keeps the typed text', async () => {
  const id = openRecordId();
  await changeElsewhere(id, ['elsewhere']);
  const title = page.locator('.record-title');
  await title.fill('Garden plans, revised');
  await title.blur();
  await page.locator('.save-status', { hasText: 'Not saved: changed elsewhere' }).waitFor();
  await notice().filter({ hasText: 'This changed elsewhere. Your text is kept here; reload the record to see the latest.' }).waitFor();
  assert.equal(await title.inputValue(), 'Garden plans, revised');
  assert.equal((await readRecord(id)).title, 'Garden plans');
  await screenshot(page, 'memory-conflict');
  // The refused title is kept in the offline store (a quarter second after
  // typing); drafts of the earlier tests may be there already, so wait for
  // this one.
  await draftKept('Garden plans, revised');
  // Reading the record again shows the other change; the refused title is offered as a stale draft.
  await page.reload();
  const fold = page.locator('.drafts-fold', { hasText: 'Unsaved text from an earlier session' });
  await fold.waitFor();
  // Typed again in the same place, and refused again: that newer draft shares
  // the old one's key, and discarding the old one must not take it.
  await changeElsewhere(id, ['elsewhere', 'again']);
  await title.fill('Garden plans, third try');
  await title.blur();
  await page.locator('.save-status', { hasText: 'Not saved: changed elsewhere' }).waitFor();
  await draftKept('Garden plans, third try');
  await fold.getByRole('button', { name: 'Discard' }).click();
  await page.locator('.drafts-fold').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(draftStored, 'Garden plans, third try'), true, 'the newer draft is kept');
  // That draft is offered in its turn, and discarded leaves the record as it is.
  await page.reload();
  await fold.waitFor();
  await fold.getByRole('button', { name: 'Discard' }).click();
  await page.locator('.drafts-fold').waitFor({ state: 'hidden' });
  assert.equal(await title.inputValue(), 'Garden plans');
});

/**
 * Waits until the offline store holds a draft with `typed` in it. The page's
 * answer is a promise, so each look is its own evaluation: a promise handed
 * back to a waiting function would count as an answer before it settles.
 */
async function draftKept(typed) {
  for (const end = Date.now() + 30000; !(await page.evaluate(draftStored, typed));) {
    if (Date.now() > end) throw new Error(`no draft holding “${typed}” was kept`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Whether the offline store holds a draft with `typed` in it; runs in the page. */
function draftStored(typed) {
  return new Promise((resolve) => {
    const opening = indexedDB.open('elvast-memory-offline-v1', 1);
    opening.onsuccess = () => {
      const all = opening.result.transaction('drafts').objectStore('drafts').getAll();
      all.onsuccess = () => resolve(all.result.some((draft) => JSON.stringify(draft).includes(typed)));
      all.onerror = () => resolve(false);
    };
    opening.onerror = () => resolve(false);
  });
}

/** Another writer changes the record's tags, so the page's next save is refused. */
async function changeElsewhere(id, tags) {
  const { revision } = await readRecord(id);
  await page.evaluate(async ({ recordId, revision: current, values }) => {
    await fetch(`/elvast/api/memory/records/${recordId}`, {
      method: 'PUT', headers: { 'Content-Type': 'application/json', 'If-Match': current }, body: JSON.stringify({ tags: values }),
    });
  }, { recordId: id, revision, values: tags });
}

test('a block moves under the block before it with Tab, and stays there', async () => {
  const id = openRecordId();
  const first = page.locator('.block-text').first();
  await first.click();
  await first.press('End');
  // The new block is still being made while the person types into it and
  // presses Tab, as on a busy computer.
  const creating = await holdFetches(page, { method: 'POST', path: '/elvast/api/memory/records' });
  try {
    await first.press('Enter');
    await waitFor(creating.asked, 10000, 'the new block to be asked for');
    const second = page.locator('.block-text').nth(1);
    await expectFocused(second);
    await second.pressSequentially('Water every morning');
    await second.press('Tab');
  } finally {
    await creating.release();
  }
  await page.locator('.block-wrap .block-wrap .block-text').first().waitFor();
  const record = await readRecord(id);
  assert.equal(record.children.length, 1);
  assert.equal(record.children[0].children[0].body, 'Water every morning');
});

/** Waits until the field the locator finds holds the caret; the page may draw that field anew meanwhile. */
async function expectFocused(locator) {
  await locator.and(page.locator(':focus')).waitFor()
    .catch(() => assert.fail('the new block did not take the focus'));
}

const treeEntry = (title) => page.locator('.memory-sidebar .tree-title', { hasText: title });

test('a record moved to the trash is listed there and comes back with Restore', async () => {
  await treeEntry('Garden plans').waitFor();
  await openDetails();
  await page.getByRole('button', { name: 'Move to trash' }).click();
  await notice().filter({ hasText: 'Moved to the trash. Restore it from Trash.' }).waitFor();
  await treeEntry('Garden plans').waitFor({ state: 'detached' });
  await sidebarButton('Trash').click();
  const row = page.locator('.trash-row', { hasText: 'Garden plans' });
  await row.waitFor();
  await screenshot(page, 'memory-trash');
  // Undo of a restore sends the record back to the trash; restoring again brings it home.
  await row.getByRole('button', { name: 'Restore' }).click();
  await page.getByText('The trash is empty.').waitFor();
  await notice().filter({ hasText: 'Restored.' }).getByRole('button', { name: 'Undo' }).click();
  await notice().filter({ hasText: 'Moved to the trash.' }).waitFor();
  await row.getByRole('button', { name: 'Restore' }).click();
  await notice().filter({ hasText: 'Restored.' }).waitFor();
  await page.getByText('The trash is empty.').waitFor();
  await goToMemory();
  await page.locator('.record-table', { hasText: 'Garden plans' }).waitFor();
  await treeEntry('Garden plans').waitFor();
});

test('an uploaded picture becomes an image record that shows it', async () => {
  await page.locator('.more-menu > summary').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Upload' }).click();
  await (await chooser).setFiles({ name: 'leaf.png', mimeType: 'image/png', buffer: tinyPng() });
  await notice().filter({ hasText: '1 file saved in Memory.' }).waitFor();
  await page.locator('.layout-tab[data-layout="page"]').click();
  const picture = page.locator('.gallery img.picture');
  await picture.waitFor();
  await page.waitForFunction(() => document.querySelector('.gallery img.picture')?.naturalWidth === 24);
  await screenshot(page, 'memory-gallery');
  const history = await holdFetches(page, { method: 'GET', path: '/history' });
  await page.locator('.gallery-card', { hasText: 'leaf.png' }).click();
  await page.waitForFunction(() => document.querySelector('.record-picture')?.naturalWidth === 24);
  // The notice told of the upload into the place left behind: it is no news
  // of this record, and goes as the record is drawn, its history still unread.
  await waitFor(history.asked, 5000, 'the record\'s history asked for');
  assert.equal(await notice().isVisible(), false, `the notice on the record: ${await notice().textContent().catch(() => '')}`);
  await history.release();
  // A picture is a stored file like any other: its record names the file and
  // offers it for download, and it has no text to approve.
  await openDetails();
  assert.equal(await page.locator('.file-line').textContent(), `leaf.png · image/png · ${tinyPng().length} B Download`);
  assert.equal(await page.locator('.file-line a').getAttribute('href'), `/elvast/api/memory/records/${openRecordId()}/content?download`);
  assert.equal(await page.getByRole('button', { name: 'Approve this text' }).count(), 0);
  // The sidebar marks the picture with the kind's glyph, as the layouts do.
  assert.equal(await page.locator('.memory-sidebar .tree-label', { hasText: 'leaf.png' }).locator('.tree-icon').textContent(), '▣');
  await page.getByRole('button', { name: 'Page details and actions' }).click();
});

test('a binary file of a few hundred KB picked for upload is kept byte for byte, and deleted for good leaves the storage line', async () => {
  // Bytes that are no text, an encoded UTF-16 surrogate (ED A0 80) among them, as in most pictures and PDFs.
  const bytes = Buffer.alloc(270 * 1024);
  for (let at = 0; at < bytes.length; ++at) bytes[at] = at % 263 < 3 ? [0xED, 0xA0, 0x80][at % 263] : (at * 7) % 256;
  await goToMemory();
  await page.locator('.more-menu > summary').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Upload' }).click();
  await (await chooser).setFiles({ name: 'scan.pdf', mimeType: 'application/pdf', buffer: bytes });
  await notice().filter({ hasText: '1 file saved in Memory.' }).waitFor();
  const stored = await page.evaluate(async () => {
    const api = '/elvast/api/memory/';
    const { records } = await (await fetch(`${api}records?scope=home&limit=100`)).json();
    const record = records.find((r) => r.title === 'scan.pdf');
    const content = await (await fetch(`${api}records/${encodeURIComponent(record.id)}/content`)).arrayBuffer();
    return [...new Uint8Array(await crypto.subtle.digest('SHA-256', content))].map((b) => b.toString(16).padStart(2, '0')).join('');
  });
  assert.equal(stored, createHash('sha256').update(bytes).digest('hex'));

  const line = page.locator('#local-storage');
  const files = async () => Number((await line.textContent()).match(/(\d+) files?$/)?.[1]);
  await waitFor(async () => (await files()) > 0, 10000, 'the storage line to count the upload');
  const counted = await files();
  await page.locator('.record-table .cell-name', { hasText: 'scan.pdf' }).click();
  await page.locator('.record-title').waitFor();
  if (!(await page.getByRole('button', { name: 'Move to trash' }).isVisible())) {
    await page.getByRole('button', { name: 'Page details and actions' }).click();
  }
  await page.getByRole('button', { name: 'Move to trash' }).click();
  await notice().filter({ hasText: 'Moved to the trash.' }).waitFor();
  // In the trash the file still takes its room; deleted for good it no longer does.
  assert.equal(await files(), counted);
  await sidebarButton('Trash').click();
  await page.locator('.trash-row', { hasText: 'scan.pdf' }).getByRole('button', { name: 'Delete forever' }).click();
  await page.locator('.ui-dialog-confirm').click();
  await notice().filter({ hasText: 'Deleted for good.' }).waitFor();
  await waitFor(async () => (await files()) === counted - 1, 10000, 'the storage line to leave the file out');
});

test('a file larger than the upload limit is skipped, and the last word of the batch still says so beside what was saved', async () => {
  await goToMemory();
  const blobs = [];
  const watch = (request) => { if (request.url().includes('/blobs')) blobs.push(new URL(request.url()).searchParams.get('name')); };
  page.on('request', watch);
  try {
    // Made in the page, as the person's file chooser would hand them over:
    // a 40 MiB file between two small ones.
    await page.locator('.upload-input').evaluate((input) => {
      const files = new DataTransfer();
      files.items.add(new File(['one'], 'first.txt', { type: 'text/plain' }));
      files.items.add(new File([new Uint8Array(40 * 1024 * 1024)], 'film.raw', { type: 'application/octet-stream' }));
      files.items.add(new File(['two'], 'second.txt', { type: 'text/plain' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await notice().filter({ hasText: '2 files saved in Memory. film.raw is larger than 32 MiB, the current limit for Memory uploads.' })
      .waitFor({ timeout: 15000 });
    assert.deepEqual(blobs, ['first.txt', 'second.txt'], 'the large file is refused before any request');
  } finally {
    page.off('request', watch);
  }
});

test('the graph draws the records of Memory', async () => {
  await goToMemory();
  await page.locator('.layout-tab[data-layout="graph"]').click();
  const picture = page.getByRole('group', { name: /^Graph of \d+ records and \d+ links$/ });
  await picture.waitFor();
  await page.locator('.graph-node', { hasText: 'Garden plans' }).waitFor();
  await screenshot(page, 'memory-graph');
  // Each record drawn is a button a screen reader reaches, opened with Space as a button is.
  await picture.getByRole('button', { name: 'Garden plans' }).focus();
  await page.keyboard.press(' ');
  await page.locator('.record-title').waitFor();
  assert.equal(await page.locator('.record-title').inputValue(), 'Garden plans');
  await goToMemory();
  await page.locator('.layout-tab[data-layout="table"]').click();
});

const moreMenu = () => page.locator('.more-menu > summary');
const panelButton = (name) => page.locator('.menu-panel').getByRole('button', { name, exact: true });
const kanbanHeads = () => page.locator('.kanban-column > .group-head').allTextContents();

/** Opens a panel of the "•••" menu. */
async function openPanel(name) {
  await moreMenu().click();
  await panelButton(name).click();
}

/** Chooses a saved view (or the default one) and waits for its layout to be drawn. */
async function chooseView(label, layout) {
  await openPanel('Saved views');
  await page.getByRole('combobox', { name: 'Saved views' }).selectOption({ label });
  await page.locator(`.items[data-layout="${layout}"]`).waitFor();
}

test('properties declared with their types type the table\'s columns', async () => {
  await goToMemory();
  await page.locator('.record-table').waitFor();
  const underTable = () => page.locator('.table-wrap > .hint').textContent();
  assert.equal(await underTable(), 'Declare properties (Properties) to type the columns; free properties stay text.');
  await openPanel('Properties');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Add property', 'the panel takes the caret as it opens');
  const rows = page.locator('.property-row');
  for (const [index, [name, type, options]] of [['Status', 'select', 'Doing, Done'], ['Estimate', 'number', ''], ['Due', 'date', '']].entries()) {
    await page.getByRole('button', { name: 'Add property' }).click();
    const row = rows.nth(index);
    assert.ok(await row.getByRole('textbox', { name: 'Name' }).evaluate((field) => field === document.activeElement),
      'the new property\'s name takes the caret');
    await row.getByRole('textbox', { name: 'Name' }).fill(name);
    await row.getByRole('combobox', { name: 'Type' }).selectOption(type);
    if (options) await row.getByRole('textbox', { name: 'Options' }).fill(options);
    if (index === 0) {
      // Opening the place again reads it and draws it anew: the rows typed
      // so far stay as they are.
      await page.evaluate(() => {
        document.querySelector('.collection').dataset.before = '';
      });
      await sidebarButton('Memory').click();
      await page.waitForFunction(() => document.querySelector('.collection')?.dataset.before === undefined);
      await page.locator('.record-table').waitFor();
      assert.equal(await row.getByRole('textbox', { name: 'Name' }).inputValue(), 'Status');
    }
  }
  // Only a choice takes options: the field of a number looks closed, not
  // like the field of the choice above it, which waits for text.
  const optionsLook = (index) => rows.nth(index).getByRole('textbox', { name: 'Options' })
    .evaluate((field) => `${getComputedStyle(field).backgroundColor} ${getComputedStyle(field, '::placeholder').color}`);
  assert.notEqual(await optionsLook(1), await optionsLook(0));
  await screenshot(page, 'memory-properties');
  await page.getByRole('button', { name: 'Save properties' }).click();
  await notice().filter({ hasText: '3 properties declared.' }).waitFor();
  const heads = await page.locator('.record-table thead th').allTextContents();
  for (const name of ['Status', 'Estimate', 'Due']) assert.ok(heads.includes(name), heads.join(', '));
  assert.equal(await underTable(), '3 declared properties: typed cells save with the record\'s revision.');
  const status = page.getByRole('combobox', { name: 'Status of Garden plans' });
  await status.selectOption('Doing');
  await notice().filter({ hasText: 'Saved Status of “Garden plans”.' }).waitFor();
  assert.equal(await page.getByRole('spinbutton', { name: 'Estimate of Garden plans' }).count(), 1, 'a number cell');
  assert.equal(await page.getByRole('textbox', { name: 'Due of Garden plans', exact: true }).count(), 1, 'a date cell');
  await screenshot(page, 'memory-typed-table');
});

test('a Kanban grouped by a property and a table showing one are saved and come back', async () => {
  await page.locator('.layout-more').click();
  await page.locator('.layout-tab[data-layout="kanban"]').click();
  await openPanel('View settings');
  await page.getByLabel('Group by').selectOption({ label: 'Status' });
  await page.locator('.kanban-column', { hasText: 'Garden plans' }).waitFor();
  assert.ok((await kanbanHeads()).some((head) => head.startsWith('Doing')), (await kanbanHeads()).join(', '));
  await openPanel('Saved views');
  await page.getByPlaceholder('View name').fill('Board');
  await page.getByRole('button', { name: 'Save view', exact: true }).click();
  await notice().filter({ hasText: 'View “Board” saved.' }).waitFor();
  await page.reload();
  await page.locator('.kanban-column', { hasText: 'Garden plans' }).waitFor();
  assert.ok((await kanbanHeads()).some((head) => head.startsWith('Doing')), 'the saved grouping comes back');
  await screenshot(page, 'memory-kanban-saved');

  // Renaming the chosen view: the unchanged view reads "Saved", a new name
  // offers "Save changes", and the new name is what comes back.
  await openPanel('Saved views');
  const saveButton = page.locator('.saved-views button.primary');
  assert.equal(await saveButton.textContent(), 'Saved');
  assert.ok(await saveButton.isDisabled(), 'nothing to save before the name changes');
  await page.getByPlaceholder('View name').fill('Status board');
  await page.getByRole('button', { name: 'Save changes', exact: true }).click();
  await notice().filter({ hasText: 'View “Status board” saved.' }).waitFor();
  await page.reload();
  await page.locator('.kanban-column', { hasText: 'Garden plans' }).waitFor();
  await openPanel('Saved views');
  assert.equal(await page.getByRole('combobox', { name: 'Saved views' }).locator('option:checked').textContent(), 'Status board · Kanban');
  await openPanel('Saved views');

  // A property no declaration types, shown as a column of the table.
  const id = (await page.evaluate(async () => (await (await fetch('/elvast/api/memory/records?scope=home&limit=100')).json()).records))
    .find((record) => record.title === 'Garden plans').id;
  const record = await readRecord(id);
  await page.evaluate(async ({ recordId, revision, props }) => {
    await fetch(`/elvast/api/memory/records/${recordId}`, {
      method: 'PUT', headers: { 'Content-Type': 'application/json', 'If-Match': revision }, body: JSON.stringify({ props }),
    });
  }, { recordId: id, revision: record.revision, props: { ...record.props, Owner: 'Ada' } });
  await chooseView('Default view', 'table');
  await openPanel('View settings');
  await page.locator('.view-settings .check', { hasText: 'Owner' }).locator('input').check();
  await page.locator('.record-table thead th', { hasText: 'Owner' }).waitFor();
  await openPanel('Saved views');
  await page.getByPlaceholder('View name').fill('Owners');
  await page.getByRole('button', { name: 'Save view', exact: true }).click();
  await notice().filter({ hasText: 'View “Owners” saved.' }).waitFor();
  await page.reload();
  await page.locator('.record-table thead th', { hasText: 'Owner' }).waitFor();
  await page.getByRole('textbox', { name: 'Owner of Garden plans' }).waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'Owner of Garden plans' }).inputValue(), 'Ada');
  await screenshot(page, 'memory-table-property-column');
});

test('a view an agent saved in the server\'s words is grouped by its property', async () => {
  // What the agents' memory.views.save tool stores: a grouping named prop:<name>.
  const saved = await page.evaluate(async () => (await fetch('/elvast/api/memory/views', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ scope: 'home', name: 'Agent board', layout: 'kanban', config: { groupBy: 'prop:Status', visible: ['type', 'prop:Owner'] } }),
  })).status);
  assert.equal(saved, 201);
  await page.reload();
  await page.locator('.memory-app').waitFor();
  await chooseView('Agent board · Kanban', 'kanban');
  const column = page.locator('.kanban-column', { hasText: 'Garden plans' });
  await column.waitFor();
  assert.match(await column.locator('.group-head').textContent(), /^Doing/);
  assert.ok(!(await kanbanHeads()).some((head) => head.startsWith('prop:')), 'no column is headed by the raw field');
  await openPanel('View settings');
  assert.equal(await page.getByLabel('Group by').locator('option:checked').textContent(), 'Status');
  await screenshot(page, 'memory-agent-view');
  await chooseView('Default view', 'table');
});

test('a record trashed with the folder that holds it says so in its history', async () => {
  const folder = await postRecord({ type: 'folder', title: 'Seeds' });
  const inside = await postRecord({ type: 'note', title: 'Seed list', parentId: folder.id, body: 'Basil' });
  await page.evaluate(async ({ id, revision }) => {
    await fetch(`/elvast/api/memory/records/${id}`, { method: 'DELETE', headers: { 'If-Match': revision } });
    await fetch(`/elvast/api/memory/records/${id}/restore`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  }, folder);
  await page.goto(`http://memory.localhost/#record=${inside.id}`);
  await page.locator('.record-title').waitFor();
  await openDetails();
  await page.locator('.history li').first().waitFor();
  const lines = await page.locator('.history li').allTextContents();
  assert.ok(lines.some((line) => / · deleted by .* · along with what holds it/.test(line)), lines.join('\n'));
  assert.ok(lines.some((line) => / · restored by .* · along with what holds it/.test(line)), lines.join('\n'));
  await goToMemory();
  await page.locator('.record-table').waitFor();
});

// A folder opens as its place from the sidebar and the layouts; its own
// record page, where a link to it leads, names it and moves it to the trash
// with everything in it, as any record's page does.
test('a folder reached through a link is renamed and moved to the trash from its own page', async () => {
  const folder = await postRecord({ type: 'folder', title: 'Seed trays' });
  await postRecord({ type: 'note', title: 'Tray labels', parentId: folder.id, body: 'Tomato, basil' });
  const note = await postRecord({ type: 'note', title: 'Sowing plan', body: 'Start in [[Seed trays]].' });
  const ids = { folder: folder.id, note: note.id };
  await goToMemory();
  await treeEntry('Seed trays').waitFor();
  await page.goto(`http://memory.localhost/#record=${ids.note}`);
  await page.locator('.record-title').waitFor();
  await openDetails();
  const linksHere = page.locator('.side-section', { has: page.getByRole('heading', { name: 'Links from here' }) });
  await linksHere.getByRole('button', { name: /Seed trays/ }).click();
  const title = page.locator('.record-title');
  await page.locator('.kind-line .badge', { hasText: 'Folder' }).waitFor();
  assert.equal(await title.inputValue(), 'Seed trays');
  await title.fill('Seed boxes');
  await title.press('Tab');
  await page.locator('.save-status', { hasText: 'Saved' }).waitFor();
  await waitFor(async () => (await readRecord(ids.folder)).title === 'Seed boxes', 10000, 'the folder renamed');
  await openDetails();
  await screenshot(page, 'memory-folder-page');
  await page.getByRole('button', { name: 'Move to trash' }).click();
  await notice().filter({ hasText: 'Moved to the trash. Restore it from Trash.' }).waitFor();
  await page.locator('.memory-app:not(.busy) .collection').waitFor();
  await treeEntry('Seed boxes').waitFor({ state: 'detached' });
  await sidebarButton('Trash').click();
  const row = page.locator('.trash-row', { hasText: 'Seed boxes' });
  await row.waitFor();
  await row.getByRole('button', { name: 'Restore' }).click();
  await notice().filter({ hasText: 'Restored.' }).waitFor();
  await goToMemory();
  await treeEntry('Seed boxes').waitFor();
  const inside = await page.evaluate(async (id) => (await (await fetch(`/elvast/api/memory/records?scope=${id}`)).json()).records.map((r) => r.title), ids.folder);
  assert.deepEqual(inside, ['Tray labels']);
});

test('the record page shows its history', async () => {
  await goToMemory();
  await page.locator('.record-table .cell-name', { hasText: 'Garden plans' }).click();
  await openDetails();
  const history = page.locator('.history li');
  await history.first().waitFor();
  const lines = await history.allTextContents();
  assert.ok(lines.some((line) => / · created by /.test(line)), lines.join('\n'));
  assert.ok(lines.some((line) => / · updated by /.test(line)), lines.join('\n'));
  assert.ok(lines.some((line) => / · restored by /.test(line)), lines.join('\n'));
  await screenshot(page, 'memory-record-details');
  // The only refused requests of the whole visit are the two saves that met another change.
  assert.deepEqual(watched.failed.map((line) => line.replace(/records\/[0-9a-f-]+/, 'records/<id>')),
    Array(2).fill('412 PUT http://memory.localhost/elvast/api/memory/records/<id>'));
  assert.deepEqual(watched.errors, []);
});

test('the look for changes is held by the program while nothing changes, and the place is read and drawn again once something did', async () => {
  // The page's clock runs as time passes, and the test moves it on past
  // several periodic looks instead of waiting out the seconds between them.
  await page.clock.install();
  const isPlace = (request) => {
    const line = `${request.method()} ${new URL(request.url()).pathname}${new URL(request.url()).search}`;
    return line.startsWith('GET /elvast/api/memory/records?scope=home') && line !== SIDEBAR_TREE;
  };
  const isHeldLook = (request) => isPlace(request) && /^wait=\d+$/.test(request.headers().prefer ?? '');
  const firstLook = page.waitForRequest(isHeldLook, { timeout: 30000 });
  await page.goto(MEMORY);
  await page.locator('.memory-stage .collection').waitFor();
  await page.locator('.memory-stage .loading').waitFor({ state: 'detached' });
  // The sidebar's tree is read after the place is drawn: it must be drawn too
  // before it is marked, or its first drawing would pass for a redraw.
  await watched.settled();
  const marked = () => page.evaluate(() => ['.memory-stage .collection', '.memory-sidebar .tree']
    .map((selector) => document.querySelector(selector)?.dataset.seen === 'yes'));
  await page.evaluate(() => {
    for (const selector of ['.memory-stage .collection', '.memory-sidebar .tree']) document.querySelector(selector).dataset.seen = 'yes';
  });
  // Once the place is drawn, the page has the program hold a look with the
  // tag of what it drew; while it is held, neither the periodic look nor
  // anything else asks again.
  const look = await firstLook;
  assert.ok(look.headers()['if-none-match'], 'the look sends the tag it has');
  const seen = watchRequests(page);
  await nextLook();
  await nextLook();
  await nextLook();
  await seen.settled();
  assert.deepEqual(seen.requests, [], 'a held look is all the page asks at rest');
  // A return to the tab with nothing changed reads the place with its tag,
  // is answered 304 and reads nothing more.
  const returned = page.waitForResponse((response) => isPlace(response.request()) && response.status() === 304, { timeout: 30000 });
  await page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });
  await returned;
  await seen.settled();
  assert.equal(seen.requests.length, 1, `one read on the return: ${seen.requests.join(', ')}`);
  assert.deepEqual(await marked(), [true, true]);

  // A change ends the held look without the page's clock moving: the place
  // and the tree are read and drawn again, and the next look is held.
  const nextHeld = page.waitForRequest(isHeldLook, { timeout: 30000 });
  await page.evaluate(async () => {
    await fetch('/elvast/api/memory/records', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: 'page', title: 'Compost rota' }),
    });
  });
  await page.locator('.memory-stage', { hasText: 'Compost rota' }).waitFor({ timeout: 30000 });
  await page.locator('.memory-sidebar .tree', { hasText: 'Compost rota' }).waitFor({ timeout: 30000 });
  assert.deepEqual(await marked(), [false, false], 'a changed place and tree are drawn again');
  assert.notEqual((await nextHeld).headers()['if-none-match'], look.headers()['if-none-match']);

  // A redraw that comes while the "•••" menu is open, here on a return to the
  // tab, leaves it open under the pointer.
  await moreMenu().click();
  await page.evaluate(async () => {
    await fetch('/elvast/api/memory/records', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: 'page', title: 'Seed swap' }),
    });
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });
  await page.locator('.memory-stage', { hasText: 'Seed swap' }).waitFor();
  assert.ok(await panelButton('View settings').isVisible(), 'the menu is still open');
  // Its button's tooltip, drawn above everything on the desktop, waits until the menu closes.
  assert.equal(await moreMenu().getAttribute('title'), null, 'no tooltip over the open menu');
  await moreMenu().click();
  await waitFor(async () => (await moreMenu().getAttribute('title')) === 'More', 5000, 'the tooltip back once the menu closed');
});

test('a look for changes answered at once is sent again on the periodic look\'s time, not over and over', async () => {
  await page.clock.install();
  await page.goto(MEMORY);
  await page.locator('.memory-stage .collection').waitFor();
  await watched.settled();
  // From now on the page's looks reach the program without their wait, as
  // from a program that holds nothing: each is answered at once.
  await page.evaluate(() => {
    const send = window.fetch;
    window.fetch = (input, init) => {
      const headers = { ...(init?.headers ?? {}) };
      delete headers.Prefer;
      return send(input, { ...init, headers });
    };
  });
  const seen = watchRequests(page);
  // A change ends the look held now; the place is read again and looked at.
  await page.evaluate(async () => {
    await (await fetch('/elvast/api/memory/records', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: 'note', title: 'Rain barrel' }),
    })).text();
  });
  await page.locator('.memory-stage', { hasText: 'Rain barrel' }).waitFor({ timeout: 30000 });
  await seen.settled(1000);
  const looks = () => seen.looks.filter((line) => line.startsWith('GET /elvast/api/memory/records?scope=home') && line !== SIDEBAR_TREE);
  const before = looks().length;
  assert.ok(before <= 3, `looks sent at once: ${before}`);
  await nextLook();
  await seen.settled(1000);
  assert.equal(looks().length, before + 1, 'one look on the periodic look\'s time');
});

test('keys pressed in a page being left, while the next one is on its way, change nothing', async () => {
  const seen = watchRequests(page);
  const id = await page.evaluate(async () => (await (await fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'page', title: 'Seed list', children: [{ type: 'paragraph', body: 'Beans' }] }),
  })).json()).id);
  await page.goto(`${MEMORY}#record=${id}`);
  const block = page.locator('.block-text').first();
  await block.waitFor();
  await block.click();
  // The next page is read slowly, as on a busy computer; the person is still
  // typing in the page they left.
  const reading = await holdFetches(page, { method: 'GET', path: '' });
  try {
    await treeEntry('Compost rota').click();
    await waitFor(reading.asked, 10000, 'the next page to be asked for');
    await block.press('Enter', { timeout: 2000 }).catch(() => {});
    await block.press('x', { timeout: 2000 }).catch(() => {});
  } finally {
    await reading.release();
  }
  await waitFor(async () => (await page.locator('.record-title').inputValue()) === 'Compost rota', 10000, 'the next page');
  assert.deepEqual(seen.errors, []);
  const left = await readRecord(id);
  assert.deepEqual(left.children.map((child) => child.body), ['Beans']);
});

test('New entry asks for an address only for a link, and makes the link with it', async () => {
  await sidebarButton('Memory').click();
  await page.getByRole('button', { name: 'New entry' }).click();
  const form = page.locator('.new-record-form');
  const address = form.getByLabel('Address');
  await form.getByLabel('Title').waitFor();
  assert.equal(await address.isVisible(), false, 'a folder is asked for an address');
  await form.getByLabel('Kind').selectOption('link');
  await address.waitFor();
  await form.getByLabel('Title').fill('Seed catalogue');
  await address.fill('https://seeds.example/catalogue');
  await form.getByRole('button', { name: 'Create' }).click();
  await notice().filter({ hasText: 'Link created.' }).waitFor();
  const id = await waitFor(openRecordId, 10000, 'the link to open');
  assert.equal((await readRecord(id)).data?.url, 'https://seeds.example/catalogue');
  // Its Open link is drawn as the page's other buttons are, in the page's ink.
  const open = page.getByRole('link', { name: 'Open link ↗' });
  const [ink, drawn] = await open.evaluate((link) => [
    getComputedStyle(link.closest('.memory-app')).getPropertyValue('--memory-ink').trim(), getComputedStyle(link).color]);
  assert.equal(ink, '#17241f');
  assert.equal(drawn, 'rgb(23, 36, 31)');
});

test('a window made narrow closes the sidebar over the page, and made wide again opens it as it was', async () => {
  const collapsed = () => page.locator('.memory-desk').evaluate((desk) => desk.classList.contains('collapsed'));
  assert.equal(await collapsed(), false, 'the sidebar is open on a wide window');
  await page.setViewportSize({ width: 800, height: 820 });
  await waitFor(collapsed, 10000, 'the sidebar closed on a narrow window');
  await screenshot(page, 'memory-narrow');
  // From the keyboard: "Menu" opens the drawer with the keyboard in it, at
  // its toggle, and Escape closes it again, back on "Menu".
  const focusedClass = () => page.evaluate(() => String(document.activeElement?.className ?? ''));
  await page.getByRole('button', { name: 'Menu', exact: true }).focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => !(await collapsed()), 5000, 'the drawer open');
  await waitFor(async () => (await focusedClass()).includes('sidebar-toggle'), 5000, 'the drawer\'s toggle to have the focus');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  await waitFor(collapsed, 5000, 'Escape to close the drawer');
  await waitFor(async () => (await focusedClass()).includes('sidebar-menu'), 5000, '"Menu" to have the focus again');
  await page.setViewportSize({ width: 1280, height: 820 });
  await waitFor(async () => !(await collapsed()), 10000, 'the sidebar open again on a wide window');
});
