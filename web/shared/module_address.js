// @ts-check
// The address of a file that lives beside a module, on the page's own origin.
// The desktop window serves the program's own copy of an application module
// from an address of the program's (the module's path kept), so the files
// beside it are named by that path on the page's origin: that is where the
// page's security policy lets them come from, and where the program answers
// for the ones it carries. Everywhere else the module's origin is the page's,
// and the address is the plain relative one.

/**
 * @param {string} name the file, relative to the module
 * @param {string} moduleUrl the module's `import.meta.url`
 * @returns {string}
 */
export function besideModule(name, moduleUrl) {
  const address = new URL(name, moduleUrl);
  if (typeof location === 'undefined') return address.href;
  return new URL(`${address.pathname}${address.search}`, location.href).href;
}
