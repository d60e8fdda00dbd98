import { test } from 'node:test';
import assert from 'node:assert/strict';
import { snippetParts } from './snippet.js';

const shown = (snippet) => snippetParts(snippet).map((part) => (part.match ? `<${part.text}>` : part.text)).join('');

test('a snippet keeps wiki links whole and marks only the matches', () => {
  const cases = [
    ['plain [match] in text', 'plain <match> in text'],
    ['see [[Trip to [Lisbon]]] soon', 'see [[Trip to <Lisbon>]] soon'],
    ['[[[Lisbon]]] is a link found whole', '[[<Lisbon>]] is a link found whole'],
    ['a [[Plain link]] and [found] after', 'a [[Plain link]] and <found> after'],
    ['[two] [matches]', '<two> <matches>'],
    ['…an unclosed [[link and [word]…', '…an unclosed [[link and <word>…'],
    ['', ''],
  ];
  for (const [snippet, expected] of cases) assert.equal(shown(snippet), expected, snippet);
});
