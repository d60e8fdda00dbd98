// The Memory module as a hosted host mounts it (no `live: false`): a record
// opened there is edited through its live room, here the fake room under
// tests/fakes, in the room's own wire format. The person types in the page as
// they would; another person's edits arrive while they type; a refused edit
// is kept and sent again; a duplicated tab joins under an id of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startLiveRoom } from '../fakes/live_room/live_room.mjs';
import { launchBrowser, screenshot, waitFor, watchRequests } from './lib/program.mjs';

const ACCOUNT = 'acct-live';
const NOTE = crypto.randomUUID();
const BLOCK = crypto.randomUUID();
const TAB_ID = /^[0-9a-f]{32}$/;

let browser;
let context;
let room;

before(async () => {
  assert.ok(process.env.ELVAST_WEB_STAGE, 'ELVAST_WEB_STAGE names the staged front ends');
  room = await startLiveRoom({
    stage: process.env.ELVAST_WEB_STAGE, account: ACCOUNT,
    records: [
      { id: NOTE, type: 'note', title: 'Trip notes', body: 'Pack light' },
      { id: BLOCK, type: 'paragraph', body: 'Passport', parentId: NOTE, position: 0 },
    ],
  });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
});

after(async () => {
  await browser?.close();
  await room?.stop();
});

/** Opens the note in a new tab of the same browser; `tab` starts it with that tab id, as a duplicated tab starts. */
async function openNote(tab) {
  const page = await context.newPage();
  if (tab) await page.addInitScript((id) => sessionStorage.setItem('elvast-memory-tab', id), tab);
  const watched = watchRequests(page);
  await page.goto(`${room.origin}/#record=${NOTE}`);
  await page.locator('.save-status', { hasText: /^Live$/ }).waitFor();
  return { page, watched };
}

const blockArea = (page, id) => page.locator(`[data-block="${id}"] textarea`);

/** Notes every text the save status shows from now on; gives them as they came. */
async function noteStatuses(page) {
  await page.evaluate(() => {
    window.__statuses = [];
    const pill = document.querySelector('.save-status');
    new MutationObserver(() => window.__statuses.push(pill.textContent))
      .observe(pill, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => [...new Set(window.__statuses)]);
}

test('a record opened under a hosted host is edited through its live room', async () => {
  const { page, watched } = await openNote();
  assert.equal(await page.locator('.record-title').inputValue(), 'Trip notes');
  assert.equal(room.joins.length, 1);
  assert.match(room.joins[0].tab, TAB_ID);
  assert.equal(room.joins[0].record, NOTE);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('elvast-memory-tab')), room.joins[0].tab);

  // Typed text reaches the room's shared text, the record's and a block's,
  // each key handed over once: the room's news of a text the page handed it
  // once handed it over again, until the stack ran out and the status said so.
  const statuses = await noteStatuses(page);
  const text = page.locator('.record-text');
  await text.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' and early');
  await waitFor(() => room.text(NOTE, 'body') === 'Pack light and early', 10000, 'the text in the room');
  await blockArea(page, BLOCK).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' and tickets');
  await waitFor(() => room.text(BLOCK, 'body') === 'Passport and tickets', 10000, 'the block in the room');
  await page.locator('.save-status', { hasText: /^Live$/ }).waitFor();
  assert.deepEqual((await statuses()).filter((status) => !['Unsaved', 'Saving…', 'Live'].includes(status)), []);

  // Another person's edits show as they arrive; the caret stays with the
  // person's own words when text is added before it.
  room.edit(NOTE, 'title', 'Trip notes for June');
  await waitFor(async () => (await page.locator('.record-title').inputValue()) === 'Trip notes for June', 10000, 'the other title');
  await page.locator('.memory-sidebar .tree').getByText('Trip notes for June').waitFor();
  await text.click();
  await page.keyboard.press('End');
  room.edit(NOTE, 'body', 'Check the weather. Pack light and early');
  await waitFor(async () => (await text.inputValue()) === 'Check the weather. Pack light and early', 10000, 'the other text');
  assert.equal(await text.evaluate((field) => field.selectionStart), 'Check the weather. Pack light and early'.length);
  await page.keyboard.type('!');
  await waitFor(() => room.text(NOTE, 'body') === 'Check the weather. Pack light and early!', 10000, 'both edits kept');

  // Tags are sent as one change of the record's fields.
  await page.getByText('Organize · tags and properties').click();
  await page.locator('.record-tags').fill('travel, june');
  await page.locator('.record-tags').blur();
  await waitFor(() => room.operations.find((op) => op.kind === 'fields' && op.recordId === NOTE), 10000, 'the tags change');
  assert.deepEqual(room.operations.find((op) => op.kind === 'fields').tags, { add: ['travel', 'june'], remove: [] });
  await waitFor(() => room.record(NOTE).tags.length === 2, 10000, 'the tags kept');

  // A new block is the room's insert, and its text is a shared text too.
  await page.getByRole('button', { name: 'Add block' }).click();
  await waitFor(() => room.operations.find((op) => op.kind === 'insert'), 10000, 'the insert');
  const insert = room.operations.find((op) => op.kind === 'insert');
  assert.equal(insert.record.parentId, NOTE);
  assert.equal(insert.record.afterId, BLOCK);
  await blockArea(page, insert.record.id).waitFor();
  await blockArea(page, insert.record.id).click();
  await page.keyboard.type('Adapter');
  await waitFor(() => room.text(insert.record.id, 'body') === 'Adapter', 10000, 'the new block in the room');
  await page.locator('.save-status', { hasText: /^Live$/ }).waitFor();
  await screenshot(page, 'memory-live-record');
  assert.deepEqual(watched.errors, []);
  await page.close();
});

