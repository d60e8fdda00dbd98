// @ts-check
// The palette: a small list of choices placed 8 px below a field (above it
// when it would leave the window), chosen with the arrows and Enter or Tab,
// closed with Escape or a press elsewhere. A palette with nothing to choose
// lets Enter and Tab do what they do in the field, so a line of text that
// only looked like the start of a command is never stuck.
import { element } from '../../../../shared/dom.js';

/** @type {{node: HTMLElement, anchor: HTMLElement, cleanup: () => void} | null} */
let open = null;

/** @param {number} index */
const optionId = (index) => `memory-palette-option-${index}`;

/**
 * Closes the palette; given `anchor`, only a palette opened for it, so that
 * a field left behind does not close the one the next field just opened.
 * @param {HTMLElement} [anchor]
 */
export function closePalette(anchor) {
  if (anchor && open?.anchor !== anchor) return;
  open?.cleanup();
  open = null;
}

/**
 * @param {HTMLElement} anchor
 * @param {{label: string, detail?: string, disabled?: boolean, choose?: (() => any) | false | null}[]} items
 * @param {{title?: string, empty?: string, pending?: boolean, dismissed?: () => void}} [options]
 *   `pending`: the choices are still being found, so Enter and Tab wait for
 *   them instead of going to the field; `dismissed` is told when Escape closes it.
 */
export function showPalette(anchor, items, options = {}) {
  closePalette();
  let selected = items.findIndex((item) => !item.disabled);
  const typedInto = anchor instanceof HTMLTextAreaElement || anchor instanceof HTMLInputElement;
  const list = element('ul', { role: 'listbox', 'aria-label': options.title ?? 'Choices' });
  const node = element('div', { class: 'palette' }, options.title && element('p', { class: 'palette-title' }, options.title), list);
  const choose = (/** @type {number} */ index) => {
    const item = items[index];
    if (!item || item.disabled || !item.choose) return;
    closePalette();
    item.choose();
  };
  const draw = () => {
    // The caret stays in the field while the arrows choose: the field names
    // the chosen option, so a screen reader reads it out.
    if (typedInto && selected >= 0 && items.length) anchor.setAttribute('aria-activedescendant', optionId(selected));
    else if (typedInto) anchor.removeAttribute('aria-activedescendant');
    list.replaceChildren(...(items.length ? items.map((item, index) => element('li', {
      role: 'option', id: optionId(index), class: index === selected ? 'selected' : '', 'aria-selected': String(index === selected),
      'aria-disabled': item.disabled ? 'true' : false,
      onmousedown: (/** @type {Event} */ e) => {
        e.preventDefault();
        choose(index);
      },
    }, element('span', null, item.label), item.detail && element('span', { class: 'detail' }, item.detail)))
      : [element('li', { class: 'detail' }, options.empty ?? 'No matches')]));
  };
  draw();
  document.body.append(node);
  const rect = anchor.getBoundingClientRect();
  const height = node.offsetHeight;
  const below = rect.bottom + 8;
  const top = below + height > window.innerHeight - 8 ? Math.max(8, rect.top - 8 - height) : below;
  node.style.top = `${top}px`;
  node.style.left = `${Math.max(8, Math.min(rect.left, window.innerWidth - node.offsetWidth - 8))}px`;
  const onKey = (/** @type {KeyboardEvent} */ event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      closePalette();
      options.dismissed?.();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      for (let i = 0; i < items.length; i++) {
        selected = (selected + step + items.length) % items.length;
        if (!items[selected].disabled) break;
      }
      draw();
    } else if ((event.key === 'Enter' && !event.shiftKey) || event.key === 'Tab') {
      if (selected < 0 && !options.pending) {
        closePalette();
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      choose(selected);
    }
  };
  const onPress = (/** @type {Event} */ event) => {
    if (!node.contains(/** @type {Node} */ (event.target)) && event.target !== anchor) closePalette();
  };
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('mousedown', onPress, true);
  open = {
    node,
    anchor,
    cleanup: () => {
      anchor.removeAttribute('aria-activedescendant');
      node.remove();
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onPress, true);
    },
  };
  if (anchor instanceof HTMLButtonElement) list.focus?.();
}
