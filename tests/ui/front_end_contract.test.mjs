// Every request of every front end's API module, as the module builds it,
// sent from the program's own pages to its real routes. Each call must
// succeed, or be refused only with the one answer the state of the test
// explains (named beside it), so a route that refuses the shape a front end
// sends fails here; so does a function of a module that no case calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { makeWorkFolder, shellPage, startProgram, tabPage, waitFor } from './lib/program.mjs';
import { grantProjectsFolder } from './lib/stand_in_builder.mjs';
import { PERSON, startWorkspace, useWorkspace } from '../fakes/workspace/workspace.mjs';
import { covering, expectingOnly, fetchThroughPages, invokeThrough, request } from './lib/contract.mjs';
import { memoryApi } from '../../web/memory/0.3.0/src/api.js';
import { collectionQuery, groupChoices, shownChoices, viewConfig } from '../../web/memory/0.3.0/src/model/records.js';
import { agentsApi } from '../../web/agents/0.2.0/src/api.js';
import { canvasApi } from '../../web/canvas/0.2.0/src/api.js';
import { serverApi } from '../../web/local/src/server/api.js';
import { syncApi } from '../../web/local/src/sync_api.js';
import { api as corvanaWindowApi } from '../../web/local/src/corvana/api.js';
import { computeApi } from '../../web/compute/0.2.0/src/api.js';
import { chatApi } from '../../web/chat/0.1.0/api.js';
import { shellCommands } from '../../ui/src/browser/commands.js';
import { gamesCommands } from '../../ui/src/games/commands.js';
import { marketplaceCommands } from '../../ui/src/marketplace/commands.js';

let program;
let workspace;
let memoryPage;
let corvanaPage;
let devicesPage;
let restoreFetch;

before(async () => {
  // The hosted site and workspace are the fake, so sync can connect for real.
  workspace = await startWorkspace();
  const folder = makeWorkFolder({ certificate: false });
  useWorkspace(folder, workspace);
  program = await startProgram({ open: 'app:memory', folder, fixture: { sandboxRuntime: 'fixture' } });
  memoryPage = await tabPage(program.browser, 'http://memory.localhost/');
  await memoryPage.locator('.memory-app').waitFor();
  // Projects live in a folder this computer granted.
  await grantProjectsFolder(join(program.work, 'data'));
  const shell = await shellPage(program.browser);
  await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'corvana', tab: 'tab-90' }));
  corvanaPage = await tabPage(program.browser, 'http://corvana.localhost/');
  await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'devices', tab: 'tab-91' }));
  devicesPage = await tabPage(program.browser, 'http://devices.localhost/');
  // Each request goes out from the window whose scheme serves it.
  restoreFetch = fetchThroughPages((path) => {
    if (path.startsWith('/elvast/api/corvana')) return corvanaPage;
    if (path.startsWith('/elvast/api/compute')) return devicesPage;
    return memoryPage;
  });
});

after(async () => {
  restoreFetch?.();
  await program?.stop();
  await workspace?.stop();
});

/**
 * Fails when a module has a function no case called, but for those `elsewhere`
 * names: calls the front end makes only of a hosted server, said where they are left out.
 */
function assertCovered(name, coverage, elsewhere = []) {
  assert.deepEqual(coverage.missing().filter((fn) => !elsewhere.includes(fn)), [], `${name}: functions no case called`);
}

/** A 1×1 PNG, enough for the store to read its type. */
function onePixelPng() {
  return Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
}