test('an edit the room refuses is kept, counted and sent again', async () => {
  const { page } = await openNote();
  room.refuse({ status: 422, error: 'The room is read-only for a moment.' });
  const text = page.locator('.record-text');
  await text.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Soon.');
  await page.locator('.save-status', { hasText: /^1 edit not saved$/ }).waitFor();
  const fold = page.locator('.drafts-fold');
  await fold.getByText('The room is read-only for a moment.').waitFor();
  assert.equal(await page.evaluate(() => window.memory.hasUnsavedChanges()), true);
  await screenshot(page, 'memory-live-refused');

  room.refuse(null);
  await fold.getByRole('button', { name: 'Retry these edits' }).click();
  await page.locator('.save-status', { hasText: /^Live$/ }).waitFor();
  assert.ok(room.text(NOTE, 'body').endsWith(' Soon.'));
  assert.equal(await fold.isHidden(), true);

  // A room that forgot the session is joined again, and the host is asked who is signed in.
  const joined = room.joins.length;
  room.forgetSession();
  await waitFor(() => room.joins.length > joined, 10000, 'a new join');
  assert.equal(await page.evaluate(() => window.sessionChecks), 1);
  await text.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Really.');
  await waitFor(() => room.text(NOTE, 'body').endsWith(' Soon. Really.'), 10000, 'the text after joining again');
  await page.close();
});

test('an input method\'s composition is neither sent nor disturbed by an edit arriving meanwhile', async () => {
  const { page } = await openNote();
  const start = room.text(NOTE, 'body');
  const text = page.locator('.record-text');
  await text.click();
  await page.keyboard.press('End');
  // The browser's own input method path: composition events as a person's
  // input method makes them, then the chosen characters committed.
  const ime = await context.newCDPSession(page);
  await ime.send('Input.imeSetComposition', { text: 'に', selectionStart: 1, selectionEnd: 1 });
  await ime.send('Input.imeSetComposition', { text: 'にほ', selectionStart: 2, selectionEnd: 2 });
  assert.equal(await text.inputValue(), `${start}にほ`);
  const postedBefore = room.posted.length;
  room.edit(NOTE, 'body', `Hello. ${start}`);
  await waitFor(() => room.delivered(), 10000, 'the other edit delivered to the page');
  assert.equal(await text.inputValue(), `${start}にほ`, 'the composition was disturbed');
  await ime.send('Input.insertText', { text: '日本' });
  await waitFor(() => room.text(NOTE, 'body') === `Hello. ${start}日本`, 10000, 'the committed text beside the other edit');
  await waitFor(async () => (await text.inputValue()) === `Hello. ${start}日本`, 10000, 'both in the page');
  assert.equal(await text.evaluate((field) => field.selectionStart), `Hello. ${start}日本`.length, 'the caret after the committed text');
  const sent = room.posted.slice(postedBefore).filter((texts) => texts.id === NOTE).map((texts) => texts.body);
  assert.ok(sent.every((body) => !/[にほ]/.test(body)), `an unfinished composition was sent: ${sent.join(' | ')}`);
  await page.close();
});

test('a duplicated tab joins the room under an id of its own', async () => {
  const tabId = (page) => page.evaluate(() => sessionStorage.getItem('elvast-memory-tab'));
  const first = await openNote();
  const firstTab = await tabId(first.page);
  const joined = room.joins.length;
  const second = await openNote(firstTab);
  const secondTab = await tabId(second.page);
  assert.match(secondTab, TAB_ID);
  assert.notEqual(secondTab, firstTab);
  assert.ok(room.joins.slice(joined).some((join) => join.tab === secondTab), 'the duplicated tab joined under its new id');
  // Each sees the other in the room.
  await first.page.locator('.presence', { hasText: '1 other person here' }).waitFor();
  await first.page.close();
  await second.page.close();
});

test('the hosted collection draws its plus, which no bare Linux font has, and keeps it in the button\'s name', async () => {
  const page = await context.newPage();
  const watched = watchRequests(page);
  await page.goto(`${room.origin}/`);
  await page.getByRole('button', { name: '＋ New page' }).waitFor();
  // Under a hosted host Memory brings only its own stylesheet, so the drawn
  // plus must come with it: every "＋" shown is moved out of sight of a
  // square drawing that clips it (a narrow button once squeezed it into a
  // dagger).
  // The collection's stylesheet may arrive after the button's first draw on a
  // busy computer; each plus must be drawn once it has.
  let typed = [];
  await waitFor(async () => {
    typed = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      const found = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.data.includes('＋')) continue;
        const holder = node.parentElement;
        const box = holder.getBoundingClientRect();
        const glyph = document.createRange();
        glyph.selectNodeContents(node);
        const hidden = getComputedStyle(holder).overflow === 'hidden' && glyph.getBoundingClientRect().left >= box.right;
        const drawn = hidden && getComputedStyle(holder, '::before').width !== 'auto' && box.width > 0 && box.width === box.height;
        if (!drawn) found.push(holder.closest('button')?.textContent ?? holder.outerHTML);
      }
      return found;
    });
    return typed.length === 0;
  }, 30000, () => `every plus drawn: ${typed.join(' | ')}`);
  assert.deepEqual(typed, []);
  await screenshot(page, 'memory-live-collection');
  assert.deepEqual(watched.errors, []);
  await page.close();
});
