// @ts-check
// LiveClient: the controller of one live room of the hosted workspace. It
// keeps a shared document per record, sends only its own writers' content,
// queues structural operations, survives a closed tab through the offline
// store, and retries whatever the room did not confirm. It touches no DOM and
// no storage of its own: the request function and the store are handed in.
// Memory on this computer has no live rooms and never starts one.
import { CollabDoc } from './engine/index.js';
import { fromBase64, identifier, toBase64 } from './bytes.js';

const MAX_WRITER = 4294967295;
const SEND_DELAY_MS = 120;
const RETRY_MS = 1500;
const STATUS = {
  live: 'Live',
  saving: 'Saving…',
  offline: 'Offline — edits kept',
};

/** @param {any} value */
const validWriter = (value) => Number.isSafeInteger(value) && value >= 1 && value <= MAX_WRITER;

export function randomWriter() {
  return parseInt(identifier().slice(0, 8), 16) || 1;
}

/** @param {number} count */
const notSaved = (count) => `${count} ${count === 1 ? 'edit' : 'edits'} not saved`;

/** A refusal is a 4xx other than 408 and 429: the item is blocked, not retried. @param {any} error */
const refused = (error) => error?.status >= 400 && error?.status <= 499 && error.status !== 408 && error.status !== 429;

export class LiveClient {
  /**
   * @param {{account: string, room: string, origin?: string, store: any, request: (action: string, body: any, signal?: AbortSignal) => Promise<any>,
   *   writer?: number, tab?: string, onChange?: (client: LiveClient) => void, onStatus?: (text: string) => void, onPresence?: (list: any) => void}} options
   */
  constructor(options) {
    this.account = options.account;
    this.room = options.room;
    this.tab = options.tab ?? identifier();
    this.store = options.store;
    this.send = options.request;
    this.onChange = options.onChange ?? (() => {});
    this.onStatus = options.onStatus ?? (() => {});
    this.onPresence = options.onPresence ?? (() => {});
    this.localWriter = validWriter(options.writer) ? /** @type {number} */ (options.writer) : randomWriter();
    /** @type {Set<number>} */
    this.writers = new Set([this.localWriter]);
    this.prefix = `${options.origin ?? ''}|${this.account}|${this.room}|`;
    this.key = `${this.prefix}${identifier()}`;
    /** @type {Map<string, CollabDoc>} */
    this.docs = new Map();
    /** @type {Map<string, any>} */
    this.records = new Map();
    /** @type {Map<string, number>} */
    this.seen = new Map();
    /** @type {Set<string>} */
    this.pending = new Set();
    /** @type {any[]} */
    this.operations = [];
    /** @type {Map<string, any>} */
    this.blocked = new Map();
    this.offset = 0;
    /** @type {any} */
    this.session = null;
    /** @type {any} */
    this.caret = undefined;
    /** @type {Map<string, string>} */
    this.composing = new Map();
    this.closed = false;
    this.running = false;
    /** @type {{key: string, version: string}[]} */
    this.loaded = [];
    /** @type {Set<AbortController>} */
    this.calls = new Set();
    /** @type {Array<() => void>} */
    this.compositionWaiters = [];
    /** @type {Promise<void> | null} */
    this.flushing = null;
    /** @type {Promise<void>} */
    this.saving = Promise.resolve();
    this.saveQueued = false;
    this.polling = false;
    this.sendTimer = 0;
    /** @type {(() => void) | null} */
    this.wakeRetry = null;
    /** @type {Promise<void> | null} */
    this.loop = null;
  }

  get unsaved() {
    return this.pending.size > 0 || this.operations.length > 0 || this.blocked.size > 0;
  }

  /** @param {string} action @param {any} body */
  async call(action, body) {
    const controller = new AbortController();
    this.calls.add(controller);
    try {
      const sent = this.session ? { ...body, session: this.session.id, secret: this.session.secret } : body;
      return await this.send(action, sent, controller.signal);
    } finally {
      this.calls.delete(controller);
    }
  }

