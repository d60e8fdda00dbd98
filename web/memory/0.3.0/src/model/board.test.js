import { test } from 'node:test';
import assert from 'node:assert/strict';
import { boardColumns, boardMovable } from './board.js';

const card = (title, props = {}, type = 'note') => ({ title, type, props });
const heads = (columns) => columns.map((column) => `${column.name}:${column.records.map((r) => r.title).join('+')}`);
const status = [{ name: 'Status', type: 'select', options: ['To do', 'Doing', 'Done'] }];

test('a declared choice keeps every option as a column, in the declared order, whichever card is newest', () => {
  // Records come newest first: the moved card leads, and the columns stay put.
  const before = [card('A', { Status: 'Done' }), card('B', { Status: 'Doing' })];
  const after = [card('B', { Status: 'Done' }), card('A', { Status: 'Done' })];
  assert.deepEqual(heads(boardColumns(before, 'prop:Status', status)), ['To do:', 'Doing:B', 'Done:A']);
  assert.deepEqual(heads(boardColumns(after, 'prop:Status', status)), ['To do:', 'Doing:', 'Done:B+A']);
});

test('values no declaration names follow the options, and a column emptied by a move stays while it was seen', () => {
  const records = [card('A', { Status: 'Waiting' }), card('B'), card('C', { Status: 'Doing' })];
  assert.deepEqual(heads(boardColumns(records, 'prop:Status', status)), ['To do:', 'Doing:C', 'Done:', 'Waiting:A', 'No value:B']);
  const free = [card('A', { Owner: 'Zoë' }), card('B', { Owner: 'ada' })];
  assert.deepEqual(heads(boardColumns(free, 'prop:Owner', [], ['Bo'])), ['ada:B', 'Bo:', 'Zoë:A']);
});

test('an ungrouped board is in columns by kind, in the order of the kinds', () => {
  const records = [card('N', {}, 'note'), card('F', {}, 'folder'), card('P', {}, 'page')];
  assert.deepEqual(heads(boardColumns(records, 'none', [])), ['Folder:F', 'Page:P', 'Note:N']);
  assert.deepEqual(heads(boardColumns([card('x', {}, 'note')], 'tag', [])), ['No tag:x']);
});

test('only a board of one text or choice property moves cards', () => {
  const declared = [...status, { name: 'Due', type: 'date' }, { name: 'Labels', type: 'multi', options: ['a'] }];
  const cases = [['prop:Status', true], ['prop:Free', true], ['prop:Due', false], ['prop:Labels', false], ['type', false], ['none', false]];
  for (const [groupBy, movable] of cases) assert.equal(boardMovable(groupBy, declared), movable, groupBy);
});
