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
