// @ts-check
// Where the keyboard was before a page drew a list or an area afresh (a
// poll, an action's refresh, a dialog closed over it). The control that had
// the focus is gone from the new drawing and the focus falls to the page: a
// person using the keyboard would start again from the top after every
// change. Its place is noted before the drawing and looked for in it after.

/**
 * @typedef {object} FocusOptions
 * @property {string} [mark] an attribute marking the parts of the area (a
 *   card, a list's item): the control is looked for again in the part of the
 *   same mark and, when that part lost it (Start once the sandbox runs), on
 *   another control of the part or the next one after it. Without a mark, at
 *   the control's old place among the area's children, else beside it.
 * @property {() => string} [page] what the area shows: the focus is given
 *   back only while it shows the same, never on a control of another page
 * @property {(node: HTMLElement) => string | null | undefined} [key] what
 *   names a control's job in the area (a card's Stop by its job): the control
 *   is looked for again by its key alone, so the same words elsewhere (another
 *   card's Allow) are never taken for it. One without a key, or whose key is
 *   gone, is not given back: the page says where the keyboard goes instead
 */

/**
 * @typedef {object} FocusPlace
 * @property {HTMLElement} element the control that had the keyboard
 * @property {string} tag
 * @property {string} words its accessible name, else its text
 * @property {string | null} name
 * @property {string} id
 * @property {number[]} path the child positions that led from the area to it
 * @property {string | null} part the mark of the part it stood in
 * @property {string | null} key its key, when the options name keys
 * @property {string | undefined} page
 * @property {{start: number, end: number, direction: 'forward' | 'backward' | 'none'} | null} selection
 * @property {FocusOptions} options
 */

const FOCUSABLE = "button, a[href], input, select, textarea, summary, [tabindex]:not([tabindex='-1'])";

/** What a control says: its accessible name, else its text. @param {Element} node */
function wordsOf(node) {
  return (node.getAttribute('aria-label') || node.textContent || '').trim();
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

/** Whether the keyboard can take `node`: shown and not disabled. @param {Element | null} node @returns {node is HTMLElement} */
export function canTakeFocus(node) {
  return node instanceof HTMLElement && !(/** @type {HTMLButtonElement} */ (node).disabled) && !node.closest('[hidden], [inert]') &&
    node.getClientRects().length > 0;
}

/** The controls of `scope` the keyboard can take, `scope` itself first. @param {Element} scope */
function controls(scope) {
  return [scope, ...scope.querySelectorAll(FOCUSABLE)].filter((node) => node.matches(FOCUSABLE) && canTakeFocus(node));
}

/** Whether `node` is the control noted, drawn anew: the same kind, words and name. @param {Element} node @param {FocusPlace} place */
function isSame(node, place) {
  return node.tagName === place.tag && wordsOf(node) === place.words && node.getAttribute('name') === place.name;
}

/** The controls under `scope` that are the one noted, drawn anew. @param {Element} scope @param {FocusPlace} place */
function sameControls(scope, place) {
  return [...scope.querySelectorAll(place.tag)].filter((node) => canTakeFocus(node) && isSame(node, place));
}

/** @param {Element} node */
function selectionOf(node) {
  const field = node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement ? node : null;
  // Fields without a caret (a number, a date) have no selection to keep.
  if (!field || field.selectionStart === null) return null;
  return { start: field.selectionStart, end: field.selectionEnd ?? field.selectionStart, direction: field.selectionDirection ?? 'none' };
}

/**
 * Where the focus stands inside `root`, or null when it is elsewhere.
 * @param {HTMLElement} root
 * @param {FocusOptions} [options]
 * @returns {FocusPlace | null}
 */
export function focusPlace(root, options = {}) {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === root || !root.contains(active)) return null;
  const marked = options.mark ? active.closest(`[${options.mark}]`) : null;
  return {
    element: active, tag: active.tagName, words: wordsOf(active), name: active.getAttribute('name'), id: active.id,
    path: pathOf(active, root), part: marked && options.mark && root.contains(marked) ? marked.getAttribute(options.mark) : null,
    key: options.key?.(active) ?? null, page: options.page?.(), selection: selectionOf(active), options,
  };
}

