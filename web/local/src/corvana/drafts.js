// @ts-check
// Drafts survive a closed tab: kept in local storage by purpose, newest 64.
import { keepNewestDrafts } from "./model.js";
import { state } from "./state.js";

const DRAFTS_KEY = "elvast.corvana.delivery-drafts.v1";

function readAll() {
  try { return JSON.parse(localStorage.getItem(DRAFTS_KEY) || "{}") || {}; } catch { return {}; }
}

/** Saves (or, with null, removes) the draft of a purpose; a failure is remembered, not thrown. */
export function saveDraft(/** @type {string} */ purpose, /** @type {object|null} */ value) {
  try {
    const drafts = readAll();
    if (value === null) delete drafts[purpose];
    else drafts[purpose] = { ...value, savedAt: Date.now() };
    localStorage.setItem(DRAFTS_KEY, JSON.stringify(keepNewestDrafts(drafts)));
    state.draftFailed = false;
  } catch {
    state.draftFailed = true;
  }
}

/** @returns {any} the draft of a purpose, or null */
export function readDraft(/** @type {string} */ purpose) { return readAll()[purpose] || null; }
