// @ts-check
// The host page's route: the parameters of the address's fragment.

/** @param {string} hash @returns {Record<string, string>} */
export function readRoute(hash) {
  /** @type {Record<string, string>} */
  const params = {};
  for (const [name, value] of new URLSearchParams(hash.replace(/^#/, ''))) params[name] = value;
  return params;
}

/** The fragment for `params` ("" when there are none); empty values are left out. @param {Record<string, any>} params */
export function writeRoute(params) {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') search.set(name, String(value));
  }
  const text = search.toString();
  return text ? `#${text}` : '';
}
