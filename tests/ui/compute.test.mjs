// Compute in a Devices tab of the running program, used as a person would:
// grant a folder, start a command on this computer and watch its lines arrive
// on the terminal screen, create and start a sandbox of the fixture runtime and
// type into its terminal. Each main screen is saved as a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdFetches, screenshot, shellPage, startInDevicesTab, waitFor, watchRequests } from './lib/program.mjs';
import { startSshd } from './lib/sshd.mjs';

let program;
let page;
let watched;
let folder;

before(async () => {
  ({ program, page, watched } = await startInDevicesTab({ sandboxRuntime: 'fixture' }));
  folder = join(program.work, 'project');
  mkdirSync(folder);
});

let sshd;

after(async () => {
  await program?.stop();
  sshd?.stop();
});

const notice = () => page.locator('#local-notice');

// A step of another window on the kept computers, through the Devices API.
const ask = (route, body = {}) => page.evaluate(async ({ route, body }) => {
  const answer = await fetch(`/elvast/api/compute/devices/${route}`, {
    method: 'POST', headers: { Accept: 'application/json', 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return answer.json();
}, { route, body });

test('the top row and the environments panel name this computer and its fixture runtime', async () => {
  await page.locator('#local-runtime').filter({ hasText: 'Fixture machine (no isolation): ready' }).waitFor();
  assert.match(await page.locator('#local-runtime').innerText(), /Direct work: no folder granted/);
  await page.locator('[data-card="computer"]').filter({ hasText: 'This computer' }).waitFor();
  await page.getByText('Fixture runtime: no machine is started and nothing is isolated.').waitFor();
  // What holds an agent job's commands here, in the person's words.
  await page.locator('[data-agent-confinement]')
    .filter({ hasText: /^(Agent jobs are held by the kernel|Nothing on this computer can hold agent jobs)/ }).waitFor();
  // Each run's limits as they hold here: the figures that hold, and one
  // sentence for each that does not (as an ordinary user of a computer that
  // gives no group, both do not).
  const runLimits = page.locator('[data-limits="Each run"]');
  await runLimits.waitFor();
  const held = await runLimits.locator('.line').allInnerTexts();
  const notHeld = await runLimits.locator('.limits-not-held li').allInnerTexts();
  assert.ok(held.every((line) => /^Each run: (64 processes|4 GiB memory)( · 4 GiB memory)?, held by (your service manager|Elvast’s own control groups)\.$/.test(line)), held.join('\n'));
  assert.ok(notHeld.every((line) => /^The (limit of 64 processes does not apply|4 GiB memory limit holds only for each process on its own): .+, and .+\.$/.test(line)), notHeld.join('\n'));
  assert.equal(held.length + notHeld.length > 0, true);
  assert.equal(notHeld.length, held.length ? (held[0].includes('·') ? 0 : 1) : 2, [...held, ...notHeld].join('\n'));
  // The fixture runtime bounds nothing, and the sandbox card says so rather
  // than showing figures that do not hold.
  const sandboxLimits = page.locator('[data-card="create"] [data-limits="Each sandbox"]');
  await sandboxLimits.locator('.line').filter({ hasText: /^Each sandbox: 8 GB filesystem\.$/ }).waitFor();
  assert.deepEqual(await sandboxLimits.locator('.limits-not-held li').allInnerTexts(), [
    'The limit of 1024 processes does not apply: the fixture runtime starts no machine and bounds nothing.',
    'The 2048 MiB memory limit does not apply: the fixture runtime starts no machine and bounds nothing.',
    'The limit of 2 vCPUs does not apply: the fixture runtime starts no machine and bounds nothing.',
  ]);
  await screenshot(page, 'compute-overview');
  await sandboxLimits.scrollIntoViewIfNeeded();
  await screenshot(page, 'compute-sandbox-limits');
});

test('a card that lists what to set up changes by itself once it is done, and reads nothing more after', async () => {
  // The overview answered as on a computer without bubblewrap until the
  // person has installed it; the program's own answer after that.
  let missing = true;
  let reads = 0;
  const overview = (url) => url.pathname === '/elvast/api/compute/devices';
  const body = await page.evaluate(() => fetch('/elvast/api/compute/devices', { cache: 'no-store' }).then((answer) => answer.json()));
  const isolated = body.computer.execution.find((target) => target.kind === 'isolated');
  Object.assign(isolated, { status: 'setup-required', fixture: false, reason: 'bubblewrap is not installed.',
    reasons: ['bubblewrap is not installed.'], setup: ['Install bubblewrap: sudo apt install bubblewrap.'] });
  await page.route(overview, (route) => {
    if (route.request().method() !== 'GET' || route.request().headers().prefer) return route.fallback();
    reads += 1;
    return missing ? route.fulfill({ json: body }) : route.fallback();
  });
  try {
    await page.reload();
    const card = page.locator('[data-card="computer"]');
    await card.getByText('What to set up (1)').waitFor();
    await page.locator('#local-runtime').filter({ hasText: ': setup required' }).waitFor();
    await page.evaluate(() => { window.notReloaded = true; });
    missing = false;
    await card.getByText('Fixture runtime: no machine is started').waitFor({ timeout: 25000 });
    assert.equal(await card.getByText('What to set up').count(), 0);
    await page.locator('#local-runtime').filter({ hasText: 'Fixture machine (no isolation): ready' }).waitFor();
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'the card changed without a reload');
    // A card that asks for nothing has the window read nothing at rest.
    const before = reads;
    await page.waitForTimeout(12000);
    assert.equal(reads, before, 'no read of the overview once nothing is to be set up');
  } finally {
    await page.unroute(overview);
  }
});

test('a command on this computer shows both lines live and is recorded finished', async () => {
  const grant = page.locator('form[data-form="grant"]');
  await grant.getByLabel('Folder to grant').fill(folder);
  await grant.getByText('Shell (sh)').click();
  await grant.getByRole('button', { name: 'Grant folder' }).click();
  await notice().filter({ hasText: 'Folder granted for direct work. Nothing ran.' }).waitFor();
  assert.match(await page.locator('#local-runtime').innerText(), /Direct work: 1 folder granted/);
  // The grant names its programs as the form offered them.
  await page.locator('.grant-card').filter({ hasText: folder }).locator('.meta').filter({ hasText: /^Programs: Shell \(sh\)$/ }).waitFor();

  const run = page.locator('form[data-form="run"]');
  // A program the grant does not allow is refused, and the command stays to be corrected.
  await run.getByLabel('Command or prompt').fill('ls -la');
  await run.getByRole('button', { name: 'Start run' }).click();
  await notice().filter({ hasText: '“ls” is not a program Devices can run directly. Choose one of the programs the grant allows.' }).waitFor();
  assert.equal(await run.getByLabel('Command or prompt').inputValue(), 'ls -la');
  await run.getByLabel('Command or prompt').fill('sh echo hello; sleep 1; echo done');
  await run.getByRole('button', { name: 'Start run' }).click();
  const screen = page.locator('[data-run-output] .terminal-line');
  await screen.filter({ hasText: /^hello/ }).first().waitFor();
  await screen.filter({ hasText: /^done/ }).first().waitFor();
  await page.locator('[data-run] .local-chip').filter({ hasText: 'finished' }).first().waitFor();
  // The ended run's screen shows its kept output, read once more.
  await screen.filter({ hasText: /^done/ }).first().waitFor();
  const lines = await screen.allInnerTexts();
  const hello = lines.findIndex((line) => line.startsWith('hello'));
  assert.ok(hello >= 0 && hello < lines.findIndex((line) => line.startsWith('done')), lines.join('\n'));
  // The output is a log to read, named by its run, with no cursor inviting
  // keys: the keys that scroll are left to the page, not taken as a
  // terminal's for a run that reads none.
  const output = page.getByRole('log', { name: 'Output of sh echo hello; sleep 1; echo done' });
  await output.focus();
  const taken = await output.evaluate(async (box) => {
    const seen = [];
    const note = (event) => seen.push(`${event.key}:${event.defaultPrevented}`);
    window.addEventListener('keydown', note);
    for (const key of ['PageUp', 'ArrowUp', 'Home']) box.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    window.removeEventListener('keydown', note);
    return seen;
  });
  assert.deepEqual(taken, ['PageUp:false', 'ArrowUp:false', 'Home:false']);
  assert.deepEqual(await output.locator('span').evaluateAll((spans) => spans
    .map((span) => getComputedStyle(span).backgroundColor).filter((colour) => colour !== 'rgba(0, 0, 0, 0)')), []);
  await screenshot(page, 'compute-run-finished');
  // In the smallest window the card and its output keep to the panel.
  await page.setViewportSize({ width: 640, height: 560 });
  // Found, scrolled to and measured in one step: the run's end may still
  // draw its card again meanwhile.
  const [cardRight, panelRight] = await page.evaluate((name) => {
    const card = [...document.querySelectorAll('[data-run]')]
      .find((node) => node.querySelector(`[role="log"][aria-label="${name}"]`));
    card.scrollIntoView({ block: 'nearest' });
    return [card, document.querySelector('.local-panel[aria-label="Runs"]')]
      .map((node) => Math.round(node.getBoundingClientRect().right));
  }, 'Output of sh echo hello; sleep 1; echo done');
  assert.ok(cardRight <= panelRight, `the run's card ends at ${cardRight}, past its panel's ${panelRight}`);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth), true);
  await screenshot(page, 'compute-run-narrow');
  await page.setViewportSize({ width: 1280, height: 900 });
});

