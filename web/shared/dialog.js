// @ts-check
// The dialog of a page: one question over a dimmed page, answered with its
// buttons, Enter or Escape. It stands in for the browser's confirm and prompt
// boxes, which look like no part of the program, block the page's event loop
// and cannot say what the button does ("Delete", not "OK").
//
// Like the notice, its look is set through the style object, which a page
// policy without inline styles still allows, so every application shows the
// same dialog without a stylesheet of its own. Colours come from the shared
// look's variables where the page has them.
import { element } from './dom.js';

const LOOK = {
  width: 'min(460px, calc(100vw - 32px))', padding: '20px 22px 16px', border: '1px solid var(--line, #dce3d7)',
  'border-radius': '14px', background: 'var(--card, #fff)', color: 'var(--ink, #263c35)',
  'box-shadow': '0 18px 50px rgba(23, 36, 31, 0.2)', font: '15px/1.5 var(--sans, system-ui, "Noto Sans", sans-serif)',
};
const TITLE = {
  margin: '0 0 8px', font: '600 19px/1.3 var(--serif, "Iowan Old Style", "Palatino Linotype", "Noto Serif", Georgia, serif)',
};
const TEXT = { margin: '0 0 4px', color: 'var(--ink-soft, #3d5248)', 'overflow-wrap': 'anywhere' };
const LABEL = { display: 'grid', gap: '4px', margin: '12px 0 0', 'font-weight': '600', 'font-size': '14px' };
const FIELD = {
  'min-height': '36px', padding: '6px 10px', border: '1px solid var(--line-strong, #b8c6b6)', 'border-radius': '8px',
  background: 'var(--card, #fff)', font: 'inherit', 'font-weight': '400', color: 'inherit', width: '100%', 'box-sizing': 'border-box',
};
const ACTIONS = { display: 'flex', 'justify-content': 'flex-end', 'flex-wrap': 'wrap', gap: '8px', margin: '18px 0 0' };
const BUTTON = {
  'min-height': '36px', padding: '0 14px', 'border-radius': '8px', border: '1px solid var(--line-strong, #b8c6b6)',
  background: 'var(--card, #fff)', color: 'var(--ink, #263c35)', font: 'inherit', cursor: 'pointer',
};
const CONFIRM = { ...BUTTON, background: 'var(--accent, #234b3a)', 'border-color': 'var(--accent, #234b3a)', color: '#fff', 'font-weight': '600' };
const DANGER = { ...CONFIRM, background: 'var(--bad, #8a3a2f)', 'border-color': 'var(--bad, #8a3a2f)' };

/**
 * @typedef {{label: string, value?: string, maxLength?: number, placeholder?: string}} DialogField
 * @typedef {{title?: string, text?: string, confirm: string, cancel?: string, danger?: boolean, field?: DialogField}} DialogOptions
 */

/**
 * Shows one question and resolves with the answer: true (or the typed text
 * when the dialog has a field) when the person confirms, null when they
 * cancel with the button, Escape or by closing the page's view of it.
 * A field left empty cannot be confirmed.
 * @param {DialogOptions} options
 * @returns {Promise<string | true | null>}
 */
export function openDialog(options) {
  const titleId = `ui-dialog-${Math.random().toString(36).slice(2)}`;
  const field = options.field ? /** @type {HTMLInputElement} */ (element('input', {
    type: 'text', class: 'ui-dialog-field', value: options.field.value ?? '', maxlength: options.field.maxLength ?? null,
    placeholder: options.field.placeholder ?? null, required: true, style: FIELD,
  })) : null;
  const cancel = element('button', { type: 'button', class: 'ui-dialog-cancel', value: 'cancel', style: BUTTON }, options.cancel ?? 'Cancel');
  const confirm = element('button', {
    type: 'submit', class: `ui-dialog-confirm${options.danger ? ' danger' : ''}`, value: 'confirm',
    style: options.danger ? DANGER : CONFIRM,
  }, options.confirm);
  const form = element('form', { method: 'dialog' },
    options.title ? element('h2', { id: titleId, style: TITLE }, options.title) : null,
    options.text ? element('p', { style: TEXT }, options.text) : null,
    field ? element('label', { style: LABEL }, options.field?.label ?? '', field) : null,
    element('div', { style: ACTIONS }, cancel, confirm));
  const dialog = /** @type {HTMLDialogElement} */ (element('dialog', {
    class: 'ui-dialog', role: options.danger ? 'alertdialog' : 'dialog', 'aria-labelledby': options.title ? titleId : null,
    'aria-label': options.title ? null : options.text ?? options.confirm, style: LOOK,
  }, form));

  return new Promise((resolve) => {
    /** @type {string | true | null} */
    let answer = null;
    const sync = () => { confirm.toggleAttribute('disabled', field !== null && !field.value.trim()); };
    field?.addEventListener('input', sync);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (field && !field.value.trim()) return;
      answer = field ? field.value.trim() : true;
      dialog.close();
    });
    cancel.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    sync();
    // The field takes the caret; otherwise the safe choice of a destructive
    // question has it, so Enter never deletes by accident.
    if (field) {
      field.focus();
      field.select();
    } else {
      (options.danger ? cancel : confirm).focus();
    }
  });
}

/**
 * Asks before an action; resolves true when the person confirms.
 * @param {string} text the question, in the application's own words
 * @param {{title?: string, confirm: string, cancel?: string, danger?: boolean}} options
 */
export async function confirmAction(text, options) {
  return (await openDialog({ ...options, text })) === true;
}

/**
 * Asks for one line of text; resolves with it trimmed, or null when cancelled.
 * @param {string} label
 * @param {{title?: string, text?: string, value?: string, confirm: string, maxLength?: number, placeholder?: string}} options
 */
export async function askText(label, options) {
  const answer = await openDialog({
    title: options.title, text: options.text, confirm: options.confirm,
    field: { label, value: options.value, maxLength: options.maxLength, placeholder: options.placeholder },
  });
  return typeof answer === 'string' ? answer : null;
}
