// What the workspace panel says about the last sync.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chipText, needsSignInAgain, resultText } from './sync_panel.js';

const quiet = { ok: true, pushed: 0, pulled: 0, createdInWorkspace: 0, createdHere: 0, trashedHere: 0, trashedInWorkspace: 0, openConflicts: 0, failures: [] };

test('the last sync in one sentence, with the records still changed on both sides', () => {
  const cases = [
    [null, 0, 'No sync has finished yet.'],
    [quiet, 0, 'Everything was already in step.'],
    [{ ...quiet, pulled: 1, createdHere: 2, createdInWorkspace: 1 }, 0, '3 records brought here, 1 record sent to the workspace.'],
    [{ ...quiet, trashedHere: 1, openConflicts: 2 }, 2, '1 record moved to the trash here. 2 records changed on both sides.'],
    // A conflict is no record in step; one settled since the pass is no longer counted.
    [{ ...quiet, openConflicts: 1 }, 1, '1 record changed on both sides.'],
    [{ ...quiet, openConflicts: 1 }, 0, 'Everything was already in step.'],
    [{ ...quiet, pushed: 1, openConflicts: 2 }, 1, '1 record sent to the workspace. 1 record changed on both sides.'],
    // A record that could not be handled is not in step either.
    [{ ...quiet, failures: [{ title: 'Scan', reason: 'The file could not be downloaded.' }] }, 0, '1 record could not be synced.'],
    [{ ...quiet, pulled: 2, openConflicts: 1, failures: [{}, {}] }, 1,
      '2 records brought here. 1 record changed on both sides. 2 records could not be synced.'],
    [{ ok: false, status: 401, error: 'Sign in to your workspace in an Elvast tab first.' }, 0,
      'The last sync did not run: Sign in to your workspace in an Elvast tab first.'],
  ];
  for (const [result, open, sentence] of cases) assert.equal(resultText(result, open), sentence, JSON.stringify([result, open]));
});

test('a connected computer is asked to sign in again only after a refused sign-in', () => {
  const refused = { ok: false, status: 401, error: 'Sign in again.' };
  const cases = [
    [{ connected: true, running: false, lastResult: refused }, true],
    [{ connected: true, running: true, lastResult: refused }, false],
    [{ connected: false, running: false, lastResult: refused }, false],
    [{ connected: true, running: false, lastResult: { ...refused, status: 502 } }, false],
    // Signing in would not bring back a workspace that cannot be reached.
    [{ connected: true, running: false, lastResult: { ...refused, error: 'Your workspace cannot be reached right now. Memory keeps working on this computer.' } }, false],
    [{ connected: true, running: false, lastResult: quiet }, false],
    [{ connected: true, running: false, lastResult: null }, false],
  ];
  for (const [status, expected] of cases) assert.equal(needsSignInAgain(status), expected, JSON.stringify(status));
});

test('the header chip calls only a pass that ended ok synced', () => {
  const connected = { connected: true, running: false, conflicts: [] };
  const cases = [
    [{ ...connected, lastResult: quiet }, 'Synced'],
    // Records the pass could not handle: the summary is not ok.
    [{ ...connected, lastResult: { ...quiet, ok: false, failures: [{ id: 'x', title: 'Scan', reason: 'Refused.' }] } }, 'Not synced'],
    [{ ...connected, lastResult: { ok: false, status: 503, error: 'The workspace could not be reached.' } }, 'Not synced'],
    [{ ...connected, lastResult: null }, 'Not synced'],
    [{ ...connected, conflicts: [{}], lastResult: quiet }, 'Sync needs you'],
    [{ ...connected, running: true, conflicts: [{}], lastResult: null }, 'Syncing…'],
  ];
  for (const [status, word] of cases) assert.equal(chipText(status), word, JSON.stringify(status));
});
