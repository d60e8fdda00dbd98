// Reading the answer of a request a page sent before its modules loaded, and a request that reaches nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { HttpError, request } from './http.js';

const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

test('an answer sent for already is read as a new request would be, and nothing is fetched again', async () => {
  const fetched = [];
  globalThis.fetch = async (url) => {
    fetched.push(url);
    return json({ id: 'later' });
  };
  assert.deepEqual(await request('/elvast/api/session', { started: Promise.resolve(json({ id: 'p1' })) }), { id: 'p1' });
  await assert.rejects(request('/elvast/api/session', { started: Promise.resolve(json({ error: 'Sign in first.' }, 401)) }),
    (error) => error instanceof HttpError && error.status === 401 && error.message === 'Sign in first.');
  assert.deepEqual(fetched, []);
  assert.deepEqual(await request('/elvast/api/session'), { id: 'later' });
  assert.deepEqual(fetched, ['/elvast/api/session']);
});

test('an answer sent for already that never comes fails within the time limit', async () => {
  await assert.rejects(request('/elvast/api/session', { started: new Promise(() => {}), timeout: 20 }),
    (error) => error instanceof HttpError && error.status === 408);
});

test('a request that reaches nothing says so in words a person can act on, and stays the kind of error it was', async () => {
  globalThis.fetch = async () => { throw new TypeError('Failed to fetch'); };
  await assert.rejects(request('/elvast/api/memory/records'),
    (error) => error instanceof TypeError && error.message === 'Memory on this computer could not be reached. Please try again.' &&
      error.cause?.message === 'Failed to fetch');
  // The caller's own abort is not a program out of reach.
  globalThis.fetch = async (url, init) => new Promise((resolve, reject) => {
    init.signal.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
  });
  const stop = new AbortController();
  const asked = request('/elvast/api/memory/records', { signal: stop.signal });
  stop.abort();
  await assert.rejects(asked, (error) => error.name === 'AbortError');
});

test("a window's own words replace Memory's for every request that went wrong on its way", async () => {
  const words = { unreachable: 'W unreachable.', timedOut: 'W timed out.', unreadable: 'W unreadable.', notCompleted: 'W not completed.' };
  const cases = [
    { fetch: async () => { throw new TypeError('Failed to fetch'); }, kind: TypeError, message: words.unreachable, status: undefined },
    { fetch: (url, init) => new Promise((resolve, reject) => init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
      kind: HttpError, message: words.timedOut, status: 408 },
    { fetch: async () => new Response('<html>', { status: 200 }), kind: HttpError, message: words.unreadable, status: 500 },
    { fetch: async () => new Response('Bad gateway', { status: 502 }), kind: HttpError, message: words.notCompleted, status: 502 },
    { fetch: async () => json({ error: 'That run is unknown.' }, 404), kind: HttpError, message: 'That run is unknown.', status: 404 },
  ];
  for (const { fetch, kind, message, status } of cases) {
    globalThis.fetch = fetch;
    await assert.rejects(request('/elvast/api/compute/runs', { words, timeout: 20 }),
      (error) => error instanceof kind && error.message === message && error.status === status, message);
  }
});

test('what comes once the asking page was mounted again is refused, answer and failure alike', async () => {
  let mount = 1;
  let answer = () => json({ id: 'r1' });
  globalThis.fetch = async () => { const sent = answer; mount += 1; return sent(); };
  const reloaded = (error) => error instanceof HttpError && error.status === 401 && error.message === 'This page was reloaded.';
  const asking = () => { const at = mount; return request('/elvast/api/compute/runs', { current: () => mount === at }); };
  await assert.rejects(asking(), reloaded);
  answer = () => json({ error: 'That run is unknown.' }, 404);
  await assert.rejects(asking(), reloaded);
  // A page that still stands reads its answer.
  globalThis.fetch = async () => json({ id: 'r1' });
  assert.deepEqual(await asking(), { id: 'r1' });
});

test('a read the browser dropped is asked once more, and a write, a held look or an abort the caller asked for is told at once', async () => {
  const dropped = () => new TypeError('Load failed');
  const unreachable = (error) => error instanceof TypeError && error.message === 'Memory on this computer could not be reached. Please try again.';
  const cases = [
    { name: 'a read dropped once', options: {}, drops: 1, answer: { id: 'r1' }, sent: 2 },
    { name: 'a HEAD dropped once', options: { method: 'HEAD' }, drops: 1, answer: { id: 'r1' }, sent: 2 },
    { name: 'a read dropped twice', options: {}, drops: 2, fails: unreachable, sent: 2 },
    { name: 'a write', options: { method: 'POST', body: {} }, drops: 1, fails: unreachable, sent: 1 },
    { name: 'a held look', options: { changes: { tag: '"t1"', wait: 300 } }, drops: 1, fails: unreachable, sent: 1 },
    // A look without a tag is the window's plain read of what it shows.
    { name: 'a look with nothing to hold on', options: { changes: { tag: null, wait: 300 } }, drops: 1, answer: { id: 'r1' }, sent: 2 },
    { name: 'a time limit that ends in the pause', options: { timeout: 20 }, drops: 1, fails: unreachable, sent: 1 },
  ];
  for (const { name, options, drops, answer, fails, sent } of cases) {
    let fetched = 0;
    globalThis.fetch = async () => {
      fetched += 1;
      if (fetched <= drops) throw dropped();
      return json({ id: 'r1' });
    };
    const asked = request('/elvast/api/memory/records', options);
    if (fails) await assert.rejects(asked, fails, name);
    else assert.deepEqual(await asked, answer, name);
    assert.equal(fetched, sent, name);
  }
  // The caller gave up while the read waited to be asked again.
  let fetched = 0;
  globalThis.fetch = async () => { fetched += 1; throw dropped(); };
  const stop = new AbortController();
  const asked = request('/elvast/api/memory/records', { signal: stop.signal });
  setTimeout(() => stop.abort(), 20);
  await assert.rejects(asked, (error) => error.name === 'AbortError');
  assert.equal(fetched, 1);
});
