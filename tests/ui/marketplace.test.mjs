// The marketplace in the running program, opened from the launcher as a
// person would: the catalogue, the search, opening an application, and
// removing and installing Games from the fake service's published extension.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startGamesService } from './lib/games_service.mjs';
import { makeWorkFolder, screenshot, startProgram, tabPage, waitFor, watchRequests } from './lib/program.mjs';
import { readPng } from '../e2e/wayland_screen.mjs';

const SHELL = 'http://elvast.localhost/index.html';

/**
 * Chooses a launcher entry, on the popup surface when the program offers one.
 * The shell page draws the launcher into its own panel before handing it to
 * the surface, where that panel stays hidden: only an entry shown is taken.
 */
async function chooseInLauncher(program, shell, act) {
  await shell.locator('#chrome-launcher').click();
  const where = await waitFor(async () => {
    const surface = program.browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
    for (const page of [surface, shell].filter(Boolean)) {
      const entry = page.locator(`[data-act="${act}"]`).first();
      if (await entry.isVisible().catch(() => false)) return entry;
    }
    return null;
  }, 10000, `the ${act} entry in the launcher`);
  await where.click({ timeout: 3000 }).catch(() => where.dispatchEvent('click'));
}

/** Opens the marketplace from the launcher; gives its dialog. */
async function openMarketplace(program, shell) {
  await chooseInLauncher(program, shell, 'marketplace');
  const dialog = shell.locator('#marketplace-dialog');
  await dialog.waitFor({ state: 'visible' });
  return dialog;
}

const settings = (shell) => shell.evaluate(() => window.__elvast.invoke('desktop_settings', { action: 'get' }));

async function openShell(program) {
  const shell = await tabPage(program.browser, SHELL);
  await shell.setViewportSize({ width: 1280, height: 800 }).catch(() => {});
  await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 30000 });
  return shell;
}

