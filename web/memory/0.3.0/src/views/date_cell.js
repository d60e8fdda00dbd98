// @ts-check
// A day typed as text: the person writes it the way they read dates (their
// locale's figures, a month's name, or 2026-12-18), ArrowUp and ArrowDown
// step it a day, and the calendar beside it is an aid for the pointer. The
// engines' own date field is no use here: the desktop engine's pop-up
// calendar takes the keys, so a date could only be clicked.
import { element } from '../../../../shared/dom.js';
import { dayExample, formatDate, parseDate, shiftDay } from '../../../../shared/dates.js';

/**
 * @param {{ label: string, value: string, save: (day: string) => void, refuse: (message: string) => void }} options
 *   `value` is the stored day ("2026-12-18", or "" for none); `save` gets the
 *   day to store ("" to remove it); `refuse` tells the person what is wrong
 */
export function dateCell({ label, value, save, refuse }) {
  let stored = value;
  const field = /** @type {HTMLInputElement} */ (element('input', {
    type: 'text', class: 'date-text', 'aria-label': label, value: formatDate(stored),
    placeholder: dayExample(), autocomplete: 'off', spellcheck: 'false',
  }));
  const picker = /** @type {HTMLInputElement} */ (element('input', {
    type: 'date', class: 'date-picker', tabindex: '-1', 'aria-hidden': 'true', value: stored,
  }));
  const commit = (/** @type {string} */ day) => {
    field.removeAttribute('aria-invalid');
    field.value = formatDate(day);
    picker.value = day;
    if (day === stored) return;
    stored = day;
    save(day);
  };
  const read = () => {
    const day = parseDate(field.value);
    if (day === null) {
      field.setAttribute('aria-invalid', 'true');
      refuse(`“${field.value.trim()}” is not a date. Type it as ${dayExample()} or ${formatDate('2026-12-18')}.`);
      return;
    }
    commit(day);
  };
  // Leaving the field takes what it shows: the arrows set the text
  // themselves, which the engine's change event does not count as an edit.
  field.addEventListener('blur', () => {
    if (field.value !== formatDate(stored)) read();
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      read();
    } else if (event.key === 'Escape' && field.value !== formatDate(stored)) {
      event.preventDefault();
      field.value = formatDate(stored);
      field.removeAttribute('aria-invalid');
    } else if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && !event.altKey) {
      // From the day typed so far, else the day stored, else today.
      event.preventDefault();
      const typed = parseDate(field.value);
      const from = typed || stored || shiftDay('', 0);
      field.value = formatDate(typed || stored ? shiftDay(from, event.key === 'ArrowUp' ? 1 : -1) : from);
      field.removeAttribute('aria-invalid');
    }
  });
  picker.addEventListener('change', () => commit(picker.value));
  const calendar = element('button', {
    type: 'button', class: 'date-calendar', 'aria-label': `Choose ${label} on a calendar`, title: 'Choose on a calendar',
    tabindex: '-1',
    onclick: () => {
      try {
        picker.showPicker();
      } catch {
        picker.focus();
        picker.click();
      }
    },
  }, element('span', { 'aria-hidden': 'true' }, '▦'));
  return element('span', { class: 'date-cell' }, field, calendar, picker);
}
