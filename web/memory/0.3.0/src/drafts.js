// @ts-check
// Offline drafts of typed text on this computer: kept in the live editing
// client's offline store until a save is confirmed, so a closed tab or a
// crash does not lose them.
import { besideModule } from '../../../shared/module_address.js';

/**
 * The drafts store. The live editing client's store module is a file beside
 * this one, loaded and opened on the first call that needs it: a tab that
 * only lists pages never loads it nor opens the browser's database.
 */
export function openDraftStore() {
  /** @type {Promise<any> | null} */
  let opened = null;
  const store = () => {
    opened ??= import(besideModule('../collab/storage.js', import.meta.url)).then(({ IndexedDBOfflineStore, MemoryOfflineStore }) =>
      (globalThis.indexedDB ? new IndexedDBOfflineStore() : new MemoryOfflineStore()));
    return opened;
  };
  // A store that could not be loaded fails the calls that need it, not the page.
  return {
    /** @param {string} key */
    get: async (key) => (await store()).get(key),
    /** @param {string} key @param {any} value */
    put: async (key, value) => (await store()).put(key, value),
    /** @param {string} prefix */
    list: async (prefix) => (await store()).list(prefix),
    /** @param {string} key @param {string} [version] */
    remove: async (key, version) => (await store()).remove(key, version),
    close: async () => {
      if (opened) (await opened).close();
    },
  };
}

/** The key prefix of a record's drafts. @param {string | null} account @param {string} recordId */
export function draftPrefix(account, recordId) {
  return `${location.origin}|${account ?? ''}|draft|${recordId}|`;
}
