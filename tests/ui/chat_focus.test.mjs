// Chat on a computer without Claude Code, as a person first meets it: a new
// conversation takes the caret in its composer, a message that no engine can
// answer is not called "Sent." but says what is missing and offers the way
// on, which opens the conversation's provider and model.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { screenshot, startInChatTab, waitFor } from './lib/program.mjs';

let program;
let page;
let watched;
let bin;

before(async () => {
  // An empty folder first on the PATH and nothing else of the person's: no `claude` is found.
  bin = mkdtempSync(join(tmpdir(), 'elvast-chat-no-claude-'));
  ({ program, page, watched } = await startInChatTab({ env: { PATH: `${bin}:/usr/bin:/bin` } }));
});

after(async () => {
  await program?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const notice = () => page.locator('#chat-notice');
const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');
const fold = () => page.locator('#chat-conversation-fold');

/** Whether the conversation's own settings are open and in sight in the details column. */
async function conversationSettingsShown() {
  if (!(await fold().evaluate((node) => node.open).catch(() => false))) return false;
  const box = await page.locator('#chat-model-panel h3').boundingBox();
  return !!box && box.y >= 0 && box.y + box.height <= 820;
}

test('a new conversation takes the caret in its composer', async () => {
  await page.getByRole('button', { name: 'New conversation' }).click();
  await notice().filter({ hasText: 'Conversation created.' }).waitFor();
  await waitFor(async () => (await focusedLabel()) === 'Message', 5000, 'the composer to take the caret', 30000);
  await page.keyboard.type('Plan the garden');
  assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), 'Plan the garden');
});

test('a message no engine can answer says what is missing and offers a provider instead of "Sent."', async () => {
  await page.keyboard.press('Enter');
  await page.locator('.chat-message.mine', { hasText: 'Plan the garden' }).waitFor();
  const missing = notice().filter({ hasText: 'Claude Code was not found on this computer.' });
  await missing.waitFor();
  assert.doesNotMatch(await notice().textContent(), /Sent\./);
  await screenshot(page, 'focus-chat-unanswered');
  await missing.getByRole('button', { name: 'Choose a provider' }).click();
  await waitFor(conversationSettingsShown, 30000, 'the details to open at this conversation');
  await screenshot(page, 'focus-chat-provider');
});

test('a bubble ends with its last words, not an empty line', async () => {
  // What the bubble shows ends one padding above its foot: nothing unseen keeps room below it.
  const below = await page.locator('.chat-message.mine', { hasText: 'Plan the garden' }).evaluate((bubble) => {
    const shown = [...bubble.children].filter((child) => {
      const style = getComputedStyle(child);
      return style.position !== 'absolute' && style.display !== 'none' && style.opacity !== '0';
    });
    const last = Math.max(...shown.map((child) => child.getBoundingClientRect().bottom));
    const style = getComputedStyle(bubble);
    return bubble.getBoundingClientRect().bottom - last - parseFloat(style.paddingBottom) - parseFloat(style.borderBottomWidth);
  });
  assert.ok(Math.abs(below) < 1, `${below}px below the last words`);
  // Its actions show over its top edge while the pointer is on it.
  await page.locator('.chat-message.mine', { hasText: 'Plan the garden' }).hover();
  await page.locator('.chat-message.mine .chat-actions').getByRole('button', { name: 'Copy' }).waitFor();
  await screenshot(page, 'focus-chat-bubble-actions');
});

test('"Model and provider…" opens the details at this conversation', async () => {
  await page.locator('#chat-conversation-fold > summary').click();
  // Opened afresh in the main agent's conversation, whose profile and
  // instructions are read and drawn above the settings as the details open.
  await page.getByRole('button', { name: 'Close details' }).click();
  await page.reload();
  await page.locator('.chat-roster .chat-row-open[data-action="agent"]').first().click();
  await page.locator('#chat-pill').filter({ hasText: /\S/ }).waitFor();
  await page.getByRole('button', { name: 'Conversation options' }).click();
  await page.getByRole('menuitem', { name: 'Model and provider…' }).click();
  await waitFor(conversationSettingsShown, 30000, 'the details to open at this conversation');
  // Once the profile above has been drawn, the settings still start at the top of the column.
  await page.locator('#chat-profile .profile-path').waitFor();
  await page.locator('#chat-model').filter({ has: page.locator('option') }).waitFor();
  const fromTop = await fold().evaluate((node) => {
    let scroller = node.parentElement;
    while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY))) scroller = scroller.parentElement;
    return node.getBoundingClientRect().top - (scroller ?? document.documentElement).getBoundingClientRect().top;
  });
  assert.ok(fromTop > -1 && fromTop < 24, `the settings start ${fromTop}px below the top of the details`);
  await screenshot(page, 'focus-chat-model-and-provider');
  assert.deepEqual(watched.errors, []);
});

