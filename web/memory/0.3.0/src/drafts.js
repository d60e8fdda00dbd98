// @ts-check
// Offline drafts of typed text on this computer: kept in the live editing
// client's offline store until a save is confirmed, so a closed tab or a
// crash does not lose them.
import { IndexedDBOfflineStore, MemoryOfflineStore } from '../collab/storage.js';

export function openDraftStore() {
  return globalThis.indexedDB ? new IndexedDBOfflineStore() : new MemoryOfflineStore();
}

/** The key prefix of a record's drafts. @param {string | null} account @param {string} recordId */
export function draftPrefix(account, recordId) {
  return `${location.origin}|${account ?? ''}|draft|${recordId}|`;
}
