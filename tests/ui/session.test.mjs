// The tab session module of the shell page, run as it is shipped: tab ids per
// window, restoring a saved session, closing and reopening, moving tabs into
// and out of groups, the keyboard table and what a typed address becomes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { runInThisContext } from 'node:vm';

// The served script is bundled from ui/src/session at build time; the test
// runs the staged bundle, the bytes the page loads.
const source = readFileSync(process.env.ELVAST_SHELL_SESSION, 'utf8');
// Loaded into this realm, so its arrays and objects compare as ours do.
globalThis.window = {};
runInThisContext(source);
const T = globalThis.window.ElvastTabs;
const ids = (session) => session.state.tabs.map((tab) => tab.id);
const plain = (value) => JSON.parse(JSON.stringify(value));

test('tab ids come from the window\'s own range, and restoring moves the counter only for ids of that range', () => {
  const third = T.createSession(null, { prefix: 3 });
  assert.equal(third.openNew().id, 'tab-3000001');
  const restored = T.createSession({ tabs: [{ id: 'tab-3000041', kind: 'new' }] }, { prefix: 3 });
  assert.equal(restored.openNew().id, 'tab-3000042');
  restored.adopt({ id: 'tab-41', kind: 'new' });
  assert.equal(restored.openNew().id, 'tab-3000043', 'an adopted tab of window 0 moves nothing');
  assert.equal(T.createSession(null, { prefix: 1500 }).openNew().id, 'tab-998000001');
  assert.equal(T.createSession(null, { prefix: 'x' }).openNew().id, 'tab-1');
});

test('an application tab takes the id it is offered only when that id is free in the window\'s range', () => {
  const saved = { tabs: [{ id: 'tab-4', kind: 'web', location: 'https://a.example/' }], closed: [{ id: 'tab-6', kind: 'web', location: 'https://b.example/' }] };
  const offered = (id, prefix = 0) => T.createSession(saved, { prefix }).openLocalMemory({}, id).id;
  assert.equal(offered('tab-9'), 'tab-9');
  assert.equal(offered('tab-4'), 'tab-7', 'an open tab keeps its id');
  assert.equal(offered('tab-6'), 'tab-7', 'so does a closed one');
  assert.equal(offered('tab-09'), 'tab-7');
  assert.equal(offered('tab-1000005', 1), 'tab-1000005');
  assert.equal(offered('tab-9', 1), 'tab-1000001', 'another window\'s range');
  // A reserved id is drawn for no other tab, and is still free to take.
  const session = T.createSession(null);
  session.reserve('tab-1');
  assert.equal(session.openNew().id, 'tab-2');
  assert.equal(session.openLocalDevices('tab-1').id, 'tab-1');
  assert.equal(session.openNew().id, 'tab-3');
});

test('a restored session keeps one Games tab, a sane active tab and a one-entry website history', () => {
  const history = Array.from({ length: 10 }, (_, n) => `https://example.com/${n}`);
  const session = T.createSession({
    activeId: 'tab-99',
    tabs: [
      { id: 'tab-1', kind: 'game' },
      { id: 'tab-2', kind: 'web', location: history[9], history, index: 9 },
      { id: 'tab-3', kind: 'game' },
      { id: 'tab-1', kind: 'new' },
      { id: 'tab-04', kind: 'new' },
      { id: 'tab-5', kind: 'spaceship' },
    ],
  });
  assert.deepEqual(ids(session), ['tab-1', 'tab-2']);
  assert.equal(session.active().id, 'tab-1', 'an unknown active id falls back to the first tab');
  const web = session.tab('tab-2');
  assert.deepEqual(web.history, [history[9]]);
  session.select('tab-2');
  assert.equal(session.back().ok, false, 'nothing to go back to after a restart');
  assert.equal(session.adopt({ id: 'tab-7', kind: 'game' }), null, 'a second Games tab is refused');
  assert.equal(T.createSession({ tabs: [] }).active(), null);
});