// The run ends a moment after the cancel is asked: its card read just after
// the asking showed it going for good, with its output hidden and, when the
// end came while the cancel's own reading was under way, with it watched.
for (const watched of [true, false]) {
  test(`a long run is cancelled from its card, its output ${watched ? 'watched' : 'hidden'}`, async () => {
    const command = `cmd sleep ${watched ? 60 : 61}`;
    const run = page.locator('form[data-form="run"]');
    await run.getByLabel('Command or prompt').fill(command);
    await run.getByRole('button', { name: 'Start run' }).click();
    await notice().filter({ hasText: 'Run started. Its output follows below.' }).waitFor();
    const going = page.locator('[data-run]').filter({ hasText: command }).first();
    if (!watched) await going.getByRole('button', { name: 'Hide output' }).click();
    await going.getByRole('button', { name: 'Cancel' }).click();
    await notice().filter({ hasText: 'Cancel requested.' }).waitFor();
    assert.equal(await going.locator('.local-chip').filter({ hasText: 'canceled' }).count(), 1,
      'the card says canceled once the cancel is told done');
    assert.equal(await going.getByRole('button', { name: 'Cancel' }).count(), 0);
  });
}

test('a run that floods its output says, after the part it kept, that the rest was not kept', async () => {
  const run = page.locator('form[data-form="run"]');
  await run.getByLabel('Command or prompt').fill('sh seq 1 300000');
  await run.getByRole('button', { name: 'Start run' }).click();
  const card = page.locator('[data-run]').filter({ hasText: 'sh seq 1 300000' }).first();
  await card.locator('.local-chip').filter({ hasText: 'finished' }).waitFor({ timeout: 30000 });
  // seq writes 1,988,895 bytes; the run keeps its first 1 MiB, which ends inside a number.
  const lines = card.locator('[data-run-output] .terminal-line');
  await lines.filter({ hasText: /^\[Only the first 1\.0 MB of the output is kept; the run wrote 2\.0 MB\.\]/ }).waitFor();
  const shown = (await lines.allInnerTexts()).map((line) => line.trim()).filter(Boolean);
  assert.match(shown.at(-2), /^\d+$/, 'the note follows the last line kept');
  await screenshot(page, 'compute-run-flood');
  // A run that wrote little says nothing of the kind.
  await run.getByLabel('Command or prompt').fill('sh echo short');
  await run.getByRole('button', { name: 'Start run' }).click();
  const short = page.locator('[data-run]').filter({ hasText: 'sh echo short' }).first();
  await short.locator('.local-chip').filter({ hasText: 'finished' }).waitFor({ timeout: 30000 });
  await short.locator('[data-run-output] .terminal-line').filter({ hasText: /^short/ }).waitFor();
  assert.equal(await short.locator('[data-run-output] .terminal-line').filter({ hasText: /^\[Only/ }).count(), 0);
});

test('a folder half typed into the grant form survives removing another grant', async () => {
  const grant = page.locator('form[data-form="grant"]');
  const second = join(program.work, 'second');
  mkdirSync(second);
  await grant.getByLabel('Folder to grant').fill(second);
  await grant.getByRole('button', { name: 'Grant folder' }).click();
  await notice().filter({ hasText: 'Folder granted for direct work. Nothing ran.' }).waitFor();
  assert.equal(await grant.getByLabel('Folder to grant').inputValue(), '', 'the sent form starts afresh');

  const typed = join(program.work, 'still-typing');
  await grant.getByLabel('Folder to grant').fill(typed);
  await grant.getByText('Shell (sh)').click();
  const card = page.locator('.grant-card').filter({ hasText: second });
  await card.getByRole('button', { name: 'Remove grant' }).click();
  await notice().filter({ hasText: 'Grant removed for new runs.' }).waitFor();
  // The list shows the removal at once, and the other form still holds what was typed.
  await card.waitFor({ state: 'detached' });
  assert.equal(await grant.getByLabel('Folder to grant').inputValue(), typed);
  assert.equal(await grant.getByLabel('Shell (sh)').isChecked(), true);
  const stored = await page.evaluate(async () => (await (await fetch('/elvast/api/compute/host')).json()).grants.map((entry) => entry.folder));
  assert.deepEqual(stored, [folder]);
  await screenshot(page, 'compute-typing-kept');
  await grant.getByRole('button', { name: 'Reset fields' }).click();
  assert.equal(await grant.getByLabel('Folder to grant').inputValue(), '');
});

test('the Network view says once why nothing nearby is found', async () => {
  const devices = page.locator('.compute-area').first();
  await devices.locator('.compute-views').getByText('Network', { exact: true }).click();
  await devices.locator('.device-card h3').filter({ hasText: 'Network' }).waitFor();
  const lines = await devices.locator('.device-card .line').allInnerTexts();
  await devices.locator('.compute-views').getByText('Devices', { exact: true }).click();
  await page.locator('[data-card="keep"]').waitFor();
  assert.equal(lines.filter((line) => line.startsWith('Nearby discovery is not available on this computer yet.')).length, 1, lines.join('\n'));
});

test('a kept computer\'s card says how it is reached, and its connection form starts from that address', async () => {
  // A command half typed above holds back no panel: the kept computer's
  // connection form comes at once, and the typing stays.
  const command = page.locator('form[data-form="run"]').getByLabel('Command or prompt');
  await command.fill('git log --oneline');
  const keep = page.locator('[data-card="keep"] form');
  await keep.locator('input[name="name"]').fill('Workshop Pi');
  await keep.locator('input[name="address"]').fill('192.168.1.20');
  await keep.getByRole('button', { name: 'Add remote computer' }).click();
  const card = page.locator('[data-card="remote"]').filter({ hasText: 'Workshop Pi' });
  await card.waitFor();
  await waitFor(async () => /Local network address: 192\.168\.1\.20 · \S/.test(await card.innerText()), 10000,
    async () => `the address on the card, which says: ${await card.innerText()}`);
  // Its connection form starts with the address it was kept with.
  assert.equal(await page.locator('form[data-form^="prepare-"] input[name="host"]').inputValue(), '192.168.1.20');
  assert.equal(await command.inputValue(), 'git log --oneline');
  await card.getByRole('button', { name: 'Remove from this computer' }).click();
  await card.waitFor({ state: 'detached' });
  await page.locator('form[data-form^="prepare-"]').waitFor({ state: 'detached' });
  assert.equal(await command.inputValue(), 'git log --oneline');
  await page.locator('form[data-form="run"]').getByRole('button', { name: 'Reset fields' }).click();
});

// Presses `button` once the page has settled, has `meanwhile` done while it
// is held, then lets go. Gives what `meanwhile` gave.
async function pressedThrough(button, meanwhile) {
  await watched.settled();
  await waitFor(() => button.isEnabled(), 10000, 'the button available');
  await button.hover();
  await page.mouse.down();
  try {
    assert.equal(await button.evaluate((node) => node === document.activeElement), true, 'the press is on the button');
    return await meanwhile();
  } finally {
    await page.mouse.up();
  }
}

// Every kept computer's card has the same Remove, and nothing asks again
// before it removes: a redraw for another window's change must leave the
// keyboard on the card it was on, never on the same button of another.
test('the keyboard stays on its kept computer\'s card when the cards are drawn again for another window\'s change', async () => {
  const kept = [];
  try {
    for (const name of ['Alpha box', 'Beta box']) kept.push((await ask('computers', { name, kind: 'raspberry-pi' })).id);
    const card = (name) => page.locator('[data-card="remote"]').filter({ hasText: name });
    await card('Beta box').waitFor({ timeout: 15000 });
    await card('Beta box').getByRole('button', { name: 'Remove from this computer' }).focus();
    kept.push((await ask('computers', { name: 'Gamma box', kind: 'raspberry-pi' })).id);
    await card('Gamma box').waitFor({ timeout: 15000 });
    const focusedOn = () => page.evaluate(() => {
      const active = document.activeElement;
      return `${active?.closest('[data-card]')?.querySelector('h3')?.textContent ?? 'no card'}: ${active?.textContent}`;
    });
    assert.equal(await focusedOn(), 'Beta box: Remove from this computer');
    // Removed with the keyboard, it leaves the keyboard on the card that takes its place.
    await page.keyboard.press('Enter');
    await card('Beta box').waitFor({ state: 'detached', timeout: 15000 });
    kept.splice(1, 1);
    await waitFor(async () => (await focusedOn()) === 'Gamma box: Remove from this computer', 5000,
      async () => `the keyboard on Gamma box's Remove, not on ${await focusedOn()}`);
    await card('Gamma box').scrollIntoViewIfNeeded();
    await screenshot(page, 'compute-kept-computer-removed-by-keyboard');
    // Pressed while another window keeps a computer and lets it go again,
    // which has the cards drawn twice, Alpha box's Remove still removes it
    // once let go. (The computer is let go so that the page is laid out as
    // it was and the pointer stands on the button again.)
    const connections = page.locator('.local-panel li[data-place]');
    await pressedThrough(card('Alpha box').getByRole('button', { name: 'Remove from this computer' }), async () => {
      const { id } = await ask('computers', { name: 'Delta box', kind: 'computer' });
      await connections.filter({ hasText: 'Delta box' }).waitFor();
      await ask(`computers/${encodeURIComponent(id)}/remove`);
      await connections.filter({ hasText: 'Delta box' }).waitFor({ state: 'detached' });
      await watched.settled();
    });
    await card('Alpha box').waitFor({ state: 'detached', timeout: 15000 });
    kept.splice(0, 1);
  } finally {
    for (const id of kept) await ask(`computers/${encodeURIComponent(id)}/remove`);
  }
  await page.locator('[data-card="remote"]').first().waitFor({ state: 'detached', timeout: 15000 });
});

test('a kept computer is connected over SSH with its own key and runs a command in the granted folder there', async () => {
  sshd = await startSshd();
  const keep = page.locator('[data-card="keep"] form');
  await keep.locator('input[name="name"]').fill('Loop box');
  await keep.locator('select[name="kind"]').selectOption('raspberry-pi');
  await keep.locator('input[name="address"]').fill('127.0.0.1');
  await keep.getByRole('button', { name: 'Add remote computer' }).click();
  const block = page.locator('.local-panel').filter({ hasText: 'Remote computers: connections' }).locator('li').filter({ hasText: 'Loop box' }).first();
  // Its kind as the card names it, not as it is stored.
  assert.equal(await block.locator('.title .meta').innerText(), 'Raspberry Pi');
  const prepare = block.locator('form[data-form^="prepare-"]');
  await prepare.locator('input[name="user"]').fill(sshd.user);
  await prepare.locator('input[name="port"]').fill(String(sshd.port));
  // Pressed while another window keeps a computer, which has the panels
  // drawn again, Prepare key is still clicked once let go: a drawing that
  // replaced the button under the pointer lost the click without a word.
  const other = await pressedThrough(prepare.getByRole('button', { name: 'Prepare key' }), async () => {
    const kept = await ask('computers', { name: 'Other box', kind: 'computer' });
    await page.locator('[data-card="remote"]').filter({ hasText: 'Other box' }).waitFor();
    return kept;
  });
  try {
    await notice().filter({ hasText: 'Key prepared. Install the public key on the computer, then scan and confirm its host key.' }).waitFor();
    await page.locator('.local-panel li[data-place]').filter({ hasText: 'Other box' }).waitFor();
  } finally {
    await ask(`computers/${encodeURIComponent(other.id)}/remove`);
  }
  await page.locator('.local-panel li[data-place]').filter({ hasText: 'Other box' }).waitFor({ state: 'detached' });
  sshd.authorize(await block.locator('.key-text').innerText());

  // While the scan runs, the buttons of every other step are shown
  // unavailable rather than taking a click that would do nothing, and they
  // come back once it is done.
  const scanning = await holdFetches(page, { method: 'POST', path: '/connection/scan' });
  await block.getByRole('button', { name: 'Scan host key' }).click();
  await notice().filter({ hasText: 'Scanning the host key…' }).waitFor();
  const others = [block.getByRole('button', { name: 'Revoke key' }), page.getByRole('button', { name: 'Grant folder' }),
    page.getByRole('button', { name: 'Start run' }), block.getByRole('button', { name: 'Scan host key' })];
  for (const button of others) assert.equal(await button.isDisabled(), true, await button.innerText());
  await screenshot(page, 'compute-action-running');
  await scanning.release();
  await notice().filter({ hasText: 'Compare a fingerprint with the one the computer shows, then confirm it.' }).waitFor();
  for (const button of others) assert.equal(await button.isDisabled(), false, await button.innerText());
  // The command to compare with is shown as one, not between backquotes.
  assert.equal(await block.locator('p code').filter({ hasText: 'ssh-keygen -lf' }).count(), 1);
  assert.doesNotMatch(await block.innerText(), /`/);
  const offered = block.locator('li').filter({ hasText: sshd.fingerprint });
  await offered.getByRole('button', { name: 'Confirm this one' }).click();
  await notice().filter({ hasText: 'Host key confirmed. Connect when the public key is installed there.' }).waitFor();
  // The confirmed key is marked so, with nothing left to confirm.
  await offered.locator('.local-chip').filter({ hasText: 'confirmed' }).waitFor();
  assert.equal(await offered.getByRole('button', { name: 'Confirm this one' }).count(), 0);
  // The connection's state reads as words.
  await block.locator('.meta .local-chip').filter({ hasText: /^host confirmed$/ }).waitFor();

  await block.getByRole('button', { name: 'Connect', exact: true }).click();
  await notice().filter({ hasText: new RegExp(`^Connected as ${sshd.user}@127\\.0\\.0\\.1:${sshd.port} \\(Linux`) }).waitFor({ timeout: 30000 });
  await block.getByRole('button', { name: 'Connect again' }).waitFor();
  await screenshot(page, 'compute-remote-connected');

  const run = page.locator('form[data-form="run"]');
  assert.equal(await run.getByLabel('Command or prompt').getAttribute('placeholder'), 'sh echo hello; sleep 1; echo done');
  await run.getByLabel('Where').selectOption({ label: 'Direct work on Loop box' });
  assert.equal(await run.getByLabel('Command or prompt').getAttribute('placeholder'), 'echo hello; sleep 1; echo done');
  await run.getByLabel('Folder').selectOption({ label: folder });
  // There the command is a script for the computer's own shell.
  await run.getByLabel('Command or prompt').fill('echo from the loop box; echo made there > made.txt');
  await run.getByRole('button', { name: 'Start run' }).click();
  const card = page.locator('[data-run]').filter({ hasText: 'echo from the loop box' }).first();
  await card.locator('.local-chip').filter({ hasText: 'finished' }).waitFor({ timeout: 60000 });
  await page.locator('[data-run-output] .terminal-line').filter({ hasText: /^from the loop box/ }).first().waitFor();
  // What the command made there came back into the granted folder here.
  await waitFor(() => existsSync(join(folder, 'made.txt')), 10000, 'made.txt brought back');
  assert.equal(readFileSync(join(folder, 'made.txt'), 'utf8'), 'made there\n');

  // The computer stops answering: connecting again fails and says why, and
  // the connection shows at once that it failed and takes no runs, where it
  // went on saying connected until the page was read again.
  sshd.stop();
  await block.getByRole('button', { name: 'Connect again' }).click();
  await notice().filter({ hasText: 'The computer could not be reached at that address.' }).waitFor({ timeout: 30000 });
  await block.locator('.meta .local-chip').filter({ hasText: /^failed$/ }).waitFor();
  assert.equal(await block.getByRole('button', { name: 'Disconnect' }).count(), 0);
  assert.equal(await block.getByRole('button', { name: 'Connect', exact: true }).count(), 1);
  assert.ok(!(await run.getByLabel('Where').locator('option').allInnerTexts()).includes('Direct work on Loop box'));
  await page.locator('[data-card="remote"]').filter({ hasText: 'Loop box' }).filter({ hasNotText: '· connected' }).waitFor();
  await screenshot(page, 'compute-remote-failed');

  await page.locator('[data-card="remote"]').filter({ hasText: 'Loop box' }).getByRole('button', { name: 'Remove from this computer' }).click();
  await block.waitFor({ state: 'detached' });
});

test('a sandbox is created, started and typed into', async () => {
  // The desktop's engine keeps no anchor while the page above grows, as this
  // browser does: without one, the new sandbox's card among the devices
  // pushes the form and its answer down out of view.
  await page.evaluate(() => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('* { overflow-anchor: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  });
  const create = page.locator('.environment-create');
  await create.getByLabel('Name').fill('Trial');
  await create.getByRole('button', { name: 'Create sandbox' }).click();
  const item = page.locator('[data-environment]').filter({ hasText: 'Trial' });
  const said = page.locator('#environment-notice');
  await said.filter({ hasText: 'Sandbox created. Start it to use it.' }).waitFor();
  await page.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).waitFor();
  await waitFor(() => said.evaluate((line) => {
    const { top, bottom } = line.getBoundingClientRect();
    return top >= 0 && bottom <= innerHeight;
  }), 10000, 'the answer to the creation in view');
  await item.filter({ hasText: '· 0 starts' }).waitFor();
  // Sizes read as a person writes them, whole units without a trailing ".0".
  await item.filter({ hasText: /Private filesystem \/home\/sandbox · 8 GB · \d+ bytes stored/ }).waitFor();
  // Pressed while the list is read again on its timer and drawn anew, Start
  // still starts the sandbox once let go: the button replaced under the
  // pointer lost the click without a word.
  const opening = await holdFetches(page, { method: 'POST', path: '/sessions', most: 1 });
  await pressedThrough(item.getByRole('button', { name: 'Start' }), async () => {
    await page.waitForResponse((answer) => answer.request().method() === 'GET' && answer.url().endsWith('/compute/environments'));
    await watched.settled();
  });
  // While the start opens the sandbox's terminal, the panel it has drawn
  // meanwhile shows every other step unavailable, rather than buttons whose
  // click would do nothing, and gives them back once it is done.
  await waitFor(() => opening.asked(), 15000, 'the started sandbox\'s terminal asked for');
  const detail = page.locator('.environment-detail');
  const steps = [item.getByRole('button', { name: 'Stop' }), item.getByRole('button', { name: 'Restart' }),
    detail.getByRole('button', { name: 'New terminal session' }), create.getByRole('button', { name: 'Create sandbox' })];
  for (const button of steps) assert.equal(await button.isDisabled(), true, `${await button.innerText()} while the start runs`);
  await opening.release();
  const terminal = detail.locator('.terminal-screen');
  await terminal.filter({ hasText: 'sandbox:~$' }).waitFor();
  for (const button of steps) await waitFor(async () => !(await button.isDisabled()), 5000, `${await button.innerText()} available again`);
  // Once started, the sandbox counts one start and the page no longer asks for one.
  await item.filter({ hasText: /· 1 start(?!s)/ }).waitFor();
  assert.equal(await said.textContent(), '');
  await terminal.click();
  await page.keyboard.type('echo from the sandbox');
  await page.keyboard.press('Enter');
  await terminal.locator('.terminal-line').filter({ hasText: /^from the sandbox/ }).waitFor();
  // The cursor is the one cell drawn in swapped colours, and it is seen.
  const cursor = await terminal.locator('.terminal-line span').evaluateAll((spans) => spans
    .map((span) => getComputedStyle(span).backgroundColor).filter((colour) => colour !== 'rgba(0, 0, 0, 0)'));
  assert.deepEqual(cursor, ['rgb(223, 229, 218)']);
  await screenshot(page, 'compute-sandbox-terminal');
  await page.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).waitFor();
  // The run form asks which sandbox only where a sandbox runs the work.
  const run = page.locator('form[data-form="run"]');
  const choice = run.locator('[data-sandbox-choice]');
  await choice.waitFor({ state: 'attached' });
  const where = run.getByLabel('Where');
  const inSandbox = await where.evaluate((select) => [...select.options].find((option) => option.value.endsWith(':sandbox')).value);
  assert.equal(await choice.isVisible(), false);
  await where.selectOption(inSandbox);
  await choice.waitFor();
  // The form's list of sandboxes is read again after the overview that the
  // start changed, which may come after the terminal's first prompt.
  await choice.filter({ hasText: /Trial \(running\)/ }).waitFor();
});

test('a closed session and a restart leave no dead screen, and a saved file shows its new size', async () => {
  const item = page.locator('[data-environment]').filter({ hasText: 'Trial' });
  const detail = page.locator('.environment-detail');
  const terminal = detail.locator('.terminal-screen');
  const state = detail.locator('[data-session-state]');
  const said = page.locator('#environment-notice');
  // A refusal of the window's own panels stands in its notice until the
  // person does something else, here in the sandbox below.
  const run = page.locator('form[data-form="run"]');
  await run.getByLabel('Where').selectOption({ index: 0 });
  await run.getByLabel('Command or prompt').fill('ls');
  await run.getByRole('button', { name: 'Start run' }).click();
  await notice().filter({ hasText: 'is not a program Devices can run directly' }).waitFor();
  await run.getByRole('button', { name: 'Reset fields' }).click();

  await detail.getByRole('button', { name: 'New terminal session' }).click();
  await detail.locator('.session-bar button').nth(1).waitFor();
  await terminal.filter({ hasText: 'sandbox:~$' }).waitFor();
  assert.equal(await notice().isVisible(), false, 'the run\'s refusal went with the step taken since');
  await terminal.click();
  await page.keyboard.type('echo in the second');
  await page.keyboard.press('Enter');
  await terminal.locator('.terminal-line').filter({ hasText: /^in the second/ }).waitFor();
  // Enough lines that the first ones leave the top of the screen.
  for (let line = 0; line < 40; line += 1) await page.keyboard.press('Enter');
  await waitFor(async () => (await terminal.locator('.terminal-line').count()) > 40, 10000, 'lines scrolled off the screen');
  await detail.getByRole('button', { name: 'Close session' }).click();
  await waitFor(async () => (await detail.locator('.session-bar button').count()) === 1, 10000, 'one session left');
  // The closed session's screen and its "Live session." go with it.
  assert.equal((await terminal.innerText()).trim(), '');
  assert.notEqual(await state.innerText(), 'Live session.');

  // A restart ends every session; the terminal comes back on a new one.
  await item.getByRole('button', { name: 'Restart' }).click();
  await item.filter({ hasText: /· 2 starts/ }).waitFor();
  await terminal.filter({ hasText: 'sandbox:~$' }).waitFor();
  await state.filter({ hasText: 'Live session.' }).waitFor();
  assert.equal(await detail.locator('.session-bar button[aria-pressed="true"]').count(), 1);
  await terminal.click();
  await page.keyboard.type('echo after the restart');
  await page.keyboard.press('Enter');
  await terminal.locator('.terminal-line').filter({ hasText: /^after the restart/ }).waitFor();

  await detail.getByRole('tab', { name: 'Files' }).click();
  const body = detail.locator('.tab-body');
  // A refused name is said as a refusal, in view.
  await body.getByRole('button', { name: 'New file' }).click();
  await page.keyboard.type('../outside');
  await page.keyboard.press('Enter');
  await said.filter({ hasText: 'That path is not supported in this sandbox.' }).waitFor();
  assert.equal(await said.evaluate((line) => line.classList.contains('error')), true);
  await body.getByRole('button', { name: 'New file' }).click();
  await page.keyboard.type('kept.txt');
  await page.keyboard.press('Enter');
  await body.getByRole('button', { name: /kept\.txt/ }).click();
  assert.equal(await said.textContent(), '', 'the refusal went with the next step');
  const view = body.locator('.file-view');
  await view.locator('h3').filter({ hasText: /^kept\.txt$/ }).waitFor();
  await view.locator('.meta').filter({ hasText: /^0 bytes · changed / }).waitFor();
  await view.locator('textarea').fill('eleven char');
  await view.getByRole('button', { name: 'Save to the environment' }).click();
  await view.getByText(/^Saved in the environment\./).waitFor();
  await view.locator('.meta').filter({ hasText: /^11 bytes · changed / }).waitFor();
  await screenshot(page, 'compute-sandbox-file-saved');
  // The details give the number of terminal sessions a sandbox takes, six,
  // and no figure of no limit ("0 terminal sessions", "0 bytes").
  await detail.getByRole('tab', { name: 'Details' }).click();
  const configured = detail.locator('[data-configured-limits]');
  await configured.filter({ hasText: ' · 6 terminal sessions · ' }).waitFor();
  assert.doesNotMatch(await configured.innerText(), /\b0 terminal sessions|0 bytes stored terminal output/);
  await detail.getByRole('tab', { name: 'Terminal' }).click();

  // By keyboard: the list is read again every few seconds, and the
  // keyboard stays on the button it was on; a step that takes its button
  // away (Stop, once stopped) leaves it on that sandbox's next one.
  const focusedText = () => page.evaluate(() => {
    const active = document.activeElement;
    return `${active?.closest('[data-environment]') ? 'item' : 'elsewhere'}:${active?.textContent}`;
  });
  await item.getByRole('button', { name: 'Restart' }).focus();
  await page.waitForResponse((answer) => answer.request().method() === 'GET' && answer.url().endsWith('/compute/environments'));
  await page.waitForResponse((answer) => answer.request().method() === 'GET' && answer.url().endsWith('/compute/environments'));
  assert.equal(await focusedText(), 'item:Restart');
  await item.getByRole('button', { name: 'Stop' }).focus();
  await page.keyboard.press('Enter');
  await item.locator('.local-chip').filter({ hasText: 'stopped' }).waitFor();
  await waitFor(async () => (await focusedText()) === 'item:Start', 10000, async () => `the keyboard on Start, not on ${await focusedText()}`);
});

// Mounts the environment check above the Devices page, in an area of its
// own, answered by the stand-in shell the test left in window.__checkShell.
const mountCheckArea = () => page.evaluate(async () => {
  const area = document.createElement('section');
  area.className = 'compute-area';
  area.id = 'check-area';
  document.getElementById('app-host').prepend(area);
  const { mountChecks } = await import('/elvast/compute/0.2.0/checks.js');
  window.__checks = mountChecks(area, window.__checkShell, { onError: (error, notice) => notice(error.message) });
});

// The fixed environment check belongs to the hosted workspace computer, whose
// routes this computer refuses; it is mounted here with a stand-in for that
// computer's answers, to click through it as a person would there.
test('the environment check creates, checks, inspects and discards an environment', async () => {
  await page.evaluate(async () => {
    const calls = [];
    const environments = [];
    let createFailures = 1;
    window.__checkReads = 0;
    const fail = (status, message) => Object.assign(new Error(message), { status });
    const answer = (route, method, body) => {
      if (route === 'compute') {
        return { computer: { id: 'computer-1', name: 'Workspace computer', available: true, reasons: [],
          isolation: 'Each environment is its own virtual machine with no access to your files.',
          limits: { vcpus: 2, memoryMiB: 2048, volumeBytes: 8 * 2 ** 30 } }, workspaces: environments };
      }
      if (route === 'compute/inputs') return { records: [{ id: 'r1', revision: 'v1', title: 'Project brief', type: 'note' }], nextCursor: 'c2' };
      if (route === 'compute/inputs?after=c2') return { records: [{ id: 'r2', revision: 'v7', title: 'Test data', type: 'page' }], nextCursor: null };
      if (route === 'compute/workspaces' && method === 'POST') {
        if (createFailures-- > 0) throw fail(503, 'The workspace computer is busy. Try again.');
        environments.push({ id: 'env-1', name: 'Blank environment', state: 'created', image: 'linux-2024.1',
          inputs: body.inputs.map((input) => ({ ...input, title: input.id === 'r2' ? 'Test data' : input.id })),
          repository: body.includeExample ? { name: 'example' } : null, createdAt: new Date().toISOString() });
        return environments.at(-1);
      }
      const env = environments[0];
      if (route === 'compute/workspaces/env-1/start') env.state = 'ready';
      else if (route === 'compute/workspaces/env-1/jobs') env.job = { id: 'job-1', state: 'finished', result: 'passed', log: 'checking the environment\nall checks passed', saved: false };
      else if (route === 'compute/workspaces/env-1/stop') env.state = 'stopped';
      else if (route === 'compute/workspaces/env-1/discard') environments.length = 0;
      else if (route === 'compute/workspaces/env-1/diagnostics') {
        return { limits: { vcpus: 2, memoryMiB: 2048, volumeBytes: 8 * 2 ** 30 }, measurements: { cpuSeconds: 3, memoryPeakBytes: 310 << 20, diskBytes: 96 << 20 },
          terminalReason: 'The terminal of an environment check is read-only.' };
      } else if (route === 'compute/workspaces/env-1/files') {
        return { inputs: [{ key: 'inputs/test-data.md', title: 'Test data', bytes: 1200 }],
          results: [{ key: 'results/report.txt', revision: 'f1', bytes: 42 }] };
      }
      return {};
    };
    const shell = {
      local: false,
      capabilities: ['compute:manage', 'memory:read', 'memory:write'],
      validateSession: async () => ({}),
      request: async (route, options = {}) => {
        const method = options.method || 'GET';
        if (route === 'compute') window.__checkReads += 1;
        if (method !== 'GET' || !['compute'].includes(route)) calls.push({ route, method, body: options.body });
        return structuredClone(answer(route, method, options.body));
      },
    };
    window.__checkCalls = calls;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/elvast/compute/0.2.0/inspector.css';
    document.head.append(link);
    window.__checkShell = shell;
  });
  await mountCheckArea();
  const area = page.locator('#check-area');
  await area.getByText('Ready to run an isolated Linux environment').waitFor();
  await area.getByRole('button', { name: 'More records' }).click();
  await area.getByLabel('Test data').check();
  await area.getByLabel('Include example repository').check();
  await area.getByRole('button', { name: 'Create environment' }).click();
  await area.locator('.compute-notice').filter({ hasText: 'The workspace computer is busy. Try again.' }).waitFor();
  await area.getByRole('button', { name: 'Create environment' }).click();
  const environment = area.locator('[data-environment="env-1"]');
  await environment.filter({ hasText: 'Inputs: Test data · repository example' }).waitFor();
  await environment.getByRole('button', { name: 'Start environment' }).click();
  await environment.getByRole('button', { name: 'Run environment check' }).click();
  await environment.getByText('all checks passed').waitFor();
  assert.equal(await environment.getByRole('button', { name: 'Save result to Memory' }).isEnabled(), true);

  await environment.getByRole('button', { name: 'Inspect environment' }).click();
  const inspector = area.locator('.inspector');
  await inspector.getByText('Peak memory').waitFor();
  await inspector.getByText('The terminal of an environment check is read-only.').waitFor();
  await inspector.getByLabel('results/report.txt').check();
  await inspector.getByRole('button', { name: 'Save selected result to Memory' }).click();
  await inspector.getByText('Saved results/report.txt to Memory.').waitFor();
  await inspector.scrollIntoViewIfNeeded();
  await screenshot(page, 'compute-environment-check');

  await environment.getByRole('button', { name: 'Stop environment' }).click();
  // Pressed while the list is read again on its timer and drawn anew,
  // Discard environment still asks once let go: the button replaced under
  // the pointer lost the click, and the question never came.
  const reads = () => page.evaluate(() => window.__checkReads);
  const readBefore = await reads();
  await pressedThrough(environment.getByRole('button', { name: 'Discard environment' }),
    () => waitFor(async () => (await reads()) > readBefore, 10000, 'the list read again'));
  // The program's own dialog asks, with the unsaved result named, and
  // Escape-safe focus on Cancel.
  const question = page.getByRole('alertdialog', { name: 'Discard environment' });
  await question.getByText('This result has not been saved.').waitFor();
  assert.equal(await question.getByRole('button', { name: 'Cancel' }).evaluate((button) => button === document.activeElement), true);
  await question.getByRole('button', { name: 'Discard', exact: true }).click();
  await area.getByText('No environments yet.').waitFor();

  const calls = await page.evaluate(() => { window.__checks.destroy(); document.getElementById('check-area').remove(); return window.__checkCalls; });
  const creates = calls.filter((call) => call.route === 'compute/workspaces');
  assert.equal(creates.length, 2);
  assert.equal(creates[0].body.requestId, creates[1].body.requestId, 'a failed create is sent again as the same request');
  assert.deepEqual(creates[1].body.inputs, [{ id: 'r2', revision: 'v7' }]);
  assert.equal(creates[1].body.includeExample, true);
  assert.deepEqual(calls.find((call) => call.route.endsWith('/files/save')).body, { key: 'results/report.txt', revision: 'f1', title: 'Environment check' });
  assert.deepEqual(calls.find((call) => call.route.endsWith('/discard')).body, { confirmUnsaved: true });
});

// The environment check reads its list again every two seconds, and every
// environment has the same Stop: the keyboard stays with the environment it
// was on through those redraws and after a step, never on another's.
test('the keyboard stays on its environment in the environment check, read again or after a step', async () => {
  await page.evaluate(async () => {
    const environments = ['env-1', 'env-2'].map((id) => ({ id, name: `Check ${id}`, state: 'ready', image: 'linux-2024.1',
      inputs: [], createdAt: new Date().toISOString() }));
    window.__checkReads = 0;
    const shell = {
      local: false,
      capabilities: ['compute:manage'],
      validateSession: async () => ({}),
      request: async (route, options = {}) => {
        const stopped = /^compute\/workspaces\/(env-\d)\/stop$/.exec(route);
        if (stopped && options.method === 'POST') environments.find((env) => env.id === stopped[1]).state = 'stopped';
        if (route !== 'compute') return {};
        window.__checkReads += 1;
        return structuredClone({ computer: { id: 'computer-1', name: 'Workspace computer', available: true, reasons: [] }, workspaces: environments });
      },
    };
    window.__checkShell = shell;
  });
  await mountCheckArea();
  const focusedOn = () => page.evaluate(() => {
    const active = document.activeElement;
    return `${active?.closest('[data-environment]')?.getAttribute('data-environment') ?? 'no environment'}: ${active?.textContent?.slice(0, 40)}`;
  });
  const reads = () => page.evaluate(() => window.__checkReads);
  const second = page.locator('#check-area [data-environment="env-2"]');
  try {
    await second.getByRole('button', { name: 'Stop environment' }).focus();
    const before = await reads();
    await waitFor(async () => (await reads()) >= before + 2, 10000, 'two reads of the list');
    assert.equal(await focusedOn(), 'env-2: Stop environment');
    await page.keyboard.press('Enter');
    await second.getByRole('button', { name: 'Start environment' }).waitFor();
    await waitFor(async () => (await focusedOn()).startsWith('env-2: '), 5000, 'the keyboard in env-2').catch(() => {});
    assert.match(await focusedOn(), /^env-2: /);
  } finally {
    await page.evaluate(() => { window.__checks.destroy(); document.getElementById('check-area').remove(); });
  }
});

// Two Devices windows of one program: what the person changes in one, the
// other shows without being read again by hand, and while nothing changes
// neither asks the program anything more than the one look it holds.
test('a second Devices window follows a computer kept and a sandbox started in the first', async () => {
  const shell = await shellPage(program.browser);
  const devicesPages = () => program.browser.contexts().flatMap((context) => context.pages())
    .filter((candidate) => candidate.url().startsWith('http://devices.localhost/'));
  const openWindow = async (tab) => {
    const known = new Set(devicesPages());
    await shell.evaluate((id) => window.__elvast.invoke('browser_tab', { action: 'devices', tab: id }), tab);
    const opened = await waitFor(() => devicesPages().find((candidate) => !known.has(candidate)), 20000, `the Devices window ${tab}`);
    await opened.setViewportSize({ width: 1280, height: 900 });
    await opened.locator('[data-card="keep"]').waitFor();
    await opened.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).waitFor();
    return opened;
  };
  const other = await openWindow('tab-81');
  const otherWatched = watchRequests(other);
  await other.evaluate(() => { window.loadedOnce = true; });
  const shown = await openWindow('tab-82');
  const shownWatched = watchRequests(shown);

  // A computer kept in the shown window comes into the other one.
  const keep = shown.locator('[data-card="keep"] form');
  await keep.locator('input[name="name"]').fill('Garden Pi');
  await keep.locator('input[name="address"]').fill('192.168.1.30');
  await keep.getByRole('button', { name: 'Add remote computer' }).click();
  await shown.locator('[data-card="remote"]').filter({ hasText: 'Garden Pi' }).waitFor();
  const followed = other.locator('[data-card="remote"]').filter({ hasText: 'Garden Pi' });
  await followed.waitFor({ timeout: 15000 });

  // A name half typed in the other window stays there while it follows a
  // sandbox started here.
  const typing = other.locator('[data-card="keep"] input[name="name"]');
  await typing.fill('Half typed');
  const trial = shown.locator('[data-environment]').filter({ hasText: 'Trial' });
  await trial.getByRole('button', { name: 'Start' }).click();
  await trial.locator('.local-chip').filter({ hasText: 'running' }).waitFor();
  await other.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).filter({ hasText: /^Sandbox on this computer\s*Trial\s*running/ })
    .waitFor({ timeout: 15000 });
  assert.equal(await typing.inputValue(), 'Half typed');

  // At rest, the followed window holds its one look and sends nothing more.
  const overviewReads = () => otherWatched.requests.filter((line) => /^GET .*\/compute\/devices$/.test(line)).length;
  await otherWatched.settled();
  const reads = overviewReads();
  await new Promise((resolve) => { setTimeout(resolve, 7000); });
  assert.equal(overviewReads(), reads, otherWatched.requests.join('\n'));

  // Removing the computer here takes it away there, and the other window was
  // never loaded again.
  await shown.locator('[data-card="remote"]').filter({ hasText: 'Garden Pi' }).getByRole('button', { name: 'Remove from this computer' }).click();
  await followed.waitFor({ state: 'detached', timeout: 15000 });
  assert.equal(await other.evaluate(() => window.loadedOnce), true);
  await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'devices', tab: 'tab-81' }));
  await other.locator('[data-card="sandbox"]').filter({ hasText: 'Trial' }).scrollIntoViewIfNeeded();
  await screenshot(other, 'compute-followed-window');
  assert.equal(await other.evaluate(() => window.loadedOnce), true);
  assert.equal(await typing.inputValue(), 'Half typed');
  for (const watched of [otherWatched, shownWatched]) {
    assert.deepEqual(watched.errors, []);
    assert.deepEqual(watched.failed, []);
  }
});

test('the page loaded without failed requests or script errors', () => {
  assert.deepEqual(watched.errors, []);
  // The refusals above: programs the grant does not allow, a computer that
  // stopped answering, a file name outside the sandbox.
  const refused = [/^403 POST .*\/compute\/runs$/, /^503 POST .*\/connection\/connect$/, /^400 POST .*\/environments\/[0-9a-f]+\/file$/];
  assert.deepEqual(watched.failed.filter((line) => !refused.some((pattern) => pattern.test(line))), []);
});
