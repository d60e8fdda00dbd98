import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { fromBase64, identifier, toBase64 } from './bytes.js';
import { MemoryOfflineStore } from './storage.js';

// The engine is tested as the program carries it: the bundle that the build staged.
const staged = process.env.ELVAST_WEB_STAGE;

test('base64 round trips every length and matches the standard alphabet', () => {
  for (let length = 0; length < 8; length++) {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 97 + 250) & 255);
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString('base64'));
    assert.deepEqual(fromBase64(toBase64(bytes)), bytes);
  }
  assert.match(identifier(), /^[0-9a-f]{32}$/);
});

test('a versioned remove keeps a newer draft', async () => {
  const store = new MemoryOfflineStore();
  await store.put('o|a|draft|r|t', { version: 'v2', fields: { body: 'newer' } });
  await store.remove('o|a|draft|r|t', 'v1');
  assert.equal((await store.get('o|a|draft|r|t')).fields.body, 'newer');
  const copy = await store.get('o|a|draft|r|t');
  copy.fields.body = 'changed outside';
  assert.equal((await store.get('o|a|draft|r|t')).fields.body, 'newer', 'values are stored as copies');
  assert.deepEqual((await store.list('o|a|draft|')).map((row) => row.key), ['o|a|draft|r|t']);
  await store.remove('o|a|draft|r|t', 'v2');
  assert.equal(await store.get('o|a|draft|r|t'), undefined);
});

test('the engine edits texts without splitting a surrogate pair and sends only its own writers', async () => {
  assert.ok(staged, 'ELVAST_WEB_STAGE names the staged front ends');
  const { CollabDoc } = await import(pathToFileURL(join(staged, 'memory/collab/engine/bundle.js')).href);
  // Each emoji shares one UTF-16 unit with the one before it: the first half
  // (U+1F600 → U+1F601) or the second (U+1F600 → U+1F200). The edit must take
  // out and put in whole pairs; the final text alone cannot show a split.
  const cases = [
    ['a\u{1F600}b', 'a\u{1F601}b', ['body', 1, 2, '\u{1F601}']],
    ['\u{1F600}', '\u{1F200}', ['body', 0, 2, '\u{1F200}']],
  ];
  for (const [before, after, expected] of cases) {
    const edited = new CollabDoc(7);
    edited.replace('body', before);
    const splices = [];
    const splice = edited.splice.bind(edited);
    edited.splice = (...edit) => {
      splices.push(edit);
      return splice(...edit);
    };
    const update = edited.replace('body', after);
    assert.deepEqual(splices, [expected], `${before} → ${after}`);
    const [inserted] = edited.ranges(update);
    assert.equal(inserted.to - inserted.from, 2, 'the update inserts a whole pair');
    assert.equal(edited.text('body'), after);
  }
  const doc = new CollabDoc(7);
  assert.deepEqual([...doc.splice('title', 0, 0, '')], [0, 0]);
  assert.throws(() => doc.splice('title', 1, 0, 'x'), /Invalid text edit\./);
  assert.throws(() => doc.text('other'), /Unknown text field\./);

  const other = new CollabDoc(9, doc.snapshot());
  other.replace('title', 'From nine');
  doc.apply(other.diff(doc.vector()));
  doc.replace('title', 'From nine, and seven');
  const own = doc.diffOwned(other.vector(), [7]);
  assert.deepEqual(doc.ranges(own).map((range) => range.client), [7]);
  other.apply(own);
  assert.deepEqual(other.texts(), doc.texts());
  assert.throws(() => doc.validated(own, [9]), /This writer belongs to another principal\./);
  // A writer's own plain text edit, as the shipped bundle checks it, is accepted.
  const typed = new CollabDoc(11, other.snapshot());
  const edit = typed.replace('title', 'From nine and seven!');
  const accepted = other.validated(edit, [11]);
  assert.deepEqual(accepted.changed, ['title']);
  assert.equal(accepted.newClocks, true);
  assert.equal(accepted.doc.text('title'), 'From nine and seven!');
  accepted.doc.destroy();
});
