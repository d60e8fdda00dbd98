// What the workspace panel says about the last sync.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resultText } from './sync_panel.js';

const quiet = { ok: true, pushed: 0, pulled: 0, createdInWorkspace: 0, createdHere: 0, trashedHere: 0, trashedInWorkspace: 0, openConflicts: 0, failures: [] };

test('the last sync in one sentence', () => {
  const cases = [
    [null, 'No sync has finished yet.'],
    [quiet, 'Everything was already in step.'],
    [{ ...quiet, pulled: 1, createdHere: 2, createdInWorkspace: 1 }, '3 records brought here, 1 record sent to the workspace.'],
    [{ ...quiet, trashedHere: 1, openConflicts: 2 }, '1 record moved to the trash here. 2 records changed on both sides.'],
    [{ ok: false, status: 401, error: 'Sign in to your workspace in an Elvast tab first.' },
      'The last sync did not run: Sign in to your workspace in an Elvast tab first.'],
  ];
  for (const [result, sentence] of cases) assert.equal(resultText(result), sentence);
});
