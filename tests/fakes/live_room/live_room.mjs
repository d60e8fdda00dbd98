// A stand-in for the hosted workspace's Memory as a hosted host page uses it:
// the host page itself (it mounts the Memory module the program stages, with
// `live` unset), the module's files, the Memory routes the record page reads
// and writes, and the live rooms, whose documents are the program's own
// live editing engine. Everything is HTTP on loopback, in the routes' own JSON.
//
//   POST /elvast/api/memory/live/<record>/<join|sync|post|poll|leave>
//
// The room assigns each join a client id of its own and a session; a post is
// checked against the writers that posted it, as the hosted service checks
// it; a poll waits up to a second for an event. The test edits as another
// person (`edit`), makes posts refused (`refuse`), and reads the room
// (`text`, `joins`, `operations`, `posted`, `delivered`).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = { '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const POLL_WAIT_MS = 1000;
const PRESENT_MS = 5 * POLL_WAIT_MS;

/** The host page: Memory mounted with shell interface 1 and no `live` member, at the record in its fragment. */
function hostPage(account) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Hosted Memory</title></head>
<body style="margin:0"><div id="app-host"></div><script type="module">
const request = async (route, options = {}) => {
  const headers = { Accept: 'application/json', ...(options.headers ?? {}) };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const signal = options.signal ? AbortSignal.any([options.signal, AbortSignal.timeout(options.timeout ?? 20000)]) : AbortSignal.timeout(options.timeout ?? 20000);
  const answer = await fetch('/elvast/api/' + route, { method: options.method ?? 'GET', headers, cache: 'no-store', signal,
    body: options.body === undefined ? undefined : JSON.stringify(options.body) });
  if (answer.status === 204) return null;
  const data = await answer.json();
  if (!answer.ok) throw Object.assign(new Error(data.error), { status: answer.status, data });
  return data;
};
const { mount } = await import('/elvast/memory/0.3.0/app.js');
const route = () => Object.fromEntries(new URLSearchParams(location.hash.slice(1)));
window.memory = mount(document.getElementById('app-host'), {
  interfaceVersion: 1, accountId: ${JSON.stringify(account)}, capabilities: ['memory:read', 'memory:write'], request,
  visible: () => true, validateSession: () => { window.sessionChecks = (window.sessionChecks ?? 0) + 1; }, route, setRoute: (params) => history.replaceState(null, '', '#' + new URLSearchParams(params)),
});
</script></body></html>`;
}

/**
 * Starts the fake over the staged front ends in `stage`; `records` are the
 * hosted records at start (blocks name their page as `parentId`).
 */
export async function startLiveRoom({ stage, account, records }) {
  const { CollabDoc } = await import(pathToFileURL(join(stage, 'memory/collab/engine/index.js')).href);
  const { fromBase64, toBase64 } = await import(pathToFileURL(join(stage, 'memory/collab/bytes.js')).href);
  const store = new Map(records.map((record) => [record.id, { tags: [], props: {}, data: {}, title: '', body: '', ...record, revision: 'r1' }]));
  const docs = new Map();
  const events = [];
  const sessions = new Map();
  const joins = [];
  const operations = [];
  let refusal = null;
  let forgetting = false;
  let nextClient = 100;
  // Each edit of another person writes as a writer of its own.
  let nextOther = 7000;
  let seq = 0;
  let waiters = [];
  // The texts of each record after every text post, and how many events some poll has been answered with.
  const posted = [];
  let served = 0;

  const childrenOf = (id) => [...store.values()].filter((record) => record.parentId === id && !record.deletedAt)
    .sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
  const withChildren = (record) => ({ ...record, children: childrenOf(record.id).map(withChildren) });
  const docOf = (id) => {
    if (!docs.has(id)) {
      // The room starts a record's document from its stored text.
      const doc = new CollabDoc(1);
      const record = store.get(id);
      doc.replace('title', record.title ?? '');
      doc.replace('body', record.body ?? '');
      docs.set(id, doc);
    }
    return docs.get(id);
  };
  const publish = (id, collab) => {
    const record = store.get(id);
    record.revision = `r${++seq}`;
    events.push({ id, seq, record: record.deletedAt ? undefined : { ...record }, ...(collab ? { collab: { update: toBase64(collab) } } : {}) });
    for (const wake of waiters) wake();
    waiters = [];
  };
  const textsChanged = (id) => {
    const texts = docOf(id).texts();
    Object.assign(store.get(id), { title: texts.title, body: texts.body });
  };

  function applyOperation(op) {
    operations.push(op);
    if (op.kind === 'insert') {
      const parent = op.record.parentId;
      const siblings = childrenOf(parent);
      const after = siblings.findIndex((record) => record.id === op.record.afterId);
      const position = after < 0 ? siblings.length : after + 0.5;
      store.set(op.record.id, { tags: [], props: {}, data: op.record.data ?? {}, title: '', body: op.record.body ?? '',
        id: op.record.id, type: op.record.type, parentId: parent, position, revision: 'r1' });
      siblings.forEach((record, index) => { record.position = index; });
      return publish(op.record.id);
    }
    const record = store.get(op.recordId);
    if (!record) throw Object.assign(new Error('That record is not in this room.'), { status: 404 });
    if (op.kind === 'remove') record.deletedAt = new Date().toISOString();
    if (op.kind === 'fields') {
      for (const key of ['props', 'data']) {
        if (!op[key]) continue;
        record[key] = { ...record[key], ...op[key].set };
        for (const name of op[key].remove) delete record[key][name];
      }
      if (op.tags) record.tags = [...record.tags.filter((tag) => !op.tags.remove.includes(tag)), ...op.tags.add];
      if (op.type) Object.assign(record, { type: op.type, data: op.replaceData });
    }
    publish(op.recordId);
  }

  function live(id, action, body) {
    if (action === 'join') {
      const session = { id: `s${sessions.size + 1}`, secret: `secret-${sessions.size + 1}`, clientId: nextClient++, tab: body.tab };
      sessions.set(session.id, session);
      joins.push({ record: id, tab: body.tab, writer: body.writer, writers: body.writers });
      return [200, { account, clientId: session.clientId, offset: events.length, id: session.id, secret: session.secret }];
    }
    const session = sessions.get(body.session);
    if (!session || session.secret !== body.secret) return [403, { error: 'Join the room first.' }];
    if (forgetting) {
      forgetting = false;
      sessions.delete(session.id);
      return [403, { error: 'Join the room first.' }];
    }
    if (action === 'sync') {
      const doc = docOf(body.recordId);
      const update = body.vector ? doc.diff(fromBase64(body.vector)) : doc.snapshot();
      const record = store.get(body.recordId);
      return [200, { update: toBase64(update), seq, record: record && { ...record }, vector: toBase64(doc.vector()) }];
    }
    if (action === 'post' && refusal) return [refusal.status, { error: refusal.error }];
    if (action === 'post' && body.operation) {
      applyOperation(body.operation);
      return [200, {}];
    }
    if (action === 'post') {
      const doc = docOf(body.recordId);
      let checked;
      try {
        checked = doc.validated(fromBase64(body.update), body.writers);
      } catch (error) {
        return [422, { error: error.message }];
      }
      const update = fromBase64(body.update);
      checked.doc.destroy();
      doc.apply(update);
      textsChanged(body.recordId);
      posted.push({ id: body.recordId, ...doc.texts() });
      publish(body.recordId, update);
      return [200, {}];
    }
    if (action === 'poll') {
      session.caret = body.caret;
      session.polled = Date.now();
      // Those present are the sessions that polled lately: a closed tab need not have left.
      const present = () => [...sessions.values()].filter((each) => Date.now() - (each.polled ?? 0) < PRESENT_MS);
      const answer = () => {
        served = Math.max(served, events.length);
        return [200, { events: events.slice(body.offset), offset: events.length, closed: false,
          presence: present().map((each) => ({ tab: each.tab, caret: each.caret ?? null })) }];
      };
      if (!body.wait || events.length > body.offset) return answer();
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(answer()), POLL_WAIT_MS);
        waiters.push(() => {
          clearTimeout(timer);
          resolve(answer());
        });
      });
    }
    if (action === 'leave') {
      sessions.delete(session.id);
      return [200, {}];
    }
    return [404, { error: 'Unknown room action.' }];
  }

  function memory(method, path, body) {
    const [, id, rest] = path.match(/^records\/([^/?]+)(?:\/(.*))?$/) ?? [];
    if (method === 'GET' && id && !rest && store.has(id)) {
      return [200, { ...withChildren(store.get(id)), path: [], links: { outgoing: [], incoming: [] } }];
    }
    if (method === 'GET' && rest === 'history') return [200, { entries: [], truncated: false }];
    if (method === 'GET' && path.startsWith('records?')) {
      return [200, { scope: null, records: [...store.values()].filter((record) => !record.parentId), nextCursor: null }];
    }
    if (method === 'GET' && path.startsWith('views?')) return [200, { views: [], chosen: null }];
    if (method === 'GET' && path.startsWith('schema?')) return [200, { scope: 'home', properties: [], revision: null }];
    if (method === 'PUT' && id && store.has(id)) {
      Object.assign(store.get(id), body);
      if ('title' in body || 'body' in body) docs.delete(id);
      publish(id);
      return [200, store.get(id)];
    }
    return [404, { error: 'Not in this fake.' }];
  }

  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (status, type, text) => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(text);
    };
    if (url.pathname === '/') return send(200, 'text/html; charset=utf-8', hostPage(account));
    if (url.pathname.startsWith('/elvast/memory/')) {
      const file = normalize(join(stage, url.pathname.slice('/elvast/'.length)));
      if (!file.startsWith(stage)) return send(404, 'text/plain', 'Not found');
      return readFile(file).then((bytes) => send(200, TYPES[extname(file)] ?? 'application/octet-stream', bytes),
        () => send(404, 'text/plain', 'Not found'));
    }
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString();
    const body = text ? JSON.parse(text) : {};
    const route = `${url.pathname.replace(/^\/elvast\/api\/memory\//, '')}${url.search}`;
    const roomAction = route.match(/^live\/([^/]+)\/([a-z]+)$/);
    const [status, answer] = roomAction && request.method === 'POST'
      ? await live(decodeURIComponent(roomAction[1]), roomAction[2], body)
      : memory(request.method, route, body);
    send(status, 'application/json', JSON.stringify(answer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    joins,
    operations,
    /** The record's texts as the room held them after each text post: {id, title, body}. */
    posted,
    /** Whether a poll has been answered with every event of the room. */
    delivered: () => served === events.length,
    /** The room's current text of a record's field. */
    text: (id, field) => docOf(id).text(field),
    /** Another person's edit of a record's field, as the room sends it to everyone. */
    edit(id, field, value) {
      const doc = docOf(id);
      const other = new CollabDoc(nextOther++, doc.snapshot());
      const update = other.replace(field, value);
      other.destroy();
      doc.apply(update);
      textsChanged(id);
      publish(id, update);
    },
    /** Posts are refused with this status and sentence until `refuse(null)`. */
    refuse(answer) {
      refusal = answer;
    },
    /** The room forgets the next session that asks anything, as after the sign-in changed. */
    forgetSession() {
      forgetting = true;
    },
    record: (id) => store.get(id),
    stop: () => new Promise((resolve) => {
      for (const wake of waiters) wake();
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