test('closing picks the right neighbour, keeps ten closed tabs and reopening selects an open twin', () => {
  const sites = Array.from({ length: 12 }, (_, n) => ({ id: `tab-${n + 1}`, kind: 'web', location: `https://site${n}.example/` }));
  const session = T.createSession({ tabs: sites });
  const tabs = [...session.state.tabs];
  session.select(tabs[5].id);
  assert.equal(session.close(tabs[5].id).active.id, tabs[6].id, 'the right neighbour');
  session.select(tabs[11].id);
  assert.equal(session.close(tabs[11].id).active.id, tabs[10].id, 'the left neighbour at the end');
  for (const tab of tabs.slice(0, 10)) if (tab !== tabs[5]) session.close(tab.id);
  assert.equal(session.state.closed.length, 10);
  assert.equal(session.state.closed[0].id, tabs[11].id, 'the oldest of eleven left');
  // A new tab held nothing: closing it keeps nothing to reopen, and a saved
  // session's closed new tabs are not read back.
  const empty = T.createSession({ tabs: [sites[0]], closed: [{ id: 'tab-7', kind: 'new' }] });
  assert.deepEqual(empty.state.closed, []);
  empty.close(empty.openNew().id);
  assert.deepEqual(empty.state.closed, []);
  assert.equal(empty.reopen(), null);

  const memory = T.createSession(null);
  const first = memory.openLocalMemory({ app: 'chat' });
  memory.openNew();
  memory.close(first.id);
  const again = memory.openLocalMemory({ app: 'chat' });
  memory.state.closed.push(memory.state.closed.pop());
  assert.equal(memory.reopen(), again, 'the open tab of that route is selected');
  assert.equal(memory.state.closed.length, 0);
  assert.equal(memory.openLocalMemory({ app: 'chat', x: 'ignored' }), again, 'one route, one tab');
});

test('a dirty tab and a touched website ask before closing', () => {
  const session = T.createSession(null);
  const file = session.openFile('/home/me/notes.txt');
  session.park(file.id, { text: 'draft', dirty: true });
  const asked = session.close(file.id);
  assert.equal(asked.needsConfirm, true);
  assert.equal(asked.known, true);
  assert.equal(asked.title, 'Close “notes.txt”?');
  assert.equal(session.confirmClose(file.id, false).cancelled, true);
  assert.ok(session.tab(file.id));
  session.openNew();
  const site = session.navigate('example.com').tab;
  session.navigated(site.id, 'https://example.com/form', 'Form');
  assert.equal(site.touched, true, 'a second history entry counts as touched');
  const website = session.close(site.id);
  assert.equal(website.known, false);
  assert.equal(website.confirmLabel, 'Close');
  assert.equal(session.confirmClose(site.id, true).ok, true);
});

test('moving a tab joins the group around it and leaves a group it no longer touches', () => {
  const session = T.createSession(null);
  const [a, b, c, d] = Array.from({ length: 4 }, () => session.openNew());
  const group = session.createGroup([b.id, c.id], 'Work', 'blue');
  assert.deepEqual(ids(session), [a.id, b.id, c.id, d.id]);
  session.move(d.id, 2);
  assert.deepEqual(ids(session), [a.id, b.id, d.id, c.id]);
  assert.equal(d.group, group.id, 'dropped between two members');
  session.move(b.id, 0);
  assert.equal(b.group, null, 'dragged out beside ungrouped tabs');
  session.select(c.id);
  session.updateGroup(group.id, { collapsed: true });
  assert.equal(session.active().group, null, 'collapsing selects a tab outside');
  const only = T.createSession(null);
  const lone = only.openNew();
  const all = only.createGroup([lone.id], '', 'nope');
  assert.equal(all.color, 'grey', 'an unknown colour takes the next of the list');
  assert.equal(only.updateGroup(all.id, { collapsed: true }).collapsed, false, 'a group of every tab stays open');
  const dragged = T.createSession(null);
  const four = Array.from({ length: 4 }, () => dragged.openNew());
  dragged.move(four[0].id, 2);
  assert.equal(ids(dragged)[2], four[0].id);
  dragged.move(four[3].id, 1);
  assert.equal(ids(dragged)[1], four[3].id);
});

test('the keyboard table', () => {
  const cases = [
    [{ key: 't', ctrl: true }, 'new'], [{ key: 'T', ctrl: true, shift: true }, 'reopen'], [{ key: 'w', meta: true }, 'close'],
    [{ key: 'W', ctrl: true, shift: true }, null], [{ key: 'L', ctrl: true, shift: true }, null], [{ key: 't', ctrl: true, alt: true }, null],
    [{ key: 'ArrowLeft', alt: true }, 'back'], [{ key: 'F5' }, 'reload'], [{ key: 'Tab', ctrl: true, shift: true }, 'prev'],
    [{ key: 'D', ctrl: true, shift: true }, 'favorite'], [{ key: 'b', ctrl: true }, 'sidebar'], [{ key: 'e', ctrl: true }, 'launcher'],
    [{ key: 'N', ctrl: true, shift: true }, 'window'], [{ key: 'n', ctrl: true }, null], [{ key: 'x' }, null],
  ];
  for (const [keys, type] of cases) assert.equal(T.shortcut(keys)?.type ?? null, type, JSON.stringify(keys));
  const session = T.createSession(null);
  const three = [session.openNew(), session.openNew(), session.openNew()];
  session.selectIndex(T.shortcut({ key: '9', ctrl: true }).index);
  assert.equal(session.active(), three[2]);
  assert.equal(session.cycle(1), three[0], 'wraps around');
});