test('a menu entry chosen with the keyboard leaves it where the entry leads: Project… on the project, Pin on the menu', async () => {
  const menuButton = page.getByRole('button', { name: 'Conversation options' });
  const focused = (locator) => locator.evaluate((node) => node === document.activeElement);
  await page.getByRole('button', { name: 'Close details' }).click();
  await menuButton.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: 'Project…' }).focus();
  await page.keyboard.press('Enter');
  const project = page.locator('#chat-project');
  await waitFor(() => focused(project), 10000, 'the keyboard on the project choice');
  const box = await project.boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, `the project choice is in view: ${JSON.stringify(box)}`);
  await screenshot(page, 'focus-chat-project');
  await page.getByRole('button', { name: 'Close details' }).click();
  await menuButton.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: /^(Pin|Unpin)$/ }).focus();
  await page.keyboard.press('Enter');
  await waitFor(() => focused(menuButton), 5000, 'the keyboard back on the menu button');
});

test('the options menu answers its keys: Up and Down step round its entries, Home and End, and Escape gives the keyboard back to its button', async () => {
  const menuButton = page.getByRole('button', { name: 'Conversation options' });
  const focusedEntry = () => page.evaluate(() => (document.activeElement?.getAttribute('role') === 'menuitem' ? document.activeElement.textContent : null));
  await menuButton.focus();
  await page.keyboard.press('Enter');
  const entries = await page.locator('#chat-options [role="menuitem"]:visible').allTextContents();
  assert.ok(entries.length > 2, `the menu has its entries: ${entries}`);
  assert.equal(await focusedEntry(), entries[0], 'the menu opens on its first entry');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedEntry(), entries[1]);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedEntry(), entries.at(-1), 'Up from the first entry goes round to the last');
  await page.keyboard.press('Home');
  assert.equal(await focusedEntry(), entries[0]);
  await page.keyboard.press('End');
  assert.equal(await focusedEntry(), entries.at(-1));
  await screenshot(page, 'focus-chat-menu-keys');
  await page.keyboard.press('Escape');
  await page.locator('#chat-options').waitFor({ state: 'hidden' });
  assert.ok(await menuButton.evaluate((node) => node === document.activeElement), 'the keyboard is back on the options button');
  assert.deepEqual(watched.errors, []);
});

/** Makes a conversation without an agent, as another tab of the person's would, and gives its summary. */
function makeConversation(title) {
  return page.evaluate(async (wanted) => {
    const answer = await fetch('/elvast/api/chat', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id: crypto.randomUUID(), title: wanted }),
    });
    const created = await answer.json();
    return created?.conversation ?? created;
  }, title);
}

/** Deletes a conversation as another tab of the person's would. */
function deleteElsewhere(conversation) {
  return page.evaluate(async (c) => (await fetch(`/elvast/api/chat/${c.id}`, { method: 'DELETE', headers: { 'If-Match': c.revision } })).status, conversation);
}

const rowTitled = (title) => page.locator('#chat-conversations .chat-row-open', { hasText: title });
const openConversation = () => new URL(page.url()).hash.match(/conversation=([^&]+)/)?.[1];

/** Waits until the page has read the open conversation and then the list again: one whole poll. */
async function aWholePoll() {
  const id = openConversation();
  await page.waitForRequest((request) => request.url().includes(`/elvast/api/chat/${id}`), { timeout: 20000 });
  await page.waitForRequest((request) => /\/elvast\/api\/chat(\?|$)/.test(request.url()), { timeout: 20000 });
  await page.waitForResponse((response) => /\/elvast\/api\/chat(\?|$)/.test(response.url()), { timeout: 20000 });
}

test('a search lists what it found, not the conversation left open beside it', async () => {
  await makeConversation('Hedge trimming');
  await makeConversation('Seed swap with the neighbours');
  await rowTitled('Hedge trimming').click();
  await page.locator('#chat-pill').filter({ hasText: 'Hedge trimming' }).waitFor();
  const search = page.getByPlaceholder('Search conversations');
  await search.fill('seed swap');
  await rowTitled('Seed swap with the neighbours').waitFor();
  // The open conversation's news comes with every poll; it does not join the results.
  await aWholePoll();
  await aWholePoll();
  assert.deepEqual(await page.locator('#chat-conversations .chat-row-open strong').allTextContents(), ['Seed swap with the neighbours']);
  await search.fill('no such words');
  await page.locator('#chat-conversations').getByText('No matching conversations.').waitFor();
  await aWholePoll();
  assert.equal(await rowTitled('').count(), 0, 'nothing is listed for a search that finds nothing');
  await search.fill('');
  await rowTitled('Seed swap with the neighbours').waitFor();
});

