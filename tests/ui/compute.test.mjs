// Compute in a Devices tab of the running program, used as a person would:
// grant a folder, start a command on this computer and watch its lines arrive
// on the terminal screen, create and start a sandbox of the fixture runtime and
// type into its terminal. Each main screen is saved as a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { screenshot, shellPage, startProgram, tabPage, watchRequests } from './lib/program.mjs';

const DEVICES = 'http://devices.localhost/';
let program;
let page;
let watched;
let folder;

before(async () => {
  program = await startProgram({ open: 'app:devices', fixture: { sandboxRuntime: 'fixture' } });
  folder = join(program.work, 'project');
  mkdirSync(folder);
  // The shell page opens the Devices tab as a person's click on it would.
  const shell = await shellPage(program.browser);
  const opened = await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'devices', tab: 'tab-9' }));
  assert.deepEqual(opened, { ok: true });
  page = await tabPage(program.browser, DEVICES);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('.local-panel').first().waitFor();
  watched = watchRequests(page);
  await page.reload();
  await page.locator('.local-panel').first().waitFor();
});

after(async () => {
  await program?.stop();
});

const notice = () => page.locator('#local-notice');

test('the top row and the environments panel name this computer and its fixture runtime', async () => {
  await page.locator('#local-runtime').filter({ hasText: 'Fixture machine (no isolation): ready' }).waitFor();
  assert.match(await page.locator('#local-runtime').innerText(), /Direct work: no folder granted/);
  await page.locator('[data-card="computer"]').filter({ hasText: 'This computer' }).waitFor();
  await page.getByText('Fixture runtime: no machine is started and nothing is isolated.').waitFor();
  await screenshot(page, 'compute-overview');
});

test('a command on this computer shows both lines live and is recorded finished', async () => {
  const grant = page.locator('form[data-form="grant"]');
  await grant.getByLabel('Folder to grant').fill(folder);
  await grant.getByText('Command Prompt (a full shell)').click();
  await grant.getByRole('button', { name: 'Grant folder' }).click();
  await notice().filter({ hasText: 'Folder granted for direct work. Nothing ran.' }).waitFor();
  assert.match(await page.locator('#local-runtime').innerText(), /Direct work: 1 folder granted/);

  const run = page.locator('form[data-form="run"]');
  await run.getByLabel('Command or prompt').fill('cmd echo hello; sleep 1; echo done');
  await run.getByRole('button', { name: 'Start run' }).click();
  const screen = page.locator('[data-run-output] .terminal-line');
  await screen.filter({ hasText: /^hello/ }).first().waitFor();
  await screen.filter({ hasText: /^done/ }).first().waitFor();
  const lines = await screen.allInnerTexts();
  assert.ok(lines.findIndex((line) => line.startsWith('hello')) < lines.findIndex((line) => line.startsWith('done')));
  await page.locator('[data-run] .local-chip').filter({ hasText: 'finished' }).first().waitFor();
  await screenshot(page, 'compute-run-finished');
});

test('a long run is cancelled from its card', async () => {
  const run = page.locator('form[data-form="run"]');
  await run.getByLabel('Command or prompt').fill('cmd sleep 60');
  await run.getByRole('button', { name: 'Start run' }).click();
  const going = page.locator('[data-run]').filter({ hasText: 'cmd sleep 60' }).first();
  await going.getByRole('button', { name: 'Cancel' }).click();
  await notice().filter({ hasText: 'Cancel requested.' }).waitFor();
  await going.locator('.local-chip').filter({ hasText: 'canceled' }).waitFor({ timeout: 15000 });
});

test('a sandbox is created, started and typed into', async () => {
  const create = page.locator('.environment-create');
  await create.getByLabel('Name').fill('Trial');
  await create.getByRole('button', { name: 'Create sandbox' }).click();
  const item = page.locator('[data-environment]').filter({ hasText: 'Trial' });
  await item.getByRole('button', { name: 'Start' }).click();
  const terminal = page.locator('.environment-detail .terminal-screen');
  await terminal.filter({ hasText: 'sandbox:~$' }).waitFor();
  await terminal.click();
  await page.keyboard.type('echo from the sandbox');
  await page.keyboard.press('Enter');
  await terminal.locator('.terminal-line').filter({ hasText: /^from the sandbox/ }).waitFor();
  await screenshot(page, 'compute-sandbox-terminal');
  await page.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).waitFor();
});

test('the page loaded without failed requests or script errors', () => {
  assert.deepEqual(watched.errors, []);
  assert.deepEqual(watched.failed, []);
});
