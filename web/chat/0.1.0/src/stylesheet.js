// @ts-check
// The application's stylesheets are files beside its script; each is added
// to the document once, however often the application is mounted. This
// module is bundled into each script it serves, so `import.meta.url` is the
// served script's address, beside the stylesheets.

/** Adds one of this application's stylesheets to the document once. @param {string} name */
export function ensureStylesheet(name) {
  const href = new URL(name, import.meta.url).href;
  if ([...document.querySelectorAll('link[rel="stylesheet"]')].some((l) => /** @type {HTMLLinkElement} */ (l).href === href)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.append(link);
}