  /** @param {string} id @param {number} [clientId] */
  docFor(id, clientId) {
    let doc = this.docs.get(id);
    if (!doc) {
      doc = new CollabDoc(clientId ?? this.session?.clientId ?? this.localWriter);
      this.docs.set(id, doc);
    }
    return doc;
  }

  /** Takes back what earlier clients of this room left in the offline store. */
  async restore() {
    const rows = await this.store.list(this.prefix);
    for (const { key, value } of rows) {
      this.loaded.push({ key, version: value.version });
      for (const writer of value.writers ?? []) this.writers.add(writer);
      for (const [id, snapshot] of Object.entries(value.docs ?? {})) this.docFor(id, this.localWriter).apply(fromBase64(/** @type {string} */ (snapshot)));
      for (const record of value.records ?? []) this.records.set(record.id, record);
      for (const id of value.pending ?? []) this.pending.add(id);
      for (const op of value.operations ?? []) if (!this.operations.some((known) => known.id === op.id)) this.operations.push(op);
      for (const [blockKey, item] of value.blocked ?? []) this.blocked.set(blockKey, item);
    }
    this.refresh();
  }

  /** Joins the room and syncs the given records and every record with a document. @param {string[]} ids */
  async connect(ids) {
    const body = () => ({ writers: [...this.writers], writer: this.localWriter, tab: this.tab });
    let reply;
    try {
      reply = await this.call('join', body());
    } catch (error) {
      if (error?.status !== 409) throw error;
      this.localWriter = randomWriter();
      this.writers.add(this.localWriter);
      reply = await this.call('join', body());
    }
    if (reply.account !== this.account) throw new Error('The signed-in workspace changed.');
    this.session = reply;
    this.writers.add(reply.clientId);
    for (const id of new Set([...ids, ...this.docs.keys()])) {
      const old = this.docs.get(id);
      const doc = new CollabDoc(reply.clientId);
      if (old) {
        doc.apply(old.snapshot());
        old.destroy();
      }
      this.docs.set(id, doc);
      await this.sync(id);
    }
    this.offset = reply.offset ?? 0;
    this.refresh();
    await this.persist().catch((error) => this.onStatus(`Offline save failed: ${error.message}`));
    await this.flush().catch((error) => this.onStatus(`${STATUS.offline}. ${error.message}`));
    if (!this.unsaved) this.onStatus(STATUS.live);
  }

  async compositionsDone() {
    while (this.composing.size) await new Promise((resolve) => this.compositionWaiters.push(/** @type {() => void} */ (resolve)));
  }

  /** @param {string} id */
  async sync(id) {
    const doc = this.docs.get(id);
    const reply = await this.call('sync', doc ? { recordId: id, vector: toBase64(doc.vector()) } : { recordId: id });
    await this.compositionsDone();
    if (this.closed) throw new Error('Editor closed.');
    const target = this.docFor(id, this.session?.clientId);
    if (reply.update) target.apply(fromBase64(reply.update));
    this.writers.add(target.clientId);
    const seq = reply.seq ?? 0;
    if (seq >= (this.seen.get(id) ?? 0)) {
      if (reply.record) this.records.set(id, reply.record);
      this.seen.set(id, seq);
    }
    return reply;
  }

  /** Typed text of a record's field. @param {string} id @param {'title' | 'body'} field @param {string} value */
  text(id, field, value) {
    const doc = this.docs.get(id);
    if (!doc) throw new Error('Wait for this text to load.');
    if (this.composing.has(`${id}:${field}`)) return;
    doc.replace(field, value);
    this.writers.add(doc.clientId);
    this.blocked.delete(`text:${id}`);
    this.pending.add(id);
    this.onStatus(STATUS.saving);
    this.refresh();
    this.schedule();
    this.persist().catch((error) => this.onStatus(`Offline save failed: ${error.message}`));
  }

