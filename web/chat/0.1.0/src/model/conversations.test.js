// The list's order, merge and texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conversationOrder, filterByTitle, linksIn, memoryReferences, mergeConversations, rowMembers, timeText, unreadText } from './conversations.js';

test('pinned first, then newest, then greater id', () => {
  const list = [
    { id: 'a', updatedAt: '2026-01-02' }, { id: 'b', updatedAt: '2026-01-03' },
    { id: 'c', updatedAt: '2026-01-01', pinned: true }, { id: 'd', updatedAt: '2026-01-02' },
  ];
  assert.deepEqual(list.sort(conversationOrder).map((c) => c.id), ['c', 'b', 'd', 'a']);
});

test('a merge updates known conversations in place and puts new ones on top', () => {
  const merged = mergeConversations([{ id: 'a', title: 'Old' }, { id: 'b', title: 'B' }], [{ id: 'a', title: 'New' }, { id: 'c', title: 'C' }]);
  assert.deepEqual(merged.map((c) => `${c.id}:${c.title}`), ['c:C', 'a:New', 'b:B']);
});

test('texts of a row', () => {
  assert.equal(unreadText(120), '99+');
  assert.equal(unreadText(99), '99');
  assert.equal(rowMembers({ members: [{ name: 'Iris', label: 'Agent' }, { name: 'Ann' }] }), 'Iris · Agent, Ann');
  assert.equal(rowMembers({ members: [] }), 'Private');
  assert.deepEqual(filterByTitle([{ title: 'Garden Plan' }, { title: 'Taxes' }], 'gArd').map((c) => c.title), ['Garden Plan']);
  const now = new Date('2026-03-04T15:00:00');
  assert.doesNotMatch(timeText('2026-03-04T09:05:00', now), /Mar/);
  assert.match(timeText('2026-02-01T09:05:00', now), /Feb/);
  assert.equal(timeText('not a time', now), '');
});

test('links lose trailing punctuation and are listed once', () => {
  assert.deepEqual(linksIn('See https://a.test/x. And http://b.test/y; again https://a.test/x, ftp://c.test'), ['https://a.test/x', 'http://b.test/y']);
});

test('a hosted run says how long it waited or went, and what it left to open', async () => {
  const { runResultLine, runTimeText } = await import('./runs.js');
  const now = Date.parse('2026-01-01T00:10:00Z');
  assert.equal(runTimeText({ state: 'queued', createdAt: '2026-01-01T00:09:30Z' }, now), 'waiting 30 s');
  assert.equal(runTimeText({ state: 'running', startedAt: '2026-01-01T00:08:55Z' }, now), '1 min 5 s elapsed, not progress');
  assert.equal(runTimeText({ state: 'finished', startedAt: '2026-01-01T00:00:00Z', endedAt: '2026-01-01T00:02:00Z' }, now), '2 min 0 s total');
  const cases = [
    [{ kind: 'review', state: 'finished', verdict: 'approve' }, false, /^Review verdict: approve \(/],
    [{ state: 'failed' }, false, /^Failed: the run stopped$/],
    [{ state: 'finished', result: { state: 'building' } }, false, /^Nothing to open: the result is building$/],
    [{ state: 'finished' }, true, /^Nothing to open from here:/],
    [{ state: 'finished' }, false, /^Nothing to open: this run recorded no version \(no pushed commit\)\.$/],
    [{ state: 'finished', headCommit: 'abc' }, false, /^Nothing to open: this run recorded no version\.$/],
  ];
  for (const [run, fromAgents, line] of cases) assert.match(runResultLine(run, fromAgents).text, line);
  assert.equal(runResultLine({ state: 'finished', result: { state: 'available', kind: 'page', title: 'Shop' } }, false).button, 'Open app: Shop');
  assert.equal(runResultLine({ state: 'running' }, false).text, '');
});

test('only Memory records are shown as references; a hand-over marker is not', () => {
  const message = { references: [{ id: 'r1', title: 'Garden plans' }, { type: 'delegation', toAgentName: 'Builder', release: 'Timer' }, { id: '' }] };
  assert.deepEqual(memoryReferences(message).map((r) => r.id), ['r1']);
  assert.deepEqual(memoryReferences({}), []);
});
