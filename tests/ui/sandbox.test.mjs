// A real sandbox in the running program, without the test mode's fixture
// runtime: the image is prepared from this computer, a bubblewrap sandbox is
// created and started, its terminal writes and reads a file and finds no
// network, the file stays inside the sandbox's folder, and stopping and
// discarding it leaves no process behind. A command run in it works on a
// granted folder's copy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { screenshot, startInDevicesTab, waitFor } from './lib/program.mjs';
import { processesUnder } from './lib/processes.mjs';

const NOTE = `note-${process.pid}.txt`;
let program;
let page;
let watched;
// What the running sandbox's card said it stores.
let storedWhileRunning;

// Every path below `folder` whose name is `name`.
function findAll(folder, name, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.name === name) found.push(path);
    if (entry.isDirectory() && !entry.isSymbolicLink()) findAll(path, name, found);
  }
  return found;
}

// The size the sandbox's card says its files take, such as "12 bytes".
async function storedOn(item) {
  const line = await item.locator('.meta').filter({ hasText: 'Private filesystem' }).textContent();
  return line.split(' · ').pop().replace(/ stored$/, '');
}

// The program's sandbox processes: bwrap and all it started, below the
// program's own processes (bwrap starts with a cleared environment, so it
// does not carry the program's data folder itself).
function sandboxProcesses() {
  const program_ = new Set(processesUnder(program.work));
  const parents = new Map();
  const commands = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'latin1');
      parents.set(name, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      commands.set(name, readFileSync(`/proc/${name}/cmdline`, 'latin1'));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  for (const name of parents.keys()) {
    let bwrap = false;
    for (let at = name; at && at !== '0' && !program_.has(at); at = parents.get(at)) {
      bwrap ||= (commands.get(at) || '').startsWith('/usr/bin/bwrap');
      if (bwrap && program_.has(parents.get(at))) found.push(name);
    }
  }
  return found.join(' ');
}

before(async () => {
  ({ program, page, watched } = await startInDevicesTab());
});

after(async () => {
  await program?.stop();
});

const notice = () => page.locator('#local-notice');
const terminal = () => page.locator('.environment-detail .terminal-screen');

// Creates a sandbox of that name and starts it; its card, once its terminal prompts.
async function startSandbox(name) {
  const create = page.locator('.environment-create');
  await create.getByLabel('Name').fill(name);
  await create.getByRole('button', { name: 'Create sandbox' }).click();
  const item = page.locator('[data-environment]').filter({ hasText: name });
  await item.getByRole('button', { name: 'Start' }).click();
  await terminal().filter({ hasText: 'sandbox:~$' }).waitFor({ timeout: 60000 });
  return item;
}

async function type(line) {
  await terminal().click();
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

test('the image is prepared from this computer and the sandbox runtime is ready', async () => {
  const image = page.locator('form[data-form="image"]');
  // Nothing is typed to prepare it, so there is nothing to reset either.
  await image.getByRole('button', { name: 'Prepare image' }).waitFor();
  assert.deepEqual(await image.getByRole('button').allInnerTexts(), ['Prepare image']);
  await image.getByRole('button', { name: 'Prepare image' }).click();
  await notice().filter({ hasText: 'Image prepared and verified.' }).waitFor({ timeout: 60000 });
  await page.locator('#local-runtime').filter({ hasText: /bubblewrap\): ready/ }).waitFor({ timeout: 30000 });
  // The Devices card of this computer says the same at once, not at its next reading.
  await page.locator('[data-card="computer"]', { hasNotText: 'is not prepared' }).waitFor();
  // So do the sandboxes below: the card's "Create a sandbox" takes the
  // person to a create form that is already there.
  assert.equal(await page.locator('.environment-create').count(), 1);
  await page.locator('[data-card="create"]').getByRole('button', { name: 'Create a sandbox' }).click();
  assert.equal(await page.locator('.environment-create').getByLabel('Name').evaluate((input) => input === document.activeElement), true);
  // A sandbox here is the kernel's namespaces on this computer's own
  // kernel, and both places that introduce it say so, not that it is a
  // machine apart.
  for (const intro of [page.locator('[data-card="create"] .line').first(), page.locator('[data-sandbox-intro]')]) {
    await intro.filter({ hasText: 'its own files, processes, network and user' }).waitFor();
    assert.match(await intro.innerText(), /this computer’s own kernel/);
    assert.doesNotMatch(await intro.innerText(), /machine|Nothing (in it can run|runs) on this computer itself/);
  }
  await screenshot(page, 'sandbox-runtime-ready');
});

