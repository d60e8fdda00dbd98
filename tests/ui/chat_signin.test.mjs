// Signing in to ChatGPT from Chat's provider panel, as a person does: the
// panel starts the sign-in, the person's browser visits the account service
// (the fake one, serving as the program's site in test mode), which sends it
// back to the program's loopback callback; the panel then shows the account,
// and the model list offers the built-in catalogue and the account's models.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { get as getHttp } from 'node:http';
import { get as getHttps } from 'node:https';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { makeWorkFolder, screenshot, startInChatTab } from './lib/program.mjs';

let fake;
let served;
let program;
let page;
let watched;

/** Starts the fake account service; gives {port, certificate}. */
async function startFakeChatgpt() {
  assert.ok(process.env.ELVAST_FAKE_CHATGPT, 'ELVAST_FAKE_CHATGPT must name the fake ChatGPT service');
  fake = spawn(process.env.ELVAST_FAKE_CHATGPT, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    fake.once('error', reject);
    createInterface({ input: fake.stdout }).once('line', resolve);
  });
  return JSON.parse(line);
}

/** One GET as the person's browser makes it; gives {status, location}. */
function visit(address) {
  const url = new URL(address);
  const get = url.protocol === 'https:' ? getHttps : getHttp;
  const options = url.protocol === 'https:' ? { ca: served.certificate } : {};
  return new Promise((resolve, reject) => {
    const request = get(url, options, (answer) => {
      answer.resume();
      answer.on('end', () => resolve({ status: answer.statusCode, location: answer.headers.location }));
    });
    request.on('error', reject);
    request.setTimeout(30000, () => request.destroy(new Error(`no answer from ${address}`)));
  });
}

before(async () => {
  served = await startFakeChatgpt();
  const folder = makeWorkFolder({ certificate: false });
  writeFileSync(join(folder.fixture, 'cert.pem'), served.certificate);
  const origin = `https://127.0.0.1:${served.port}`;
  ({ program, page, watched } = await startInChatTab({ folder, fixture: { origin, content: `${origin}/`, certificate: 'cert.pem' } }));
});

after(async () => {
  await program?.stop();
  fake?.stdin.end();
});

test('the provider panel signs in to ChatGPT and the model list offers the catalogue and the account\'s models', async () => {
  await page.getByRole('button', { name: 'New conversation' }).first().click();
  await page.locator('#chat-notice').filter({ hasText: 'Conversation created.' }).waitFor();
  await page.getByRole('button', { name: 'Details', exact: true }).click();
  const panel = page.locator('.chat-providers');
  const chatgpt = panel.locator('.chat-provider', { hasText: 'ChatGPT' });
  await chatgpt.getByRole('button', { name: 'Continue with ChatGPT' }).waitFor();

  // The built-in catalogue is offered before any sign-in.
  const catalogue = await page.evaluate(async () => (await (await fetch('/elvast/api/chat/models')).json()));
  const builtIn = catalogue.models.filter((m) => !m.provider || m.provider === 'claude-code').map((m) => m.id);
  assert.ok(builtIn.length > 0, 'the catalogue has built-in models');
  const offered = async () => page.locator('#chat-model option').evaluateAll((options) => options.map((o) => o.value));
  await page.waitForFunction((count) => document.querySelectorAll('#chat-model option').length > count, builtIn.length - 1);
  for (const id of builtIn) assert.ok((await offered()).includes(id), `the model list offers ${id}`);
  await screenshot(page, 'chat-signin-before');

  const connected = page.waitForResponse((r) => r.url().endsWith('/elvast/api/chat/providers/chatgpt/connect'));
  await chatgpt.getByRole('button', { name: 'Continue with ChatGPT' }).click();
  const { authorizationUrl } = await (await connected).json();
  assert.ok(authorizationUrl.startsWith(`https://127.0.0.1:${served.port}/`), authorizationUrl);
  await chatgpt.getByText('Finish signing in with ChatGPT in your browser.').waitFor();

  // The person's browser: the account service sends it on to the program's loopback callback.
  const allowed = await visit(authorizationUrl);
  assert.equal(allowed.status, 302);
  assert.ok(allowed.location.startsWith('http://127.0.0.1:'), allowed.location);
  const callback = await visit(allowed.location);
  assert.ok(callback.status < 400, `the callback answered ${callback.status}`);

  await chatgpt.locator('.chat-provider-state', { hasText: 'signed in' }).waitFor({ timeout: 30000 });
  await page.getByText('Signed in with ChatGPT. Its models are listed now.').waitFor();
  await chatgpt.getByRole('radio', { name: 'ChatGPT' }).check();
  await page.waitForFunction(() => [...document.querySelectorAll('#chat-model option')].some((o) => o.value === 'gpt-fake'));
  assert.ok((await offered()).includes('gpt-fake-mini'));
  assert.equal(await page.locator('#chat-model').isDisabled(), false, 'a signed-in account\'s models can be chosen');
  await screenshot(page, 'chat-signin-done');
  assert.deepEqual(watched.errors, []);
});

test('a conversation left on the account\'s default model is answered by ChatGPT', async () => {
  await page.locator('#chat-model').selectOption('');
  await page.getByRole('button', { name: 'Use for this conversation' }).click();
  await page.getByText('Next turns use your ChatGPT plan\'s default model; work builds with Claude Code.').waitFor();
  await page.getByRole('button', { name: 'Close details' }).click();
  const composer = page.getByRole('textbox', { name: 'Message' });
  await composer.fill('Which beans first?');
  await composer.press('Enter');
  // The stand-in service echoes what it was sent, from the first model the account lists.
  const reply = page.locator('.chat-message:not(.mine)', { hasText: 'Which beans first?' });
  const failure = page.locator('.chat-turn-note[role="alert"]');
  await reply.or(failure).first().waitFor({ timeout: 90000 });
  assert.equal(await failure.count(), 0, `the turn failed: ${await failure.allInnerTexts()}`);
  await screenshot(page, 'chat-signin-default-model');
  assert.deepEqual(watched.errors, []);
});
