// Chat in the program's own window on this computer, used as a person would:
// start a conversation, reference a Memory page, send, read the reply that the
// stand-in `claude` gives, pin, rename, switch with a draft kept, open the
// agent's profile with its Canvas and Chats, recover a failed turn and delete.
// Each main screen is saved as a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { holdFetches, screenshot, shellPage, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';

const MEMORY = 'http://memory.localhost/';
const fakeClaude = process.env.ELVAST_FAKE_CLAUDE;
const INIT = 'out {"type":"system","subtype":"init","session_id":"s1","model":"sonnet","permissionMode":"default","tools":[]}';

let program;
let page;
let watched;
let bin;

/** What the stand-in `claude` plays on its next run: a reply, or a failure. */
function claudePlays(lines) {
  writeFileSync(join(bin, 'claude.script'), `${lines.join('\n')}\n`);
}

// Claude Code takes the turn's message before it answers; a stand-in that
// ended first would refuse it with a broken pipe, more often the busier the machine.
const TAKES_MESSAGE = 'read /dev/null';

function replies(text) {
  claudePlays([
    TAKES_MESSAGE,
    INIT,
    `out ${JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text }] } })}`,
    `out ${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: text, total_cost_usd: 0.01 })}`,
  ]);
}

before(async () => {
  assert.ok(fakeClaude, 'ELVAST_FAKE_CLAUDE must name the stand-in claude program');
  bin = mkdtempSync(join(tmpdir(), 'elvast-chat-bin-'));
  // The runner starts `claude` with a cleared environment, so the script's
  // name travels inside a small launcher found on the PATH; a job's Claude
  // Code runs in a wall that shows it its own installation, so the fake sits
  // beside the launcher.
  copyFileSync(fakeClaude, join(bin, 'fake_claude'));
  chmodSync(join(bin, 'fake_claude'), 0o755);
  writeFileSync(join(bin, 'claude'), `#!/bin/sh\nELVAST_FAKE_CLAUDE_SCRIPT='${join(bin, 'claude.script')}' exec '${join(bin, 'fake_claude')}' "$@"\n`);
  chmodSync(join(bin, 'claude'), 0o755);
  replies('Hello from your agent. I read Garden plans.');
  program = await startProgram({ open: 'app:memory', env: { PATH: `${bin}:${process.env.PATH}` } });
  page = await tabPage(program.browser, MEMORY);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.locator('#local-application').waitFor();
  watched = watchRequests(page);
  // A Memory page to reference from the conversation.
  await page.evaluate(async () => {
    const answer = await fetch('/elvast/api/memory/records', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ type: 'page', title: 'Garden plans' }),
    });
    if (!answer.ok) throw new Error(`the page was not made: ${answer.status}`);
  });
  await page.locator('#local-application').selectOption('chat');
  await page.locator('.chat-app').waitFor();
  const agents = await page.evaluate(async () => (await (await fetch('/elvast/api/agents')).json()).agents);
  mainName = (agents.find((a) => a.main) ?? agents[0])?.name;
  assert.ok(mainName, 'the profile has its main agent');
});

after(async () => {
  await program?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const notice = () => page.locator('#chat-notice');
const composer = () => page.getByRole('textbox', { name: 'Message' });
// On this computer the sidebar is the roster: a conversation an agent takes
// part in sits under that agent's row, and only conversations without an
// agent are rows of their own. A search lists every conversation it finds.
const row = (title) => page.locator('#chat-conversations .chat-row-open', { hasText: title });
const pill = () => page.locator('#chat-pill');
let mainName;

/** Opens a conversation the way a person finds one under an agent: by searching its title. */
async function openByTitle(title) {
  const search = page.getByPlaceholder('Search conversations');
  await search.fill(title);
  await row(title).first().click();
  await pill().filter({ hasText: title }).waitFor();
  await search.fill('');
}

async function menu(item) {
  await page.getByRole('button', { name: 'Conversation options' }).click();
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}

/** The failed requests, less the package list the host reads before it mounts (not a route yet). */
function servedFailures() {
  return watched.failed.filter((line) => !line.endsWith('/elvast/api/packages'));
}

test('Chat opens with its own files and styles and shows the welcome or the main conversation', async () => {
  const styled = await page.locator('.chat-app').evaluate((node) => getComputedStyle(node).display);
  assert.equal(styled, 'flex', 'the Chat style sheet applies');
  assert.ok(await page.locator('.chat-app').evaluate((node) => node.classList.contains('chat-desk')));
  await page.locator('#chat-conversations .chat-empty, #chat-conversations .chat-row').first().waitFor();
  await screenshot(page, 'chat-start');
  assert.deepEqual(watched.errors, []);
});

test('a message with a Memory reference is sent and the agent\'s reply arrives without a reload', async () => {
  await page.getByRole('button', { name: 'New conversation' }).click();
  await notice().filter({ hasText: 'Conversation created.' }).waitFor();
  await page.getByText('Say what you want done. Your agent answers here.').waitFor();

  const picker = page.getByRole('dialog', { name: 'Reference a Memory record' });
  // The open picker takes the keyboard; put away with Escape, it gives it back to the composer.
  await page.getByRole('button', { name: 'Reference Memory' }).click();
  await picker.getByRole('button', { name: 'Garden plans' }).waitFor();
  await page.waitForFunction(() => document.getElementById('chat-picker')?.contains(document.activeElement));
  await page.keyboard.press('Escape');
  await picker.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'chat-input');
  await page.getByRole('button', { name: 'Reference Memory' }).click();
  await picker.getByRole('button', { name: 'Garden plans' }).click();
  await page.getByRole('button', { name: 'Remove reference: Garden plans' }).waitFor();
  // Choosing a record closes the picker and gives the composer the focus back.
  await picker.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'chat-input');
  await screenshot(page, 'chat-compose');

  // A picker left open while the message is sent closes with the send.
  await page.getByRole('button', { name: 'Reference Memory' }).click();
  await picker.waitFor();
  await composer().fill('What should I plant first?');
  await composer().press('Enter');
  const mine = page.locator('.chat-message.mine', { hasText: 'What should I plant first?' });
  await mine.waitFor();
  await picker.waitFor({ state: 'hidden' });
  await mine.getByRole('button', { name: 'Memory: Garden plans' }).waitFor();
  assert.equal(await composer().inputValue(), '', 'the composer is cleared once the message is saved');
  await page.locator('.chat-message:not(.mine)', { hasText: 'Hello from your agent. I read Garden plans.' }).waitFor({ timeout: 90000 });
  assert.equal(await page.locator('.chat-message.mine', { hasText: 'What should I plant first?' }).count(), 1, 'the message is shown once');
  await screenshot(page, 'chat-reply');
});

