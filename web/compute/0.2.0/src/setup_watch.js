// While this computer's card lists what to set up, the panel reads the
// overview again now and then, so the card changes by itself once the steps
// are done. Nothing is read while the card asks for nothing or the window is
// hidden: a window at rest costs nothing, and one shown again looks at once.

/** How long the panel waits between two reads while setup is required. */
export const SETUP_READ_EVERY_MS = 10000;

/**
 * @param {{ needed: () => boolean, visible: () => boolean, read: () => Promise<unknown> }} parts
 *   `needed` says whether the card shown asks for setup; `read` reads the
 *   overview and draws it, after which the panel calls `plan` again
 */
export function watchSetup(parts) {
  /** @type {ReturnType<typeof setTimeout> | null} */
  let timer = null;
  let stopped = false;

  function plan() {
    if (timer) clearTimeout(timer);
    timer = null;
    if (stopped || !parts.needed() || !parts.visible()) return;
    timer = setTimeout(() => {
      timer = null;
      if (!stopped && parts.visible()) parts.read().catch(() => plan());
    }, SETUP_READ_EVERY_MS);
  }

  // A window shown again reads at once: the steps may have been done while
  // it was hidden.
  function shown() {
    if (stopped || document.visibilityState === 'hidden' || timer || !parts.needed()) return;
    parts.read().catch(() => plan());
  }
  document.addEventListener('visibilitychange', shown);

  return {
    /** After every read of the overview. */
    plan,
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
      document.removeEventListener('visibilitychange', shown);
    },
  };
}
