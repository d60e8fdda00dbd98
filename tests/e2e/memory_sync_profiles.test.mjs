// Two running programs, each with a data folder of its own, keep their Memory
// in step through one fake hosted workspace: the person signs in on the site
// in each program's main-site tab, connects, and the sync routes carry
// records, links and files both ways, keep both texts of a conflict, carry a
// deletion, survive a dropped download and a program killed mid-pass, refuse
// a file over the limit and ask for sign-in again when the workspace does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { PERSON, startWorkspace, useWorkspace } from '../fakes/workspace/workspace.mjs';
import { makeWorkFolder, screenshot, shellPage, startProgram, tabPage, waitFor } from '../ui/lib/program.mjs';

const SIGN_IN = 'Sign in to your workspace in an Elvast tab first.';

/** [status, JSON answer] of a request of the Memory page to its own API. */
function api(memory, method, path, { body, revision } = {}) {
  return memory.evaluate(async ([method, path, body, revision]) => {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (revision) headers['If-Match'] = revision;
    const response = await fetch(`/elvast/api/${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await response.text();
    try {
      return [response.status, JSON.parse(text)];
    } catch {
      return [response.status, text];
    }
  }, [method, path, body, revision]);
}

async function ok(memory, method, path, options) {
  const [status, answer] = await api(memory, method, path, options);
  assert.ok(status >= 200 && status < 300, `${method} ${path}: ${status} ${JSON.stringify(answer)}`);
  return answer;
}

/** Stores bytes as a Memory file and gives the file's JSON. */
function upload(memory, name, type, bytes) {
  return memory.evaluate(async ([name, type, bytes]) => {
    const response = await fetch(`/elvast/api/memory/blobs?name=${encodeURIComponent(name)}&type=${encodeURIComponent(type)}`,
      { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body: new Uint8Array(bytes) });
    return response.json();
  }, [name, type, [...bytes]]);
}

/** The bytes of a file record's content as this program serves them. */
async function content(memory, id) {
  const bytes = await memory.evaluate(async (id) => {
    const response = await fetch(`/elvast/api/memory/records/${id}/content`);
    return [...new Uint8Array(await response.arrayBuffer())];
  }, id);
  return Buffer.from(bytes);
}

/** The live top-level records of a program with this title. */
async function titled(memory, title) {
  const listing = await ok(memory, 'GET', 'memory/records?scope=home&limit=200');
  return listing.records.filter((record) => record.title === title);
}

/** The one live top-level record with this title, whole. */
async function only(memory, title) {
  const found = await titled(memory, title);
  assert.equal(found.length, 1, `one "${title}": ${JSON.stringify(found)}`);
  return ok(memory, 'GET', `memory/records/${found[0].id}`);
}

/** Starts a program on a work folder and gives {program, memory}. */
async function open(folder) {
  const program = await startProgram({ folder });
  const memory = await tabPage(program.browser, 'http://memory.localhost');
  await waitFor(() => memory.evaluate(() => document.readyState === 'complete'), 20000, 'the Memory page');
  return { program, memory };
}

/**
 * Signs the person in on the site in the program's main-site tab, which the
 * Memory window opens, and waits until sync sees the account.
 */
async function signIn({ program, memory }, workspace) {
  await memory.evaluate(() => { window.open('/?desktop=workspace', '_blank'); });
  const site = await tabPage(program.browser, workspace.website);
  await site.locator('#who').waitFor();
  if ((await site.locator('#who').textContent()) !== `Signed in as ${PERSON.email}`) {
    await site.locator('#sign-in').click();
    await waitFor(async () => (await site.locator('#who').textContent()) === `Signed in as ${PERSON.email}`, 10000, 'the site signed in');
  }
  return waitFor(async () => {
    const [status, preview] = await api(memory, 'GET', 'local/sync/preview');
    return status === 200 && !preview.needsSignIn ? preview : null;
  }, 90000, 'sync to see the signed-in account');
}

/** Runs one pass (or waits for the one running) and gives its result. */
async function pass(memory, { start = true } = {}) {
  if (start) await ok(memory, 'POST', 'local/sync/run');
  const status = await waitFor(async () => {
    const [code, answer] = await api(memory, 'GET', 'local/sync/status');
    return code === 200 && !answer.running ? answer : null;
  }, 60000, 'the pass to end');
  return status.lastResult;
}

test('two programs keep their Memory in step through the hosted workspace', async () => {
  const workspace = await startWorkspace();
  const folders = [makeWorkFolder({ certificate: false }), makeWorkFolder({ certificate: false })];
  for (const folder of folders) useWorkspace(folder, workspace);
  let a = await open(folders[0]);
  let b = await open(folders[1]);
  try {
    // Connecting: the first program makes the workspace folder, the second joins it.
    await signIn(a, workspace);
    const connected = await ok(a.memory, 'POST', 'local/sync/connect', { body: { remote: { create: 'Shared' } } });
    assert.equal(connected.connected, true);
    assert.equal((await pass(a.memory, { start: false })).ok, true);
    const preview = await signIn(b, workspace);
    const shared = preview.remoteFolders.find((folder) => folder.title === 'Shared');
    assert.ok(shared, JSON.stringify(preview));
    await ok(b.memory, 'POST', 'local/sync/connect', { body: { remote: { existing: shared.id } } });
    assert.equal((await pass(b.memory, { start: false })).ok, true);
    const status = await ok(b.memory, 'GET', 'local/sync/status');
    assert.equal(status.link.remoteRoot.title, 'Shared');
    assert.equal(status.link.email, PERSON.email);

    // A record with a link and a file travels whole.
    const chart = Buffer.from(Array.from({ length: 6000 }, (_, i) => (i * 7) % 256));
    const plan = await ok(a.memory, 'POST', 'memory/records', { body: { type: 'note', title: 'Plan', body: 'Pack light' } });
    const file = await upload(a.memory, 'chart.png', 'image/png', chart);
    const image = await ok(a.memory, 'POST', 'memory/records', { body: { type: 'image', title: 'Chart', blobId: file.id } });
    await ok(a.memory, 'POST', 'memory/edges', { body: { sourceId: plan.id, targetId: image.id, type: 'related' } });
    const old = await ok(a.memory, 'POST', 'memory/records', { body: { type: 'note', title: 'Old idea' } });
    const sent = await pass(a.memory);
    assert.equal(sent.createdInWorkspace, 3, JSON.stringify(sent));
    const brought = await pass(b.memory);
    assert.equal(brought.createdHere, 3, JSON.stringify(brought));
    await pass(b.memory);  // links between records that the pass before brought
    const planHere = await only(b.memory, 'Plan');
    const chartHere = await only(b.memory, 'Chart');
    assert.equal(planHere.body, 'Pack light');
    const copy = await content(b.memory, chartHere.id);
    assert.ok(copy.equals(chart), 'the file arrives byte for byte');
    const detail = await ok(b.memory, 'GET', `memory/records/${chartHere.id}`);
    const digest = detail.blob?.sha256;
    assert.equal(digest, createHash('sha256').update(chart).digest('hex'), JSON.stringify(detail));
    const links = await ok(b.memory, 'GET', `memory/records/${planHere.id}/links`);
    assert.ok(JSON.stringify(links).includes(chartHere.id), `the link arrives: ${JSON.stringify(links)}`);

    // The same record edited on both sides: a conflict that keeps both texts.
    const planThere = await ok(a.memory, 'GET', `memory/records/${plan.id}`);
    await ok(a.memory, 'PUT', `memory/records/${plan.id}`, { body: { body: 'Pack light, from A' }, revision: planThere.revision });
    await ok(b.memory, 'PUT', `memory/records/${planHere.id}`, { body: { body: 'Pack heavy, from B' }, revision: planHere.revision });
    await pass(a.memory);
    const clashed = await pass(b.memory);
    assert.equal(clashed.openConflicts, 1, JSON.stringify(clashed));
    const conflict = (await ok(b.memory, 'GET', 'local/sync/status')).conflicts[0];
    assert.equal(conflict.kind, 'both-changed');
    assert.equal(conflict.local.body, 'Pack heavy, from B');
    assert.equal(conflict.remote.body, 'Pack light, from A');
    assert.equal((await only(b.memory, 'Plan')).body, 'Pack heavy, from B', 'the text here is kept until the person settles');

    // A deletion travels.
    const oldThere = await ok(a.memory, 'GET', `memory/records/${old.id}`);
    await ok(a.memory, 'DELETE', `memory/records/${old.id}`, { revision: oldThere.revision });
    assert.equal((await pass(a.memory)).trashedInWorkspace, 1);
    assert.equal((await pass(b.memory)).trashedHere, 1);
    assert.deepEqual(await titled(b.memory, 'Old idea'), []);

    // A download dropped mid-way is a failure of that record; the next pass brings it once.
    const notes = await upload(a.memory, 'notes.txt', 'text/plain', Buffer.alloc(3000, 'z'));
    await ok(a.memory, 'POST', 'memory/records', { body: { type: 'file', title: 'Notes file', blobId: notes.id } });
    await pass(a.memory);
    await workspace.control({ dropDownloads: 1 });
    const broken = await pass(b.memory);
    assert.ok(broken.failures.some((failure) => failure.title === 'Notes file' && failure.reason.startsWith('The file could not be downloaded (')),
      JSON.stringify(broken));
    assert.deepEqual(await titled(b.memory, 'Notes file'), []);
    await pass(b.memory);
    assert.ok((await content(b.memory, (await only(b.memory, 'Notes file')).id)).equals(Buffer.alloc(3000, 'z')));

    // The program killed while a download is held: the next start's pass completes without duplicates.
    const kept = await upload(a.memory, 'kept.bin', 'application/octet-stream', Buffer.alloc(2000, 'k'));
    await ok(a.memory, 'POST', 'memory/records', { body: { type: 'file', title: 'Kept', blobId: kept.id } });
    await ok(a.memory, 'POST', 'memory/records', { body: { type: 'note', title: 'Beside' } });
    await pass(a.memory);
    await workspace.control({ stallDownloads: 1 });
    await ok(b.memory, 'POST', 'local/sync/run');
    await waitFor(async () => (await workspace.state()).stalling, 30000, 'the download to be held');
    await b.program.kill();
    await workspace.control({ release: true });
    b = await open(folders[1]);
    await signIn(b, workspace);
    const resumed = await pass(b.memory);
    assert.equal(resumed.ok, true, JSON.stringify(resumed));
    for (const title of ['Kept', 'Beside', 'Chart', 'Notes file']) await only(b.memory, title);
    const inWorkspace = (await workspace.state()).records.map((record) => record.title);
    for (const title of ['Kept', 'Beside', 'Chart', 'Plan']) assert.equal(inWorkspace.filter((t) => t === title).length, 1, title);
    const again = await pass(b.memory);
    assert.equal(again.createdHere + again.createdInWorkspace, 0, JSON.stringify(again));

    // A file over the limit answers its sentence and is not kept.
    await workspace.control({ bigFile: { parentId: shared.id, bytes: 32 * 1024 * 1024 + 1, title: 'Huge' } });
    const refused = await pass(b.memory);
    assert.deepEqual(refused.failures.map((failure) => failure.reason), ['Files uploaded to Memory can be at most 32 MiB for now.']);
    assert.deepEqual(await titled(b.memory, 'Huge'), []);

    // The workspace refusing the session: the link asks for sign-in again, once.
    await workspace.control({ sessionStatus: 401 });
    const before = (await workspace.log()).length;
    const expired = await pass(b.memory);
    assert.deepEqual([expired.ok, expired.status, expired.error], [false, 401, SIGN_IN]);
    // The refused pass asked for the session once and nothing after it: every
    // request of a pass is made before it reports itself ended, and nothing
    // but a request to run starts another.
    const asked = (await workspace.log()).slice(before);
    assert.deepEqual(asked.filter((entry) => entry.target.includes('/memory/')), [], JSON.stringify(asked));
    assert.ok(asked.length <= 2, `no loop of requests after the refusal: ${JSON.stringify(asked)}`);
    const [previewStatus, previewAnswer] = await api(b.memory, 'GET', 'local/sync/preview');
    assert.deepEqual([previewStatus, previewAnswer], [200, { needsSignIn: true, reason: SIGN_IN }]);
    // The site's tab was opened over Memory's, and a tab in the background
    // draws no frame to photograph: Memory's is brought to the front first.
    const shell = await shellPage(b.program.browser);
    await shell.locator('#chrome-tabs .tab', { hasText: 'Memory' }).first().click();
    await waitFor(() => b.memory.evaluate(() => document.visibilityState === 'visible'), 20000, 'the Memory tab in front');
    await screenshot(b.memory, 'memory-sync-profiles');
  } finally {
    await a.program.stop();
    await b.program.stop();
    await workspace.stop();
  }
});
