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
