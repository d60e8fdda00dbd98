// Compute speaks the words of the system it runs on: none of its front ends'
// texts names a platform, a shell or a disk format this system does not have.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';

const FOREIGN = ['Windows', 'Hyper-V', 'Command Prompt', '.vhd', 'Edge or Chrome', 'PowerShell script'];
const FOLDERS = [new URL('./', import.meta.url), new URL('../../../local/src/', import.meta.url)];

test('no Compute text names a foreign platform', () => {
  let read = 0;
  for (const folder of FOLDERS) {
    const files = readdirSync(folder).filter((name) => /\.(js|css|html)$/.test(name) && !name.endsWith('.test.js'));
    for (const name of files) {
      const text = readFileSync(new URL(name, folder), 'utf8').toLowerCase();
      for (const word of FOREIGN) assert.ok(!text.includes(word.toLowerCase()), `${name} says “${word}”`);
      read += 1;
    }
  }
  assert.ok(read >= 4, 'both front ends were read');
});
