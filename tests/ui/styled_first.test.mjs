// Each application puts its screen in place only once its stylesheets have
// loaded, so a busy computer never shows it unstyled first. Each document of
// the tab is watched as it changes: an application's screen that is shown
// while its sheets are still loading is noted, however fast they arrive.
// Chat, Canvas, Agents and the Server page in the Memory window; Compute in
// a Devices tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellPage, startInMemoryTab, tabPage, watchUnstyled } from './lib/program.mjs';

let program;
let page;

before(async () => {
  ({ program, page } = await startInMemoryTab());
});

after(async () => {
  await program?.stop();
});

/**
 * Opens the application with `open` and waits until `shown` shows; it must
 * not have shown before `sheets` loaded, and shows with `property` of
 * `styled` as they set it (`value`).
 */
async function showsOnlyStyled(tab, watch, { open, shown, styled, property, value }) {
  await open();
  await tab.locator(shown).first().waitFor({ state: 'visible' });
  assert.deepEqual((await watch.unstyled()).filter((selector) => selector === shown), [], `${shown} showed before its stylesheets loaded`);
  const drawn = await tab.locator(styled).first().evaluate((node, name) => getComputedStyle(node).getPropertyValue(name).trim(), property);
  assert.equal(drawn, value, `${styled}'s ${property}`);
}

const MEMORY_WINDOW = [
  ['canvas', '.canvas-nav', ['canvas/0.2.0/style.css'], '.canvas-app', '--canvas-ink'],
  ['agents', '.agents-app', ['agents/0.2.0/style.css'], '.agents-app', '--agents-ink'],
  // Chat on this computer is drawn with its profile's sheet as well as its own.
  ['chat', '.chat-sidebar', ['chat/0.1.0/style.css', 'chat/0.1.0/profile.css'], '.chat-app', '--chat-ink'],
  // The Server page holds Chat's provider panel, drawn with Chat's sheet.
  ['server', '.server-head h1', ['chat/0.1.0/style.css'], '.server-providers', '--chat-ink'],
];

test('Chat, Canvas, Agents and the Server page show nothing until their stylesheets have loaded', async (t) => {
  const watch = await watchUnstyled(page, MEMORY_WINDOW.map(([, shown, sheets]) => [shown, sheets]));
  for (const [app, shown, , styled, property] of MEMORY_WINDOW) {
    // Each opens in a fresh document, where none of its sheets is loaded yet.
    const open = async () => {
      await page.evaluate((name) => history.replaceState(null, '', `#app=${name}`), app);
      await page.reload();
    };
    await t.test(app, () => showsOnlyStyled(page, watch, { open, shown, styled, property, value: '#17241f' }));
  }
});

test('Compute shows nothing in a Devices tab until its stylesheets have loaded', async () => {
  const shell = await shellPage(program.browser);
  assert.deepEqual(await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'devices', tab: 'tab-1' })), { ok: true });
  const devices = await tabPage(program.browser, 'http://devices.localhost/');
  const watch = await watchUnstyled(devices, [['.compute-area', ['compute/0.2.0/devices.css', 'compute/0.2.0/environments.css']]]);
  await showsOnlyStyled(devices, watch, {
    open: () => devices.reload(), shown: '.compute-area', styled: '.compute-area', property: 'margin-top', value: '24px',
  });
});
