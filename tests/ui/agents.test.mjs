// The Agents and Canvas applications in a Memory tab of the running program,
// used as a person would: the built-in agents, a new agent, its settings
// saved under its revision (and a stale one answered without losing the
// draft), its Canvas with cards added, moved, edited and removed, its
// activity, its profile, and the main agent and archive actions; then the
// home Canvas on its own with a Memory record placed on it; and the
// switcher changed twice in quick succession, or used before the page has
// started.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { holdFetches, holdLoads, screenshot, startInMemoryTab, waitFor } from './lib/program.mjs';

let program;
let page;
let watched;
/** The first read of the engines, held from the first test into the second. */
let engines;

before(async () => {
  ({ program, page, watched } = await startInMemoryTab({ width: 1280, height: 820 }));
});

after(async () => {
  await program?.stop();
});

/** One request from the tab, as the page itself would send it. */
function ask(method, path, body, revision) {
  return page.evaluate(async ({ method, path, body, revision }) => {
    const headers = { 'Content-Type': 'application/json' };
    if (revision) headers['If-Match'] = revision;
    const answer = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await answer.text();
    return { status: answer.status, etag: answer.headers.get('ETag'), body: text ? JSON.parse(text) : null };
  }, { method, path, body, revision });
}

const stage = () => page.locator('.agents-stage');
const notice = () => page.locator('.agents-notice');
const row = (name) => page.locator('.agents-list .agents-row', { hasText: name });
const card = (title) => page.locator('.canvas-card', { hasText: title });