test('Memory: every request of its API module is taken by the routes', async () => {
  const coverage = covering(memoryApi(request));
  const memory = coverage.api;

  const folder = await memory.create({ type: 'folder', title: 'Projects', parentId: undefined });
  const page = await memory.create({ type: 'page', title: 'Plan', parentId: folder.id, children: [{ type: 'paragraph', body: '' }] });
  const note = await memory.create({ type: 'note', title: 'Untitled note', parentId: folder.id, body: 'Ship it' });
  await memory.list(collectionQuery(folder.id, viewConfig({ tags: ['a,b'], types: ['page'], q: 'plan' }), null));
  await memory.placeDetails(folder.id);
  await memory.children('home');
  await memory.graph(2, null);
  await memory.graph(1, page.id);

  // Declared properties: the first save creates the schema, the next one sends its revision.
  const empty = await memory.schema(folder.id);
  const declared = await memory.saveSchema(folder.id, [{ name: 'Status', type: 'select', options: ['Doing', 'Done'] }], empty.revision);
  const typed = await memory.saveSchema(folder.id, [
    { name: 'Status', type: 'select', options: ['Doing', 'Done'] }, { name: 'Estimate', type: 'number' }, { name: 'Due', type: 'date' },
  ], declared.revision);
  assert.deepEqual(typed.properties.map((p) => p.type), ['select', 'number', 'date']);
  await memory.update(page.id, page.revision, { props: { Status: 'Doing', Estimate: 3 } });

  // Every grouping and every shown field the view settings offer is a view the server keeps.
  const names = ['Status', 'Estimate'];
  const visible = shownChoices(names).map(([id]) => id);
  await memory.views(folder.id);
  let last = null;
  for (const [groupBy, label] of groupChoices(names)) {
    const config = viewConfig({ groupBy, visible });
    last = await memory.createView({ name: `By ${label}`, layout: 'kanban', config, scope: folder.id });
    assert.equal(last.config.groupBy, groupBy);
  }
  assert.deepEqual(last.config.visible, visible);
  const saved = await memory.saveView(last, { name: 'Table', layout: 'table', config: viewConfig({ visible: ['type', 'prop:Status'] }) });
  await memory.choose(folder.id, saved.id);
  await memory.choose(folder.id, null);
  await memory.deleteView(saved);

  await memory.search('plan');
  await memory.search('plan', 8);
  const opened = await memory.read(page.id);
  const block = opened.children[0];
  const second = await memory.create({ type: 'paragraph', body: 'Next', parentId: page.id, afterId: block.id });
  await memory.move(second.id, second.revision, { beforeId: block.id });
  const history = await memory.history(page.id);
  await memory.fork(page.id, history.entries.at(-1).seq);
  await memory.fork(note.id);
  const edge = await memory.link(page.id, note.id, 'related');
  assert.equal((await memory.links(page.id)).outgoing.length, 1);
  await memory.unlink(edge.id);

  const blob = await memory.upload(new File([onePixelPng()], 'dot.png', { type: 'image/png' }));
  await memory.create({ type: 'image', title: 'dot.png', blobId: blob.id, parentId: folder.id });
  await memory.usage();
  await memory.addToCanvas(note.id);
  // Live rooms are the hosted workspace's: this computer saves edits directly.
  await expectingOnly(() => memory.live(note.id, 'join', { writers: [5], writer: 5, tab: '0'.repeat(32) }), 404,
    'Memory on this computer has no live rooms; edits save directly.');

  await memory.remove(page.id, (await memory.read(page.id)).revision);
  await memory.trash();
  await memory.restore(page.id);
  const restored = await memory.read(page.id);
  await memory.remove(page.id, restored.revision);
  await memory.purge(page.id);
  assertCovered('memory', coverage);
});

test('Agents and Canvas: every request of their API modules is taken by the routes', async () => {
  const agentsCoverage = covering(agentsApi(request));
  const agents = agentsCoverage.api;
  await agents.list();
  const created = await agents.create({ name: 'Ada', instructions: 'Be brief.' });
  const described = await agents.create({ text: 'Keeps the notes tidy.' });
  await agents.read(created.id);
  const edited = await agents.edit(created, { name: 'Ada B', instructions: 'Be briefer.' });
  await agents.activity(created.id);
  const canvas = await agents.canvas(edited.personality?.canvasId ?? edited.canvasId);
  await agents.putSetting(canvas, 'model', 'opus');
  await agents.models();
  await agents.chatgptStatus();
  await expectingOnly(() => agents.chatgptModels(), 401, 'Sign in to this ChatGPT account again.');
  await expectingOnly(() => agents.addManagers(), 409, 'The managers are already there.');
  await agents.makeMain(await agents.read(created.id));
  await agents.archive(await agents.read(described.id));
  assertCovered('agents', agentsCoverage);

  const canvasCoverage = covering(canvasApi(request));
  const board = canvasCoverage.api;
  await board.list();
  let view = await board.open('home');
  const found = await board.sources('', null);
  await board.sources('', found.nextCursor ?? null);
  const note = await request('memory/records', { method: 'POST', body: { type: 'note', title: 'Board', body: 'On the board' } });
  view = await board.addCard(view, { recordId: note.id });
  const card = view.cards.at(-1);
  view = await board.changeCard(view, card.id, { x: 320, y: 180 });
  view = await board.addNote(view, { title: 'Idea', text: 'Keep it small' });
  const record = await board.readRecord(note.id);
  await board.saveRecord(record, { title: 'Board note', text: 'Moved on' });
  view = await board.removeCard(view, card.id);
  const folder = await request('memory/records', { method: 'POST', body: { type: 'folder', title: 'Anchored' } });
  const anchored = await board.openAnchor('record', folder.id);
  await board.remove(anchored);
  assertCovered('canvas', canvasCoverage);
});

