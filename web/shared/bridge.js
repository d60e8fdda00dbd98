// @ts-check
// The one way a page of the program calls a command and hears an event. Only
// the shell and popup pages have the bridge; a tab's page does not, and every
// call then fails with one sentence instead of an undefined function.

/** @typedef {{ invoke(name: string, args?: object): Promise<any>, listen(event: string, handler: (event: {payload: any}) => void): Promise<() => void> }} Bridge */

/** @returns {Bridge | null} */
function bridge() {
  const found = /** @type {any} */ (globalThis).__elvast;
  return found && typeof found.invoke === 'function' ? found : null;
}

export const NO_BRIDGE = 'This page cannot reach the program.';

/**
 * Calls a program command with its arguments.
 * @param {string} name
 * @param {object} [args]
 */
export function invoke(name, args) {
  const found = bridge();
  if (!found) return Promise.reject(new Error(NO_BRIDGE));
  return found.invoke(name, args ?? {});
}

/**
 * Listens to an event of the program; resolves with the function that stops listening.
 * @param {string} event
 * @param {(event: {payload: any}) => void} handler
 */
export function listen(event, handler) {
  const found = bridge();
  if (!found) return Promise.reject(new Error(NO_BRIDGE));
  return found.listen(event, handler);
}

/** Whether this page has the bridge at all. */
export function hasBridge() {
  return bridge() !== null;
}
