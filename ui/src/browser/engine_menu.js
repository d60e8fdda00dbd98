// @ts-check
// The engine's own menu on a right-click or the menu key offers Back,
// Forward, Stop and Reload of the page it stands on, which on the chrome and
// its popups is the program's own page: Reload draws the whole chrome again
// under the person's tabs. It is kept where it helps, on a text field (Cut,
// Copy, Paste) and over selected text (Copy); tabs, group heads and favorites
// open menus of their own.

/** Keeps the engine's menu to text in `page`. */
export function keepEngineMenuToText(/** @type {Document} */ page) {
  page.addEventListener("contextmenu", (event) => {
    if (event.defaultPrevented) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest("input, textarea, [contenteditable]:not([contenteditable='false'])")) return;
    if (page.getSelection()?.toString()) return;
    event.preventDefault();
  });
}