test('Server: every request of its API module is taken by the routes', async () => {
  const coverage = covering(serverApi(request));
  const server = coverage.api;
  await server.status();
  await server.tools();
  await server.packages();
  const folder = join(program.work, 'notes-board');
  mkdirSync(folder, { recursive: true });
  const script = 'export function mount() {}\n';
  writeFileSync(join(folder, 'app.js'), script);
  writeFileSync(join(folder, 'package.json'), JSON.stringify({
    id: 'notes-board', version: '1.0.0', name: 'Notes board', hostApi: 1, files: { 'app.js': createHash('sha256').update(script).digest('hex') },
  }));
  await server.install(folder);
  await server.activate('notes-board', '1.0.0');
  await server.rollback('notes-board');
  await server.curation();
  await server.schedule({ enabled: true, everyMinutes: 30 });
  await expectingOnly(() => server.reviewNow(), 409, 'Connect ChatGPT in Server to run reviews.');
  assertCovered('server', coverage);
});

test('Compute: every request of its API module is taken by the routes', async () => {
  const coverage = covering(computeApi(request));
  const compute = coverage.api;
  const overview = await compute.devices();
  // The first kind and way of reaching it that the form offers.
  const [kind] = (overview.kinds ?? ['computer']).map((k) => (typeof k === 'string' ? k : k.id));
  const method = overview.connectionMethods?.[0]?.id;
  const kept = await compute.keepComputer(method ? { name: 'Lab', kind, connection: { method, address: 'lab.example' } } : { name: 'Lab', kind });
  const computerId = kept.id ?? kept.computer?.id;

  // The Devices window's own panels: folder grants, runs, the image and a kept computer's connection.
  await compute.session();
  await compute.host();
  const folder = join(program.work, 'granted');
  mkdirSync(folder, { recursive: true });
  const granted = await compute.grantFolder({ folder, programs: ['git'], apps: false });
  const grantId = granted.id ?? granted.grant?.id;
  const targets = await compute.runTargets();
  const direct = targets.targets.find((target) => target.kind === 'direct') ?? targets.targets[0];
  await compute.runs();
  const unexpectedDevices = await settleAll([
    ['startRun', async () => {
      const run = await compute.startRun({
        targetId: direct.id, task: { kind: 'command', command: 'git --version' }, folder: { kind: 'grant', grantId }, timeoutSeconds: 60,
      });
      await compute.run(run.id);
      await compute.runOutput(run.id, 0, 0);
      // A run this short may have ended before it is cancelled.
      await expectingOnly(() => compute.cancelRun(run.id), 409, 'This run is not going (finished).');
    }],
    ['prepareImage', () => compute.prepareImage()],
    ['prepareConnection', () => compute.prepareConnection(computerId, { user: 'pi', host: 'lab.example', port: 22 })],
    ['scanHostKey', () => compute.scanHostKey(computerId)],
    ['confirmHostKey', () => compute.confirmHostKey(computerId, 'SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA')],
    ['connect', () => compute.connect(computerId)],
    ['disconnect', () => compute.disconnect(computerId)],
    ['revokeKey', () => compute.revokeKey(computerId)],
  ], {
    // This runtime has no image, and the kept computer's address answers no SSH.
    prepareImage: '503 This runtime has no image to prepare.',
    scanHostKey: '503 The computer did not offer a host key at that address. Check that it is on, reachable from here and running an SSH server.',
    confirmHostKey: '503 The computer did not offer a host key at that address. Check that it is on, reachable from here and running an SSH server.',
    connect: "409 Confirm the computer's host key before connecting.",
  });
  assert.deepEqual(unexpectedDevices, []);
  await compute.removeGrant(grantId);
  await compute.removeComputer(computerId);
  const listed = await compute.sandboxes();
  const created = await compute.createSandbox({ requestId: crypto.randomUUID(), computerId: listed.computerId, network: 'none', name: 'Box' });
  const id = created.id ?? created.environment?.id;
  await compute.sandboxAction(id, 'start');
  const session = await compute.openSession(id, 80, 24);
  const sessionId = session.id ?? session.session?.id;
  await compute.typeInto(id, sessionId, 'echo hi\n');
  await compute.sessionOutput(id, sessionId, 0, 0);
  await compute.resize(id, sessionId, 100, 30);
  await compute.interrupt(id, sessionId);
  await compute.closeSession(id, sessionId);
  await compute.makeFolder(id, 'notes');
  const written = await compute.writeFile(id, 'notes/a.txt', '', '');
  await compute.files(id, 'notes');
  const read = await compute.readFile(id, 'notes/a.txt');
  await compute.writeFile(id, 'notes/a.txt', 'hello', read.revision ?? written.revision);
  await compute.renameFile(id, 'notes/a.txt', 'notes/b.txt');
  await compute.deleteFile(id, 'notes/b.txt');
  await compute.diagnostics(id);
  await compute.sandboxAction(id, 'stop');
  await compute.discardSandbox(id);
  assertCovered('compute', coverage);
});

