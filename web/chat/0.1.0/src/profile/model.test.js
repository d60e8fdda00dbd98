// How the profile draws and adds blocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dataForKind, kindAfter, roleOf, visibleBlocks } from './model.js';

test('unknown block types: Text at the top level, left out when nested; depth is capped', () => {
  let deep = { id: 'd7', type: 'paragraph', children: [] };
  for (let i = 6; i >= 1; i -= 1) deep = { id: `d${i}`, type: 'paragraph', children: [deep] };
  const blocks = [
    { id: 'a', type: 'callout', children: [{ id: 'a1', type: 'embed' }, { id: 'a2', type: 'bullet' }] },
    deep,
  ];
  const shown = visibleBlocks(blocks);
  assert.deepEqual(shown.slice(0, 2).map((x) => [x.block.id, x.kind, x.depth]), [['a', 'paragraph', 0], ['a2', 'bullet', 1]]);
  assert.equal(shown.at(-1).block.id, 'd7');
  assert.equal(shown.at(-1).depth, 5);
});

test('the block after a heading is Text; a to-do follows a to-do', () => {
  assert.equal(kindAfter('heading'), 'paragraph');
  assert.equal(kindAfter('checklist'), 'checklist');
  assert.equal(kindAfter('weird'), 'paragraph');
  assert.deepEqual(dataForKind('heading'), { level: 2 });
  assert.deepEqual(dataForKind('checklist'), { checked: false });
  assert.deepEqual(dataForKind('quote'), {});
});

test('roles', () => {
  assert.equal(roleOf({ starter: 'builder', main: true }), 'Builder');
  assert.equal(roleOf({ main: true }), 'Main agent · coordinator and curator');
  assert.equal(roleOf({ parentId: 'p' }), 'Sub-agent');
  assert.equal(roleOf({}), 'Agent');
});