test('the reply\'s turn context shows what the turn recorded: its state, its size, the model that ran and the exact input', async () => {
  const reply = page.locator('.chat-message:not(.mine)', { hasText: 'Hello from your agent. I read Garden plans.' });
  await reply.hover();
  await reply.getByRole('button', { name: 'Inspect turn context' }).click();
  const view = page.locator('.chat-context-view');
  await view.getByText('Turn: replied', { exact: false }).waitFor();
  const size = (await view.getByText(/characters · approximately/).innerText()).match(/^(\d+) characters · approximately (\d+) tokens/);
  assert.ok(size, 'the size line is shown');
  assert.ok(Number(size[1]) > 0 && Number(size[2]) === Math.ceil(Number(size[1]) / 4), `the estimate follows the characters: ${size[0]}`);
  await view.getByText('reported by the provider: sonnet', { exact: false }).waitFor();
  await view.getByText('Exact stored input').click();
  const input = view.locator('details', { hasText: 'Exact stored input' }).locator('pre');
  assert.match(await input.nth(0).innerText(), /\S/, 'the instructions the turn sent are shown');
  assert.match(await input.nth(1).innerText(), /What should I plant first\?/, 'the turn text holds the person\'s message');
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the recorded usage wraps inside the window');
  await screenshot(page, 'chat-turn-context');
  await view.getByRole('button', { name: 'Close context' }).click();
  await view.waitFor({ state: 'hidden' });
});

test('the conversation can be pinned and renamed from its options', async () => {
  // Answered, the conversation names the agent who answered in it.
  await pill().filter({ hasText: mainName }).filter({ hasText: 'New conversation' }).waitFor();
  await menu('Pin');
  await page.locator('[data-action="menu-pin"]', { hasText: 'Unpin' }).waitFor({ state: 'attached' });
  await menu('Rename');
  const title = page.getByLabel('Conversation title');
  await title.fill('Planting order');
  await page.getByRole('button', { name: 'Save title' }).click();
  await notice().filter({ hasText: 'Conversation renamed.' }).waitFor();
  await pill().filter({ hasText: 'Planting order' }).waitFor();
  const listed = await page.evaluate(async () => (await (await fetch('/elvast/api/chat')).json()).conversations);
  const renamed = listed.find((c) => c.title === 'Planting order');
  assert.ok(renamed?.pinned, 'the server keeps the pin and the new title');
  await screenshot(page, 'chat-pinned-renamed');
});

test('switching conversations keeps each one\'s unsent text', async () => {
  await page.getByRole('button', { name: 'New conversation' }).click();
  await notice().filter({ hasText: 'Conversation created.' }).waitFor();
  await composer().fill('A thought for later');
  // A conversation started without an agent is a row of its own, answered
  // or not: choosing the agent who answered opens that agent's own chat.
  await row('New conversation').waitFor();
  await page.locator('#chat-conversations .chat-row-open', { hasText: mainName }).click();
  await page.locator('#chat-conversations .chat-roster [aria-current="true"]', { hasText: mainName }).waitFor();
  await page.getByText('Say what you want done. Your agent answers here.').waitFor();
  await row('Planting order').click();
  await pill().filter({ hasText: 'Planting order' }).waitFor();
  await page.locator('.chat-message', { hasText: 'What should I plant first?' }).waitFor();
  assert.equal(await composer().inputValue(), '');
  await row('New conversation').click();
  await pill().filter({ hasText: 'New conversation' }).waitFor();
  await page.getByText('Say what you want done. Your agent answers here.').waitFor();
  // Only the open conversation's row is marked, not the agent's row left before.
  await page.waitForFunction(() => [...document.querySelectorAll('#chat-conversations [aria-current="true"]')]
    .map((marked) => marked.querySelector('strong')?.textContent).join() === 'New conversation');
  // The draft comes back once the conversation has loaded, which takes a moment on a busy machine.
  await page.waitForFunction(() => document.querySelector('#chat-input')?.value === 'A thought for later');
  await composer().fill('');
});

