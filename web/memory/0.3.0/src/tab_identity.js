// @ts-check
// The tab's identity for live rooms: an id kept for the tab's life in its
// session storage. A duplicated tab starts with a copy of that storage, so
// before the id is used the tab makes sure no other tab holds it, and takes a
// fresh id when one does. Where the page has web locks, each tab holds a lock
// named by its id for its life, and a tab that cannot take its copied id's
// lock at once knows another tab has it; no answer has to come in time.
// Elsewhere the tab asks the others over a broadcast channel and waits a
// moment for an answer.

import { besideModule } from '../../../shared/module_address.js';

const KEY = 'elvast-memory-tab';
const CHANNEL = 'elvast-memory-tabs';
const ANSWER_MS = 60;
const ID = /^[0-9a-f]{32}$/;

/** @type {BroadcastChannel | null} */
let channel = null;
/** @type {string | null} */
let held = null;

function listen() {
  if (channel || typeof BroadcastChannel !== 'function') return channel;
  channel = new BroadcastChannel(CHANNEL);
  channel.addEventListener('message', (event) => {
    const message = event.data;
    if (message?.kind === 'ask' && held && message.tab === held) channel?.postMessage({ kind: 'held', tab: held, nonce: message.nonce });
  });
  return channel;
}

/** Whether another tab answers that it holds `id`. @param {BroadcastChannel} line @param {string} id @param {() => string} identifier */
function heldElsewhere(line, id, identifier) {
  const nonce = identifier();
  return new Promise((resolve) => {
    const done = (/** @type {boolean} */ answer) => {
      clearTimeout(timer);
      line.removeEventListener('message', onAnswer);
      resolve(answer);
    };
    const onAnswer = (/** @type {MessageEvent} */ event) => {
      if (event.data?.kind === 'held' && event.data.tab === id && event.data.nonce === nonce) done(true);
    };
    const timer = setTimeout(() => done(false), ANSWER_MS);
    line.addEventListener('message', onAnswer);
    line.postMessage({ kind: 'ask', tab: id, nonce });
  });
}

/**
 * Takes the lock named by `id` if no tab holds it, and keeps it for the tab's
 * life. Resolves whether it was taken.
 * @param {LockManager} locks @param {string} id @returns {Promise<boolean>}
 */
function lockFor(locks, id) {
  return new Promise((resolve) => {
    locks.request(`${KEY}:${id}`, { ifAvailable: true }, (lock) => {
      resolve(lock !== null);
      return lock ? new Promise(() => {}) : undefined;
    }).catch(() => resolve(false));
  });
}

/** @param {() => string} identifier @returns {Promise<string>} */
async function settleTabId(identifier) {
  const stored = sessionStorage.getItem(KEY) ?? '';
  const locks = globalThis.navigator?.locks;
  let id = stored;
  if (locks) {
    if (!ID.test(id) || !(await lockFor(locks, id))) {
      id = identifier();
      await lockFor(locks, id);
    }
  } else {
    const line = listen();
    if (!ID.test(id) || (line && (await heldElsewhere(line, id, identifier)))) id = identifier();
    held = id;
  }
  sessionStorage.setItem(KEY, id);
  return id;
}

/** @type {Promise<string> | null} */
let settling = null;

/** The tab's id, checked against the other tabs the first time it is asked for. */
export function liveTabId() {
  settling ??= import(besideModule('../collab/bytes.js', import.meta.url)).then(({ identifier }) => settleTabId(identifier));
  return settling;
}