/**
 * Runs each call in turn, keeping "name → status sentence" of every refusal;
 * `allowed` names the refusals the state of the test explains.
 */
async function settleAll(steps, allowed) {
  const unexpected = [];
  for (const [name, call] of steps) {
    try {
      await call();
    } catch (error) {
      const answer = `${error.status} ${error.answer ?? error.message}`;
      if (allowed[name] !== answer) unexpected.push(`${name} → ${answer}`);
    }
  }
  return unexpected;
}

test('Corvana window: every request of its API module is taken by the routes', async () => {
  const coverage = covering(corvanaWindowApi);
  const corvana = coverage.api;
  await corvana.overview();
  await corvana.targets();
  const project = await corvana.createProject({ name: 'contract-board', kind: 'software', description: 'Checked against the routes' });
  const p = project.id;
  let detail = await corvana.detail(p);
  await corvana.saveSettings(p, { revision: detail.revision, kind: 'software', entry: null, description: 'Still checked' });
  detail = await corvana.detail(p);
  const missing = '00000000-0000-4000-8000-000000000000';
  const job = await corvana.startJob(p, { kind: 'create', prompt: 'A board', baseReleaseIds: [], name: 'Board' });
  const contribution = await corvana.startContribution(p, { title: 'Tidy', actor: { kind: 'agent', name: 'Agent' } });
  const opened = await corvana.contribution(p, contribution.id);
  const { targets } = await corvana.targets();
  const revision = () => corvana.detail(p).then((fresh) => fresh.revision);
  const unexpected = await settleAll([
    ['releases', () => corvana.releases(p)],
    ['jobs', () => corvana.jobs(p)],
    ['history', () => corvana.history(p, '')],
    ['tree', () => corvana.tree(p, '', '')],
    ['file', () => corvana.file(p, '', 'index.html')],
    ['compare', () => corvana.compare(p, opened.base, opened.tip)],
    ['contribution', () => corvana.contribution(p, contribution.id)],
    ['runs', () => corvana.runs(p, contribution.id)],
    ['startRun', () => corvana.startRun(p, contribution.id, { targetId: targets?.[0]?.id ?? 'this-computer', task: { kind: 'command', command: 'true' } })],
    ['contributionAction', async () => corvana.contributionAction(p, contribution.id, 'reject', { revision: await revision(), reason: 'Not now' })],
    ['run', () => corvana.run(missing)],
    ['runOutput', () => corvana.runOutput(missing, 0)],
    ['cancelRun', () => corvana.cancelRun(missing)],
    ['stopJob', () => corvana.stopJob(p, job.id)],
    ['resumeJob', () => corvana.resumeJob(p, job.id)],
    ['answerJob', () => corvana.answerJob(p, job.id, { requestId: 'r1', decision: 'allow' })],
    ['releaseChanges', () => corvana.releaseChanges(p, missing)],
    ['openRelease', () => corvana.openRelease(p, missing)],
    ['releaseRuntime', () => corvana.releaseRuntime(p, missing)],
    ['closeRelease', () => corvana.closeRelease(p, missing)],
    ['dataBranch', () => corvana.dataBranch(p, missing)],
    ['reconcile', () => corvana.reconcile(p, missing, { targetBranchId: missing, apply: false })],
    ['versions', async () => {
      await corvana.createVersion(p, { revision: await revision(), at: 'accepted', label: '0.1' });
      const versionId = (await corvana.detail(p)).versions.at(-1).id;
      await corvana.labelVersion(p, versionId, { revision: await revision(), label: '0.2' });
      await corvana.acceptVersion(p, versionId, { revision: await revision() });
    }],
    ['deleteProject', () => corvana.deleteProject(p)],
  ], {
    // The grant lets Devices run claude alone; a new project has no commit, so
    // no file yet; and nothing here made the run, release or branch named.
    startRun: '403 “true” is not a program Devices can run directly. Choose one of the programs the grant allows.',
    file: '404 That file is not in this version.',
    run: '404 That run is not on this computer.',
    runOutput: '404 That run is not on this computer.',
    cancelRun: '404 That run is not on this computer.',
    answerJob: '409 This job is blocked and takes no input.',
    releaseChanges: '404 That release is not in this project.',
    openRelease: '404 That release is not in this project.',
    releaseRuntime: '404 That release is not in this project.',
    closeRelease: '404 That release is not in this project.',
    dataBranch: "404 That data branch is not in this project's Memory.",
    reconcile: "404 That data branch is not in this project's Memory.",
  });
  assert.deepEqual(unexpected, []);
  assertCovered('corvana window', coverage);
});

