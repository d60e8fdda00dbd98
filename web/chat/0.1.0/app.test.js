// The list's order, merge and texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { conversationOrder, filterByTitle, linksIn, mergeConversations, rowMembers, timeText, unreadText } from './app.js';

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
