// @ts-check
// Where the keyboard was before the window drew its main area afresh. The
// area is rebuilt on every change (an action's refresh, a poll, Refresh), and
// a write makes it inert meanwhile, so the control that had the focus is gone
// and the focus falls to the page: a person using the keyboard would start
// again from the top after every action.

/**
 * @typedef {{tag: string, label: string, path: number[], route: string}} FocusPlace
 */

/** What a control says: its accessible name, else its text. @param {Element} node */
function labelOf(node) {
  return (node.getAttribute("aria-label") || node.textContent || "").trim();
}

/** The child positions that lead from `root` to `node`. @param {Element} node @param {Element} root */
function pathOf(node, root) {
  /** @type {number[]} */
  const path = [];
  for (let at = node; at !== root && at.parentElement; at = at.parentElement) path.unshift([...at.parentElement.children].indexOf(at));
  return path;
}

/** The element at `path` under `root`, or null when the area is no longer built that way. @param {Element} root @param {number[]} path */
function elementAt(root, path) {
  let at = root;
  for (const index of path) {
    const next = at.children[index];
    if (!next) return null;
    at = next;
  }
  return at;
}

/** Whether the keyboard can take `node`: shown and not disabled. @param {Element} node */
function usable(node) {
  return node instanceof HTMLElement && !(/** @type {HTMLButtonElement} */ (node).disabled) && !node.closest("[hidden], [inert]") &&
    node.getClientRects().length > 0;
}

const FOCUSABLE = "button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex='-1'])";

/**
 * A control beside where the old one stood, when the area there is built as
 * before but that control is gone or disabled (Capture with nothing left to
 * capture): the first one the keyboard can take in its group, or one group
 * further out. Nothing when the area there is built differently (a list
 * still loading), where any control chosen would be a stranger's.
 * @param {HTMLElement} root
 * @param {number[]} path
 */
function besideOldPlace(root, path) {
  let group = elementAt(root, path.slice(0, -1));
  for (let step = 0; group && group !== root && step < 2; step++, group = group.parentElement) {
    const first = [...group.querySelectorAll(FOCUSABLE)].find(usable);
    if (first) return first;
  }
  return null;
}

/**
 * Where the focus stands inside `root`, or null when it is elsewhere.
 * @param {HTMLElement} root
 * @param {string} route what the area shows, so that a place is never looked for on another page
 * @returns {FocusPlace | null}
 */
export function focusPlace(root, route) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return null;
  return { tag: active.tagName, label: labelOf(active), path: pathOf(active, root), route };
}

/**
 * Gives the focus back to the control at `place` once the area was drawn
 * again: the same control (same kind and words, at the old place), else a
 * control beside where it stood. Nothing moves when the
 * focus is somewhere already (a dialog the action opened, say), or when the
 * area now shows another page.
 * @param {HTMLElement} root
 * @param {FocusPlace | null} place
 * @param {string} route
 */
export function returnFocus(root, place, route) {
  const active = document.activeElement;
  if (!place || place.route !== route || (active && active !== document.body && active.isConnected)) return;
  const same = [...root.querySelectorAll(place.tag)].filter((node) => labelOf(node) === place.label && usable(node));
  const key = place.path.join(".");
  // Another control of the same words elsewhere (the Open of another card)
  // is taken only when it is the one such control left.
  const target = same.find((node) => pathOf(node, root).join(".") === key) ?? (same.length === 1 ? same[0] : null) ??
    besideOldPlace(root, place.path);
  /** @type {HTMLElement | null} */ (target)?.focus();
}
