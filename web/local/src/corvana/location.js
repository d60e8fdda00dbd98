// @ts-check
// The header's "This computer" chip opens a few lines about where Corvana's
// work lives. It is a details element, which on its own stays open until its
// chip is pressed again, over the page and even over a dialog opened later:
// it closes as a menu does, on Escape with the keyboard back on the chip,
// and once the person clicks or moves the keyboard elsewhere.

/** @param {HTMLDetailsElement} menu */
export function closeLikeAMenu(menu) {
  const chip = menu.querySelector("summary");
  menu.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !menu.open) return;
    event.preventDefault();
    menu.open = false;
    chip?.focus();
  });
  document.addEventListener("pointerdown", (event) => {
    if (menu.open && !menu.contains(/** @type {Node} */ (event.target))) menu.open = false;
  });
  menu.addEventListener("focusout", (event) => {
    const next = /** @type {Node | null} */ (event.relatedTarget);
    if (menu.open && next && !menu.contains(next)) menu.open = false;
  });
}