/**
 * A control beside where the old one stood, when the area there is built as
 * before but that control is gone or disabled (Capture with nothing left to
 * capture): the first one the keyboard can take in its group, or one group
 * further out. Nothing when the area there is built differently (a list
 * still loading), where any control chosen would be a stranger's.
 * @param {HTMLElement} root @param {number[]} path
 */
function besideOldPlace(root, path) {
  let group = elementAt(root, path.slice(0, -1));
  for (let step = 0; group && group !== root && step < 2; step++, group = group.parentElement) {
    const first = [...group.querySelectorAll(FOCUSABLE)].find(canTakeFocus);
    if (first) return first;
  }
  return null;
}

/** The control at the old place, else the one such control left, else one beside. @param {HTMLElement} root @param {FocusPlace} place */
function atOldPlace(root, place) {
  const same = sameControls(root, place);
  const key = place.path.join('.');
  // Another control of the same words elsewhere (the Open of another card)
  // is taken only when it is the one such control left.
  return same.find((node) => pathOf(node, root).join('.') === key) ?? (same.length === 1 ? same[0] : null) ??
    besideOldPlace(root, place.path);
}

/** The control in the part of the old mark, else another there or after it. @param {HTMLElement} root @param {FocusPlace} place @param {string} mark */
function inMarkedPart(root, place, mark) {
  if (place.part === null) return sameControls(root, place)[0] ?? null;
  const part = root.querySelector(`[${mark}="${CSS.escape(place.part)}"]`);
  if (!part) return null;
  return sameControls(part, place)[0] ?? controls(part)[0] ??
    controls(root).find((node) => part.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) ?? null;
}

/** The control of the same key, the one noted drawn anew. @param {HTMLElement} root @param {FocusPlace} place */
function ofSameKey(root, place) {
  const key = place.options.key;
  if (!key || place.key === null) return null;
  return [...root.querySelectorAll(FOCUSABLE)].find((node) => canTakeFocus(node) && key(/** @type {HTMLElement} */ (node)) === place.key) ?? null;
}

/** Where the control noted is looked for once it is gone, as the options say. @param {HTMLElement} root @param {FocusPlace} place */
function lookedForAgain(root, place) {
  if (place.options.key) return ofSameKey(root, place);
  return place.options.mark ? inMarkedPart(root, place, place.options.mark) : atOldPlace(root, place);
}

/**
 * Gives the focus back once `root` was drawn again: to the control noted
 * while it is still there, else to the one of its id, else as the options
 * say. Nothing moves when the focus is somewhere already (a dialog the
 * action opened, a control the person went on to), or when the area now
 * shows another page. The page does not scroll: what is found stands where
 * the old control stood, and a redraw every few seconds must not move the
 * page under the person. False only when the keyboard was in `root`, stands
 * on nothing now and nothing here took it.
 * @param {HTMLElement} root
 * @param {FocusPlace | null} place
 * @returns {boolean}
 */
export function returnFocus(root, place) {
  if (!place) return true;
  const now = document.activeElement;
  if (now && now !== document.body && now !== place.element && now.isConnected) return true;
  if (place.options.page && place.options.page() !== place.page) return false;
  const byId = place.id ? root.querySelector(`#${CSS.escape(place.id)}`) : null;
  const target = (root.contains(place.element) && canTakeFocus(place.element) ? place.element : null) ??
    (byId && canTakeFocus(byId) ? byId : null) ?? lookedForAgain(root, place);
  if (!target) return false;
  if (target === now) return true;
  /** @type {HTMLElement} */ (target).focus({ preventScroll: true });
  // Text typed over a selection that the drawing dropped would be added to
  // the old text instead of replacing it.
  const field = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ? target : null;
  const again = place.key !== null ? place.options.key?.(/** @type {HTMLElement} */ (target)) === place.key
    : place.id ? target.id === place.id : isSame(target, place);
  if (place.selection && field && again && field.selectionStart !== null) {
    field.setSelectionRange(place.selection.start, place.selection.end, place.selection.direction);
  }
  return true;
}

/**
 * Notes where the keyboard is in `root` and gives back the step that returns
 * it there once `root` is drawn anew.
 * @param {HTMLElement} root
 * @param {FocusOptions} [options]
 * @returns {() => boolean}
 */
export function keepFocus(root, options) {
  const place = focusPlace(root, options);
  return () => returnFocus(root, place);
}