test('the agent\'s profile shows its Canvas, its own Memory page edited in place, and its Chats', async () => {
  const agents = await page.evaluate(async () => (await (await fetch('/elvast/api/agents')).json()).agents);
  const main = agents.find((a) => a.main) ?? agents[0];
  assert.ok(main, 'the profile has an agent');
  const created = await page.evaluate(async (agentId) => {
    const answer = await fetch('/elvast/api/chat', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: crypto.randomUUID(), title: 'Weekly review', agentId }),
    });
    return answer.json();
  }, main.id);
  assert.ok(created);
  await page.locator('#chat-conversations .chat-roster', { hasText: main.name }).click();
  await page.locator('#chat-pill', { hasText: main.name }).waitFor();
  await page.locator('#chat-pill').click();
  const profile = page.locator('.agent-profile');
  await profile.getByRole('heading', { name: main.name, level: 2 }).waitFor();
  await profile.getByText('Connection').waitFor();
  await profile.getByText('This page is in Memory under System; the same blocks open there.').waitFor({ timeout: 20000 });

  // The new block appears with the caret in it, and what is typed stays whole
  // while saves travel and the page's polls redraw the profile around it.
  const blocks = profile.locator('textarea.profile-block-text');
  const before = await blocks.count();
  await profile.getByRole('button', { name: '＋ Add a block' }).click();
  await page.waitForFunction((n) => document.querySelectorAll('.agent-profile textarea.profile-block-text').length === n, before + 1);
  const block = blocks.last();
  await page.waitForFunction(() => document.activeElement === [...document.querySelectorAll('.agent-profile textarea.profile-block-text')].at(-1));
  await page.keyboard.type('Keep the garden notes short.');
  await profile.locator('.profile-save-state', { hasText: 'Saved in Memory' }).waitFor();
  assert.equal(await block.inputValue(), 'Keep the garden notes short.');
  // Typing saves as it goes; the whole sentence is in Memory once the last save lands.
  const blockId = await block.getAttribute('data-block-text');
  await waitFor(async () => {
    const stored = await page.evaluate(async (id) => (await (await fetch(`/elvast/api/memory/records/${id}`)).json()), blockId);
    if (stored.body !== 'Keep the garden notes short.') throw new Error(`Memory holds ${JSON.stringify(stored.body)}`);
    return true;
  }, 20000, 'the block saved in the agent\'s page');
  await screenshot(page, 'chat-profile-canvas');

  // Words typed straight after Enter, while the program is still making the
  // new block, start the new block; the one Enter was pressed in keeps its text.
  const typedIn = profile.locator(`textarea[data-block-text="${blockId}"]`);
  await typedIn.press('End');
  const resume = program.hold();
  try {
    await page.keyboard.press('Enter');
    await page.keyboard.type('Water');
  } finally {
    resume();
  }
  await page.waitForFunction((n) => document.querySelectorAll('.agent-profile textarea.profile-block-text').length === n, before + 2);
  const next = blocks.last();
  await waitFor(async () => await next.inputValue() === 'Water', 10000, 'the typed word in the new block');
  assert.equal(await typedIn.inputValue(), 'Keep the garden notes short.');
  await page.keyboard.type(' the roses');
  const nextId = await next.getAttribute('data-block-text');
  await waitFor(async () => {
    const bodies = await page.evaluate(async (ids) => Promise.all(ids.map(async (id) => (await (await fetch(`/elvast/api/memory/records/${id}`)).json()).body)), [blockId, nextId]);
    if (bodies.join('|') !== 'Keep the garden notes short.|Water the roses') throw new Error(`Memory holds ${JSON.stringify(bodies)}`);
    return true;
  }, 20000, 'both blocks saved as typed');

  // A setting chosen in the profile stays chosen, and the Memory the agent
  // reads says so at once, not only once the page reads its agents again.
  const memory = profile.locator('select[data-profile-setting="access"]');
  const access = await memory.inputValue();
  const other = access === 'write' ? 'read' : 'write';
  await memory.selectOption(other);
  await notice().filter({ hasText: other === 'write' ? 'may now write to Memory' : 'Memory access changed for new turns.' }).waitFor();
  await page.locator('#chat-memory-body', { hasText: `Memory access: ${other}.` }).waitFor({ timeout: 5000 });
  await page.waitForTimeout(2500);
  assert.equal(await memory.inputValue(), other, 'the choice stays through the next poll');
  const instructions = profile.locator('#profile-instructions');
  await instructions.fill('Keep the garden notes short and kind.');
  await profile.getByRole('button', { name: 'Save instructions' }).click();
  await notice().filter({ hasText: 'Instructions saved to the agent’s Canvas.' }).waitFor();
  await page.waitForTimeout(2500);
  assert.equal(await instructions.inputValue(), 'Keep the garden notes short and kind.');
  assert.equal(await profile.getByRole('button', { name: 'Save instructions' }).count(), 0);
  await memory.selectOption(access);
  await page.locator('#chat-memory-body', { hasText: `Memory access: ${access}.` }).waitFor({ timeout: 5000 });

  // The board in the narrow details shows its title and its count of cards
  // whole, with its buttons beside or under them rather than over them.
  await profile.getByRole('button', { name: 'Open the board (Memory sources)' }).click();
  const board = page.locator('.profile-board .canvas-board');
  await board.locator('.canvas-card', { hasText: 'Standing instructions / Bible' }).waitFor();
  await board.scrollIntoViewIfNeeded();
  const [title, facts, actions] = await Promise.all(['.canvas-title', '.canvas-facts', '.canvas-actions'].map((part) => board.locator(part).evaluate((node) => {
    const box = node.getBoundingClientRect();
    return { left: box.left, right: box.right, top: box.top, bottom: box.bottom, cut: node.scrollWidth > node.clientWidth + 1 };
  })));
  assert.ok(!title.cut && title.right - title.left > 40, `the board's title is shown whole: ${JSON.stringify(title)}`);
  const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
  assert.ok(apart(facts, actions) && apart(title, actions), `the buttons stand clear of the title and the count: ${JSON.stringify({ title, facts, actions })}`);
  await screenshot(page, 'chat-profile-board');
  await profile.getByRole('button', { name: 'Close the board' }).click();
  await waitFor(async () => (await board.count()) === 0, 5000, 'the board to close');

  await profile.getByRole('tab', { name: 'Chats' }).click();
  // A transcript opened with the keyboard takes it to its Back, and Back gives it to the row again.
  const focused = (locator) => locator.evaluate((node) => node === document.activeElement);
  await profile.getByRole('button', { name: /Weekly review/ }).focus();
  await page.keyboard.press('Enter');
  await profile.getByRole('button', { name: '← Back' }).waitFor();
  await waitFor(() => focused(profile.getByRole('button', { name: '← Back' })), 5000, 'the keyboard on Back');
  await screenshot(page, 'chat-profile-chats');
  await page.keyboard.press('Enter');
  await waitFor(() => focused(profile.getByRole('button', { name: /Weekly review/ })), 5000, 'the keyboard on the row again');
  // A chat started from the inbox opens beside it, and the inbox lists it.
  const inbox = profile.locator('.profile-inbox-row');
  const listed = await inbox.count();
  await profile.getByRole('button', { name: `New chat with ${main.name}` }).click();
  await waitFor(async () => (await inbox.count()) === listed + 1, 5000, 'the new chat in the inbox');
  await profile.getByRole('tab', { name: 'Canvas' }).click();
});