test('typed text becomes an address, a search or a refusal', () => {
  const cases = [
    ['localhost:8799', { ok: true, url: 'http://localhost:8799/' }],
    ['example.com:8443/x', { ok: true, url: 'https://example.com:8443/x' }],
    ['example.com', { ok: true, url: 'https://example.com/' }],
    ['http://example.com', { ok: false, reason: 'Sites open over HTTPS, except a preview on this computer.' }],
    ['javascript:alert(1)', { ok: false, reason: 'That address cannot be opened.' }],
    ['file:///etc/passwd', { ok: false, reason: 'That address cannot be opened.' }],
    ['two words', { ok: true, search: true, url: 'https://duckduckgo.com/?q=two%20words' }],
    ['', { ok: false, reason: 'Enter an address or a search.' }],
  ];
  for (const [text, expected] of cases) {
    const classified = T.classifyAddress(text, {});
    for (const [key, value] of Object.entries(expected)) assert.equal(classified[key], value, `${text}: ${key}`);
  }
  assert.equal(T.classifyAddress('https://site.test/elvast/#app=chat', { workspaceOrigin: 'https://site.test' }).kind, 'workspace');
  const session = T.createSession(null);
  const fresh = session.openNew();
  const opened = session.navigate('example.com');
  assert.equal(opened.transformed, true);
  assert.equal(opened.tab.id, fresh.id, 'a new tab turns into the website tab in place');
  assert.equal(opened.tab.title, 'example.com');
});

test('suggestions list an open address, matching destinations and always the agent last', () => {
  const rows = T.suggest('memory', { destinations: T.DESTINATIONS.filter((entry) => entry.id !== 'games') });
  assert.deepEqual(rows.map((row) => row.type), ['destination', 'destination', 'search', 'ask']);
  assert.equal(rows[0].label, 'Memory');
  // A destination named by the text comes before open tabs that match it;
  // one that matches by its hint alone comes after them.
  const open = [{ id: 'tab-2', kind: 'web', title: 'mem - Search', location: 'https://search.example/?q=mem' },
    { id: 'tab-3', kind: 'memory', title: 'Memory · this computer', location: 'memory://localhost/' }];
  assert.deepEqual(T.suggest('mem', { tabs: open, activeId: 'tab-1' }).slice(0, 4).map((row) => row.label),
    ['Memory', 'mem - Search', 'Memory · this computer', 'Quorvel account']);
  assert.ok(!T.suggest('games', { destinations: T.DESTINATIONS.filter((entry) => entry.id !== 'games') }).some((row) => row.type === 'destination'));
  const refused = T.suggest('http://example.com', {});
  assert.deepEqual(refused.map((row) => row.type), ['ask'], 'no open and no search row for a refused address');
  const tabs = Array.from({ length: 60 }, (_, n) => ({ id: `tab-${n + 1}`, kind: 'web', title: `match ${n}`, location: '' }));
  assert.equal(T.suggest('match', { tabs, activeId: 'tab-1' }).filter((row) => row.type === 'tab').length, 3);
});

test('workspace routes: the same tab for the same route, and the sign-in return restores a route once', () => {
  const home = 'https://site.test/elvast/';
  assert.deepEqual(plain(T.routeOf(`${home}#conversation=c1&app=chat`, home)), { app: 'chat', conversation: 'c1' });
  assert.equal(T.routeOf('https://site.test/other/#app=chat', home), null);
  assert.equal(T.validAccount('-abc'), false);
  assert.equal(T.validAccount('a'.repeat(65)), false);
  const session = T.createSession(null);
  const tab = session.openHosted({ home, route: { app: 'chat', conversation: 'c1' }, accountId: 'Acct-1' });
  assert.equal(session.openHosted({ home, location: `${home}#conversation=c1&app=chat` }), tab);
  assert.equal(tab.accountId, 'acct-1');
  const wait = session.navigated(tab.id, home, null, { home, pageLoad: true }).authNotice;
  assert.equal(wait.type, 'wait', 'a bare landing waits for the sign-in');
  tab.authNotice = null;
  const restore = session.navigated(tab.id, home, null, { home, pageLoad: true, settled: true, signedIn: true, accountId: 'acct-1' }).authNotice;
  assert.equal(restore.type, 'restore');
  assert.equal(restore.url, tab.location);
  const again = session.navigated(tab.id, home, null, { home, pageLoad: true, settled: true, signedIn: true, accountId: 'acct-1' }).authNotice;
  assert.equal(again.type, 'adopt', 'the return is not repeated');
  // A route left for home that failed to load is no sign-in return: the tab keeps the failed address.
  session.navigated(tab.id, `${home}#app=corvana`, null, { home, pageLoad: true });
  const failed = session.navigated(tab.id, home, null, { home, pageLoad: true, failed: true });
  assert.deepEqual([failed.authNotice.type, failed.location, failed.authPending], ['ignore', home, false]);
  const other = T.createSession(null);
  const owned = other.openHosted({ home, route: { app: 'chat', conversation: 'c2' }, accountId: 'acct-1' });
  other.navigated(owned.id, home, null, { home, pageLoad: true, settled: true, signedIn: true, accountId: 'acct-2' });
  assert.equal(owned.authNotice.reason, 'account');
  assert.equal(owned.accountId, 'acct-2', 'another account is left on Memory home');
});