test('Chat: every request of its API module is taken by the routes', async () => {
  const coverage = covering(chatApi(request));
  const chat = coverage.api;
  const { agents } = await chat.agents();
  const agent = agents[0];
  await chat.agent(agent.id);
  await chat.agentPreparation(agent.id);
  await chat.agentRuns(agent.id);
  const link = await chat.agentPage(agent.id);
  const page = await chat.record(link.pageId);
  const block = await chat.createRecord({ type: 'paragraph', body: 'A note for the profile', parentId: page.id });
  const saved = await chat.saveRecord(block.id, block.revision, { body: 'A note, changed' });
  await chat.deleteRecord(block.id, saved.revision);
  const canvasId = agent.canvasId ?? agent.personality?.canvasId;
  const canvas = await chat.canvas(canvasId);
  await chat.putSetting(canvasId, canvas.revision, 'model', 'sonnet');
  await chat.tools();
  await chat.server();
  await chat.models();
  await chat.chatgptStatus();
  await chat.status();
  await chat.sources(null);
  await chat.projects();

  const created = await chat.createConversation({ id: crypto.randomUUID(), title: 'Contract', agentId: agent.id });
  const id = created.id ?? created.conversation?.id;
  await chat.conversations();
  await chat.conversations({ q: 'Contract' });
  await chat.conversations({ agent: agent.id });
  await chat.sendMessage(id, { id: crypto.randomUUID(), text: 'Hello there', references: [] });
  const read = await chat.conversation(id);
  const last = read.messages?.at(-1);
  await chat.conversation(id, { after: last?.id });
  await chat.conversation(id, { before: read.previousCursor ?? last?.id });
  await chat.markRead(id);
  await chat.pin(id, true);
  const conversation = read.conversation;
  await chat.rename({ id, revision: conversation.revision }, 'Contract, renamed');
  await chat.exportConversation(id, 'markdown');
  const listed = await chat.conversations();
  assert.equal(listed.features?.runs ?? false, false, 'this computer lists no runs per conversation; if it does, ask for them here');
  await chat.jobs(id);
  const project = await chat.createProject({ name: 'chat-contract', kind: 'software' });
  const missing = '00000000-0000-4000-8000-000000000000';
  // A delivery job's id as the server gives it; no job of it exists here.
  const jobId = `job_${'0'.repeat(24)}`;
  const turn = read.turns?.[0]?.id ?? missing;
  const unexpected = await settleAll([
    ['settings', () => chat.settings(id, { model: 'sonnet', effort: 'medium', provider: 'claude-code' })],
    ['settings of the project', () => chat.settings(id, { projectId: project.id })],
    ['consult', () => chat.consult(id, { id: crypto.randomUUID(), agentId: agents[1]?.id ?? agent.id, text: 'What do you think?' })],
    ['followUp', () => chat.followUp(id, { id: crypto.randomUUID(), agentId: agent.id })],
    ['startJob', () => chat.startJob(id, { id: crypto.randomUUID(), projectId: project.id, kind: 'create', prompt: 'A board', baseReleaseIds: [], name: 'Board' })],
    ['job', () => chat.job(id, jobId, 0)],
    ['openJob', () => chat.openJob(id, jobId)],
    ['stopJob', () => chat.stopJob(id, jobId)],
    ['resumeJob', () => chat.resumeJob(id, jobId)],
    ['answerJob', () => chat.answerJob(id, jobId, { requestId: 'r1', decision: 'allow' })],
    ['context', () => chat.context(id, turn)],
    ['retryTurn', () => chat.retryTurn(id, turn)],
    ['stopTurn', () => chat.stopTurn(id, turn)],
    ['allowWork', () => chat.allowWork(id, turn)],
    ['declineWork', () => chat.declineWork(id, turn)],
    ['checkModel', () => chat.checkModel({ model: 'sonnet', provider: 'claude-code' })],
    ['chatgptModels', () => chat.chatgptModels()],
    ['chatgptAction', () => chat.chatgptAction('cancel')],
  ], {
    // The built-in agents' Canvases allow neither, the person is in the
    // conversation already, Claude Code is not installed here, no ChatGPT
    // account is signed in, and the turn the message started has ended.
    consult: "403 This agent's Canvas does not allow consultations.",
    followUp: '409 You are already in this conversation. Send a message here.',
    startJob: "403 This agent's Canvas does not allow project work.",
    retryTurn: '503 Claude Code was not found on this computer.',
    checkModel: '503 Claude Code was not found on this computer.',
    chatgptModels: '401 Sign in to this ChatGPT account again.',
    stopTurn: '409 This turn already ended (blocked).',
    allowWork: '409 This work is not waiting for your permission.',
    declineWork: '409 This work is not waiting for your decision.',
    job: '404 That job is not in this conversation.',
    openJob: '404 That job is not in this conversation.',
    stopJob: '404 That job is not in this conversation.',
    resumeJob: '404 That job is not in this conversation.',
    answerJob: '404 That job is not in this conversation.',
  });
  assert.deepEqual(unexpected, []);
  await chat.remove({ id, revision: (await chat.conversation(id)).conversation.revision });
  assertCovered('chat', coverage, ['conversationRuns']);
});

