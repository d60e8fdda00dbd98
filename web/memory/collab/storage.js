// @ts-check
// The offline store, version 1: values kept under explicit text keys, in one
// IndexedDB object store `drafts`, or in memory. A value carries a `version`;
// `remove(key, version)` deletes only when the stored version is that one, so
// a recovering tab never removes another tab's newer unsent draft.

export const DATABASE = 'elvast-memory-offline-v1';
const STORE = 'drafts';
const UNAVAILABLE = 'Offline storage is unavailable.';
const ABORTED = 'Offline save aborted.';

/** @param {IDBRequest | IDBTransaction} target @param {string} fallback */
function failure(target, fallback) {
  return new Error(target.error?.message || fallback);
}

export class IndexedDBOfflineStore {
  /** @param {IDBFactory | undefined} [factory] @param {string} [name] */
  constructor(factory = globalThis.indexedDB, name = DATABASE) {
    /** @type {Promise<IDBDatabase>} */
    this.ready = new Promise((resolve, reject) => {
      if (!factory) return reject(new Error(UNAVAILABLE));
      const opening = factory.open(name, 1);
      opening.onupgradeneeded = () => {
        if (!opening.result.objectStoreNames.contains(STORE)) opening.result.createObjectStore(STORE);
      };
      opening.onsuccess = () => resolve(opening.result);
      opening.onerror = () => reject(failure(opening, UNAVAILABLE));
    });
    this.ready.catch(() => {});
  }

  /**
   * One transaction; resolves with `work`'s result once it has committed.
   * @template T
   * @param {IDBTransactionMode} mode @param {(store: IDBObjectStore) => () => T} work
   * @returns {Promise<T>}
   */
  async transact(mode, work) {
    const db = await this.ready;
    return new Promise((resolve, reject) => {
      const transaction = db.transaction(STORE, mode);
      const result = work(transaction.objectStore(STORE));
      transaction.oncomplete = () => resolve(result());
      transaction.onerror = () => reject(failure(transaction, ABORTED));
      transaction.onabort = () => reject(failure(transaction, ABORTED));
    });
  }

  /** @param {string} key */
  get(key) {
    return this.transact('readonly', (store) => {
      const read = store.get(key);
      return () => read.result;
    });
  }

  /** @param {string} key @param {object} value */
  put(key, value) {
    return this.transact('readwrite', (store) => {
      store.put(value, key);
      return () => undefined;
    });
  }

  /** @param {string} prefix @returns {Promise<{key: string, value: any}[]>} */
  list(prefix) {
    return this.transact('readonly', (store) => {
      /** @type {{key: string, value: any}[]} */
      const rows = [];
      const cursor = store.openCursor(IDBKeyRange.lowerBound(prefix));
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at || !String(at.key).startsWith(prefix)) return;
        rows.push({ key: String(at.key), value: at.value });
        at.continue();
      };
      return () => rows;
    });
  }

  /** @param {string} key @param {string} [version] */
  remove(key, version) {
    return this.transact('readwrite', (store) => {
      if (version === undefined) {
        store.delete(key);
      } else {
        const read = store.get(key);
        read.onsuccess = () => {
          if (read.result && read.result.version === version) store.delete(key);
        };
      }
      return () => undefined;
    });
  }

  async close() {
    try {
      (await this.ready).close();
    } catch {
      // A store that never opened has nothing to close.
    }
  }

  /** Empties the drafts store; nothing where there is no IndexedDB. @param {IDBFactory | undefined} factory @param {string} [name] */
  static async clearAll(factory, name = DATABASE) {
    if (!factory) return;
    const store = new IndexedDBOfflineStore(factory, name);
    try {
      await store.transact('readwrite', (objects) => {
        objects.clear();
        return () => undefined;
      });
    } finally {
      await store.close();
    }
  }
}

/** The same interface over a map that stores and returns deep copies. */
export class MemoryOfflineStore {
  constructor() {
    /** @type {Map<string, string>} */
    this.rows = new Map();
  }

  /** @param {string} key */
  async get(key) {
    const text = this.rows.get(key);
    return text === undefined ? undefined : JSON.parse(text);
  }

  /** @param {string} key @param {object} value */
  async put(key, value) {
    this.rows.set(key, JSON.stringify(value));
  }

  /** @param {string} prefix */
  async list(prefix) {
    return [...this.rows].filter(([key]) => key.startsWith(prefix)).map(([key, text]) => ({ key, value: JSON.parse(text) }));
  }

  /** @param {string} key @param {string} [version] */
  async remove(key, version) {
    if (version !== undefined) {
      const text = this.rows.get(key);
      if (!text || JSON.parse(text).version !== version) return;
    }
    this.rows.delete(key);
  }

  async close() {}
}
