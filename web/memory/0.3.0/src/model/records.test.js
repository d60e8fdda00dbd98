import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collectionQuery, groupRecords, previewText, propValue, recordChanges, viewConfig } from './records.js';
import { historyLine } from './history.js';
import { matchCommands } from './vocabulary.js';
import { graphHeight, graphLabel, layoutGraph } from './graph.js';

test('only the fields whose JSON differs are sent', () => {
  const record = { title: 'Plan', body: 'Agent text', tags: ['a'], props: { n: 3 } };
  assert.deepEqual(recordChanges(record, { title: 'Plan', body: 'Agent text', tags: ['a', 'b'], props: { n: 3 } }), { tags: ['a', 'b'] });
  assert.deepEqual(recordChanges(record, { props: { n: 4 } }), { props: { n: 4 } });
  assert.deepEqual(recordChanges(record, { title: 'Plan' }), {});
});

test('a property keeps the JSON type of the value it was drawn from', () => {
  const cases = [
    ['3', 3, 3],
    ['4', 3, 4],
    ['four', 3, 'four'],
    ['yes', false, true],
    ['No', true, false],
    ['a, b,, c ', ['x'], ['a', 'b', 'c']],
    [' new ', undefined, 'new'],
    ['{"a":1}', { a: 1 }, { a: 1 }],
  ];
  for (const [text, original, expected] of cases) assert.deepEqual(propValue(text, original), expected, `${text} from ${JSON.stringify(original)}`);
});

test('the collection query sends tags as JSON and the cursor only when given', () => {
  const config = viewConfig({ types: ['page', 'note'], tags: ['a,b'], q: 'x' });
  const query = new URLSearchParams(collectionQuery('home', config, null));
  assert.equal(query.get('type'), 'page,note');
  assert.equal(query.get('tags'), '["a,b"]');
  assert.equal(query.get('limit'), '100');
  assert.equal(query.has('after'), false);
  assert.equal(new URLSearchParams(collectionQuery('home', config, '100')).get('after'), '100');
});

test('a record with two tags is in both groups; one without is under "No tag"', () => {
  const groups = groupRecords([{ id: 1, tags: ['a', 'b'] }, { id: 2, tags: [] }, { id: 3, tags: ['b'] }], 'tag');
  assert.deepEqual(groups.map((g) => [g.name, g.records.map((r) => r.id)]), [['a', [1]], ['b', [1, 3]], ['No tag', [2]]]);
});

test('records group by the vocabulary the server keeps, as an agent saves it', () => {
  const records = [
    { id: 1, type: 'page', parentId: null, props: { Status: 'Doing' } },
    { id: 2, type: 'note', parentId: 'f', props: { Status: ['Done', 'Late'] } },
    { id: 3, type: 'page', parentId: 'f', props: {} },
  ];
  const cases = [
    ['type', [['Page', [1, 3]], ['Note', [2]]]],
    ['parent', [['Top level', [1]], ['Inside a folder or page', [2, 3]]]],
    ['prop:Status', [['Doing', [1]], ['Done, Late', [2]], ['No value', [3]]]],
  ];
  for (const [groupBy, expected] of cases) {
    const groups = groupRecords(records, viewConfig({ groupBy }).groupBy);
    assert.deepEqual(groups.map((g) => [g.name, g.records.map((r) => r.id)]), expected, groupBy);
  }
  // A grouping the server never writes is read as no grouping, not as a property.
  assert.equal(viewConfig({ groupBy: 'kind' }).groupBy, 'none');
  assert.equal(viewConfig({ groupBy: 'prop:' }).groupBy, 'none');
});

test('a history entry carried along by what holds it says so', () => {
  const entry = { at: 'x', kind: 'record.deleted', actor: { kind: 'person' } };
  assert.equal(historyLine(entry), 'x · deleted by person');
  assert.equal(historyLine({ ...entry, with: 'parent-id' }), 'x · deleted by person · along with what holds it');
});

test('"/h2" offers Heading 2 first', () => {
  assert.equal(matchCommands('h2')[0].label, 'Heading 2');
  assert.equal(matchCommands('').length, 12);
});

test('the graph is 420 high up to 8 nodes, labels are cut at 27 characters, nodes stay in the drawing', () => {
  assert.equal(graphHeight(3), 420);
  assert.equal(graphHeight(9), 640);
  assert.equal(graphLabel('x'.repeat(30)), `${'x'.repeat(27)}…`);
  const nodes = Array.from({ length: 9 }, (_, i) => ({ id: String(i) }));
  const placed = layoutGraph(nodes, [{ source: '0', target: '1' }, { source: '1', target: '1' }, { source: '1', target: 'gone' }], 1000, 640);
  for (const { x, y } of placed.values()) {
    assert.ok(x >= 110 && x <= 890 && y >= 40 && y <= 620, `${x},${y}`);
  }
});

test('a link preview shows the record\'s words after the heading line that repeats its title', () => {
  const cases = [
    [{ title: 'Peas', text: '# Peas' }, ''],
    [{ title: 'Peas', text: '# Peas\n\nSow in March.' }, 'Sow in March.'],
    [{ title: 'Peas', text: '# Peas and beans' }, '# Peas and beans'],
    [{ title: '', text: '# \n\nUntitled words' }, '# \n\nUntitled words'],
    [{ title: 'Peas', excerpt: 'Sow in March.', text: '# Peas' }, 'Sow in March.'],
    [{ title: 'Long', text: `# Long\n\n${'x'.repeat(300)}` }, 'x'.repeat(180)],
  ];
  for (const [record, shown] of cases) assert.equal(previewText(record), shown, JSON.stringify(record));
});
