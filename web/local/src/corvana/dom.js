// @ts-check
// The one helper the window's views build their nodes with.

/**
 * @param {string} tag
 * @param {Record<string, any>} [attributes] "onclick", "oninput", "onchange" and "onsubmit" become listeners
 * @param {...any} children nodes, texts, arrays of them; null and undefined are skipped
 */
export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, "");
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(key, String(value));
  }
  for (const child of children.flat(Infinity)) if (child !== null && child !== undefined && child !== false) node.append(child);
  return node;
}

/** A button that runs `onclick`. */
export const button = (/** @type {string} */ text, /** @type {() => void} */ onclick, attributes = {}) =>
  element("button", { type: "button", ...attributes, onclick }, text);

/** @type {Map<string, {signature: string, node: HTMLElement}>} */
const keptNodes = new Map();

/**
 * The node of `key`, rebuilt only when `content` changed, so a refresh or a
 * poll that brings the same data leaves open details, typed text, focus and a
 * click under way alone.
 */
export function kept(/** @type {string} */ key, /** @type {unknown} */ content, /** @type {() => HTMLElement} */ build) {
  const signature = JSON.stringify(content);
  const known = keptNodes.get(key);
  if (known && known.signature === signature) return known.node;
  const node = build();
  keptNodes.set(key, { signature, node });
  return node;
}

/** Makes `parent`'s children exactly `children`, moving only those out of place, so kept nodes stay attached. */
export function place(/** @type {Element} */ parent, /** @type {any[]} */ ...children) {
  const wanted = children.flat(Infinity).filter((child) => child !== null && child !== undefined && child !== false);
  wanted.forEach((child, at) => {
    if (parent.childNodes[at] !== child) parent.insertBefore(child, parent.childNodes[at] ?? null);
  });
  while (parent.childNodes.length > wanted.length) /** @type {ChildNode} */ (parent.lastChild).remove();
}

/** Replaces a node's children the way `element` takes them: nested lists flattened, nothing for null. */
export function fill(/** @type {Element} */ node, /** @type {any[]} */ ...children) {
  node.replaceChildren(...children.flat(Infinity).filter((child) => child !== null && child !== undefined && child !== false));
}
