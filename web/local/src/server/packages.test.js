import { test } from 'node:test';
import assert from 'node:assert/strict';
import { noticeAfter, packageRow } from './packages.js';

test('a package row offers the installed versions that are not active and the way back', () => {
  const cases = [
    // The built-in version runs: every installed version can be used, no rollback.
    [{ id: 'chat', bundled: '0.1.0', active: '0.1.0', knownGood: null, installed: [{ version: '0.2.0', name: 'Chat' }], failed: [] },
      { name: 'Chat', usable: ['0.2.0'], rollbackTo: null }],
    // An installed version runs: back to the known-good one.
    [{ id: 'chat', bundled: '0.1.0', active: '0.3.0', knownGood: '0.2.0', installed: [{ version: '0.2.0' }, { version: '0.3.0', name: 'Chat three' }] },
      { name: 'Chat three', usable: ['0.2.0'], rollbackTo: '0.2.0' }],
    // No known-good version: back to the built-in one.
    // A built-in application without a manifest name reads as people know it.
    [{ id: 'chat', bundled: '0.1.0', active: '0.2.0', installed: [{ version: '0.2.0' }] }, { name: 'Chat', usable: [], rollbackTo: '0.1.0' }],
    [{ id: 'compute', bundled: '0.2.0', active: '', installed: [] }, { name: 'Devices', usable: [], rollbackTo: null }],
    // Neither: the words of the page.
    [{ id: 'tool', bundled: null, active: '1.0.0', installed: [{ version: '1.0.0' }] }, { name: 'tool', usable: [], rollbackTo: 'bundled' }],
  ];
  for (const [entry, expected] of cases) {
    const row = packageRow(entry);
    assert.deepEqual({ name: row.name, usable: row.usable, rollbackTo: row.rollbackTo }, expected, JSON.stringify(entry));
  }
  const row = packageRow(cases[1][0]);
  assert.deepEqual(row.installed, [{ version: '0.2.0', active: false }, { version: '0.3.0', active: true }]);
});

test('notices name the package and version the program answered', () => {
  assert.equal(noticeAfter.activate({ id: 'chat', version: '0.2.0' }), 'Chat 0.2.0 is active; it is served on the next load of that application.');
  assert.equal(noticeAfter.rollback({ id: 'chat', version: '0.1.0' }), 'Chat 0.1.0 is served again.');
  assert.equal(noticeAfter.rollback({ id: 'notes', version: '' }), 'notes bundled is served again.');
  assert.match(noticeAfter.install({ id: 'chat', version: '0.2.0' }), /Chat 0\.2\.0.*Use 0\.2\.0/);
});
