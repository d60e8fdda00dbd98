// @ts-check
// Keys inside an open popup, the same on the popup surface and in the page.
// Tab and Shift+Tab go round the panel's own controls and never leave it, so
// the keyboard stays where the person is reading until the popup closes. In
// the launcher the arrows move across its grid of tiles and on to the wide
// entries under it; in a list (the account popup) Up and Down step through
// the rows. Enter and Space are the buttons' own and choose the entry.

const FOCUSABLE = "button:not([disabled]), select, input:not([type=radio]), input[type=radio]:checked, [tabindex='0']";

/** The panel's controls that take the focus, in reading order. */
export function focusables(/** @type {Element} */ panel) {
  return /** @type {HTMLElement[]} */ ([...panel.querySelectorAll(FOCUSABLE)])
    .filter((element) => element.getClientRects().length > 0);
}

/**
 * Where an arrow key goes from entry `at` among boxes laid out in rows.
 * Left and Right step through the entries in reading order, wrapping. Up and
 * Down go to the nearest row above or below (past the last row, round to the
 * first) and there to the entry whose middle lies nearest, so a tile's Down
 * reaches the tile under it and, from the last row, the wide entry below.
 * @param {{left: number, top: number, width: number, height: number}[]} boxes
 * @param {number} at the focused entry, or -1 for none
 * @param {string} key
 */
export function gridStep(boxes, at, key) {
  const count = boxes.length;
  if (count === 0) return -1;
  if (at < 0 || at >= count) return key === "ArrowUp" || key === "ArrowLeft" ? count - 1 : 0;
  if (key === "ArrowLeft") return (at - 1 + count) % count;
  if (key === "ArrowRight") return (at + 1) % count;
  const from = boxes[at];
  const down = key === "ArrowDown";
  const entries = boxes.map((box, index) => ({ box, index }));
  const beyond = entries.filter(({ box }) => (down ? box.top >= from.top + from.height - 1 : box.top + box.height <= from.top + 1));
  // Beyond the edge the other end's row is the nearest: for Down the top
  // row either way, for Up the bottom one.
  const pool = beyond.length ? beyond : entries;
  const nearest = pool.reduce((best, entry) => (down ? entry.box.top < best.box.top : entry.box.top > best.box.top) ? entry : best);
  const row = pool.filter(({ box }) => box.top < nearest.box.top + nearest.box.height && nearest.box.top < box.top + box.height);
  const middle = (/** @type {{left: number, width: number}} */ box) => box.left + box.width / 2;
  return row.reduce((best, entry) => Math.abs(middle(entry.box) - middle(from)) < Math.abs(middle(best.box) - middle(from)) ? entry : best).index;
}

/**
 * Handles a key pressed in an open panel of the given kind (`launcher`,
 * `account`, `settings` or `menu`); true when the key was the panel's.
 * @param {KeyboardEvent} event
 * @param {Element} panel
 * @param {string} kind
 */
export function panelKey(event, panel, kind) {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  const elements = focusables(panel);
  if (elements.length === 0) return false;
  const at = elements.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  let next = -1;
  if (event.key === "Tab") {
    const by = event.shiftKey ? -1 : 1;
    next = at < 0 ? (by > 0 ? 0 : elements.length - 1) : (at + by + elements.length) % elements.length;
  } else if (kind === "launcher" && event.key.startsWith("Arrow")) {
    next = gridStep(elements.map((element) => element.getBoundingClientRect()), at, event.key);
  } else if ((kind === "account" || kind === "menu") && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
    const by = event.key === "ArrowDown" ? 1 : -1;
    next = at < 0 ? (by > 0 ? 0 : elements.length - 1) : (at + by + elements.length) % elements.length;
  }
  if (next < 0) return false;
  event.preventDefault();
  elements[next].focus();
  return true;
}
