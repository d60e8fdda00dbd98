// The Agents API as a Memory tab of the running program reaches it: the
// built-in agents, an agent created and changed under its revision, cards
// placed, moved and removed on the home Canvas, and the tools listing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, tabPage } from './lib/program.mjs';

let program;
let page;

before(async () => {
  program = await startProgram({ open: 'app:memory' });
  page = await tabPage(program.browser, 'http://memory.localhost/');
  await page.locator('.memory-app').waitFor();
});

after(async () => {
  await program?.stop();
});

/** One request from the tab: its status, ETag and JSON body (null when empty). */
function ask(method, path, body, revision) {
  return page.evaluate(
    async ({ method, path, body, revision }) => {
      const headers = { 'Content-Type': 'application/json' };
      if (revision !== undefined) headers['If-Match'] = revision;
      const answer = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await answer.text();
      return { status: answer.status, etag: answer.headers.get('ETag'), body: text ? JSON.parse(text) : null };
    },
    { method, path, body, revision },
  );
}

test('agents are listed, created and changed under their revision', async () => {
  const listed = await ask('GET', '/elvast/api/agents');
  assert.equal(listed.status, 200);
  assert.deepEqual(listed.body.agents.map((agent) => agent.name), ['Tibrel', 'Builder']);

  const created = await ask('POST', '/elvast/api/agents', { name: 'Ada', instructions: 'Be brief.' });
  assert.equal(created.status, 201);
  const path = `/elvast/api/agents/${created.body.id}`;
  assert.equal((await ask('PUT', path, { name: 'Ada B' })).status, 428);
  assert.equal((await ask('PUT', path, { name: 'Ada B' }, '"stale"')).status, 412);
  const renamed = await ask('PUT', path, { name: 'Ada B' }, created.etag);
  assert.equal(renamed.status, 200);
  assert.equal(renamed.body.name, 'Ada B');

  const tools = await ask('GET', '/elvast/api/tools');
  assert.equal(tools.status, 200);
  assert.equal(tools.body.tools.length, 14);
  assert.equal(tools.body.agents.length, 3);
});

test('cards are added, moved and removed on the home Canvas', async () => {
  const note = await ask('POST', '/elvast/api/memory/records', { type: 'note', title: 'Plan', body: 'Ship it' });
  assert.equal(note.status, 201);
  const home = await ask('GET', '/elvast/api/canvas/canvases/home');
  assert.equal(home.status, 200);
  const cards = '/elvast/api/canvas/canvases/home/cards';
  const added = await ask('POST', cards, { recordId: note.body.id }, home.etag);
  assert.equal(added.status, 201);
  const card = added.body.cards.at(-1);
  assert.equal(card.title, 'Plan');
  const moved = await ask('PUT', `${cards}/${card.id}`, { x: 600, y: 270 }, added.etag);
  assert.equal(moved.status, 200);
  assert.equal(moved.body.cards.at(-1).x, 600);
  assert.equal((await ask('DELETE', `${cards}/${card.id}`, undefined, added.etag)).status, 412);
  const removed = await ask('DELETE', `${cards}/${card.id}`, undefined, moved.etag);
  assert.equal(removed.status, 200);
  assert.equal(removed.body.cards.length, home.body.cards.length);
});
