// @ts-check
// A Devices window follows what another Devices window, or a run, changes on
// this computer: it has the program hold a look for changes of the overview
// it shows, which is answered as soon as the devices changed (a computer kept
// or connected, a sandbox started) and the window reads everything again, or
// after LOOK_WAIT_S with nothing changed, and the next look is sent. A window
// at rest then wakes neither itself nor the program.
import { UNCHANGED } from '../../shared/http.js';

/** How long the program holds one look. */
export const LOOK_WAIT_S = 300;

/**
 * @param {{
 *   look: (tag: string) => Promise<any>,
 *   tag: () => string | null,
 *   busy: () => boolean,
 *   changed: () => Promise<void>,
 * }} parts `look` sends a look at the overview with its tag, resolving to
 *   UNCHANGED or { tag } of the changed overview; `tag` is that of the
 *   overview shown;
 *   while `busy` (an action of the window under way) the action's own reads
 *   follow the change; `changed` reads everything again
 */
export function followChanges(parts) {
  let held = false;
  let stopped = false;

  // Sends a look unless one is held: one held with an older tag is answered
  // at the program's next look at the devices, since they changed since.
  function send() {
    const tag = parts.tag();
    if (stopped || held || !tag) return;
    held = true;
    const sent = Date.now();
    parts.look(tag).then(async (answer) => {
      held = false;
      if (stopped) return;
      if (answer === UNCHANGED) {
        // A look answered at once, held by nothing, waits for the window's
        // next read of the overview rather than going round and round.
        if (Date.now() - sent >= LOOK_WAIT_S * 500) send();
        return;
      }
      // The action's reads send the next look with the tag they end at.
      if (parts.busy()) return;
      // A read of the window's own (an action's, just ended) already shows
      // the state the look found: drawing it again would only replace what
      // the person is looking at.
      if (answer?.tag && answer.tag === parts.tag()) {
        send();
        return;
      }
      await parts.changed().catch(() => {});
      send();
    }, () => {
      // A failed look (the page remounted, the program ending) is sent again
      // with the window's next read of the overview.
      held = false;
    });
  }

  return {
    /** After every read of the overview: looks on from what it showed. */
    send,
    stop() {
      stopped = true;
    },
  };
}
