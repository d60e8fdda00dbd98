// @ts-check
// The tab's identity for live rooms: an id kept for the tab's life in its
// session storage. A duplicated tab starts with a copy of that storage, so
// before the id is used the tab asks the other tabs whether one holds it
// already, and takes a fresh id when one answers.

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

/** The tab's id, checked against the other tabs the first time it is asked for. */
export async function liveTabId() {
  if (held) return held;
  const { identifier } = await import(besideModule('../collab/bytes.js', import.meta.url));
  let id = sessionStorage.getItem(KEY) ?? '';
  const line = listen();
  if (!ID.test(id) || (line && (await heldElsewhere(line, id, identifier)))) id = identifier();
  // Another caller in this tab may have settled it while this one waited.
  if (held) return held;
  sessionStorage.setItem(KEY, id);
  held = id;
  return id;
}
