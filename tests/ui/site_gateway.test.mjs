// The hosted site behind its access gateway, in a workspace tab of the
// running program: a signed-out visit goes to the gateway's own host, the
// sign-in there finishes in the tab, and the program sees the person.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeWorkFolder, screenshot, startProgram, tabPage, waitFor } from './lib/program.mjs';
import { PERSON, startHostedSite } from '../fakes/hosted_site/hosted_site.mjs';

const SHELL = 'http://elvast.localhost/index.html';
const bridge = (shell, name, args) => shell.evaluate(([command, values]) => window.__elvast.invoke(command, values), [name, args]);

/** Picks an entry of a chrome popup, on the popup surface when the program offers one. */
async function pick(browser, shell, button, entry) {
  await shell.locator(button).click();
  const where = await waitFor(async () => {
    const surface = browser.contexts().flatMap((context) => context.pages()).find((page) => page.url().includes('popup.html'));
    if (surface && (await surface.getByText(entry, { exact: true }).count())) return surface;
    if (await shell.locator('.popup:not([hidden])').getByText(entry, { exact: true }).count()) return shell;
    return null;
  }, 10000, `the entry “${entry}”`);
  const target = where.getByText(entry, { exact: true }).first();
  await target.click({ timeout: 3000 }).catch(() => target.dispatchEvent('click'));
}

test('signing in through the access gateway finishes in the workspace tab', async () => {
  const folder = makeWorkFolder();
  const site = await startHostedSite({ cert: folder.cert, key: folder.key, gateway: true });
  const program = await startProgram({ open: null, folder, fixture: { website: site.website, gateway: site.gatewayHost } });
  try {
    const shell = await tabPage(program.browser, SHELL);
    await shell.setViewportSize({ width: 1280, height: 800 }).catch(() => {});
    await shell.locator('#chrome-tabs .tab').first().waitFor({ timeout: 30000 });
    await pick(program.browser, shell, '#chrome-account', 'Quorvel account');

    // Signed out, the site sends the tab to the gateway's host, which the tab keeps.
    const gatewayOrigin = `https://${site.gatewayHost}`;
    const hosted = await tabPage(program.browser, `${gatewayOrigin}/cdn-cgi/access/login`);
    await hosted.locator('#gateway-continue').waitFor();
    // The gateway's sign-in page holds nothing to lose.
    assert.deepEqual(await bridge(shell, 'workspace_work', {}), { work: 'nothing' });
    await screenshot(hosted, 'site-gateway-sign-in');

    await hosted.locator('#gateway-continue').click();
    await waitFor(async () => hosted.url().startsWith(site.website) &&
      (await hosted.locator('#who').textContent()) === `Signed in as ${PERSON.email}`, 20000, 'the site signed in, in the tab');
    const status = await waitFor(async () => {
      const answer = await bridge(shell, 'identity_check', { link: false });
      return answer.state === 'person' ? answer : null;
    }, 20000, 'the program to see the person');
    assert.equal(status.id, PERSON.id);
  } finally {
    await program.stop();
    await site.stop();
  }
});
