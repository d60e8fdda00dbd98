import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// The live client is tested as the program carries it, beside its bundled engine.
const staged = process.env.ELVAST_WEB_STAGE;
const load = async (file) => import(pathToFileURL(join(staged, 'memory/collab', file)).href);

/** A room that answers each action from a table; `post` can be made to fail. */
function fakeRoom({ joinFailures = [], postFailure = null } = {}) {
  const calls = [];
  const failures = [...joinFailures];
  const request = async (action, body) => {
    calls.push({ action, body });
    if (action === 'join') {
      const status = failures.shift();
      if (status) throw Object.assign(new Error('That writer is taken.'), { status });
      return { account: 'acc', clientId: 77, offset: 3, id: 's1', secret: 'x' };
    }
    if (action === 'sync') return { seq: 1, record: { id: body.recordId, title: '', body: '' } };
    if (action === 'post' && postFailure) throw Object.assign(new Error(postFailure.message), { status: postFailure.status });
    return {};
  };
  return { calls, request };
}

async function client(room) {
  assert.ok(staged, 'ELVAST_WEB_STAGE names the staged front ends');
  const { LiveClient } = await load('client.js');
  const { MemoryOfflineStore } = await load('storage.js');
  const statuses = [];
  const live = new LiveClient({
    account: 'acc', room: 'r1', store: new MemoryOfflineStore(), request: room.request, writer: 5,
    onStatus: (text) => statuses.push(text),
  });
  return { live, statuses };
}

test('a join refused because the writer is taken is tried once more with a new writer', async () => {
  const room = fakeRoom({ joinFailures: [409] });
  const { live } = await client(room);
  await live.connect(['r1']);
  const joins = room.calls.filter((call) => call.action === 'join');
  assert.equal(joins.length, 2);
  assert.equal(joins[0].body.writer, 5);
  assert.notEqual(joins[1].body.writer, 5);
  assert.ok(live.writers.has(77), 'the room\'s client id is one of our writers');

  const twice = fakeRoom({ joinFailures: [409, 409] });
  const { live: second } = await client(twice);
  await assert.rejects(second.connect(['r1']), (error) => error.status === 409);
});

test('a refused post blocks the text and keeps it; a busy room keeps it pending', async () => {
  const cases = [
    { status: 422, blocked: 1, pending: false, status_text: '1 edit not saved' },
    { status: 429, blocked: 0, pending: true, status_text: 'Offline — edits kept. Slow down.' },
    { status: 503, blocked: 0, pending: true, status_text: 'Offline — edits kept. Slow down.' },
  ];
  for (const expected of cases) {
    const room = fakeRoom({ postFailure: { status: expected.status, message: 'Slow down.' } });
    const { live, statuses } = await client(room);
    await live.connect(['r1']);
    live.text('r1', 'body', 'Hello');
    await live.flush().catch((error) => live.onStatus(`Offline — edits kept. ${error.message}`));
    assert.equal(live.blocked.size, expected.blocked, `status ${expected.status}`);
    assert.equal(live.pending.has('r1'), expected.pending, `status ${expected.status}`);
    assert.equal(statuses.at(-1), expected.status_text, `status ${expected.status}`);
    if (expected.blocked) {
      assert.equal(live.blocked.get('text:r1').body, 'Hello');
      live.retryBlocked();
      assert.ok(live.pending.has('r1') && live.blocked.size === 0, 'retrying puts the text back in line');
    }
    clearTimeout(live.sendTimer);
  }
});

test('text typed while a post is in flight stays pending after the post succeeds, and is being saved', async () => {
  const room = fakeRoom();
  const { live, statuses } = await client(room);
  await live.connect(['r1']);
  const send = room.request;
  live.send = async (action, body, signal) => {
    if (action === 'post') live.text('r1', 'body', 'Hello again');
    return send(action, body, signal);
  };
  live.text('r1', 'body', 'Hello');
  await live.flush();
  assert.ok(live.pending.has('r1'));
  assert.equal(statuses.at(-1), 'Saving…', 'a room that took the post is not offline');
  clearTimeout(live.sendTimer);
});