  /** @param {string} id @param {'title' | 'body'} field @param {boolean} active @param {string} [value] */
  composition(id, field, active, value) {
    const key = `${id}:${field}`;
    if (active) {
      this.composing.set(key, this.docs.get(id)?.text(field) ?? '');
      return;
    }
    this.composing.delete(key);
    if (value !== undefined) this.text(id, field, value);
    if (!this.composing.size) this.releaseCompositionWaits();
  }

  releaseCompositionWaits() {
    const waiters = this.compositionWaiters.splice(0);
    for (const resolve of waiters) resolve();
  }

  /** Queues a structural change; gives its id. @param {any} op */
  operation(op) {
    const queued = { ...op, id: op.id ?? identifier() };
    this.operations.push(queued);
    this.onStatus(STATUS.saving);
    this.schedule();
    this.persist().catch((error) => this.onStatus(error.message));
    return queued.id;
  }

  schedule() {
    clearTimeout(this.sendTimer);
    this.sendTimer = setTimeout(() => {
      this.flush().catch((error) => this.onStatus(`${STATUS.offline}. ${error.message}`));
    }, SEND_DELAY_MS);
  }

  /** Sends pending texts, then queued operations; a second call joins the running one. */
  flush() {
    if (!this.flushing) {
      this.flushing = this.flushOnce().finally(() => {
        this.flushing = null;
      });
    }
    return this.flushing;
  }

  async flushOnce() {
    await this.saving;
    if (this.composing.size) return;
    if (!this.session) throw new Error('Offline — edits kept on this device.');
    for (const id of [...this.pending]) {
      try {
        const reply = await this.sync(id);
        const doc = /** @type {CollabDoc} */ (this.docs.get(id));
        const sent = doc.snapshot();
        if (reply.record?.deletedAt) {
          this.pending.delete(id);
          this.block(`text:${id}`, { recordId: id, title: doc.text('title'), body: doc.text('body'), error: 'This record was moved to the trash.' });
          continue;
        }
        const vector = reply.vector ? fromBase64(reply.vector) : new Uint8Array([0]);
        await this.call('post', { recordId: id, writers: [...this.writers], update: toBase64(doc.diffOwned(vector, this.writers)) });
        if (!doc.changedFrom(sent)) this.pending.delete(id);
        await this.persist();
      } catch (error) {
        if (!refused(error)) throw error;
        const doc = this.docs.get(id);
        this.pending.delete(id);
        this.block(`text:${id}`, { recordId: id, title: doc?.text('title') ?? '', body: doc?.text('body') ?? '', error: error.message });
      }
    }
    while (this.operations.length) {
      const op = this.operations[0];
      try {
        await this.call('post', { operation: op });
        this.operations.shift();
        await this.persist();
        if (op.kind !== 'remove') await this.sync(op.recordId ?? op.record?.id);
      } catch (error) {
        if (!refused(error)) throw error;
        this.operations.shift();
        this.block(`operation:${op.id}`, { recordId: op.recordId ?? op.record?.id, operation: op, error: error.message });
      }
    }
    this.refresh();
    await this.persist();
    // What is still unsaved after a send that went through was typed during it,
    // and its own send is already scheduled.
    this.onStatus(this.blocked.size ? notSaved(this.blocked.size) : this.unsaved ? STATUS.saving : STATUS.live);
  }

  /** @param {string} key @param {any} item */
  block(key, item) {
    this.blocked.set(key, item);
    this.onStatus(notSaved(this.blocked.size));
    this.persist().catch(() => {});
  }

  retryBlocked() {
    for (const [key, item] of this.blocked) {
      if (key.startsWith('text:')) this.pending.add(item.recordId);
      else this.operations.push(item.operation);
    }
    this.blocked.clear();
    this.refresh();
    this.schedule();
    this.persist().catch(() => {});
  }