// The details draw the providers' panel anew once the conversation's models
// are read, so a check of the keyboard or the panel waits for that drawing.
async function providersSettled() {
  await waitFor(() => page.evaluate(async () => {
    const panel = document.querySelector('#chat-details .chat-providers');
    if (!panel || !document.querySelector('#chat-model option')) return false;
    await new Promise((settle) => setTimeout(settle, 300));
    return panel.isConnected;
  }), 10000, 'the providers\' panel drawn for the conversation');
}

test('the provider panel lists Claude Code and says where ChatGPT stands', async () => {
  const panel = page.locator('.chat-providers');
  await panel.getByText('Conversation provider: who answers when you write.', { exact: false }).waitFor();
  await panel.getByText('Claude Code', { exact: true }).waitFor();
  await panel.locator('.chat-provider', { hasText: 'ChatGPT' }).waitFor();
  await providersSettled();
  await panel.scrollIntoViewIfNeeded();
  await screenshot(page, 'chat-inspector-providers');
  await page.getByRole('button', { name: 'Close details' }).click();
});

test('with the details open in a smaller window the heading keeps its words in rows, not a column', async () => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.getByRole('button', { name: 'Details', exact: true }).click();
  await page.locator('#chat-details').getByRole('heading', { name: 'Details' }).waitFor();
  const head = await page.locator('.chat-head').boundingBox();
  const text = await page.locator('.chat-head-text').boundingBox();
  assert.ok(head.height < 150, `the heading is ${head.height} pixels tall`);
  assert.ok(text.width > 300, `the names and the engine line have ${text.width} pixels`);
  await screenshot(page, 'chat-heading-beside-details');
  await page.getByRole('button', { name: 'Close details' }).click();
  await page.setViewportSize({ width: 1280, height: 820 });
});

