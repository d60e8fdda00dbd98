// @ts-check
// A modal dialog of the shell page keeps the keyboard while it is open (the
// engine's modal dialog lets nothing outside it take the focus) and, once
// closed, gives it back to the control that had it, so a person going on by
// keyboard starts where they were rather than at the top of the page.

/** Shows the dialog as modal; its close returns the focus to where it was. */
export function showModalKeepingFocus(/** @type {HTMLDialogElement} */ dialog) {
  const before = document.activeElement;
  dialog.addEventListener("close", () => {
    if (!(before instanceof HTMLElement) || before === document.body || !before.isConnected) return;
    // Something the answer opened (a field, another dialog) may hold it now.
    const now = document.activeElement;
    if (now && now !== document.body && !dialog.contains(now)) return;
    before.focus({ preventScroll: true });
  }, { once: true });
  dialog.showModal();
}
