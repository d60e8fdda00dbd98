// @ts-check
// The notice of a page: one line that floats over the bottom of the window,
// so showing or hiding it never moves what the person is about to click. A
// confirmation fades after a while (not while the pointer rests on it); an
// error stays until the next notice or until it is dismissed. A notice may
// offer one action, such as Undo for something that can be taken back.
//
// The look is set here through the style object, which a page policy
// without inline styles still allows, so every application shows the same
// notice without a stylesheet of its own.
import { element, replace } from './dom.js';

const LOOK = {
  position: 'fixed', left: '50%', bottom: '20px', transform: 'translateX(-50%)', 'z-index': '2147483000',
  'box-sizing': 'border-box', 'max-width': 'min(560px, calc(100vw - 32px))', margin: '0', padding: '10px 10px 10px 16px',
  'align-items': 'center', gap: '12px', 'border-radius': '10px', 'border-left': '4px solid #1f5c48',
  background: '#17241f', color: '#f7f5ef', 'box-shadow': '0 10px 30px rgba(15, 25, 20, 0.28)',
  font: '14px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif', 'text-align': 'left',
};
const ACTION = {
  border: '0', background: 'transparent', color: '#b9e3cf', font: 'inherit', 'font-weight': '600', cursor: 'pointer',
  padding: '4px 8px', 'border-radius': '6px', 'white-space': 'nowrap',
};
const DISMISS = { ...ACTION, color: '#c9d3cc', padding: '4px', display: 'inline-flex' };

/**
 * @typedef {{label: string, run: () => any}} NoticeAction
 * @typedef {{action?: NoticeAction, stay?: boolean}} NoticeOptions
 * @typedef {(text: string, error?: boolean, options?: NoticeOptions) => void} Say
 */

/**
 * Makes `line` the page's notice and returns the function that shows one.
 * An empty text hides it.
 * @param {HTMLElement} line the element that shows the notice; it gets the class "error" for an error
 * @param {number} [fadeMs]
 * @returns {Say}
 */
export function noticeLine(line, fadeMs = 8000) {
  line.setAttribute('role', 'status');
  line.classList.add('notice');
  for (const [property, value] of Object.entries(LOOK)) line.style.setProperty(property, value);
  line.style.setProperty('display', 'none');
  let timer = 0;
  let resting = false;
  /** @type {(() => void) | null} */
  let fadeLater = null;
  line.addEventListener('pointerenter', () => { resting = true; clearTimeout(timer); });
  line.addEventListener('pointerleave', () => { resting = false; fadeLater?.(); });

  /** @type {Say} */
  const say = (text, error = false, options = {}) => {
    clearTimeout(timer);
    fadeLater = null;
    line.classList.toggle('error', error);
    line.style.setProperty('border-left-color', error ? '#e07a6e' : '#4f9b7c');
    if (!text) {
      line.replaceChildren();
      line.style.setProperty('display', 'none');
      return;
    }
    const action = options.action;
    replace(line,
      element('span', { class: 'notice-text' }, text),
      action ? element('button', {
        type: 'button', class: 'notice-action', style: ACTION,
        onclick: () => {
          say('');
          action.run();
        },
      }, action.label) : null,
      dismissButton(() => say('')));
    line.style.setProperty('display', 'flex');
    // An error, or a step still under way, stays until the next notice.
    if (error || options.stay) return;
    fadeLater = () => {
      clearTimeout(timer);
      timer = window.setTimeout(() => {
        if (!resting && line.firstChild?.textContent === text) say('');
      }, fadeMs);
    };
    if (!resting) fadeLater();
  };
  return say;
}

/**
 * The notice's own way to put it away: a cross named "Dismiss". Chat, whose
 * notice sits over its composer, puts the same button in its own line.
 * @param {() => void} dismiss
 */
export function dismissButton(dismiss) {
  return element('button', {
    type: 'button', class: 'notice-dismiss', 'aria-label': 'Dismiss', title: 'Dismiss', style: DISMISS, onclick: dismiss,
  }, closeMark());
}

/** A small cross drawn as lines, so the notice's text stays the sentence alone. */
function closeMark() {
  const line = (/** @type {string} */ d) => element('svg:path', { d, stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linecap': 'round' });
  return element('svg:svg', { width: '14', height: '14', viewBox: '0 0 14 14', 'aria-hidden': 'true' },
    line('M3 3 L11 11'), line('M11 3 L3 11'));
}
