// The hosted-site module's commit graph layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { laneLayout } from './main.js';

test('a merge opens a second lane that closes where the branch began', () => {
  const rows = laneLayout([
    { sha: 'm', parents: ['a', 'b'] },
    { sha: 'b', parents: ['base'] },
    { sha: 'a', parents: ['base'] },
    { sha: 'base', parents: [] },
  ]);
  assert.deepEqual(rows.map((row) => [row.sha, row.lane]), [['m', 0], ['b', 1], ['a', 0], ['base', 0]]);
  assert.equal(rows[0].width, 2);
  assert.deepEqual(rows.map((row) => row.cells.join('')), ['●', '│●', '●│', '●┘']);
});
