// @ts-check
// A window follows what changes elsewhere (another window, a run, a sync)
// by having the program hold a look for changes of what it shows: the look
// is answered as soon as that changed, or after LOOK_WAIT_S with nothing
// changed, and the next look goes out. A window at rest then wakes neither
// itself nor the program.
import { UNCHANGED } from './http.js';

/** How long the program holds one look, in seconds. */
export const LOOK_WAIT_S = 300;
/**
 * How long a window waits before it looks again after an answer without a
 * tag: there is nothing to hold the next look on, and asking at once would
 * go round and round.
 */
export const UNTAGGED_PAUSE_MS = 5000;

/**
 * @typedef {object} HeldLookParts
 * @property {() => string | null} tag the tag of what the window shows; null
 *   when it shows nothing to look from yet
 * @property {(changes: {tag: string | null, wait: number}) => Promise<any>} look
 *   sends the look with `changes` as the request's changes (it resolves to
 *   UNCHANGED, or to the changed answer with `changes.tag` set to its tag)
 * @property {(answer: any, tag: string | null) => unknown} changed takes a
 *   changed answer and its tag; false (or a promise of false) when the
 *   window's own reads send the next look
 * @property {() => void} [ended] after every look, answered or failed
 * @property {boolean} [readFirst] without a tag, the look goes out as a plain
 *   read, where the window reads what it shows through its looks
 * @property {number} [soon] milliseconds: an UNCHANGED answered sooner, held
 *   by nothing, is not sent again at once but left to the window's next read
 * @property {number} [pause] milliseconds to wait after an answer without a tag
 */

/**
 * Follows changes by one held look at a time. A failed look is not sent
 * again here: the window's next read sends it.
 * @param {HeldLookParts} parts
 */
export function followChanges(parts) {
  const soon = parts.soon ?? LOOK_WAIT_S * 500;
  const pause = parts.pause ?? UNTAGGED_PAUSE_MS;
  let held = false;
  let stopped = false;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let waiting = null;

  /** Sends a look unless one is held; true while one is held. */
  function send() {
    if (stopped) return false;
    if (held) return true;
    const tag = parts.tag();
    if (!tag && !parts.readFirst) return false;
    if (waiting !== null) clearTimeout(waiting);
    waiting = null;
    held = true;
    const changes = { tag, wait: LOOK_WAIT_S };
    const sent = Date.now();
    parts.look(changes).then(async (answer) => {
      held = false;
      parts.ended?.();
      if (stopped) return;
      if (answer === UNCHANGED) {
        if (Date.now() - sent >= soon) send();
        return;
      }
      const tagged = changes.tag;
      if ((await parts.changed(answer, tagged)) === false || stopped) return;
      if (tagged) send();
      else waiting = setTimeout(() => { waiting = null; send(); }, pause);
    }, () => {
      held = false;
      parts.ended?.();
    });
    return true;
  }

  return {
    send,
    /** Whether a look is held now. */
    get held() {
      return held;
    },
    stop() {
      stopped = true;
      if (waiting !== null) clearTimeout(waiting);
      waiting = null;
    },
  };
}
