// @ts-check
// Offline drafts of typed text on this computer: kept in the live editing
// client's offline store until a save is confirmed, so a closed tab or a
// crash does not lose them.
import { besideModule } from '../../../shared/module_address.js';

/**
 * The drafts store. The live editing client's store module is a file beside
 * this one, loaded as the store opens; every call waits for it.
 */
export function openDraftStore() {
  const opened = import(besideModule('../collab/storage.js', import.meta.url)).then(({ IndexedDBOfflineStore, MemoryOfflineStore }) =>
    (globalThis.indexedDB ? new IndexedDBOfflineStore() : new MemoryOfflineStore()));
  // A store that could not be loaded fails the calls that need it, not the page.
  opened.catch(() => {});
  return {
    /** @param {string} key */
    get: async (key) => (await opened).get(key),
    /** @param {string} key @param {any} value */
    put: async (key, value) => (await opened).put(key, value),
    /** @param {string} prefix */
    list: async (prefix) => (await opened).list(prefix),
    /** @param {string} key @param {string} [version] */
    remove: async (key, version) => (await opened).remove(key, version),
    close: async () => (await opened).close(),
  };
}

/** The key prefix of a record's drafts. @param {string | null} account @param {string} recordId */
export function draftPrefix(account, recordId) {
  return `${location.origin}|${account ?? ''}|draft|${recordId}|`;
}
