// The Corvana window's requests: how each way of going wrong reads to the
// person, and which of them may have done their work all the same.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { api, mayHaveArrived } from './api.js';

const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const hanging = (url, init) => new Promise((resolve, reject) =>
  init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));

test('a job request that failed says so in Corvana\'s words, and says whether the job may be queued all the same', async () => {
  const unreachable = 'Corvana on this computer could not be reached. Please try again.';
  const cases = [
    { name: 'nothing answered', fetch: async () => { throw new TypeError('Failed to fetch'); }, message: unreachable, status: undefined, arrived: true },
    { name: 'no answer in time', fetch: hanging, message: unreachable, status: 408, arrived: true },
    { name: 'a gateway page', fetch: async () => new Response('<html>', { status: 502 }),
      message: 'Corvana on this computer could not complete this request.', status: 502, arrived: true },
    { name: 'a success that is no JSON', fetch: async () => new Response('<html>', { status: 201 }),
      message: 'Corvana on this computer gave an unreadable answer.', status: 500, arrived: true },
    { name: 'a refusal', fetch: async () => json({ error: 'Choose up to eight releases.' }, 400),
      message: 'Choose up to eight releases.', status: 400, arrived: false },
    { name: 'a refusal without words', fetch: async () => json({}, 409), message: 'Please try again.', status: 409, arrived: false },
  ];
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    for (const { name, fetch, message, status, arrived } of cases) {
      globalThis.fetch = fetch;
      let settled = false;
      const asked = api.startJob('notes', { kind: 'create', prompt: 'Notes', baseReleaseIds: [] }).then(
        () => assert.fail(`${name}: the request succeeded`), (error) => error).finally(() => { settled = true; });
      // The limit is thirty seconds: a request still waiting a moment before
      // is not given up.
      mock.timers.tick(29999);
      await new Promise((resolve) => setImmediate(resolve));
      if (fetch === hanging) assert.equal(settled, false, 'given up before thirty seconds');
      mock.timers.tick(1);
      const error = await asked;
      assert.equal(error.message, message, name);
      assert.equal(error.status, status, name);
      assert.equal(mayHaveArrived(error), arrived, name);
    }
  } finally {
    mock.timers.reset();
  }
});

test('a request with a body is a JSON POST under the Corvana prefix; one without is a GET, and 204 reads as nothing', async () => {
  const sent = [];
  globalThis.fetch = async (url, init) => {
    sent.push({ url, method: init.method, type: init.headers['Content-Type'], body: init.body, cache: init.cache });
    return init.method === 'POST' ? new Response(null, { status: 204 }) : json({ projects: [] });
  };
  assert.deepEqual(await api.overview(), { projects: [] });
  assert.equal(await api.stopJob('my notes', 'j1'), null);
  assert.deepEqual(sent, [
    { url: '/elvast/api/corvana', method: 'GET', type: undefined, body: undefined, cache: 'no-store' },
    { url: '/elvast/api/corvana/projects/my%20notes/jobs/j1/stop', method: 'POST', type: 'application/json', body: '{}', cache: 'no-store' },
  ]);
});