test('Memory sync: every request of its API module is taken by the routes', async () => {
  const coverage = covering(syncApi(request));
  const sync = coverage.api;
  assert.equal((await sync.status()).connected, false);

  // The person signs in to the workspace in its tab; this computer then links
  // itself to that account, which takes a moment.
  const shell = await shellPage(program.browser);
  await shell.evaluate((url) => window.__elvast.invoke('browser_tab', { action: 'hosted', tab: 'tab-92', url, navigate: true }), workspace.website);
  const site = await tabPage(program.browser, workspace.website);
  await site.locator('#sign-in').click();
  await waitFor(async () => (await site.locator('#who').textContent()) === `Signed in as ${PERSON.email}`, 10000, 'the site signed in');
  const offered = await waitFor(async () => {
    const answer = await sync.preview();
    return answer.needsSignIn ? undefined : answer;
  }, 60000, 'the workspace to offer its folders');
  assert.equal(offered.account.email, PERSON.email);

  // Everything on this computer into a new workspace folder.
  const connected = await sync.connect({ localRoot: null, remote: { create: 'Contract' } });
  assert.equal(connected.connected, true);
  const settled = () => waitFor(async () => {
    const status = await sync.status();
    return status.running ? undefined : status;
  }, 60000, 'the sync to finish');
  await settled();
  await sync.run();
  const ran = await settled();
  assert.equal(ran.lastResult?.ok, true, JSON.stringify(ran.lastResult));
  await expectingOnly(() => sync.resolve(crypto.randomUUID(), 'mine'), 404, 'That conflict is already settled.');
  assert.equal((await sync.disconnect()).connected, false);

  // One top-level folder into the workspace folder made before.
  const folder = await request('memory/records', { method: 'POST', body: { type: 'folder', title: 'Synced here' } });
  const again = await sync.connect({ localRoot: folder.id, remote: { existing: ran.link.remoteRoot.id } });
  assert.equal(again.link.remoteRoot.title, 'Contract');
  await settled();
  await sync.disconnect();
  // The workspace's tab would otherwise be asked about unsaved work when a window closes.
  await shell.evaluate(() => window.__elvast.invoke('browser_tab', { action: 'closeHosted', tab: 'tab-92' }));
  assertCovered('sync', coverage);
});