test('a sandbox keeps its files to itself and has no network', async () => {
  const item = await startSandbox('Real');

  await type(`echo kept inside > ${NOTE}; cat ${NOTE}; id -un; hostname`);
  await terminal().locator('.terminal-line').filter({ hasText: /^kept inside/ }).waitFor();
  // id -un and hostname: the person and the computer inside are the sandbox's own.
  await terminal().locator('.terminal-line').filter({ hasText: /^sandbox\s*$/ }).nth(1).waitFor();
  await type('(exec 3<>/dev/tcp/1.1.1.1/80) 2>/dev/null && echo net-reached || echo net-unreachable');
  await terminal().locator('.terminal-line').filter({ hasText: /^net-unreachable/ }).waitFor();
  await screenshot(page, 'sandbox-terminal');
  // Its card counts the files it holds while it runs, as it counts them once it is stopped.
  storedWhileRunning = await waitFor(async () => {
    const stored = await storedOn(item);
    return /^[1-9]/.test(stored) && stored;
  }, 30000, 'the running sandbox\'s stored bytes');

  // While it runs, its layer lives inside it, saved now and then to its own folder only.
  for (const copy of findAll(program.work, NOTE)) assert.match(copy, /devices\/sandboxes\/[0-9a-f]+\/layer\/home\//);
  for (const elsewhere of ['/tmp', process.env.HOME || '/root', process.cwd()]) {
    assert.ok(!existsSync(join(elsewhere, NOTE)), `${NOTE} appeared in ${elsewhere}`);
  }
  assert.notEqual(sandboxProcesses(), '', 'the sandbox runs while it is started');
  // Its details name the runtime once, as its label says it.
  const detail = page.locator('.environment-detail');
  await detail.getByText('Details', { exact: true }).click();
  await detail.locator('p').filter({ hasText: /^Runtime: / }).filter({ hasText: /^Runtime: Sandbox on this computer \(bubblewrap\) · available$/ }).waitFor();
  await detail.getByText('Terminal', { exact: true }).click();
  await terminal().waitFor();
});

test('a command runs in the sandbox on a granted folder', async () => {
  const folder = join(program.work, 'project');
  mkdirSync(folder);
  writeFileSync(join(folder, 'in.txt'), '6*7\n');
  const grant = page.locator('form[data-form="grant"]');
  await grant.getByLabel('Folder to grant').fill(folder);
  await grant.getByText('Shell (sh)').click();
  await grant.getByRole('button', { name: 'Grant folder' }).click();
  await notice().filter({ hasText: 'Folder granted for direct work. Nothing ran.' }).waitFor();

  const run = page.locator('form[data-form="run"]');
  await run.getByLabel('Where').selectOption({ label: 'Sandbox on this computer (bubblewrap)' });
  await run.locator('select[name="sandbox"]').selectOption({ label: 'Real (running)' });
  await run.getByLabel('Command or prompt').fill('echo $(( $(cat in.txt) )) from $(hostname) as $(id -un)');
  await run.getByRole('button', { name: 'Start run' }).click();
  await page.locator('[data-run-output] .terminal-line').filter({ hasText: /^42 from sandbox as sandbox/ }).first().waitFor({ timeout: 60000 });
  await page.locator('[data-run] .local-chip').filter({ hasText: 'finished' }).first().waitFor({ timeout: 60000 });
  await screenshot(page, 'sandbox-run');
});

test('stopping and discarding the sandbox leaves no process and no folder', async () => {
  const item = page.locator('[data-environment]').filter({ hasText: 'Real' });
  const stopped = page.waitForResponse((answer) => answer.request().method() === 'POST' && answer.url().endsWith('/stop'));
  await item.getByRole('button', { name: 'Stop' }).click();
  // A refused stop says why (its files could not be saved, say), not only that the chip never changed.
  const answer = await stopped;
  assert.equal(answer.status(), 200, await answer.text());
  await item.locator('.local-chip').filter({ hasText: 'stopped' }).waitFor({ timeout: 30000 });
  let storedWhenStopped;
  await waitFor(async () => (storedWhenStopped = await storedOn(item)) === storedWhileRunning, 30000,
    () => `${storedWhileRunning} stored once stopped too, as while running; it shows ${storedWhenStopped}`);
  assert.equal(sandboxProcesses(), '');
  const copies = findAll(program.work, NOTE);
  assert.equal(copies.length, 1, copies.join('\n'));
  assert.match(copies[0], /devices\/sandboxes\/[0-9a-f]+\/layer\/home\//);
  assert.ok(statSync(copies[0]).isFile(), 'a stopped sandbox keeps its files in its own folder');

  await item.getByRole('button', { name: 'Discard' }).click();
  await page.getByRole('alertdialog', { name: 'Discard Real?' }).getByRole('button', { name: 'Discard', exact: true }).click();
  await item.locator('.local-chip').filter({ hasText: 'discarded' }).waitFor({ timeout: 30000 });
  assert.deepEqual(findAll(program.work, NOTE), []);
  assert.equal(sandboxProcesses(), '');
});

test('the page loaded without failed requests or script errors', () => {
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});

test('quitting the program in order keeps what a running sandbox wrote', async () => {
  const kept = `quit-${process.pid}.txt`;
  await startSandbox('Kept');
  await type(`echo written before the quit > ${kept}; cat ${kept}`);
  await terminal().locator('.terminal-line').filter({ hasText: /^written before the quit/ }).waitFor();
  // Long before its first save while running: only the quit can keep it.
  await program.stop({ keep: true });
  const copies = findAll(program.work, kept);
  assert.equal(copies.length, 1, `${kept} was saved once: ${copies.join(', ')}`);
  assert.match(copies[0], /devices\/sandboxes\/[0-9a-f]+\/layer\/home\//);
  assert.equal(readFileSync(copies[0], 'utf8'), 'written before the quit\n');
  assert.equal(sandboxProcesses(), '');
});
