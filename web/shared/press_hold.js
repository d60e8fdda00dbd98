// @ts-check
// A button drawn anew between its press and its release loses the click:
// the browser gives it to neither the old button nor the new one, and the
// person's step is gone without a word. An area that draws itself again of
// its own accord (a look for changes answered, a read after another
// window's step) draws through here, and a drawing that comes while a press
// is held in the area waits for the release and the click it makes.

/**
 * @typedef {object} PressHold
 * @property {(drawing: () => void) => boolean} draw draws now, or once the
 *   press held in the area is let go; of the drawings asked for meanwhile
 *   only the last is made. True when it was drawn now
 * @property {() => void} stop stops watching, for an area taken down
 */

/**
 * Watches the presses in `area`: a pointer's, and Space held on a button,
 * which clicks only when it is let go.
 * @param {HTMLElement} area
 * @returns {PressHold}
 */
export function pressHold(area) {
  let held = false;
  /** @type {(() => void) | null} */
  let later = null;
  const watching = new AbortController();
  const options = { capture: true, signal: watching.signal };

  const release = () => {
    if (!held) return;
    held = false;
    // The click comes with the release, in the same turn of the page: the
    // drawing waits for the next, once the click has done its work.
    setTimeout(() => {
      if (held) return;
      const drawing = later;
      later = null;
      drawing?.();
    }, 0);
  };

  // Only the main button clicks; another's release may never reach the
  // page (a context menu opened by the press takes it).
  area.addEventListener('pointerdown', (event) => {
    if (event.isPrimary && event.button === 0) held = true;
  }, options);
  area.addEventListener('keydown', (event) => {
    if (event.key === ' ' && event.target instanceof Element && event.target.closest('button')) held = true;
  }, options);
  // The release may come anywhere: the pointer moved off the area, or the
  // window lost the keyboard and will never hear the key let go.
  window.addEventListener('pointerup', release, options);
  window.addEventListener('pointercancel', release, options);
  // A press that became a context menu (a long touch) or a drag makes no
  // click, and the engine may never tell the page of its release.
  window.addEventListener('contextmenu', release, options);
  window.addEventListener('dragend', release, options);
  window.addEventListener('keyup', (event) => {
    if (event.key === ' ') release();
  }, options);
  window.addEventListener('blur', (event) => {
    if (event.target === window) release();
  }, { signal: watching.signal });

  return {
    draw(drawing) {
      if (held) {
        later = drawing;
        return false;
      }
      drawing();
      return true;
    },
    stop() {
      watching.abort();
      held = false;
      later = null;
    },
  };
}