/** The shell pages of the program's windows (not their popup surfaces). */
async function shellPages() {
  const pages = [];
  for (const page of program.browser.contexts().flatMap((context) => context.pages())) {
    if (new URL(page.url()).pathname.startsWith('/popup')) continue;
    if (await page.evaluate(() => typeof window.__elvast?.invoke === 'function').catch(() => false)) pages.push(page);
  }
  return pages;
}

test('Shell page: every command of its commands module is taken by the program', async () => {
  const site = createServer((_, response) => response.end('<title>Contract site</title>Hello')).listen(0, '127.0.0.1');
  await new Promise((resolve) => site.once('listening', resolve));
  const url = `http://127.0.0.1:${site.address().port}/`;
  const main = await shellPage(program.browser);
  let from = main;
  const coverage = covering(shellCommands(invokeThrough(() => from)));
  const shell = coverage.api;
  const inset = { top: 92, left: 0 };
  const folder = join(program.work, 'project');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'notes.txt'), 'first\n');

  try {
    assert.equal((await shell.windowIdentity()).label, 'main');
    const before = (await shell.windows()).windows.length;
    await shell.windowState();
    await shell.layout(inset);
    const saved = await shell.loadState();
    await shell.saveState(saved ?? { session: null, recents: [], sidebarOpen: false });
    await shell.saveFavorites(await shell.loadFavorites());
    await shell.setShade('forest');
    await shell.setGamesEnabled(false);
    await shell.removeGames();
    await shell.setModal(true);
    await shell.setModal(false);
    await shell.remembered();

    // A website tab, moved about and then handed to a window of its own.
    await shell.showSite('tab-95', url, true, inset);
    await shell.describe(url);
    await shell.locate('tab-95');
    await shell.showSite('tab-95', `${url}next`, true, inset);
    await shell.back('tab-95');
    await shell.forward('tab-95');
    await shell.reload('tab-95');
    await shell.showOwnPanel(false);
    await shell.moveTab('tab-95', null, { id: 'tab-95', kind: 'web', title: 'Contract site', location: url, history: [url], index: 0 }, null);

    // Local application and workspace tabs.
    await shell.showLocal('memory', 'tab-96', 'http://memory.localhost/', inset);
    await shell.tabWork('tab-96');
    await shell.closeView('memory', 'tab-96');
    const { website } = (await invokeThrough(() => main)('games_status', {})).app;
    await shell.showHosted('tab-97', website, null, inset);
    await shell.restoreHosted('tab-97', website, inset);
    await shell.identityCheck('tab-97');
    await shell.closeView('workspace', 'tab-97');
    await shell.showSite('tab-98', url, true, inset);
    await shell.closeView('web', 'tab-98');
    await shell.windowWork();

    // Files on this computer, as a file tab reads and saves them.
    const opened = await shell.openFolder(folder);
    assert.deepEqual(opened.files, ['notes.txt']);
    const file = join(folder, 'notes.txt');
    const read = await shell.readFile(file);
    assert.equal(read.text, 'first\n');
    assert.equal((await shell.statFile(file)).hash, read.hash);
    assert.equal((await shell.writeFile(file, 'second\n', read.hash, false)).ok, true);
    assert.equal(readFileSync(file, 'utf8'), 'second\n');
    // The headless window has no folder picker, so Browse is hidden there and
    // the command says why.
    assert.deepEqual(await shell.chooseFolder(), { ok: false, reason: "This window has no folder picker. Type the folder's path instead." });

    // The workspace on this computer, as the sidebar, the feed and the address field ask for it.
    const index = await shell.workspaceIndex();
    const agent = index.agents.find((entry) => entry.main) ?? index.agents[0];
    assert.ok((await shell.startChat(agent.id, `Chat with ${agent.name}`)).id);
    assert.ok(Array.isArray((await shell.feed()).entries));
    await shell.search('plan');

    const unexpected = await settleAll([
      ['openRelease', () => shell.openRelease(crypto.randomUUID(), crypto.randomUUID())],
      ['dismissFeed', () => shell.dismissFeed(crypto.randomUUID())],
      ['focusChrome', () => shell.focusChrome()],
      ['minimize', () => shell.minimize()],
      ['toggleMaximize', () => shell.toggleMaximize()],
      ['startDragging', () => shell.startDragging()],
      ['openPopup', () => shell.openPopup({
        nonce: 'contract', kind: 'menu', id: 'tab-menu', className: 'popup', html: '<p>Menu</p>', label: 'Menu', align: 'left', shade: 'forest',
        anchor: { x: 10, y: 10, width: 20, height: 20 }, viewport: { width: 1280, height: 800 },
      })],
      ['closePopup', () => shell.closePopup('contract')],
    ], {
      // No release of a project is served here, and the feed has no entries.
      openRelease: 'refused That release is not in this project.',
      dismissFeed: 'refused That feed entry is gone.',
    });
    assert.deepEqual(unexpected, []);

    // Windows: one opened by the command, one the moved tab made; the
    // first is asked to close as its close button asks, the second closes as
    // a confirmed close does.
    await shell.openWindow();
    await shell.adopted();
    const others = await waitFor(async () => {
      const pages = (await shellPages()).filter((page) => page !== main);
      return pages.length >= 2 ? pages : undefined;
    }, 20000, 'the two new windows');
    assert.equal((await shell.windows()).windows.length, before + 2);
    from = others[0];
    await shell.closeWindow();
    await waitFor(() => others[0].isClosed(), 20000, 'the window asked to close');
    from = others[1];
    await shell.closeConfirmed().catch((error) => {
      if (!others[1].isClosed()) throw error;
    });
    await waitFor(() => others[1].isClosed(), 20000, 'the window closed at once');
    from = main;
    assert.equal((await shell.windows()).windows.length, before);
  } finally {
    site.close();
  }
  assertCovered('shell', coverage);
});