test('favorites: one per reference, moved, renamed and removed by key', () => {
  const session = T.createSession(null);
  assert.equal(T.referenceOf(session.openNew()), null);
  const games = T.referenceOf(session.openGame());
  assert.equal(games.key, 'game');
  let list = T.favoritesWith([], games);
  list = T.favoritesWith(list, games);
  assert.equal(list.length, 1);
  session.openNew();
  const site = session.navigate('example.com').tab;
  list = T.favoritesWith(list, T.referenceOf(site));
  list = T.favoritesMoved(list, 'web:https://example.com/', 0);
  assert.deepEqual(list.map((entry) => entry.key), ['web:https://example.com/', 'game']);
  list = T.favoritesRenamed(list, 'game', 'Play');
  assert.equal(list[1].title, 'Play');
  assert.deepEqual(T.favoritesWithout(list, 'game').map((entry) => entry.key), ['web:https://example.com/']);
  assert.equal(T.favoritesWith(Array.from({ length: 250 }, (_, n) => ({ key: `k${n}`, kind: 'web' })), null).length, 200);
});

test('the program\'s applications are kept in one form and shown in the form the engine serves', () => {
  const own = { memory: 'memory://localhost', devices: 'devices://localhost', corvana: 'corvana://localhost' };
  for (const [address, origins, served] of [
    ['http://memory.localhost/#app=chat', own, 'memory://localhost/#app=chat'],
    ['memory://localhost/x?y=1', own, 'memory://localhost/x?y=1'],
    ['http://corvana.localhost', own, 'corvana://localhost/'],
    ['memory://localhost/', null, 'http://memory.localhost/'],
    ['http://devices.localhost/', { devices: 'javascript:alert(1)' }, 'http://devices.localhost/'],
    ['http://memory.localhost.example.com/', own, 'http://memory.localhost.example.com/'],
    ['https://example.com/', own, 'https://example.com/'],
  ]) {
    assert.equal(T.servedLocal(address, origins), served, address);
  }

  // A tab the engine reports in its own form is saved in the kept form and shown as served.
  const session = T.createSession(null, { origins: own });
  const tab = session.openLocalMemory({ app: 'chat' });
  assert.equal(tab.location, 'http://memory.localhost/#app=chat');
  session.navigated(tab.id, 'memory://localhost/#app=agents', 'Agents');
  assert.equal(tab.location, 'http://memory.localhost/#app=agents');
  assert.equal(session.servedAddress(tab), 'memory://localhost/#app=agents');
  assert.equal(session.displayOf(tab).address, 'memory://localhost/#app=agents');
  const restored = T.createSession(plain(session.state), {});
  assert.equal(restored.servedAddress(restored.active()), 'http://memory.localhost/#app=agents');
});

test('a release tab kept from an earlier run follows its preview to the new port and stays the release', () => {
  const app = { project: 'p1', release: 'r1', name: 'Timer 1.2', projectName: 'Timer' };
  const session = T.createSession({
    activeId: 'tab-1',
    tabs: [{ id: 'tab-1', kind: 'web', location: 'http://127.0.0.1:4001/notes?x=1', history: ['http://127.0.0.1:4001/notes?x=1'], index: 0, app, title: 'Timer 1.2' }],
  });
  const tab = session.releaseMoved('tab-1', 'http://127.0.0.1:5002/notes?x=1');
  assert.equal(tab.location, 'http://127.0.0.1:5002/notes?x=1');
  assert.deepEqual(plain(tab.history), ['http://127.0.0.1:5002/notes?x=1']);
  assert.deepEqual(plain(tab.app), app, 'still the release, not a plain address');
  assert.equal(tab.title, 'Timer 1.2');
  assert.equal(T.referenceOf(tab).key, 'app:p1:r1', 'favourited as the release');
  // A tab that shows no release is not moved.
  const plainTab = session.openNew();
  assert.equal(session.releaseMoved(plainTab.id, 'http://127.0.0.1:5002/'), null);
});
