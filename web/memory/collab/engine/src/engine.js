// @ts-check
// CollabDoc: one shared document per record holding the texts `title` and
// `body`, over the Yjs library. Updates, state vectors and positions are Yjs
// encodings (update format 1).
import * as Y from 'yjs';

const FIELDS = ['title', 'body'];
const EMPTY_UPDATE = new Uint8Array([0, 0]);

/** @param {string} field */
function checkField(field) {
  if (!FIELDS.includes(field)) throw new Error('Unknown text field.');
}

/** @param {number} code */
const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;
/** @param {number} code */
const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

export class CollabDoc {
  /** @param {number} [clientId] @param {Uint8Array} [update] */
  constructor(clientId, update) {
    this.doc = new Y.Doc();
    if (clientId !== undefined && clientId !== null) this.doc.clientID = clientId;
    for (const field of FIELDS) this.doc.getText(field);
    if (update) Y.applyUpdate(this.doc, update);
  }

  get clientId() {
    return this.doc.clientID;
  }

  set clientId(value) {
    this.doc.clientID = value;
  }

  /** @param {string} field */
  text(field) {
    checkField(field);
    return this.doc.getText(field).toString();
  }

  texts() {
    return { title: this.text('title'), body: this.text('body') };
  }

  /**
   * Turns the field's text into `value` with one edit: the common prefix and
   * suffix stay, never splitting a surrogate pair.
   * @param {string} field @param {string} value
   */
  replace(field, value) {
    if (typeof value !== 'string') throw new Error('Text must be a string.');
    const old = this.text(field);
    let prefix = 0;
    const limit = Math.min(old.length, value.length);
    while (prefix < limit && old.charCodeAt(prefix) === value.charCodeAt(prefix)) prefix++;
    let suffix = 0;
    while (
      suffix < limit - prefix &&
      old.charCodeAt(old.length - 1 - suffix) === value.charCodeAt(value.length - 1 - suffix)
    ) {
      suffix++;
    }
    if (prefix > 0 && isHighSurrogate(old.charCodeAt(prefix - 1))) prefix--;
    if (suffix > 0 && isLowSurrogate(old.charCodeAt(old.length - suffix))) suffix--;
    return this.splice(field, prefix, old.length - prefix - suffix, value.slice(prefix, value.length - suffix));
  }

  /** @param {string} field @param {number} index @param {number} count @param {string} insert */
  splice(field, index, count, insert) {
    checkField(field);
    const text = this.doc.getText(field);
    const whole = (/** @type {number} */ n) => Number.isInteger(n) && n >= 0;
    if (!whole(index) || !whole(count) || index + count > text.length || typeof insert !== 'string') {
      throw new Error('Invalid text edit.');
    }
    if (count === 0 && insert === '') return EMPTY_UPDATE.slice();
    const before = Y.encodeStateVector(this.doc);
    this.doc.transact(() => {
      if (count > 0) text.delete(index, count);
      if (insert) text.insert(index, insert);
    });
    return Y.encodeStateAsUpdate(this.doc, before);
  }

  /** @param {Uint8Array} update */
  apply(update) {
    Y.applyUpdate(this.doc, update);
  }

  snapshot() {
    return Y.encodeStateAsUpdate(this.doc);
  }

  vector() {
    return Y.encodeStateVector(this.doc);
  }

  /** @param {Uint8Array} vector */
  diff(vector) {
    return Y.encodeStateAsUpdate(this.doc, vector);
  }

  /**
   * What the given writers wrote that the vector lacks: the clocks of every
   * other writer are raised to this document's, so content of other
   * principals already here is never sent again.
   * @param {Uint8Array} vector @param {Iterable<number>} writers
   */
  diffOwned(vector, writers) {
    const own = new Set(writers);
    const remote = Y.decodeStateVector(vector);
    for (const [client, clock] of Y.decodeStateVector(this.vector())) {
      if (!own.has(client)) remote.set(client, Math.max(remote.get(client) ?? 0, clock));
    }
    return this.diff(encodeVector(remote));
  }

  hasPending() {
    const store = /** @type {any} */ (this.doc.store);
    return Boolean(store.pendingStructs || store.pendingDs);
  }

  /** @param {Uint8Array} snapshot */
  changedFrom(snapshot) {
    const now = this.snapshot();
    if (now.length !== snapshot.length) return true;
    return now.some((byte, i) => byte !== snapshot[i]);
  }

