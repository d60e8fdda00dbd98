// The marks and states every Chat surface shares.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { activityLine, avatarFor, avatarHtml, hashId, presenceOf, rosterAgents } from './identity.js';

test('hashId is 32-bit FNV-1a over code points', () => {
  assert.equal(hashId(''), 2166136261);
  assert.equal(hashId(undefined), 2166136261);
  assert.equal(hashId('a'), 0xe40c292c);
  assert.equal(hashId('foobar'), 0xbf9cf968);
});

test('an agent keeps one glyph and tone; the main agent has its own', () => {
  const agent = { id: 'agent-7f2c', name: 'Iris' };
  assert.deepEqual(avatarFor(agent), avatarFor({ ...agent, name: 'Renamed' }));
  const { tone, glyph } = avatarFor(agent);
  assert.ok(tone >= 2 && tone <= 8);
  assert.ok(['leaf', 'seed', 'spark', 'arch', 'orbit', 'weave'].includes(glyph));
  assert.deepEqual(avatarFor({ id: 'x', main: true }), { glyph: 'main', tone: 1 });
  assert.deepEqual(avatarFor(null), { glyph: 'neutral', tone: 0 });
});

test('a mark is labelled with the name and state, a plain mark with the name only', () => {
  assert.match(avatarHtml({ id: 'a', name: 'Iris' }, { state: 'working', detail: 'tests' }), /aria-label="Iris: Working · tests"/);
  assert.match(avatarHtml({ id: 'a', name: 'Iris' }, { state: 'bogus' }), /data-state="idle"/);
  const plain = avatarHtml({ id: 'a', name: 'Iris' }, { state: 'none' });
  assert.match(plain, /aria-label="Iris"/);
  assert.doesNotMatch(plain, /mark-badge/);
  assert.match(avatarHtml(null), /aria-label="Conversation"/);
  assert.match(avatarHtml({ id: 'a', name: '<b>' }), /&lt;b&gt;/);
});

test('presence takes the highest state; an equal state takes the later detail', () => {
  const conversation = (id, state, at, extra = {}) => ({ id, agentId: 'a', updatedAt: at, unread: 1, activity: { state, detail: id, at }, ...extra });
  const mixed = presenceOf([conversation('c1', 'working', '2026-01-02'), conversation('c2', 'waiting', '2026-01-01')], 'a');
  assert.equal(mixed.state, 'waiting');
  assert.equal(mixed.unread, 2);
  assert.equal(mixed.latest.id, 'c1');
  const same = presenceOf([conversation('c1', 'working', '2026-01-01'), conversation('c2', 'working', '2026-01-03')], 'a');
  assert.equal(same.detail, 'c2');
  const member = { id: 'm', members: [{ kind: 'agent', actorId: 'a' }], activity: { state: 'thinking' } };
  assert.equal(presenceOf([member], 'a').state, 'thinking');
  assert.equal(presenceOf([], 'a').state, 'idle');
});

test('activity lines', () => {
  assert.equal(activityLine('Iris', { state: 'working', detail: 'Working: tests' }), 'Iris is working · tests');
  assert.equal(activityLine('', { state: 'thinking' }), 'The agent is thinking…');
  assert.equal(activityLine('Iris', { state: 'waiting' }), 'Iris is waiting for you');
  assert.equal(activityLine('Iris', { state: 'done' }), '');
});

test('the roster keeps archived agents only while a conversation names them, main first', () => {
  const agents = [
    { id: 'z', name: 'Zed' }, { id: 'm', name: 'Main', main: true }, { id: 'b', name: 'Bea', status: 'archived' },
    { id: 'o', name: 'Old', status: 'archived' },
  ];
  const conversations = [{ id: 'c', members: [{ kind: 'agent', actorId: 'b' }] }];
  assert.deepEqual(rosterAgents(agents, conversations).map((a) => a.id), ['m', 'b', 'z']);
});