test('Games page: every command of its commands module is taken by the program', async () => {
  const main = await shellPage(program.browser);
  const coverage = covering(gamesCommands(invokeThrough(() => main)));
  const games = coverage.api;
  const status = await games.status();
  assert.ok(status.app?.website, JSON.stringify(status));
  await games.identityCheck();
  await games.showTab('games');
  await games.placeStage({ x: 0, y: 92, width: 1280, height: 700, visible: false });
  await games.setModal(true);
  await games.setModal(false);
  await games.appUpdateStatus();
  const unexpected = await settleAll([
    ['play', () => games.play()],
    ['leaveRoom', () => games.leaveRoom()],
    ['usePrevious', () => games.usePrevious()],
    ['updatePack', () => games.updatePack()],
    ['installExtension', () => games.installExtension()],
    ['checkAppUpdate', () => games.checkAppUpdate()],
    ['installAppUpdate', () => games.installAppUpdate(null)],
    ['cancelAppUpdate', () => games.cancelAppUpdate()],
    ['signOut', () => games.signOut()],
  ], {
    // No pack was ever replaced, this build has no player to install Games
    // for, no update of the program was found, none is on its way to be stopped,
    // and signing out asks the site's tab, which is not open.
    usePrevious: 'refused There is no previous version to return to.',
    installExtension: 'refused This build of Elvast comes without the Games player, so Games cannot be installed or played here.',
    installAppUpdate: 'refused Elvast is up to date; there is nothing to install.',
    cancelAppUpdate: 'refused The update can no longer be cancelled: the installer is taking over.',
    signOut: 'refused The Elvast tab is closed.',
  });
  assert.deepEqual(unexpected, []);
  assertCovered('games', coverage);
});

test('Marketplace: every command of its commands module is taken by the program', async () => {
  const main = await shellPage(program.browser);
  const coverage = covering(marketplaceCommands(invokeThrough(() => main)));
  const marketplace = coverage.api;
  const catalog = await marketplace.catalog();
  assert.ok(catalog.entries.some((entry) => entry.id === 'memory'), JSON.stringify(catalog));
  const opened = await marketplace.act('memory', 'open');
  assert.ok(opened.destination, JSON.stringify(opened));
  assert.ok(Array.isArray(opened.catalog?.entries), JSON.stringify(opened));
  await marketplace.setModal(true);
  await marketplace.setModal(false);
  // An entry that is listed but not offered takes no action.
  assert.deepEqual(await settleAll([['act', () => marketplace.act('tvo', 'install')]], {
    act: 'refused That action is not available. Refresh the marketplace and try again.',
  }), []);
  assertCovered('marketplace', coverage);
});
