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

/** Replaces a node's children the way `element` takes them: nested lists flattened, nothing for null. */
export function fill(/** @type {Element} */ node, /** @type {any[]} */ ...children) {
  node.replaceChildren(...children.flat(Infinity).filter((child) => child !== null && child !== undefined && child !== false));
}
