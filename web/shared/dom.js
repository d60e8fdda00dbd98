// @ts-check
// A small helper to build elements: element('button', {class: 'quiet', onclick}, 'Text').
// Attributes beginning with "on" become listeners; `dataset` and `style`
// objects are applied member by member (styles through the style object, which
// a page policy without inline styles still allows); false, null and
// undefined are skipped.

/**
 * @param {string} tag
 * @param {Record<string, any> | null} [attributes]
 * @param {...(Node | string | number | null | undefined | false | Array<Node | string | null | undefined | false>)} children
 * @returns {HTMLElement}
 */
export function element(tag, attributes, ...children) {
  const node = tag.startsWith('svg:')
    ? document.createElementNS('http://www.w3.org/2000/svg', tag.slice(4))
    : document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2), value);
    } else if (name === 'dataset') {
      Object.assign(/** @type {HTMLElement} */ (node).dataset, value);
    } else if (name === 'style' && typeof value === 'object') {
      for (const [property, setting] of Object.entries(value)) /** @type {HTMLElement} */ (node).style.setProperty(property, String(setting));
    } else if (name === 'value' || name === 'checked' || name === 'selected' || name === 'indeterminate') {
      /** @type {any} */ (node)[name] = value;
    } else {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return /** @type {HTMLElement} */ (node);
}

/** @param {Node} node @param {any[]} children */
function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else node.appendChild(typeof child === 'object' ? child : document.createTextNode(String(child)));
  }
}

/** Replaces every child of `node` with `children`. @param {Element} node @param {...any} children */
export function replace(node, ...children) {
  node.replaceChildren();
  append(node, children);
}