/** Removing, archiving and leaving unsaved work ask first, in the program's own dialog; the person answers. */
async function answer(button) {
  const dialog = page.locator('dialog.ui-dialog[open]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: button, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

test('the built-in agents come first, and a new agent is made from a name and instructions', async () => {
  // The switcher is as wide as the name it shows, so its chevron sits beside the name.
  const switcherWidth = async () => (await page.locator('#local-application').boundingBox()).width;
  const memoryWidth = await switcherWidth();
  await page.selectOption('#local-application', 'agents');
  await row('Tibrel').waitFor();
  assert.ok(await switcherWidth() < memoryWidth, 'Agents is narrower than Memory');
  const names = await page.locator('.agents-list .agents-row-name').allTextContents();
  assert.deepEqual(names.slice(0, 2), ['Tibrel', 'Builder']);
  // The role lines come with Chat's profile module, which may arrive after the list.
  await row('Tibrel').filter({ hasText: 'Main agent · coordinator and curator' }).waitFor();
  await page.locator('.agent-profile').waitFor();
  await screenshot(page, 'agents-list');

  assert.match(new URL(page.url()).hash, /agent=/);
  await page.getByRole('button', { name: '＋ New agent' }).click();
  // The form is for an agent not made yet: the address no longer names the one selected before.
  await waitFor(() => !/agent=/.test(new URL(page.url()).hash), 5000, 'an address naming no agent');
  await stage().getByLabel('Name', { exact: true }).fill('Ada');
  await stage().getByLabel('Standing instructions').fill('Keep notes short.');
  // The engines the settings offer are read as they first open; that answer
  // is held for the next test, which lets it come while the name is selected.
  engines = await holdFetches(page, { method: 'GET', path: '/elvast/api/chat/models', most: 1 });
  await page.getByRole('button', { name: 'Create agent' }).click();
  await stage().locator('h1', { hasText: 'Ada' }).waitFor();
  await waitFor(async () => (await notice().textContent()) === 'Ada was created.', 5000, 'the created notice');
  assert.equal(await page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#agents-instructions').inputValue(), 'Keep notes short.');
  await waitFor(() => engines.asked(), 5000, 'the engines read as the settings opened');
});

test('settings are saved under the revision, and a stale one keeps the draft until the agent is reopened', async () => {
  // The person selects the name to type over it just as the engines arrive
  // and the form is drawn again with them: what is typed replaces the name.
  const name = page.locator('#agents-name');
  await name.selectText();
  const shown = await name.elementHandle();
  await engines.release();
  await waitFor(() => shown.evaluate((node) => !node.isConnected), 5000, 'the settings drawn again with the engines');
  await page.keyboard.type('Ada Lovelace');
  assert.equal(await name.inputValue(), 'Ada Lovelace', 'the selection outlived the redraw');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await waitFor(async () => (await notice().textContent()) === 'The settings were saved.', 5000, 'the saved notice');
  await row('Ada Lovelace').waitFor();

  // Someone else changes the agent; the page still holds the old revision.
  const id = new URL(page.url()).hash.match(/agent=([^&]+)/)[1];
  const read = await ask('GET', `/elvast/api/agents/${id}`);
  assert.equal((await ask('PUT', `/elvast/api/agents/${id}`, { name: 'Ada L.' }, read.etag)).status, 200);
  await page.locator('#agents-instructions').fill('Keep notes short and cite the source.');
  await page.getByRole('button', { name: 'Save settings' }).click();
  const conflict = page.locator('.agents-conflict');
  await conflict.waitFor();
  assert.match(await conflict.textContent(), /This item changed\. Reopen it before saving; keep your draft\./);
  assert.equal(await page.locator('#agents-instructions').inputValue(), 'Keep notes short and cite the source.');
  await screenshot(page, 'agents-settings-conflict');

  await page.getByRole('button', { name: 'Reopen and keep my draft' }).click();
  await waitFor(async () => !(await conflict.count()), 5000, 'the conflict to close');
  assert.equal(await page.locator('#agents-instructions').inputValue(), 'Keep notes short and cite the source.');
  // The form says the draft is kept where it said the revision was stale,
  // and nothing lies over the button it asks the person to press.
  assert.match(await page.locator('.agents-settings .agents-reopened').textContent(), /Your draft is still here; save it when it is right\./);
  const saveButton = page.getByRole('button', { name: 'Save settings' });
  assert.equal(await saveButton.evaluate((button) => {
    const box = button.getBoundingClientRect();
    return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
  }), true, 'Save settings is free to click');
  await saveButton.click();
  // The notice of the first save may still be showing: the save is done once
  // the button no longer says "Saving…" and has nothing left to save.
  const submit = page.locator('.agents-settings button[type="submit"]');
  await waitFor(async () => (await submit.isDisabled()) && (await submit.textContent()) === 'Save settings', 5000, 'the save to finish');
  assert.equal(await notice().textContent(), 'The settings were saved.');
  const saved = await ask('GET', `/elvast/api/agents/${id}`);
  // The name typed here was older than the other change; the draft still held it and saving sent it.
  assert.equal(saved.body.name, 'Ada Lovelace');
  assert.equal(saved.body.instructions, 'Keep notes short and cite the source.');
});

test('what is typed while a save is on its way stays in the form, still to be saved', async () => {
  const id = new URL(page.url()).hash.match(/agent=([^&]+)/)[1];
  const sending = await holdFetches(page, { method: 'PUT', path: `/elvast/api/agents/${id}` });
  await page.locator('#agents-instructions').fill('Cite the source and its date.');
  await page.getByRole('button', { name: 'Save settings' }).click();
  await waitFor(() => sending.asked(), 5000, 'the save on its way');
  await page.locator('#agents-name').fill('Ada, typed meanwhile');
  await sending.release();
  const submit = page.locator('.agents-settings button[type="submit"]');
  await waitFor(async () => (await submit.textContent()) === 'Save settings', 5000, 'the save to finish');
  const saved = (await ask('GET', `/elvast/api/agents/${id}`)).body;
  assert.deepEqual([saved.name, saved.instructions], ['Ada Lovelace', 'Cite the source and its date.']);
  assert.equal(await page.locator('#agents-name').inputValue(), 'Ada, typed meanwhile');
  assert.equal(await page.locator('#agents-instructions').inputValue(), 'Cite the source and its date.');
  assert.equal(await submit.isDisabled(), false, 'the name typed meanwhile is still to be saved');
});

test('leaving unsaved settings asks in the program\'s own dialog: Stay keeps the draft, Leave goes', async () => {
  const native = [];
  const onNative = (dialog) => { native.push(dialog.message()); dialog.dismiss(); };
  page.on('dialog', onNative);
  await page.locator('#agents-name').fill('Ada Lovelace, draft');
  await row('Tibrel').click();
  const question = page.locator('dialog.ui-dialog[open]');
  await question.waitFor();
  assert.match(await question.textContent(), /Some changes to this agent are not saved\. Leave anyway\?/);
  await screenshot(page, 'agents-leave-question');
  await answer('Stay');
  assert.equal(await page.locator('#agents-name').inputValue(), 'Ada Lovelace, draft');

  // Choosing another application asks the same before this one is replaced.
  await page.selectOption('#local-application', 'chat');
  await answer('Stay');
  // The switcher goes back once the refused change has settled.
  await waitFor(async () => (await page.locator('#local-application').inputValue()) === 'agents', 10000, 'the switcher back on Agents');
  assert.equal(await page.locator('#agents-name').inputValue(), 'Ada Lovelace, draft');

  await row('Tibrel').click();
  await answer('Leave');
  await stage().locator('h1', { hasText: 'Tibrel' }).waitFor();
  await row('Ada Lovelace').click();
  await stage().locator('h1', { hasText: 'Ada Lovelace' }).waitFor();
  page.off('dialog', onNative);
  assert.deepEqual(native, [], 'no browser box was shown');
});

test('the agent\'s Canvas takes a note, which is moved, edited and removed', async () => {
  await page.getByRole('tab', { name: 'Canvas' }).click();
  await card('Standing instructions / Bible').waitFor();
  assert.equal(await page.locator('.canvas-card[data-kind="setting"]').count(), 5);
  assert.match(await page.locator('.canvas-summary').textContent(), /Execution requires a separate person action/);

  const agentPath = `/elvast/api/agents/${new URL(page.url()).hash.match(/agent=([^&]+)/)[1]}`;
  const canvasId = (await ask('GET', agentPath)).body.canvasId;
  // The page reloads the agent after each change of its board. That reload
  // is held here so that it lands in the middle of the drag below, as it
  // may on a busy computer; the drag must survive it.
  const reload = await holdFetches(page, { method: 'GET', path: agentPath, most: 1 });

  await page.getByRole('button', { name: 'New note' }).click();
  await page.locator('.canvas-side').getByLabel('Title').fill('Plan');
  await page.locator('.canvas-side').getByLabel('Text').fill('First step: read the sources.');
  await page.getByRole('button', { name: 'Add note' }).click();
  await card('Plan').waitFor();
  await waitFor(async () => (await page.locator('.canvas-notice').textContent()) === 'The note was saved in Memory and placed.', 5000, 'the note notice');
  await waitFor(() => reload.asked(), 5000, 'the agent reloaded after the note was placed');

  // Dragged by its title one cell to the left and one row down.
  const head = card('Plan').locator('.canvas-card-head');
  await head.scrollIntoViewIfNeeded();
  const before = await head.boundingBox();
  const placed = (await ask('GET', `/elvast/api/canvas/canvases/${canvasId}`)).body.cards.find((c) => c.title === 'Plan');
  await page.mouse.move(before.x + 40, before.y + 10);
  await page.mouse.down();
  await page.mouse.move(before.x - 60, before.y + 60, { steps: 5 });
  const agentHead = await page.locator('.agents-head').elementHandle();
  await reload.release();
  await waitFor(() => agentHead.evaluate((node) => !node.isConnected), 5000, 'the agent to be redrawn after its reload');
  await page.mouse.move(before.x - 260, before.y + 280, { steps: 5 });
  await page.mouse.up();
  const moved = await waitFor(async () => {
    const view = await ask('GET', `/elvast/api/canvas/canvases/${canvasId}`);
    const found = view.body.cards.find((c) => c.title === 'Plan');
    return found.x !== placed.x ? found : null;
  }, 5000, 'the card to move');
  assert.deepEqual([moved.x, moved.y], [placed.x - 300, placed.y + 270]);

  await card('Plan').getByRole('button', { name: 'Edit' }).click();
  await page.locator('.canvas-side').getByLabel('Text').fill('First step: read the sources twice.');
  await page.locator('.canvas-side').getByRole('button', { name: 'Save' }).click();
  await waitFor(async () => /read the sources twice/.test(await card('Plan').textContent()), 5000, 'the edited excerpt');
  await screenshot(page, 'agents-canvas');

  // Undo in the notice puts a removed card back where it stood.
  const placedAt = await card('Plan').boundingBox();
  await card('Plan').getByRole('button', { name: 'Remove Plan from the Canvas' }).click();
  await answer('Remove');
  await waitFor(async () => (await card('Plan').count()) === 0, 5000, 'the card to go');
  await page.locator('.canvas-notice').getByRole('button', { name: 'Undo' }).click();
  await card('Plan').waitFor();
  const back = await card('Plan').boundingBox();
  assert.deepEqual([back.x, back.y], [placedAt.x, placedAt.y], 'the card is back in its place');
  await card('Plan').getByRole('button', { name: 'Remove Plan from the Canvas' }).click();
  await answer('Remove');
  await waitFor(async () => (await card('Plan').count()) === 0, 5000, 'the card to go');
  const search = await ask('GET', '/elvast/api/canvas/memory?q=Plan');
  assert.ok(search.body.records.some((record) => record.title === 'Plan'), 'the note stays in Memory');
});

test('activity, sub-agents and the profile of the agent', async () => {
  await page.getByRole('tab', { name: 'Activity' }).click();
  await page.locator('.agents-timeline li', { hasText: 'Canvas changed by you' }).first().waitFor();
  assert.ok(await page.locator('.agents-timeline li', { hasText: 'Created by you' }).count());
  // Each entry's time reads on one line beside its words.
  const times = await page.locator('.agents-timeline .agents-when').evaluateAll((nodes) => nodes.map((node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return { text: node.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };
  }));
  assert.deepEqual(times.filter((t) => t.lines !== 1), [], 'every time on one line');
  await screenshot(page, 'agents-activity');

  // An agent without sub-agents has no tab that would only say so.
  assert.equal(await page.getByRole('tab', { name: 'Sub-agents' }).count(), 0);

  await page.getByRole('tab', { name: 'Profile' }).click();
  await page.locator('.agent-profile .profile-path', { hasText: 'System / Ada Lovelace' }).waitFor();
  await page.locator('.agent-profile').getByText('Saved in Memory').waitFor();
  await screenshot(page, 'agents-profile');
  // The profile's board is the Canvas module embedded through the host.
  await page.getByRole('button', { name: 'Open the board (Memory sources)' }).click();
  const board = page.locator('.profile-board .canvas-board');
  await board.locator('.canvas-card', { hasText: 'Standing instructions / Bible' }).waitFor();
  await board.scrollIntoViewIfNeeded();
  await screenshot(page, 'agents-profile-board');
  await page.getByRole('button', { name: 'Close the board' }).click();
  await waitFor(async () => (await board.count()) === 0, 5000, 'the board to close');
});

test('an agent chosen from the list with the keyboard keeps the keyboard on its row', async () => {
  await row('Builder').focus();
  await page.keyboard.press('Enter');
  await stage().getByRole('heading', { name: 'Builder' }).first().waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.agents-row')?.textContent ?? document.activeElement?.tagName), await row('Builder').textContent());
  await row('Ada Lovelace').focus();
  await page.keyboard.press('Enter');
  await stage().getByRole('heading', { name: 'Ada Lovelace' }).first().waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.agents-row')?.textContent ?? document.activeElement?.tagName), await row('Ada Lovelace').textContent());
});

test('an agent is made the main agent and then archived, and the keyboard goes on at its row once Archive has gone', async () => {
  const onOwnRow = () => row('Ada Lovelace').evaluate((node) => node === document.activeElement);
  await stage().getByRole('button', { name: 'Make main agent' }).click();
  await waitFor(async () => /Main agent/.test(await row('Ada Lovelace').textContent()), 5000, 'Ada to be main');
  assert.doesNotMatch(await row('Tibrel').textContent(), /Main agent/);

  await stage().getByRole('button', { name: 'Archive' }).focus();
  await page.keyboard.press('Enter');
  await answer('Archive');
  await page.locator('.agents-rows.archived .agents-row', { hasText: 'Ada Lovelace' }).waitFor();
  assert.match(await stage().locator('.agents-head-text p').textContent(), /archived/);
  await waitFor(onOwnRow, 5000, 'the keyboard on the agent\'s row once Archive has gone');
  await screenshot(page, 'agents-archived');
});

test('the home Canvas on its own: a Memory record is placed from the list', async () => {
  assert.equal((await ask('POST', '/elvast/api/memory/records', { type: 'note', title: 'Reading list', body: 'Three papers.' })).status, 201);
  await page.evaluate(() => { location.hash = 'app=canvas'; });
  await page.locator('.canvas-app .canvas-title', { hasText: 'Canvas' }).waitFor();
  await page.getByRole('button', { name: '＋ Add a record' }).click();
  const source = page.locator('.canvas-source', { hasText: 'Reading list' });
  await source.waitFor();
  assert.ok(await page.getByLabel('Search Memory').evaluate((field) => field === document.activeElement), 'the list opens with the caret in its search');
  await page.getByLabel('Search Memory').fill('Reading');
  await waitFor(async () => (await page.locator('.canvas-source').count()) === 1, 5000, 'the list of what the search found');
  // The person presses "Place" as the answer to the next letters typed
  // arrives and the list is drawn again with the same record in the same
  // place; letting go after it still places the record.
  const search = await holdFetches(page, { method: 'GET', path: '/elvast/api/canvas/memory', most: 1 });
  await page.getByLabel('Search Memory').fill('Reading l');
  await waitFor(() => search.asked(), 5000, 'the search on its way');
  const button = await source.getByRole('button', { name: 'Place' }).boundingBox();
  await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
  const heading = await page.locator('[aria-label="Memory records"] > :first-child').elementHandle();
  await page.mouse.down();
  await search.release();
  await waitFor(() => heading.evaluate((node) => !node.isConnected), 5000, 'the list drawn again with the search\'s answer');
  await page.mouse.up();
  await card('Reading list').waitFor({ timeout: 5000 });
  assert.match(await card('Reading list').textContent(), /Three papers\./);
  await screenshot(page, 'canvas-home');

  // A note written on the board is on it already: the list offers it to be placed again.
  await page.getByRole('button', { name: 'New note' }).click();
  await page.getByRole('textbox', { name: 'Title' }).fill('Rose bed');
  await page.getByRole('textbox', { name: 'Text' }).fill('Prune in March.');
  await page.getByRole('button', { name: 'Add note' }).click();
  await card('Rose bed').waitFor();
  // The keyboard goes from the closed form on to the new note.
  await waitFor(() => card('Rose bed').locator('.canvas-card-head').evaluate((head) => head === document.activeElement), 5000, 'the keyboard on the new note');
  await page.getByRole('button', { name: '＋ Add a record' }).click();
  await page.getByLabel('Search Memory').fill('Rose');
  await page.locator('.canvas-source', { hasText: 'Rose bed' }).getByRole('button', { name: 'Place again' }).waitFor({ timeout: 5000 });
  await page.locator('.canvas-side').getByRole('button', { name: 'Close' }).click();
  await waitFor(() => page.getByRole('button', { name: '＋ Add a record' }).evaluate((button) => button === document.activeElement), 5000,
    'the keyboard back on the button that opened the list');
  // Removed with the keyboard, the note leaves the keyboard on the card beside it.
  await card('Rose bed').getByRole('button', { name: 'Remove' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
  await card('Rose bed').waitFor({ state: 'detached' });
  await waitFor(() => card('Reading list').locator('.canvas-card-head').evaluate((head) => head === document.activeElement), 5000, 'the keyboard on the card left');

  // Arrow keys on a card's title move it one cell.
  const start = (await ask('GET', '/elvast/api/canvas/canvases/home')).body.cards.find((c) => c.title === 'Reading list');
  await card('Reading list').locator('.canvas-card-head').focus();
  await page.keyboard.press('ArrowDown');
  await waitFor(async () => {
    const now = (await ask('GET', '/elvast/api/canvas/canvases/home')).body.cards.find((c) => c.title === 'Reading list');
    return now.y === start.y + 270 && now.x === start.x;
  }, 5000, 'the card to move down a row');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.canvas-card')?.textContent.includes('Reading list')), true);
});

test('a board that changed elsewhere is reloaded and says so, and the next change goes through', async () => {
  const home = await ask('GET', '/elvast/api/canvas/canvases/home');
  const note = await ask('POST', '/elvast/api/memory/records', { type: 'note', title: 'Placed elsewhere', body: 'From another window.' });
  assert.equal((await ask('POST', '/elvast/api/canvas/canvases/home/cards', { recordId: note.body.id }, home.etag)).status, 201);
  await card('Reading list').getByRole('button', { name: 'Remove Reading list from the Canvas' }).click();
  await answer('Remove');
  await waitFor(async () => /changed elsewhere/.test(await page.locator('.canvas-app .canvas-notice').textContent()), 5000, 'the stale notice');
  await card('Placed elsewhere').waitFor();
  assert.equal(await card('Reading list').count(), 1, 'nothing was removed from the newer board');
  await card('Reading list').getByRole('button', { name: 'Remove Reading list from the Canvas' }).click();
  await answer('Remove');
  await waitFor(async () => (await card('Reading list').count()) === 0, 5000, 'the card to go');
});

test('the Canvas of a Memory record is chosen on the Canvas page and removed; the record stays', async () => {
  const record = (await ask('GET', '/elvast/api/canvas/memory?q=Reading')).body.records.find((r) => r.title === 'Reading list');
  assert.equal((await ask('GET', `/elvast/api/canvas/anchors/record/${record.id}`)).status, 200);
  // Canvas opens afresh, from Memory, and lists the new Canvas.
  await page.selectOption('#local-application', 'memory');
  await page.locator('.memory-app').waitFor();
  await page.evaluate(() => { location.hash = 'app=canvas'; });
  await page.locator('.canvas-app .canvas-title', { hasText: 'Canvas' }).waitFor();
  const remove = page.getByRole('button', { name: 'Remove this Canvas' });
  assert.equal(await remove.isVisible(), false, 'the home Canvas cannot be removed');
  const chooser = page.locator('.canvas-chooser');
  await waitFor(async () => (await chooser.locator('option').allTextContents()).some((text) => text.startsWith('Reading list')), 5000, 'the record Canvas in the chooser');
  const option = chooser.locator('option', { hasText: 'Reading list' });
  await chooser.selectOption(await option.getAttribute('value'));
  await page.locator('.canvas-app .canvas-title', { hasText: 'Reading list' }).waitFor();
  await remove.click();
  await answer('Remove Canvas');
  await page.locator('.canvas-app .canvas-notice', { hasText: 'The Canvas was removed; its records stay in Memory.' }).waitFor();
  assert.equal(await page.locator('.canvas-app .canvas-title').textContent(), 'Canvas');
  assert.equal((await ask('GET', `/elvast/api/canvas/memory/${record.id}`)).status, 200);
  assert.equal(await chooser.locator('option', { hasText: 'Reading list' }).count(), 0);
});

test('Memory shows the same home Canvas inside its own page', async () => {
  await page.selectOption('#local-application', 'memory');
  await page.locator('.memory-sidebar').getByRole('button', { name: 'Canvas', exact: true }).click();
  const board = page.locator('.memory-app .canvas-board');
  await board.locator('.canvas-card', { hasText: 'Placed elsewhere' }).waitFor();
  await screenshot(page, 'memory-canvas');
});

test('an agent described in a sentence, without a name, is made as New agent', async () => {
  await page.selectOption('#local-application', 'agents');
  await page.getByRole('button', { name: '＋ New agent' }).click();
  await stage().getByLabel('Standing instructions').fill('Watches the reading list and says what is new.');
  // A double click while the agent is being made makes one agent.
  const creating = await holdFetches(page, { method: 'POST', path: '/elvast/api/agents' });
  await page.getByRole('button', { name: 'Create agent' }).dblclick();
  await waitFor(creating.asked, 30_000, 'the page asks to make the agent');
  await creating.release();
  await stage().locator('h1', { hasText: 'New agent' }).waitFor();
  assert.equal(await page.locator('#agents-instructions').inputValue(), 'Watches the reading list and says what is new.');
  const made = (await ask('GET', '/elvast/api/agents')).body.agents.filter((agent) => agent.name === 'New agent');
  assert.equal(made.length, 1, 'one agent for one form');
});

// Each application shows itself in the host in its own way: Chat takes the
// host itself, the others draw into it.
const shownApplications = () => page.locator('#app-host').evaluate((root) => [
  root.classList.contains('chat-app') && 'chat',
  root.querySelector(':scope > .memory-app') && 'memory',
  root.querySelector(':scope > .agents-app') && 'agents',
].filter(Boolean));

test('two changes in the switcher before the first application has loaded show the second alone', async () => {
  for (const [first, second] of [['chat', 'memory'], ['chat', 'agents'], ['agents', 'chat'], ['agents', 'memory']]) {
    // As a key held down in the switcher would: both changes come before either application is there.
    await page.locator('#local-application').evaluate((select, apps) => {
      for (const app of apps) {
        select.value = app;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }, [first, second]);
    await waitFor(async () => (await shownApplications()).includes(second), 30_000, `${second} shown`);
    // The first one's module has come by the time the page is quiet, and it stays away.
    await watched.settled();
    assert.deepEqual(await shownApplications(), [second], `${first} then ${second}`);
    assert.equal(await page.locator('#local-application').inputValue(), second);
  }
});

test('a choice in the switcher or a click on Workspace made while the page is still starting is not lost', async () => {
  // The window's own script held back, as on a busy computer: the header is
  // on screen before anything listens to it.
  const script = await holdLoads(page, 'http://memory.localhost/local/shell.js');
  try {
    await page.evaluate(() => history.replaceState(null, '', '/#app=agents'));
    await page.reload({ waitUntil: 'commit' });
    const switcher = page.locator('#local-application');
    const workspace = page.locator('#local-workspace');
    // Either the header takes nothing yet, or what it takes is acted on.
    const taken = async (act) => act().then(() => true, () => false);
    const chosen = await taken(() => switcher.selectOption('chat', { timeout: 1000 }));
    const clicked = await taken(() => workspace.click({ timeout: 1000 }));
    script.release();
    if (!chosen) await switcher.selectOption('chat');
    await waitFor(async () => (await shownApplications()).includes('chat'), 30_000, 'Chat shown');
    if (!clicked) await workspace.click();
    const panel = page.locator('#sync-dialog[open]');
    await panel.waitFor({ timeout: 10_000 });
    await panel.getByRole('button', { name: 'Close' }).click();
    await watched.settled();
    assert.deepEqual(await shownApplications(), ['chat'], chosen ? 'the early choice kept' : 'the choice once it could be made');
    assert.equal(await page.evaluate(() => location.hash), '#app=chat');
    assert.equal(await switcher.inputValue(), 'chat');
  } finally {
    await script.stop();
  }
});

test('an agent made or renamed in another tab shows here once the person comes back to this tab', async () => {
  await page.selectOption('#local-application', 'agents');
  await row('New agent').click();
  await stage().locator('h1', { hasText: 'New agent' }).waitFor();
  await page.getByRole('tab', { name: 'Settings', exact: true }).click();
  await page.locator('#agents-name').waitFor();
  // Another tab of the person's makes one agent and renames the open one; this tab is not told.
  const open = (await ask('GET', '/elvast/api/agents')).body.agents.find((agent) => agent.name === 'New agent');
  assert.equal((await ask('POST', '/elvast/api/agents', { name: 'Seed keeper', instructions: 'Keeps the seed list.' })).status, 201);
  assert.equal((await ask('PUT', `/elvast/api/agents/${open.id}`, { name: 'Reading watcher' }, `"${open.revision}"`)).status, 200);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await row('Seed keeper').waitFor({ timeout: 10_000 });
  await stage().locator('h1', { hasText: 'Reading watcher' }).waitFor();
  assert.equal(await row('New agent').count(), 0, 'the list names the open agent as it is called now');
  assert.equal(await page.locator('#agents-name').inputValue(), 'Reading watcher', 'settings left as they were follow the agent');
  assert.ok(await page.getByRole('button', { name: 'Save settings' }).isDisabled(), 'nothing waits to be saved');
  await screenshot(page, 'agents-changed-elsewhere');
});

test('the new agent form, put away or used, leaves the keyboard on the open agent\'s row', async () => {
  await page.selectOption('#local-application', 'agents');
  const press = async (locator) => {
    await locator.focus();
    await page.keyboard.press('Enter');
  };
  await press(page.getByRole('button', { name: '＋ New agent' }));
  await page.locator('#agents-new-name').waitFor();
  await press(stage().getByRole('button', { name: 'Cancel' }));
  await waitFor(() => page.evaluate(() => document.activeElement?.matches('.agents-row[aria-current="true"]')), 5000,
    'the keyboard on the open agent\'s row after Cancel');
  await press(page.getByRole('button', { name: '＋ New agent' }));
  await page.locator('#agents-new-name').fill('Hedge cutter');
  await page.locator('#agents-new-instructions').fill('Keeps the hedges in shape.');
  await press(page.getByRole('button', { name: 'Create agent' }));
  await stage().locator('h1', { hasText: 'Hedge cutter' }).waitFor();
  await waitFor(() => row('Hedge cutter').evaluate((node) => node === document.activeElement), 5000, 'the keyboard on the new agent\'s row');
});

test('nothing the pages asked for failed, except the stale changes the test caused', () => {
  const stale = ['412 PUT http://memory.localhost/elvast/api/agents/', '412 DELETE http://memory.localhost/elvast/api/canvas/canvases/'];
  const unexpected = watched.failed.filter((line) => !stale.some((start) => line.startsWith(start)));
  assert.deepEqual(unexpected, []);
  assert.deepEqual(watched.errors, []);
});