test('conversations deleted in another tab leave the sidebar, and the open one leaves for the welcome', async () => {
  const open = await makeConversation('Bean rows');
  const other = await makeConversation('Compost turns');
  await rowTitled('Compost turns').waitFor();
  await rowTitled('Bean rows').click();
  await page.locator('#chat-pill').filter({ hasText: 'Bean rows' }).waitFor();
  await page.getByRole('textbox', { name: 'Message' }).fill('A message for a conversation about to go');
  assert.equal(await deleteElsewhere(other), 204);
  await rowTitled('Compost turns').waitFor({ state: 'detached' });
  assert.equal(await deleteElsewhere(await page.evaluate(async (id) => (await (await fetch(`/elvast/api/chat/${id}`)).json()).conversation, open.id)), 204);
  await page.locator('#chat-welcome').waitFor();
  await page.locator('#chat-notice').filter({ hasText: 'Conversation not found in your account.' }).waitFor();
  await rowTitled('Bean rows').waitFor({ state: 'detached' });
  assert.equal(openConversation(), undefined, 'the address no longer names the deleted conversation');
  await screenshot(page, 'focus-chat-deleted-elsewhere');
  // Its unsent text went with it: leaving Chat asks nothing.
  await page.locator('#local-application').selectOption('agents');
  await page.locator('.agents-list').waitFor({ timeout: 10000 });
  await page.locator('#local-application').selectOption('chat');
  await page.locator('.chat-app').waitFor();
  // Two polls later, it is not read again.
  const before = watched.requests.length;
  await page.waitForTimeout(4500);
  assert.ok(!watched.requests.slice(before).some((line) => line.includes(open.id)), 'the page no longer reads the deleted conversation');
});

test('the title form gives the keyboard back to the options button, and a deletion leaves it on the welcome', async () => {
  const focusedOn = (locator) => locator.evaluate((node) => node === document.activeElement);
  const menuButton = page.getByRole('button', { name: 'Conversation options' });
  await makeConversation('Bird feeders');
  await rowTitled('Bird feeders').click();
  await page.locator('#chat-pill').filter({ hasText: 'Bird feeders' }).waitFor();
  const fromMenu = async (entry) => {
    await menuButton.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: entry, exact: true }).focus();
    await page.keyboard.press('Enter');
  };
  await fromMenu('Rename');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Bird feeders and baths');
  await page.keyboard.press('Enter');
  await page.locator('#chat-notice').filter({ hasText: 'Conversation renamed.' }).waitFor();
  await waitFor(() => focusedOn(menuButton), 5000, 'the keyboard back on the options button after Save title');
  await fromMenu('Rename');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
  await page.keyboard.press('Enter');
  await waitFor(() => focusedOn(menuButton), 5000, 'the keyboard back on the options button after Cancel');
  await fromMenu('Delete conversation');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete conversation', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.locator('#chat-welcome').waitFor();
  await waitFor(() => focusedOn(page.locator('#chat-welcome-start')), 5000, 'the keyboard on the welcome\'s button');
});

test('putting away a reply, a reference or the details leaves the keyboard in the composer or on what opened them', async () => {
  const focusedOn = (locator) => locator.evaluate((node) => node === document.activeElement);
  const composerField = page.getByRole('textbox', { name: 'Message' });
  const press = async (locator) => {
    await locator.focus();
    await page.keyboard.press('Enter');
  };
  await page.evaluate(() => fetch('/elvast/api/memory/records', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: 'note', title: 'Compost plan' }),
  }));
  await makeConversation('Compost bins');
  await rowTitled('Compost bins').click();
  await page.locator('#chat-pill').filter({ hasText: 'Compost bins' }).waitFor();
  await composerField.fill('Turn the heap weekly');
  await page.keyboard.press('Enter');
  const message = page.locator('.chat-message.mine', { hasText: 'Turn the heap weekly' });
  await message.waitFor();
  await message.hover();
  await press(message.getByRole('button', { name: 'Reply' }));
  await page.locator('#chat-reply:not([hidden])').waitFor();
  await press(page.getByRole('button', { name: 'Clear reply' }));
  await waitFor(() => focusedOn(composerField), 5000, 'the keyboard in the composer after Clear reply');
  await press(page.getByRole('button', { name: 'Reference Memory' }));
  await press(page.locator('#chat-picker').getByRole('button', { name: 'Compost plan' }));
  await press(page.getByRole('button', { name: 'Remove reference: Compost plan' }));
  await waitFor(() => focusedOn(composerField), 5000, 'the keyboard in the composer once the last reference is removed');
  const details = page.locator('.chat-quiet[data-action="details"]');
  await press(details);
  await press(page.getByRole('button', { name: 'Close details' }));
  await waitFor(() => focusedOn(details), 5000, 'the keyboard back on Details');
  assert.deepEqual(watched.errors, []);
});
