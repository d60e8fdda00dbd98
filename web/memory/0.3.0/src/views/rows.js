// @ts-check
// Rows of fields that the person adds and removes, such as properties.

/**
 * Removes a row and gives the keyboard to the first field of the row that
 * takes its place, or of the one before it, else to `fallback`: the Remove
 * pressed goes with the row, and the focus would fall to nothing.
 * @param {HTMLElement} row @param {HTMLElement} fallback
 */
export function removeRow(row, fallback) {
  const neighbour = row.nextElementSibling ?? row.previousElementSibling;
  row.remove();
  const field = /** @type {HTMLElement | null} */ (neighbour?.querySelector('input, select') ?? null);
  (field ?? fallback).focus();
}