  /** One poll of the room's events. @param {boolean} [wait] */
  async poll(wait = true) {
    if (this.caret && this.records.get(this.caret.recordId)?.deletedAt) this.caret = null;
    const body = { offset: this.offset, wait };
    if (this.caret !== undefined) body.caret = this.caret;
    this.polling = true;
    let reply;
    try {
      reply = await this.call('poll', body);
    } finally {
      this.polling = false;
    }
    await this.compositionsDone();
    if (this.closed) return;
    for (const event of reply.events ?? []) {
      const id = event.record?.id ?? event.id;
      if (event.resync) {
        await this.sync(id);
        continue;
      }
      if (!event.record) {
        this.records.delete(id);
        continue;
      }
      if ((event.seq ?? 0) >= (this.seen.get(id) ?? 0)) {
        this.records.set(id, event.record);
        this.seen.set(id, event.seq ?? 0);
      }
      const doc = this.docs.get(id);
      if (event.collab?.update) {
        if (!doc) await this.sync(id);
        else {
          doc.apply(fromBase64(event.collab.update));
          if (doc.hasPending()) await this.sync(id);
        }
      } else if (!doc && !event.record.deletedAt) {
        await this.sync(id);
      }
    }
    if (reply.closed) {
      this.closed = true;
      this.onStatus('This record is no longer open.');
    }
    this.offset = reply.offset ?? this.offset;
    this.refresh();
    this.onPresence(reply.presence ?? []);
    await this.persist();
  }

  /** Runs the loop until the client closes: join when needed, send, poll. */
  start() {
    if (this.running) return;
    this.running = true;
    this.loop = (async () => {
      while (!this.closed) {
        try {
          if (!this.session) await this.connect([...this.records.keys()]);
          await this.flush().catch((error) => this.onStatus(`${STATUS.offline}. ${error.message}`));
          await this.poll(true);
        } catch (error) {
          if (this.closed) break;
          this.onStatus(`${STATUS.offline}. ${error.message}`);
          if (error?.status === 403) this.session = null;
          await new Promise((resolve) => {
            const timer = setTimeout(resolve, RETRY_MS);
            this.wakeRetry = () => {
              clearTimeout(timer);
              resolve(undefined);
            };
          });
          this.wakeRetry = null;
        }
      }
    })();
  }

  /** Copies each document's texts into its record object and tells the editor. */
  refresh() {
    for (const [id, doc] of this.docs) {
      const record = this.records.get(id);
      if (record) Object.assign(record, doc.texts());
    }
    this.onChange(this);
  }

  /** Saves this client's state offline, or removes it (and the rows it restored) when nothing is unsaved. */
  persist() {
    if (this.saveQueued) return this.saving;
    this.saveQueued = true;
    const run = this.saving.catch(() => {}).then(async () => {
      this.saveQueued = false;
      if (!this.unsaved) {
        await this.store.remove(this.key, this.version);
        for (const row of this.loaded.splice(0)) await this.store.remove(row.key, row.version);
        return;
      }
      this.version = identifier();
      await this.store.put(this.key, {
        version: this.version,
        writers: [...this.writers],
        docs: Object.fromEntries([...this.docs].map(([id, doc]) => [id, toBase64(doc.snapshot())])),
        records: [...this.records.values()],
        pending: [...this.pending],
        operations: this.operations,
        blocked: [...this.blocked],
      });
    });
    this.saving = run;
    return run;
  }

  async close() {
    const wasPolling = this.polling;
    this.closed = true;
    this.releaseCompositionWaits();
    this.wakeRetry?.();
    clearTimeout(this.sendTimer);
    for (const controller of this.calls) controller.abort();
    await this.flushing?.catch(() => {});
    await this.persist().catch(() => {});
    await this.loop?.catch(() => {});
    if (this.session && !wasPolling) await this.call('leave', {}).catch(() => {});
    for (const doc of this.docs.values()) doc.destroy();
  }
}
