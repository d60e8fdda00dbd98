// @ts-check
// Editing a record through its live room, under a hosted host (this computer
// has no rooms and never gets here). The room holds the record's title and
// text, and its blocks' texts, as shared documents; the page's structural
// writes for the shown record go to the room as operations instead of HTTP.
import { liveTabId } from './tab_identity.js';
import { besideModule } from '../../../shared/module_address.js';

/** @typedef {import('../collab/client.js').LiveClient} LiveClient */

/**
 * The live client of `record`'s room: one writer number per tab and room,
 * kept in the tab's session storage, so a reload writes as the same writer.
 * @param {any} ctx @param {any} record
 * @param {{onChange: (client: LiveClient) => void, onStatus: (text: string) => void, onPresence: (list: any) => void}} handlers
 */
export async function createLiveClient(ctx, record, handlers) {
  const account = ctx.shell.accountId ?? '';
  const writerKey = `elvast-memory-writer:${account}:${record.id}`;
  // Loaded only here: Memory on this computer never opens a room.
  const { LiveClient } = await import(besideModule('../collab/client.js', import.meta.url));
  const client = new LiveClient({
    account, room: record.id, origin: location.origin, store: ctx.drafts,
    writer: Number(sessionStorage.getItem(writerKey)), tab: await liveTabId(),
    request: async (action, body, signal) => {
      try {
        return await ctx.api.live(record.id, action, body, signal);
      } catch (error) {
        // The room no longer knows the session: the shared sign-in may have
        // changed hands. The client joins again; the host checks who is signed in.
        if (/** @type {any} */ (error)?.status === 403) ctx.shell.validateSession?.();
        throw error;
      }
    },
    ...handlers,
  });
  sessionStorage.setItem(writerKey, String(client.localWriter));
  return client;
}

/**
 * Restores the room from the offline store, joins it with the record and its
 * blocks, and leaves it running. A room that cannot be joined yet keeps
 * trying; the page says why.
 * @param {LiveClient} client @param {string[]} ids @param {(text: string) => void} onStatus
 */
export async function joinLiveRoom(client, ids, onStatus) {
  try {
    await client.restore();
    await client.connect(ids);
    // A join refused for a taken writer number chose another.
    sessionStorage.setItem(`elvast-memory-writer:${client.account}:${client.room}`, String(client.localWriter));
  } catch (error) {
    if (client.closed) return;
    onStatus(`Offline — edits kept. ${/** @type {any} */ (error)?.message ?? ''}`.trim());
  }
  if (!client.closed) client.start();
}

/**
 * What a save of a record's other fields changes, as one operation: values to
 * set and keys to remove for `props` and `data`, tags to add and to remove.
 * Gives null when nothing changed.
 * @param {string} recordId @param {any} baseline @param {Record<string, any>} changes
 */
export function fieldsOperation(recordId, baseline, changes) {
  /** @type {Record<string, any>} */
  const op = { kind: 'fields', recordId };
  for (const key of ['props', 'data']) {
    if (!(key in changes)) continue;
    const before = baseline?.[key] ?? {};
    const after = changes[key] ?? {};
    const set = Object.fromEntries(Object.entries(after).filter(([name, value]) => JSON.stringify(before[name]) !== JSON.stringify(value)));
    const remove = Object.keys(before).filter((name) => !(name in after));
    if (Object.keys(set).length || remove.length) op[key] = { set, remove };
  }
  if ('tags' in changes) {
    const before = new Set(baseline?.tags ?? []);
    const after = new Set(changes.tags ?? []);
    const add = [...after].filter((tag) => !before.has(tag));
    const remove = [...before].filter((tag) => !after.has(tag));
    if (add.length || remove.length) op.tags = { add, remove };
  }
  return Object.keys(op).length > 2 ? op : null;
}

/**
 * The Memory API as the record page uses it while `client`'s room is open:
 * writes to records of the room become the room's operations, sent before
 * the action goes on; everything else goes over HTTP as usual.
 * @param {any} api @param {LiveClient} client
 */
export function liveWrites(api, client) {
  const inRoom = (/** @type {string} */ id) => client.records.has(id) || client.docs.has(id);
  /** @param {any} op */
  const send = async (op) => {
    client.operation(op);
    await client.flush();
  };
  return {
    ...api,
    /** @param {any} body */
    async create(body) {
      if (!body?.parentId || !inRoom(body.parentId)) return api.create(body);
      const id = body.id ?? crypto.randomUUID();
      // The new record names its place itself; the room syncs it once inserted.
      await send({ kind: 'insert', record: { ...body, id } });
      return { id };
    },
    /** @param {string} id @param {string} revision @param {any} placement */
    async move(id, revision, placement) {
      if (!inRoom(id)) return api.move(id, revision, placement);
      await send({ kind: 'move', recordId: id, placement });
      return api.read(id);
    },
    /** @param {string} id @param {string} revision */
    async remove(id, revision) {
      // The room's own record leaves for the trash over HTTP: the room closes with it.
      if (!inRoom(id) || id === client.room) return api.remove(id, revision);
      await send({ kind: 'remove', recordId: id });
      return { id };
    },
    /** @param {string} id @param {string} revision @param {any} body */
    async update(id, revision, body) {
      if (!inRoom(id)) return api.update(id, revision, body);
      const { title, body: text, type, ...rest } = body ?? {};
      for (const [field, value] of [['title', title], ['body', text]]) {
        if (typeof value === 'string') client.text(id, /** @type {string} */ (field), value);
      }
      const current = client.records.get(id) ?? {};
      /** @type {any} */
      let op;
      if (typeof type === 'string') {
        // A change of kind replaces the data with what was sent.
        const { data, ...others } = rest;
        op = { ...(fieldsOperation(id, current, others) ?? { kind: 'fields', recordId: id }), type, replaceData: data ?? {} };
      } else {
        op = fieldsOperation(id, current, rest);
      }
      if (op) await send(op);
      else await client.flush();
      return api.read(id);
    },
  };
}
