// @ts-check
// Saving blocks edited in place. A person types faster than a busy computer
// answers, so each block has at most one save on its way: what is typed
// meanwhile waits and goes next, whole and with the revision the previous
// save returned. A page that is read again while saves are waiting or on their
// way keeps the text typed here rather than the older text it was given.

/**
 * @typedef {{waiting: any, inflight: any, local: any, timer: any, sending: Promise<void> | null, savedAt: number, error: any}} Entry
 * @typedef {(id: string, fields: any, revision: any) => Promise<any>} Send
 * @typedef {(id: string, error: any, conflicts: number) => Promise<boolean>} Failure
 */

/**
 * @param {{send: Send, onFailure?: Failure, onState?: () => void, delay?: number,
 *   clock?: {setTimeout: (f: () => void, ms: number) => any, clearTimeout: (t: any) => void}}} options
 *   `send` stores the fields under the revision and gives the new revision;
 *   `onFailure` says whether to send again (after it has read the page anew).
 */
export function createBlockSaves({ send, onFailure = async () => false, onState = () => {}, delay = 600, clock = globalThis }) {
  /** @type {Map<string, Entry>} */
  const entries = new Map();
  /** @type {Map<string, any>} */
  const revisions = new Map();
  let tick = 0;

  /** @param {string} id */
  function entryOf(id) {
    let entry = entries.get(id);
    if (!entry) {
      entry = { waiting: null, inflight: null, local: {}, timer: null, sending: null, savedAt: 0, error: null };
      entries.set(id, entry);
    }
    return entry;
  }

  /** Sends what waits, one save after another, until nothing is left or a save fails. @param {string} id @param {Entry} entry */
  async function drain(id, entry) {
    let conflicts = 0;
    while (entry.waiting && !entry.error && entries.get(id) === entry) {
      clock.clearTimeout(entry.timer);
      entry.timer = null;
      const fields = entry.waiting;
      entry.waiting = null;
      entry.inflight = fields;
      onState();
      try {
        const revision = await send(id, fields, revisions.get(id));
        if (revision !== undefined && revision !== null) revisions.set(id, revision);
        entry.inflight = null;
        entry.savedAt = ++tick;
      } catch (error) {
        // What failed is still the person's text: it waits again under anything typed since.
        entry.waiting = { ...fields, ...(entry.waiting ?? {}) };
        entry.inflight = null;
        const again = entries.get(id) === entry && await onFailure(id, error, conflicts);
        conflicts += 1;
        if (!again) entry.error = error;
      }
    }
  }

  /** @param {string} id */
  function pump(id) {
    const entry = entries.get(id);
    if (!entry) return Promise.resolve();
    if (!entry.sending) {
      entry.sending = drain(id, entry).finally(() => {
        entry.sending = null;
        onState();
      });
    }
    return entry.sending;
  }

  return {
    /** The person changed a block: the fields are merged into what waits and sent after a pause. @param {string} id @param {any} fields */
    edit(id, fields) {
      const entry = entryOf(id);
      entry.waiting = { ...(entry.waiting ?? {}), ...fields };
      entry.local = { ...entry.local, ...fields };
      entry.error = null;
      clock.clearTimeout(entry.timer);
      entry.timer = clock.setTimeout(() => {
        entry.timer = null;
        if (!entry.sending) pump(id);
      }, delay);
      onState();
    },

    /** Sends what waits now; settles once the block has nothing left to send. @param {string} id */
    async flush(id) {
      const entry = entries.get(id);
      if (!entry) return;
      if (entry.sending) await entry.sending;
      if (entry.waiting && !entry.error) await pump(id);
    },

    /** Drops what waits for a block about to go, lets its save on the way finish, and gives its latest revision. @param {string} id */
    async drop(id) {
      const entry = entries.get(id);
      if (entry) {
        clock.clearTimeout(entry.timer);
        entry.waiting = null;
        entries.delete(id);
        if (entry.sending) await entry.sending;
        onState();
      }
      return revisions.get(id);
    },

    /** A mark taken as a page read starts, for `loaded`. */
    mark() {
      return tick;
    },

    /**
     * Takes the blocks of a page read that started at `since`: each block
     * with text typed here that is not yet saved, or saved after the read
     * began, keeps that text and revision; the others take what was read.
     * @param {any[]} blocks @param {number} since
     */
    loaded(blocks, since) {
      const walk = (/** @type {any[]} */ list) => {
        for (const block of list ?? []) {
          const entry = entries.get(block.id);
          const ours = entry && (entry.waiting || entry.inflight || entry.savedAt > since);
          if (ours) {
            Object.assign(block, entry.local);
            if (entry.savedAt > since && revisions.has(block.id)) block.revision = revisions.get(block.id);
          }
          revisions.set(block.id, block.revision);
          walk(block.children);
        }
      };
      walk(blocks);
      return blocks;
    },

    /** The revision a block is known at. @param {string} id */
    revision(id) {
      return revisions.get(id);
    },

    /** Whether anything typed is waiting or on its way (or failed and kept). */
    busy() {
      for (const entry of entries.values()) if (entry.waiting || entry.inflight) return true;
      return false;
    },

    /** The error of a save that failed and was not sent again, if any. */
    failure() {
      for (const entry of entries.values()) if (entry.error && entry.waiting) return entry.error;
      return null;
    },

    /** Stops every timer: the page is going. */
    stop() {
      for (const entry of entries.values()) clock.clearTimeout(entry.timer);
    },
  };
}