test('an agent with a long name keeps the heading in rows: its pill cuts the name', async () => {
  const name = 'Gardening helper who knows everything about roses, tulips and the long winter';
  const id = await page.evaluate(async (agentName) => {
    const post = async (route, body) => (await fetch(`/elvast/api/${route}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    })).json();
    const agent = await post('agents', { name: agentName, instructions: 'Help with the garden.' });
    const agentId = (agent.agent ?? agent).id;
    await post('chat', { id: crypto.randomUUID(), title: 'Spring planting', agentId });
    return agentId;
  }, name);
  assert.ok(id);
  await openByTitle('Spring planting');
  const head = await page.locator('.chat-head').boundingBox();
  const text = await page.locator('.chat-head-text').boundingBox();
  assert.ok(head.height < 150, `the heading is ${head.height} pixels tall`);
  assert.ok(text.width > 300, `the names and the engine line have ${text.width} pixels`);
  await screenshot(page, 'chat-heading-long-name');
});

test('on a narrow page the details cover the page and keep the keyboard inside them', async () => {
  await page.setViewportSize({ width: 640, height: 800 });
  await page.getByRole('button', { name: 'Details', exact: true }).click();
  const details = page.locator('#chat-details');
  await details.getByRole('heading', { name: 'Details' }).waitFor();
  await providersSettled();
  for (let i = 0; i < 12; i += 1) await page.keyboard.press('Tab');
  assert.ok(await details.evaluate((node) => node.contains(document.activeElement)), 'focus stays in the details');
  await screenshot(page, 'chat-narrow-details');
  await page.keyboard.press('Escape');
  await details.waitFor({ state: 'hidden' });
  await page.setViewportSize({ width: 1280, height: 820 });
});

test('a failed turn shows the provider\'s failure and a retry answers', async () => {
  await openByTitle('Planting order');
  await page.locator('.chat-message', { hasText: 'What should I plant first?' }).waitFor();
  claudePlays([TAKES_MESSAGE, INIT, 'err The provider refused the request.', 'exit 1']);
  await composer().fill('And after that?');
  await composer().press('Enter');
  const note = page.locator('.chat-message', { hasText: 'And after that?' }).locator('.chat-turn-note[role="alert"]');
  await note.waitFor({ timeout: 90000 });
  assert.match(await note.innerText(), /The provider refused the request\./, 'the note gives the provider\'s own sentence');
  // The turn has ended: "Sent." goes at once rather than covering the advice.
  await waitFor(async () => (await notice().textContent()) !== 'Sent.', 1500, 'Sent. taken away');
  await screenshot(page, 'chat-turn-failed');
  replies('Then the beans.');
  await note.getByRole('button', { name: 'Try again' }).click();
  await page.locator('.chat-message:not(.mine)', { hasText: 'Then the beans.' }).waitFor({ timeout: 90000 });
  await note.waitFor({ state: 'detached' });
});

test('a turn the person stops ends with its note, and the agent is no longer said to be thinking', async () => {
  // The stand-in answers nothing for a minute: only the stop ends the turn.
  claudePlays([TAKES_MESSAGE, INIT, 'sleep 60000']);
  await composer().fill('Take your time.');
  await composer().press('Enter');
  const note = page.locator('.chat-message', { hasText: 'Take your time.' }).locator('.chat-turn-note');
  const working = page.locator('#chat-working');
  await working.filter({ hasText: 'thinking' }).waitFor({ timeout: 30000 });
  // Stopped while it runs (a turn still queued ends with a sentence of its own).
  await note.filter({ hasText: 'The agent is answering.' }).waitFor({ timeout: 90000 });
  // Stopped with the keyboard: the note's Stop goes with the stop, and the
  // keyboard goes on in the composer.
  await note.getByRole('button', { name: 'Stop' }).focus();
  await page.keyboard.press('Enter');
  await note.filter({ hasText: 'Stopped by you before the agent finished.' }).waitFor({ timeout: 60000 });
  await working.waitFor({ state: 'hidden', timeout: 10000 });
  await waitFor(() => page.evaluate(() => document.activeElement?.id === 'chat-input'), 5000, 'the keyboard in the composer');
  await screenshot(page, 'chat-turn-stopped');
});

test('a conversation opened again shows its end, the note under its last message included, and a message sent from further up comes in at the end', async () => {
  // A short window, so that the thread is longer than its room.
  await page.setViewportSize({ width: 1280, height: 520 });
  try {
    await page.locator('#chat-conversations .chat-row-open', { hasText: mainName }).click();
    await page.locator('#chat-conversations .chat-roster [aria-current="true"]', { hasText: mainName }).waitFor();
    await row('Planting order').click();
    const note = page.locator('.chat-message', { hasText: 'Take your time.' }).locator('.chat-turn-note');
    await note.filter({ hasText: 'Stopped by you before the agent finished.' }).waitFor();
    const history = page.locator('#chat-history');
    await waitFor(async () => history.evaluate((box) => box.scrollHeight > box.clientHeight), 5000, 'a thread longer than its room');
    // The notes are drawn once the turns are read, after the messages.
    await waitFor(async () => history.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight < 2), 5000, 'the thread at its end');
    const [shown, room] = await Promise.all([note.boundingBox(), history.boundingBox()]);
    assert.ok(shown.y + shown.height <= room.y + room.height + 1, 'the note under the last message is in view');
    await screenshot(page, 'chat-reopened-at-end');

    // A message sent while reading further up comes in at the end, in view.
    replies('Noted.');
    await history.evaluate((box) => { box.scrollTop = 0; });
    await composer().fill('One more thing.');
    await composer().press('Enter');
    const sent = page.locator('.chat-message.mine', { hasText: 'One more thing.' });
    await sent.waitFor();
    await waitFor(async () => {
      const [box, area] = await Promise.all([sent.boundingBox(), history.boundingBox()]);
      return box.y >= area.y - 1 && box.y + box.height <= area.y + area.height + 1;
    }, 5000, 'the message sent in view');
    await page.locator('.chat-message:not(.mine)', { hasText: 'Noted.' }).waitFor({ timeout: 90000 });
  } finally {
    await page.setViewportSize({ width: 1280, height: 820 });
  }
});

test('a consultation without a question says so, and the sentence can be put away and goes with the conversation', async () => {
  const form = page.locator('.chat-consult-form');
  const empty = () => page.waitForFunction(() => document.getElementById('chat-notice')?.textContent === '');
  await menu('Consult an agent…');
  await form.getByLabel('Consult').locator('option', { hasText: 'Builder' }).waitFor({ state: 'attached' });
  await form.getByRole('button', { name: 'Ask agent' }).click();
  await notice().filter({ hasText: 'Write the question to ask the agent.' }).waitFor();
  await screenshot(page, 'chat-consult-no-question');
  await notice().getByRole('button', { name: 'Dismiss' }).click();
  await empty();
  await form.getByRole('button', { name: 'Ask agent' }).click();
  await notice().filter({ hasText: 'Write the question to ask the agent.' }).waitFor();
  await form.getByRole('button', { name: 'Cancel' }).click();
  await row('New conversation').click();
  await pill().filter({ hasText: 'New conversation' }).waitFor();
  await empty();
});

test('the sentence about a form left incomplete leaves the form\'s buttons free to press', async () => {
  const form = page.locator('.chat-work-form');
  await menu('Run work…');
  await form.getByRole('button', { name: 'Run work' }).click();
  await notice().filter({ hasText: 'Give the release a name and say what to build.' }).waitFor();
  const sentence = await notice().boundingBox();
  for (const name of ['Run work', 'Cancel']) {
    const box = await form.getByRole('button', { name }).boundingBox();
    const apart = box.x + box.width <= sentence.x || sentence.x + sentence.width <= box.x
      || box.y + box.height <= sentence.y || sentence.y + sentence.height <= box.y;
    assert.ok(apart, `${name} at ${JSON.stringify(box)} is clear of the sentence at ${JSON.stringify(sentence)}`);
  }
  await screenshot(page, 'chat-work-form-incomplete');
  await form.getByRole('button', { name: 'Cancel' }).click({ timeout: 5000 });
  await form.waitFor({ state: 'hidden' });
});

test('a consultation is answered in its own exchange, which the note in the conversation opens', async () => {
  await openByTitle('Planting order');
  replies('Beans first, then peas.');
  await menu('Consult an agent…');
  const form = page.locator('.chat-consult-form');
  await form.getByRole('button', { name: 'Ask agent' }).click();
  await notice().filter({ hasText: 'Write the question to ask the agent.' }).waitFor();
  await form.getByLabel('Question').fill('Beans or peas first?');
  await form.getByRole('button', { name: 'Ask agent' }).click();
  await form.waitFor({ state: 'hidden' });
  assert.equal(await notice().textContent(), '', 'the sentence about the question left out went with the question asked');
  const note = page.locator('.chat-message', { hasText: 'I consulted Builder. The answer: Beans first, then peas.' });
  await note.waitFor({ timeout: 90000 });
  await note.hover();
  await note.getByRole('button', { name: 'Open consultation' }).click();
  await page.getByText('This conversation is read-only.', { exact: false }).first().waitFor();
  await page.locator('.chat-message', { hasText: 'Beans or peas first?' }).waitFor();
  await page.locator('.chat-message', { hasText: 'Beans first, then peas.' }).first().waitFor();
  // The choice of agent for a follow-up is drawn like the page's other fields.
  assert.equal(await page.getByLabel('Agent for the follow-up').evaluate((node) => getComputedStyle(node).borderTopLeftRadius), '8px');
  // The sentence keeps the bar's room; the choice takes the width of its names.
  const [sentence, choice] = await Promise.all([page.locator('#chat-readonly-note').boundingBox(), page.getByLabel('Agent for the follow-up').boundingBox()]);
  assert.ok(sentence.width >= choice.width, `the read-only sentence has ${sentence.width}px beside a choice of ${choice.width}px`);
  await screenshot(page, 'chat-consultation-exchange');
});

/**
 * The builder's run for a delivery job: it asks for a tool its grant does not
 * cover, waits for the person's decision, writes a small page with its check
 * and finishes.
 */
function builds() {
  const write = (path, text) => `write ${path} ${JSON.stringify(text)}`;
  claudePlays([
    TAKES_MESSAGE,
    INIT,
    `out ${JSON.stringify({ type: 'control_request', request_id: 'p1', request: { subtype: 'can_use_tool', tool_name: 'Deploy', input: { target: 'preview' } } })}`,
    'read /dev/null',
    write('index.html', '<!doctype html><html><head><title>Kitchen timer</title></head><body><h1 id="title">Timer</h1></body></html>'),
    write('elvast/checks/title.js', "export default async (t) => { t.expect(t.text('#title') === 'Timer', 'the title says Timer'); }"),
    `out ${JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: 'A kitchen timer page.', session_id: 's1', num_turns: 2 })}`,
    'read-to-eof /dev/null',
  ]);
}

test('work the agent proposes starts from its permission card and its job card follows the stages', async () => {
  replies('I can build that for you.\n```elvast-work\n{"kind": "create", "name": "Kitchen timer", "request": "A kitchen timer page."}\n```');
  await page.getByRole('button', { name: 'New conversation' }).first().click();
  await notice().filter({ hasText: 'Conversation created.' }).waitFor();
  await composer().fill('Build me a kitchen timer.');
  await composer().press('Enter');
  await page.locator('.chat-message:not(.mine)', { hasText: 'I can build that for you.' }).waitFor({ timeout: 90000 });
  const permission = page.locator('.chat-permission', { hasText: 'Kitchen timer' });
  await permission.waitFor({ timeout: 30000 });
  await screenshot(page, 'chat-work-permission');

  builds();
  await permission.getByRole('button', { name: 'Allow and start' }).click();
  const card = page.locator('.chat-job');
  await card.first().waitFor({ timeout: 30000 });
  await page.locator('.chat-message', { hasText: 'Started “Kitchen timer”: a new application.' }).waitFor({ timeout: 30000 });
  // The builder stops at its request; the card shows where the job stands and asks.
  const asked = card.locator('.chat-pending', { hasText: 'Deploy' });
  await asked.waitFor({ timeout: 60000 });
  await card.locator('.chat-stages [aria-current="step"]', { hasText: 'Building' }).waitFor();
  // The hand-over note names no Memory record, so it shows no record link.
  assert.equal(await page.locator('.chat-message', { hasText: 'I have handed “Kitchen timer”' }).locator('.chat-ref').count(), 0);
  await asked.scrollIntoViewIfNeeded();
  await screenshot(page, 'chat-job-permission');
  await asked.getByRole('button', { name: 'Allow once' }).click();
  await asked.waitFor({ state: 'detached', timeout: 30000 });
  await screenshot(page, 'chat-job-running');
  await page.locator('.chat-job[data-state="released"]').waitFor({ timeout: 180000 });
  await page.locator('.chat-message', { hasText: 'Release “Kitchen timer” is ready.' }).last().waitFor({ timeout: 30000 });
  await page.locator('.chat-job').getByRole('button', { name: 'Open app' }).waitFor();
  // The release opens in a tab of its own, in front; the person goes back to
  // Chat, whose hidden view would draw no frames to act on or photograph.
  const shell = await shellPage(program.browser);
  const tab = (title) => shell.locator('#chrome-tabs .tab', { hasText: title });
  await tab('Kitchen timer').and(shell.locator('.selected')).waitFor({ timeout: 30000 });
  await tab('Chat').click();
  await tab('Chat').and(shell.locator('.selected')).waitFor();
  await screenshot(page, 'chat-job-released');
  await openByTitle('Planting order');
  await page.locator('.chat-message', { hasText: 'What should I plant first?' }).waitFor();
});

const DELETED = 'Conversation deleted. Referenced Memory records are kept.';

/** The reads of the conversation list the page made since the `since`th request. */
const listReads = (since) => watched.requests.slice(since).filter((line) => /^GET \/elvast\/api\/chat(\?|$)/.test(line));

/** Keeps every sentence the notice shows from now on, so a failure can say what came instead. */
async function recordNotices() {
  await page.evaluate(() => {
    const line = /** @type {HTMLElement} */ (document.getElementById('chat-notice'));
    const shown = [];
    Object.assign(window, { shownNotices: shown });
    new MutationObserver(() => shown.push({ at: Math.round(performance.now()), text: line.textContent }))
      .observe(line, { childList: true, subtree: true, characterData: true });
  });
}

/** What the page and the server say after a deletion whose sentence did not come. */
async function deletionState(id) {
  const seen = await page.evaluate(async (gone) => {
    const listed = await fetch('/elvast/api/chat').then((answer) => answer.json()).catch((error) => ({ error: error.message }));
    const dialog = document.querySelector('dialog.ui-dialog');
    return {
      notice: document.getElementById('chat-notice')?.textContent,
      shown: window.shownNotices,
      stillListed: listed.conversations ? listed.conversations.some((c) => c.id === gone) : listed.error,
      dialog: dialog ? { open: dialog.open, text: dialog.textContent } : 'none',
      busy: document.querySelector('.chat-busy') !== null,
      welcome: !!document.querySelector('#chat-welcome:not([hidden])'),
      now: Math.round(performance.now()),
    };
  }, id);
  return `what the page showed: ${JSON.stringify(seen)}; failed requests: ${JSON.stringify(servedFailures())}; errors: ${JSON.stringify(watched.errors)}`;
}

test('deleting a conversation returns to the welcome and keeps the referenced page', async () => {
  const listed = await page.evaluate(async () => (await (await fetch('/elvast/api/chat')).json()).conversations);
  const deleted = listed.find((c) => c.title === 'Planting order')?.id;
  assert.ok(deleted, 'the conversation to delete is listed');
  // A poll reading the open conversation is still on its way when it is
  // deleted, as on a busy computer; the "not found" it then gets is about a
  // conversation no longer shown and must not take the confirmation's place.
  const poll = await holdFetches(page, { method: 'GET', path: `/chat/${deleted}` });
  await waitFor(poll.asked, 20000, 'a poll reading the open conversation');
  await recordNotices();
  await menu('Delete conversation');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete conversation', exact: true }).click();
  await notice().filter({ hasText: DELETED }).waitFor()
    .catch(async (error) => { throw new Error(`${error.message}\n${await deletionState(deleted)}`); });
  await page.locator('#chat-welcome').waitFor();
  const answered = watched.requests.length;
  await poll.release();
  // The next poll reads the list, which it does only once the held read's failure is handled.
  await waitFor(() => listReads(answered).length > 0, 20000,
    () => `a poll after the held read; asked since: ${watched.requests.slice(answered).join(', ')}`);
  const shown = await page.evaluate(() => window.shownNotices.map((line) => line.text));
  assert.deepEqual([...new Set(shown.filter(Boolean))], [DELETED], `the notice said only that the conversation was deleted\n${await deletionState(deleted)}`);
  const left = await page.evaluate(async () => (await (await fetch('/elvast/api/chat')).json()).conversations);
  assert.ok(!left.some((c) => c.title === 'Planting order'), 'the conversation is gone');
  const sources = await page.evaluate(async () => (await (await fetch('/elvast/api/chat/sources')).json()).records);
  assert.ok(sources.some((r) => r.title === 'Garden plans'));
  await screenshot(page, 'chat-deleted');
  // A poll already on its way when the conversation went may find it gone; the page passes that over.
  assert.deepEqual(servedFailures().filter((line) => !(line.startsWith('404 ') && line.includes(`/chat/${deleted}`))), []);
  assert.deepEqual(watched.errors, []);
});

test('a conversation deleted while the list is being read stays gone from the sidebar', async () => {
  const id = await page.evaluate(async () => {
    const answer = await fetch('/elvast/api/chat', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id: crypto.randomUUID(), title: 'Seed order' }),
    });
    const created = await answer.json();
    return (created?.conversation ?? created)?.id;
  });
  assert.ok(id, 'the conversation was made');
  await row('Seed order').click();
  await pill().filter({ hasText: 'Seed order' }).waitFor();
  // A poll's read of the list, answered before the deletion, arrives after it.
  const list = await holdFetches(page, { method: 'GET', path: '/elvast/api/chat', answered: true });
  await waitFor(list.asked, 20000, 'a poll\'s answered read of the list');
  await menu('Delete conversation');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete conversation', exact: true }).click();
  await notice().filter({ hasText: DELETED }).waitFor();
  await row('Seed order').waitFor({ state: 'detached' });
  const released = watched.requests.length;
  await list.release();
  // The next poll reads the list only once the held answer is handled.
  await waitFor(() => listReads(released).length > 0, 20000, () => `a read of the list after the held one; asked since: ${watched.requests.slice(released).join(', ')}`);
  assert.equal(await row('Seed order').count(), 0, 'the deleted conversation is not listed again');
});

test('leaving Chat while a change to the agent is on its way brings no error to the page', async () => {
  await page.locator('#chat-conversations .chat-roster', { hasText: mainName }).click();
  await pill().filter({ hasText: mainName }).waitFor();
  await pill().click();
  const profile = page.locator('.agent-profile');
  const instructions = profile.locator('#profile-instructions');
  await instructions.waitFor();
  await instructions.fill(`${await instructions.inputValue()} Be kind.`);
  const save = await holdFetches(page, { method: 'POST', path: '/cards' });
  await profile.getByRole('button', { name: 'Save instructions' }).click();
  await waitFor(save.asked, 5000, 'the save on its way');
  await page.locator('#local-application').selectOption('agents');
  const discard = page.getByRole('alertdialog').getByRole('button', { name: 'Discard' });
  await page.locator('.agents-list').or(discard).first().waitFor();
  if (await discard.count()) await discard.click();
  await page.locator('.agents-list').waitFor();
  await save.release();
  await page.locator('.agents-list .agents-row', { hasText: mainName }).waitFor();
  await page.waitForTimeout(1000);
  assert.deepEqual(watched.errors, []);
  await page.locator('#local-application').selectOption('chat');
  await page.locator('.chat-app').waitFor();
});