  /** @param {Uint8Array} update */
  ranges(update) {
    const decoded = Y.decodeUpdate(update);
    /** @type {Map<number, {client: number, from: number, to: number}>} */
    const byClient = new Map();
    for (const struct of decoded.structs) {
      const { client, clock } = struct.id;
      const range = byClient.get(client) ?? { client, from: clock, to: clock };
      range.from = Math.min(range.from, clock);
      range.to = Math.max(range.to, clock + struct.length);
      byClient.set(client, range);
    }
    return [...byClient.values()];
  }

  /**
   * Checks an update posted by the principal owning `writers` and gives the
   * merged copy, the changed fields, the ranges and whether it adds clocks.
   * @param {Uint8Array} update @param {Iterable<number>} writers
   */
  validated(update, writers) {
    const own = new Set(writers);
    const decoded = Y.decodeUpdate(update);
    for (const struct of decoded.structs) {
      if (!own.has(struct.id.client)) throw new Error('This writer belongs to another principal.');
      const item = /** @type {any} */ (struct);
      if (item.parentSub !== null && item.parentSub !== undefined) throw new Error('Only plain text updates are accepted.');
      // By class, not by class name: the shipped bundle is minified.
      if (item.content && !(item.content instanceof Y.ContentString || item.content instanceof Y.ContentDeleted)) {
        throw new Error('Only plain text updates are accepted.');
      }
      if (typeof item.parent === 'string' && !FIELDS.includes(item.parent)) throw new Error('Unknown text field.');
    }
    const copy = new CollabDoc(this.clientId, this.snapshot());
    try {
      /** @type {Set<string>} */
      const changed = new Set();
      copy.doc.on('afterTransaction', (/** @type {any} */ transaction) => {
        for (const type of transaction.changed.keys()) {
          for (const field of FIELDS) if (copy.doc.getText(field) === type) changed.add(field);
        }
      });
      const before = Y.decodeStateVector(copy.vector());
      for (const [client, clocks] of decoded.ds.clients) {
        const known = before.get(client) ?? 0;
        for (const range of clocks) {
          if (range.clock + range.len > known && !decoded.structs.some((s) => s.id.client === client)) {
            throw new Error('Cannot delete future content.');
          }
        }
      }
      copy.apply(update);
      if (copy.hasPending()) throw new Error('Sync missing dependencies before posting.');
      for (const name of copy.doc.share.keys()) if (!FIELDS.includes(name)) throw new Error('Unknown text field.');
      for (const field of FIELDS) {
        const delta = copy.doc.getText(field).toDelta();
        if (delta.some((/** @type {any} */ op) => typeof op.insert !== 'string' || op.attributes)) {
          throw new Error('Only unformatted text is accepted.');
        }
      }
      const after = Y.decodeStateVector(copy.vector());
      const newClocks = [...after].some(([client, clock]) => clock > (before.get(client) ?? 0));
      return { doc: copy, changed: [...changed], ranges: this.ranges(update), newClocks };
    } catch (error) {
      copy.destroy();
      throw error;
    }
  }

  /** @param {string} field @param {number} index */
  anchor(field, index) {
    checkField(field);
    return Y.encodeRelativePosition(Y.createRelativePositionFromTypeIndex(this.doc.getText(field), index));
  }

  /** @param {Uint8Array} anchor */
  position(anchor) {
    const absolute = Y.createAbsolutePositionFromRelativePosition(Y.decodeRelativePosition(anchor), this.doc);
    if (!absolute) return null;
    const field = FIELDS.find((name) => this.doc.getText(name) === absolute.type);
    return field ? { field, index: absolute.index } : null;
  }

  destroy() {
    this.doc.destroy();
  }

  /** @param {Uint8Array[]} updates */
  static merge(updates) {
    return Y.mergeUpdates(updates);
  }
}

/** A state vector in the Yjs encoding: the count, then writer and clock pairs. @param {Map<number, number>} vector */
function encodeVector(vector) {
  const bytes = [];
  const varUint = (/** @type {number} */ n) => {
    while (n > 127) {
      bytes.push(128 | (n & 127));
      n = Math.floor(n / 128);
    }
    bytes.push(n);
  };
  varUint(vector.size);
  for (const [client, clock] of vector) {
    varUint(client);
    varUint(clock);
  }
  return new Uint8Array(bytes);
}
