// The Corvana window's pure rules: which launch addresses a release may open,
// how a request names its project, where the window is, and which drafts stay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keepNewestDrafts, launchAddress, projectBadges, projectCardName, projectCount, readRoute, slug, writeRoute }
  from '../../web/local/src/corvana/model.js';

const running = (url) => ({ runtime: { state: 'running' }, launch: { url } });

test('only a loopback address on an ordinary port is opened', () => {
  assert.equal(launchAddress(running('http://127.0.0.1:4100/')), 'http://127.0.0.1:4100/');
  assert.equal(launchAddress({ state: 'ready', launch: { url: 'http://127.0.0.1:1024/app' } }), 'http://127.0.0.1:1024/app');
  for (const url of ['http://localhost:4100/', 'http://10.0.0.1:4100/', 'https://127.0.0.1:4100/', 'http://127.0.0.1:1023/',
    'http://127.0.0.1/', 'http://127.0.0.1:8300/', 'http://127.0.0.1:8400/', 'http://me:pw@127.0.0.1:4100/', 'not an address']) {
    assert.throws(() => launchAddress(running(url)), { message: 'The runtime returned an unsupported launch reference.' }, url);
  }
  assert.throws(() => launchAddress({ runtime: { state: 'stopped' }, launch: { url: 'http://127.0.0.1:4100/' } }),
    { message: 'The runtime did not return a ready launch reference.' });
  assert.throws(() => launchAddress({ state: 'failed', blocker: { message: 'No browser.' } }), { message: 'No browser.' });
});

test('a new project is named by a slug of the words', () => {
  const cases = [['Notes', 'Notes'], ['  Café au lait! ', 'Cafe-au-lait'], ['日本語', 'app'], ['', 'app'],
    ['a'.repeat(39) + ' b', 'a'.repeat(39)], ['x'.repeat(50), 'x'.repeat(40)]];
  for (const [words, name] of cases) assert.equal(slug(words), name, words);
});

test('a project card is named in the words a person wrote, never by a cut slug', () => {
  const prompt = 'A tip calculator that splits a restaurant bill between friends';
  const made = { name: slug(prompt), description: prompt };
  const cases = [
    [made, [], [], prompt],
    [{ ...made, name: `${slug(prompt)}-1a2b3c4d` }, [], [], prompt],
    [made, [], [{ name: 'Tip splitter', createdAt: '1' }], 'Tip splitter'],
    [made, [{ name: 'Tips 1.0', createdAt: '2' }], [{ name: 'Tip splitter', createdAt: '1' }], 'Tips 1.0'],
    [{ name: 'ledger', description: 'Household accounts' }, [], [], 'ledger'],
    [{ name: 'ledger', description: '' }, [], [{ kind: 'variation', createdAt: '1' }], 'Variation'],
  ];
  for (const [project, releases, jobs, shown] of cases) assert.equal(projectCardName(project, releases, jobs), shown);
  assert.deepEqual([0, 1, 2].map(projectCount), ['0 projects', '1 project', '2 projects']);
});

test('the place in the window survives a reload through its fragment', () => {
  const place = { project: 'p1', view: 'files', contribution: null, at: 'abc', path: 'src', file: 'src/a.js', compare: '' };
  assert.deepEqual(readRoute('#' + writeRoute(place)), { ...place, compare: '' });
  assert.equal(writeRoute({ project: null, view: 'files' }), '');
  assert.equal(readRoute('#project=p1&view=nonsense').view, 'overview');
});

test('the newest 64 drafts are kept and project cards say what their jobs do', () => {
  const drafts = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`d${i}`, { savedAt: i }]));
  const kept = keepNewestDrafts(drafts);
  assert.equal(Object.keys(kept).length, 64);
  assert.ok(!('d5' in kept) && 'd6' in kept && 'd69' in kept);
  assert.deepEqual(projectBadges(undefined), [{ text: 'Open to reconnect to jobs', state: null }]);
  assert.deepEqual(projectBadges({ ready: true, jobs: [{ state: 'released' }] }), [{ text: 'Open releases and jobs', state: null }]);
  // Each state once, named for the person and kept for its tone.
  assert.deepEqual(projectBadges({ ready: true, jobs: [{ state: 'running' }, { state: 'waiting-input' }, { state: 'running' }] }),
    [{ text: 'Working', state: 'running' }, { text: 'Needs your input', state: 'waiting-input' }]);
});
