// @ts-check
// The one-line notice of a page: a confirmation fades after a while, an
// error stays until the next notice.

/**
 * @param {HTMLElement} line the element that shows the notice; it gets the class "error" for an error
 * @param {number} [fadeMs]
 * @returns {(text: string, error?: boolean) => void}
 */
export function noticeLine(line, fadeMs = 8000) {
  let timer = 0;
  return (text, error = false) => {
    line.textContent = text;
    line.classList.toggle('error', error);
    clearTimeout(timer);
    if (text && !error) timer = window.setTimeout(() => { if (line.textContent === text) line.textContent = ''; }, fadeMs);
  };
}
