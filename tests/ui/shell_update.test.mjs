// An update of the program as the window shows it, against the fake update
// feed: the check a person asks for from the settings finds the release, the
// chip offers it, and the version lines of the settings and the sidebar name
// it as well, without the window being reloaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeWorkFolder, openPanel, screenshot, shellPage, startProgram, waitFor } from './lib/program.mjs';

/** Starts the fake feed offering `version`; gives its address and a stop. */
async function startFeed(fixture, work, version, failure = 'none') {
  const release = join(work, 'release.sh');
  writeFileSync(release, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const child = spawn(process.env.FAKE_UPDATE_FEED, ['--folder', fixture, '--version', version, '--file', release, '--failure', failure],
    { stdio: 'ignore' });
  const file = join(fixture, 'feed-address');
  await waitFor(async () => existsSync(file), 10000, 'the feed to listen');
  return { address: readFileSync(file, 'utf8').trim(), stop: () => child.kill() };
}

test('an update found from the settings shows in the chip and in the version lines', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const feed = await startFeed(folder.fixture, folder.work, '0.4.2');
  const program = await startProgram({ open: null, folder, fixture: { updates: feed.address, installUpdates: false } });
  try {
    const shell = await shellPage(program.browser);
    await shell.locator('#chrome-settings').click();
    await (await openPanel(program.browser, shell, 'settings-menu')).locator('[data-act="about"]').click();
    await shell.locator('#update-dialog[open]').waitFor();
    await waitFor(async () => (await shell.locator('#update-status').textContent()) === 'Elvast Beta 0.4.2 is ready to install.',
      20000, 'the release found');
    assert.equal(await shell.locator('#update-chip').textContent(), 'Update available');
    await screenshot(shell, 'shell-update-found');
    await shell.locator('#update-later').click();
    await shell.locator('#update-dialog').waitFor({ state: 'hidden' });

    await shell.keyboard.press('Control+b');
    await shell.locator('#sidebar').waitFor({ state: 'visible' });
    assert.deepEqual(await shell.locator('#sb-version, #sb-update').allTextContents(), ['Elvast Beta 0.4.1', 'Update 0.4.2 available']);
    await shell.locator('#chrome-settings').click();
    const about = (await openPanel(program.browser, shell, 'settings-menu')).locator('[data-act="about"]');
    assert.match(await about.textContent(), /Update 0\.4\.2 available/);
    await screenshot(shell, 'shell-update-sidebar');
  } finally {
    await program.stop();
    feed.stop();
  }
});

// The feed signs with a key of its own, which the program does not trust: the
// download is refused, and the keyboard that pressed Update and restart is on
// Try again afterwards, not on nothing.
test('an update pressed with the keyboard and refused leaves the keyboard on Try again', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const feed = await startFeed(folder.fixture, folder.work, '0.4.2', 'bad-signature');
  const program = await startProgram({ open: null, folder, fixture: { updates: feed.address, installUpdates: false } });
  try {
    const shell = await shellPage(program.browser);
    await shell.locator('#chrome-settings').click();
    await (await openPanel(program.browser, shell, 'settings-menu')).locator('[data-act="about"]').click();
    const now = shell.locator('#update-now');
    await now.waitFor({ state: 'visible', timeout: 20000 });
    await now.focus();
    await shell.keyboard.press('Enter');
    await waitFor(async () => /^The downloaded installer is not signed for this version of Elvast and was not installed\. /
      .test(await shell.locator('#update-status').textContent()), 20000, 'the refused download');
    assert.deepEqual(await shell.evaluate(() => [document.activeElement?.id, document.activeElement?.textContent]), ['update-now', 'Try again']);
    await screenshot(shell, 'shell-update-refused');
    await shell.keyboard.press('Tab');
    assert.equal(await shell.evaluate(() => document.activeElement?.id), 'update-later');
  } finally {
    await program.stop();
    feed.stop();
  }
});

// A second check, asked for once a release has been offered: the dialog
// opens on what it is about to say, so the keyboard goes straight to a
// control the check leaves shown, never first to Update and restart, which
// the check hides at once.
test('a check asked for again keeps the keyboard on what the dialog shows while it checks', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const feed = await startFeed(folder.fixture, folder.work, '0.4.2');
  const program = await startProgram({ open: null, folder, fixture: { updates: feed.address, installUpdates: false } });
  try {
    const shell = await shellPage(program.browser);
    const about = async () => {
      await shell.locator('#chrome-settings').click();
      await (await openPanel(program.browser, shell, 'settings-menu')).locator('[data-act="about"]').click();
    };
    const found = () => waitFor(async () => (await shell.locator('#update-status').textContent()) === 'Elvast Beta 0.4.2 is ready to install.',
      20000, 'the release found');
    await about();
    await found();
    await shell.locator('#update-later').click();
    await shell.locator('#update-dialog').waitFor({ state: 'hidden' });

    // Every control the keyboard reaches while the dialog is open, with what it said then.
    await shell.evaluate(() => {
      window.focusedInDialog = [];
      document.getElementById('update-dialog').addEventListener('focusin', (event) =>
        window.focusedInDialog.push([event.target.id, document.getElementById('update-status').textContent]));
    });
    await about();
    await found();
    const reached = await shell.evaluate(() => window.focusedInDialog);
    assert.deepEqual(reached[0], ['update-close', 'Checking…'], JSON.stringify(reached));
    assert.deepEqual(reached.at(-1), ['update-now', 'Elvast Beta 0.4.2 is ready to install.'], 'the found release offered to the keyboard');
  } finally {
    await program.stop();
    feed.stop();
  }
});