test('the marketplace lists, searches and opens what this computer has', async () => {
  const program = await startProgram({ open: null });
  try {
    const shell = await openShell(program);
    const problems = watchRequests(shell);
    const dialog = await openMarketplace(program, shell);
    const names = () => dialog.locator('.marketplace-card h3 span:first-child').allTextContents();
    await waitFor(async () => (await names()).length === 7, 10000, 'the catalogue');
    assert.deepEqual(await names(), ['Memory', 'Chats', 'Agents', 'Corvana', 'Devices', 'Games', 'Venue planner']);
    // This build has neither the Games extension nor the player beside it.
    const noPlayer = 'This build of Elvast comes without the Games player, so Games cannot be installed or played here.';
    const gamesCard = dialog.locator('.marketplace-card[data-entry="games"]');
    assert.ok((await gamesCard.textContent()).includes(noPlayer));
    assert.equal(await gamesCard.locator('button').count(), 0);
    const planner = dialog.locator('.marketplace-card[data-entry="tvo"]');
    assert.match(await planner.textContent(), /Unavailable.*Not published in the marketplace yet\./);
    assert.equal(await planner.locator('button').count(), 0);
    await screenshot(shell, 'marketplace');

    // The page is given each record's keys in their declared order.
    const keys = await shell.evaluate(async () => {
      const invoke = (name, args) => window.__elvast.invoke(name, args);
      const catalogue = await invoke('marketplace_catalog', {});
      const profile = await invoke('desktop_profile', {});
      const shortcut = await invoke('desktop_shortcut', { target: 'games' });
      return [catalogue, catalogue.entries[5], profile, shortcut].map((record) => Object.keys(record));
    });
    assert.deepEqual(keys, [
      ['format', 'entries', 'progress'],
      ['id', 'name', 'description', 'kind', 'state', 'actions', 'destination', 'version', 'bytes', 'reason'],
      ['kind', 'id', 'displayName', 'createdAt', 'hosted'],
      ['ok', 'targetPath', 'arguments', 'window', 'runtime'],
    ]);

    // The search keeps the cards whose name or description holds the text.
    await dialog.locator('.marketplace-search').fill('room');
    await waitFor(async () => (await names()).join() === 'Games', 5000, 'only Games for “room”');
    await dialog.locator('.marketplace-search').fill('nothing like this');
    await dialog.getByText('No applications match your search.').waitFor();

    // Opening an application closes the dialog and shows it in a tab.
    await dialog.locator('.marketplace-search').fill('');
    await dialog.locator('.marketplace-card[data-entry="memory"]').getByRole('button', { name: 'Open' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await tabPage(program.browser, 'http://memory.localhost/');

    // Added from the launcher, the Games page says the same and offers no
    // play, install or new pack, nor the keys of a room it cannot have.
    await chooseInLauncher(program, shell, 'add-games');
    await shell.locator('#games').waitFor({ state: 'visible' });
    await waitFor(async () => (await shell.locator('#extension-note').textContent()) === noPlayer, 10000, 'the Games page to say why');
    assert.equal(await shell.locator('#extension').isVisible(), true);
    for (const hidden of ['#play', '#extension-install', '#stage-hint']) assert.equal(await shell.locator(hidden).isVisible(), false, hidden);
    assert.equal(await shell.locator('#update').isDisabled(), true);
    // Playing on this computer, the save is said to stay here, as the sign-in line says.
    assert.equal(await shell.locator('#identity-note').textContent(),
      'Playing on this computer. This save stays here. Connect a Quorvel account when you want the hosted workspace.');
    assert.equal(await shell.locator('#save').textContent(), 'New game on this computer.');
    assert.equal(await shell.locator('#sign-out').isVisible(), false, 'no account to sign out of');
    await screenshot(shell, 'games-without-player');
    // Its own line takes Games out of the launcher again, which then offers to add it.
    const removal = shell.locator('#games-optional');
    assert.equal(await removal.innerText(), 'Games is an optional extension. Remove it from the launcher (nothing is installed).');
    await shell.locator('#games-optional-text').focus();
    await shell.keyboard.press('Enter');
    await removal.waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal((await settings(shell)).gamesEnabled, false);
    assert.equal(await shell.evaluate(() => document.activeElement.id), 'chrome-launcher', 'the keyboard kept in the window');
    await chooseInLauncher(program, shell, 'add-games');
    await removal.waitFor({ state: 'visible', timeout: 10000 });
    assert.deepEqual(problems.errors, []);
  } finally {
    await program.stop();
  }
});

test('Games is removed and installed again from the published extension, with the download progress bar', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const games = await startGamesService(folder.fixture);
  const program = await startProgram({ open: null, folder });
  try {
    const shell = await openShell(program);
    const problems = watchRequests(shell);
    const dialog = await openMarketplace(program, shell);
    const card = dialog.locator('.marketplace-card[data-entry="games"]');
    const state = () => card.locator('.marketplace-state').textContent();
    const status = dialog.locator('.marketplace-status');
    await card.getByRole('button', { name: 'Remove' }).waitFor();

    await card.getByRole('button', { name: 'Remove' }).click();
    await status.filter({ hasText: 'Games was removed. Your saves are kept for reinstalling.' }).waitFor();
    await card.getByRole('button', { name: 'Install' }).waitFor();
    assert.equal(await state(), 'Available');

    // While held the player program comes a little at a time, so the card
    // shows the download part way.
    await games.holdExtension(true);
    await card.getByRole('button', { name: 'Install' }).click();
    const bar = card.locator('progress[aria-label="Downloading Games"]');
    await waitFor(async () => (await bar.count()) && (await bar.evaluate((node) => node.value > 0 && node.value < node.max)),
      20000, 'the download part way');
    assert.ok(await card.getByRole('button').first().isDisabled(), 'no second action while installing');
    await screenshot(shell, 'marketplace-installing');
    await games.holdExtension(false);
    await status.filter({ hasText: 'Games is installed. You can open it now.' }).waitFor({ timeout: 20000 });
    await waitFor(async () => (await bar.count()) === 0, 10000, 'the progress bar gone');
    await card.getByRole('button', { name: 'Remove' }).waitFor();
    assert.equal(await state(), 'Installed');

    // The Games page's line removes the installed player too, once the person agrees.
    await dialog.locator('.marketplace-card[data-entry="games"]').getByRole('button', { name: 'Open' }).click();
    await shell.locator('#games').waitFor({ state: 'visible' });
    const removal = shell.locator('#games-optional');
    await waitFor(async () => /^Games is an optional extension\. Remove it from this computer \(your saves stay; .+ freed\)\.$/
      .test(await removal.innerText()), 10000, 'the line to name what removing frees');
    const installed = async () => (await shell.evaluate(() => window.__elvast.invoke('games_status', {}))).extension.installed;
    const question = shell.locator('#ask-dialog');
    for (const answer of ['Keep it', 'Remove Games']) {
      await shell.locator('#games-optional-text').click();
      await question.waitFor({ state: 'visible' });
      assert.equal(await question.locator('#ask-title').textContent(), 'Remove Games from this computer?');
      assert.match(await question.locator('#ask-message').textContent(),
        /^The room's player is removed \(\d+\.\d MB freed\)\. Your saves stay, and Games can be installed again from the launcher\.$/);
      if (answer === 'Keep it') await screenshot(shell, 'games-remove-question');
      await question.getByRole('button', { name: answer }).click();
      await question.waitFor({ state: 'hidden' });
      if (answer === 'Keep it') assert.equal(await installed(), true);
    }
    await waitFor(async () => (await installed()) === false, 20000, 'the player removed');
    await removal.waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal((await settings(shell)).gamesEnabled, false);
    assert.deepEqual(problems.errors, []);
  } finally {
    await games.holdExtension(false).catch(() => {});
    await program.stop();
    games.stop();
  }
});

// The Games page's own Install, part way through a held download: its bar is
// drawn in the stage's colours, where the engine's default blue stood out on
// the dark stage as a control of some other program.
test('the Games stage draws its install download in its own colours', async () => {
  const folder = makeWorkFolder({ certificate: false });
  const games = await startGamesService(folder.fixture);
  const program = await startProgram({ open: null, folder });
  try {
    const shell = await openShell(program);
    const dialog = await openMarketplace(program, shell);
    const card = dialog.locator('.marketplace-card[data-entry="games"]');
    await card.getByRole('button', { name: 'Remove' }).click();
    await card.getByRole('button', { name: 'Install' }).waitFor();
    await shell.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await chooseInLauncher(program, shell, 'add-games');
    const install = shell.locator('#extension-install');
    await install.waitFor({ state: 'visible', timeout: 10000 });

    await games.holdExtension(true);
    await install.click();
    const bar = shell.locator('#extension-progress');
    await waitFor(async () => (await bar.isVisible()) && (await bar.evaluate((node) => node.value > 0 && node.value < node.max)),
      20000, 'the download part way');
    await screenshot(shell, 'games-stage-installing');
    const picture = readPng(await bar.screenshot());
    const whole = { x: 0, y: 0, width: picture.width, height: picture.height };
    const channels = (colour) => [colour >> 16, (colour >> 8) & 0xff, colour & 0xff];
    const bluish = (colour) => { const [r, g, b] = channels(colour); return b > r + 40 && b > g + 20; };
    const light = (colour) => channels(colour).every((channel) => channel > 200);
    assert.equal(picture.share(whole, bluish), 0, 'no blue in the bar');
    assert.ok(picture.share(whole, light) < 0.05, 'no light track on the dark stage');
    // Its track is still seen on the stage behind it.
    const stage = readPng(await shell.locator('#stage').screenshot()).at(4, 4);
    const middle = picture.at(Math.floor(picture.width / 2), Math.floor(picture.height / 2));
    assert.notEqual(middle, stage, 'the bar seen on the stage');
  } finally {
    await games.holdExtension(false).catch(() => {});
    await program.stop();
    games.stop();
  }
});
