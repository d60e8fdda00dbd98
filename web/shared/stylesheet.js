// @ts-check
// An application's stylesheet, linked once in the document however often the
// application is mounted. The promise tells when the sheet can be drawn with:
// an application puts its screen in place only then, so a busy computer never
// shows it unstyled first.

/**
 * Links the stylesheet at `href` unless the document has it; resolves once it
 * has loaded, or failed (the screen is then shown as it is).
 * @param {string} href
 * @returns {Promise<void>}
 */
export function linkStylesheet(href) {
  let link = /** @type {HTMLLinkElement | undefined} */ ([...document.querySelectorAll('link[rel="stylesheet"]')]
    .find((found) => /** @type {HTMLLinkElement} */ (found).href === href));
  if (link && (link.sheet || link.dataset.settled !== undefined)) return Promise.resolve();
  if (!link) {
    link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    document.head.append(link);
  }
  const linked = link;
  return new Promise((resolve) => {
    const settle = () => {
      linked.dataset.settled = '';
      resolve();
    };
    linked.addEventListener('load', settle, { once: true });
    linked.addEventListener('error', settle, { once: true });
  });
}
