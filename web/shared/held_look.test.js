// One held look at a time: when the next one goes out, and when it waits.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { UNCHANGED } from './http.js';
import { followChanges, LOOK_WAIT_S, UNTAGGED_PAUSE_MS } from './held_look.js';

/** Lets the promise chains of an answered look run to their end. */
const settle = () => new Promise((resolve) => setImmediate(resolve));

/**
 * A window with the program's side played by hand: every look sent is kept
 * with the changes it carried and is answered by the test.
 */
function fakeWindow({ tag = 't1', readFirst = false, changed = () => {} } = {}) {
  const shown = { tag };
  /** @type {{changes: {tag: string | null, wait: number}, answer: (value: any, newTag?: string | null) => Promise<void>, fail: () => Promise<void>}[]} */
  const looks = [];
  const seen = [];
  const follow = followChanges({
    tag: () => shown.tag,
    readFirst,
    look: (changes) => new Promise((resolve, reject) => {
      looks.push({
        changes: { ...changes },
        answer: async (value, newTag = null) => {
          if (value !== UNCHANGED) changes.tag = newTag;
          resolve(value);
          await settle();
        },
        fail: async () => {
          reject(new TypeError('unreachable'));
          await settle();
        },
      });
    }),
    changed: (answer, newTag) => {
      seen.push([answer, newTag]);
      return changed(answer, newTag);
    },
  });
  return { shown, looks, seen, follow };
}

test.beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'Date'] }));
test.afterEach(() => mock.timers.reset());

test('a look is held on the tag shown, and a changed answer sends the next one from its tag', async () => {
  const { looks, seen, follow, shown } = fakeWindow();
  assert.equal(follow.send(), true);
  assert.equal(follow.send(), true, 'a second send while one is held sends nothing');
  assert.deepEqual(looks.map((look) => look.changes), [{ tag: 't1', wait: LOOK_WAIT_S }]);
  shown.tag = 't2';
  await looks[0].answer({ n: 2 }, 't2');
  assert.deepEqual(seen, [[{ n: 2 }, 't2']]);
  assert.equal(looks.length, 2);
  assert.equal(looks[1].changes.tag, 't2');
});

test('an unchanged answer sends the next look only when the program held it', async () => {
  const { looks, follow } = fakeWindow();
  follow.send();
  mock.timers.tick(LOOK_WAIT_S * 1000);
  await looks[0].answer(UNCHANGED);
  assert.equal(looks.length, 2, 'held the whole wait: looked again');
  mock.timers.tick(10);
  await looks[1].answer(UNCHANGED);
  assert.equal(looks.length, 2, 'answered at once, held by nothing: not sent round and round');
  assert.equal(follow.held, false);
});

test('a failed look waits for the next send', async () => {
  const { looks, follow } = fakeWindow();
  follow.send();
  await looks[0].fail();
  mock.timers.tick(LOOK_WAIT_S * 1000);
  await settle();
  assert.equal(looks.length, 1);
  assert.equal(follow.send(), true);
  assert.equal(looks.length, 2);
});

test('an answer without a tag waits a short while before the next look', async () => {
  const { looks, follow, shown } = fakeWindow({ tag: null, readFirst: true });
  follow.send();
  assert.deepEqual(looks[0].changes, { tag: null, wait: LOOK_WAIT_S }, 'the first look is a plain read');
  await looks[0].answer({ n: 1 }, null);
  assert.equal(looks.length, 1, 'not asked again at once');
  mock.timers.tick(UNTAGGED_PAUSE_MS - 1);
  assert.equal(looks.length, 1);
  mock.timers.tick(1);
  assert.equal(looks.length, 2);
  // A send of the window's own meanwhile takes the place of the one waiting.
  await looks[1].answer({ n: 2 }, null);
  shown.tag = null;
  follow.send();
  assert.equal(looks.length, 3);
  await looks[2].fail();
  mock.timers.tick(UNTAGGED_PAUSE_MS);
  assert.equal(looks.length, 3);
});

test('without a tag to look from, nothing is sent unless the window reads through its looks', () => {
  const { looks, follow } = fakeWindow({ tag: null });
  assert.equal(follow.send(), false);
  assert.equal(looks.length, 0);
});

test("a window whose own reads send the next look gets none from the answer", async () => {
  const { looks, follow } = fakeWindow({ changed: async () => false });
  follow.send();
  await looks[0].answer({ n: 2 }, 't2');
  assert.equal(looks.length, 1);
  assert.equal(follow.held, false);
});

test('stopping ends the following: no look after the held one is answered, nor after a pause', async () => {
  const cases = [
    { name: 'a changed answer', answer: (look) => look.answer({ n: 2 }, 't2') },
    { name: 'an unchanged answer after the whole wait', answer: (look) => (mock.timers.tick(LOOK_WAIT_S * 1000), look.answer(UNCHANGED)) },
  ];
  for (const { name, answer } of cases) {
    const { looks, seen, follow } = fakeWindow();
    follow.send();
    follow.stop();
    await answer(looks[0]);
    assert.equal(looks.length, 1, name);
    assert.deepEqual(seen, [], name);
    assert.equal(follow.send(), false, name);
  }
  const { looks, follow } = fakeWindow({ tag: null, readFirst: true });
  follow.send();
  await looks[0].answer({ n: 1 }, null);
  follow.stop();
  mock.timers.tick(UNTAGGED_PAUSE_MS);
  assert.equal(looks.length, 1, 'the pause after an answer without a tag');
});
