import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boardSize, dropPosition, readingOrder, settingText } from './board.js';

test('a dropped card lands on whole units inside the limits', () => {
  const cases = [
    [[12.4, 40.6], { x: 12, y: 41 }],
    [[-30, -1], { x: 0, y: 0 }],
    [[31000, 400000], { x: 30000, y: 300000 }],
    [[Number.NaN, 5], { x: 0, y: 5 }],
  ];
  for (const [[x, y], expected] of cases) assert.deepEqual(dropPosition(x, y), expected, `${x},${y}`);
  assert.deepEqual(dropPosition(900, 900, { maxX: 600, maxY: 300 }), { x: 600, y: 300 });
});

test('the board grows to keep a free cell beyond the farthest card', () => {
  assert.deepEqual(boardSize([], { width: 800, height: 500 }), { width: 800, height: 500 });
  assert.deepEqual(boardSize([{ x: 1200, y: 0 }, { x: 0, y: 540 }], { width: 800, height: 500 }),
    { width: 1200 + 264 + 300, height: 540 + 228 + 270 });
});

test('setting values read as a person would say them', () => {
  assert.equal(settingText('model', ''), 'Claude Code default');
  assert.equal(settingText('model', '', { default: 'ChatGPT default' }), 'ChatGPT default');
  assert.equal(settingText('effort', null), 'medium');
  assert.equal(settingText('tools', []), 'None');
  assert.equal(settingText('tools', ['memory.search', 'memory.create', 'mcp.other']), 'Search Memory, Create records, mcp.other');
  assert.equal(settingText('access', { memory: 'write', canvas: 'read', projects: 'none', agents: 'ask', repositories: 'all' }),
    'Memory write · Canvas read · Projects none · Agents ask');
  assert.equal(settingText('instructions', '  '), 'Empty');
});

test('cards are read top to bottom, then left to right', () => {
  const order = readingOrder([{ id: 'c', x: 0, y: 270 }, { id: 'b', x: 300, y: 0 }, { id: 'a', x: 0, y: 0 }]);
  assert.deepEqual(order.map((card) => card.id), ['a', 'b', 'c']);
});
