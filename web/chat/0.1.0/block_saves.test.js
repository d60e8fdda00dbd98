// Saving blocks edited in place while a slow server answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBlockSaves } from './block_saves.js';

/** A clock whose timers run when told. */
function manualClock() {
  const timers = new Map();
  let next = 1;
  return {
    setTimeout(f) { timers.set(next, f); return next++; },
    clearTimeout(t) { timers.delete(t); },
    fire() { const all = [...timers.values()]; timers.clear(); for (const f of all) f(); },
  };
}

/** A server that holds each save until released and checks its revision as the records route does. */
function slowServer(revision = 1) {
  const server = { revision, body: '', sent: [], held: [] };
  server.send = (id, fields, ifMatch) => new Promise((resolve, reject) => {
    server.sent.push({ id, fields, ifMatch });
    server.held.push(() => {
      if (ifMatch !== server.revision) { reject(Object.assign(new Error('stale'), { status: 412 })); return; }
      server.revision += 1;
      server.body = fields.body ?? server.body;
      resolve(server.revision);
    });
  });
  server.release = async () => { server.held.shift()(); await new Promise((r) => setImmediate(r)); };
  return server;
}

const settle = () => new Promise((r) => setImmediate(r));

test('one save at a time per block: what is typed during a save goes next, whole, with the new revision', async () => {
  const clock = manualClock();
  const server = slowServer(1);
  const saves = createBlockSaves({ send: server.send, clock });
  saves.loaded([{ id: 'b', revision: 1, body: '' }], saves.mark());

  saves.edit('b', { body: 'Keep the' });
  clock.fire();
  saves.edit('b', { body: 'Keep the garden' });
  clock.fire(); // the pause ends while the first save is still on its way
  saves.edit('b', { body: 'Keep the garden notes short.' });
  clock.fire();
  assert.equal(server.sent.length, 1, 'a second save does not overtake the first');
  assert.ok(saves.busy());

  await server.release();
  assert.equal(server.sent.length, 2);
  assert.deepEqual(server.sent[1], { id: 'b', fields: { body: 'Keep the garden notes short.' }, ifMatch: 2 });
  await server.release();
  await settle();
  assert.equal(server.body, 'Keep the garden notes short.');
  assert.equal(saves.busy(), false);
  assert.equal(saves.revision('b'), 3);
});

test('a page read while a save waits or travels keeps the typed text and the newer revision', async () => {
  const clock = manualClock();
  const server = slowServer(4);
  const saves = createBlockSaves({ send: server.send, clock });
  saves.loaded([{ id: 'b', revision: 4, body: 'old' }], saves.mark());

  const readStarted = saves.mark();
  saves.edit('b', { body: 'typed' });
  // A read answered before anything was sent: the typed text stays.
  assert.equal(saves.loaded([{ id: 'b', revision: 4, body: 'old' }], readStarted)[0].body, 'typed');
  clock.fire();
  await server.release();
  await settle();
  // A read that began before the save landed brings the old text and revision; the saved ones win.
  const [block] = saves.loaded([{ id: 'b', revision: 4, body: 'old' }, { id: 'c', revision: 9, body: 'other' }], readStarted);
  assert.deepEqual([block.body, block.revision], ['typed', 5]);
  // A read that began after the save takes the page as stored, with changes made elsewhere.
  const fresh = saves.loaded([{ id: 'b', revision: 6, body: 'changed elsewhere' }], saves.mark());
  assert.deepEqual([fresh[0].body, fresh[0].revision], ['changed elsewhere', 6]);
});

test('a conflict reads the page again and sends the latest text; another failure keeps the text and says so', async () => {
  const clock = manualClock();
  const server = slowServer(7);
  const failures = [];
  const saves = createBlockSaves({
    send: server.send,
    clock,
    async onFailure(id, error, conflicts) {
      failures.push(error.status);
      if (error.status !== 412 || conflicts > 0) return false;
      saves.loaded([{ id, revision: server.revision, body: server.body }], saves.mark());
      return true;
    },
  });
  saves.loaded([{ id: 'b', revision: 6, body: '' }], saves.mark()); // someone else saved revision 7 since
  saves.edit('b', { body: 'mine' });
  clock.fire();
  saves.edit('b', { body: 'mine, longer' });
  await server.release(); // 412: the retry carries what was typed while the refused save travelled
  await server.release();
  await settle();
  assert.deepEqual(failures, [412]);
  assert.deepEqual(server.sent.map((s) => [s.fields.body, s.ifMatch]), [['mine', 6], ['mine, longer', 7]]);
  assert.equal(server.body, 'mine, longer');

  const refused = createBlockSaves({ send: async () => { throw Object.assign(new Error('Memory is read-only.'), { status: 403 }); }, clock });
  refused.edit('x', { body: 'kept' });
  await refused.flush('x');
  assert.equal(refused.failure()?.message, 'Memory is read-only.');
  assert.ok(refused.busy(), 'the unsaved text still counts as unsaved');
  assert.equal(refused.loaded([{ id: 'x', revision: 1, body: '' }], refused.mark())[0].body, 'kept');
});
