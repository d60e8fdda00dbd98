// @ts-check
// The board's side panel: Memory records to place, a new note, and the
// editor of one card (a setting's value or a record's title and text).
import { element } from '../../../../shared/dom.js';

const ACCESS_LABELS = { memory: 'Memory', canvas: 'Canvas', projects: 'Projects', agents: 'Agents' };

/**
 * @param {{q: string, records: any[], next: string | null, loading: boolean, placed: Set<string>}} sources
 * @param {{search: (q: string) => void, more: () => void, place: (id: string) => void, close: () => void}} actions
 */
export function drawSources(sources, actions) {
  const input = /** @type {HTMLInputElement} */ (element('input', {
    type: 'search', value: sources.q, placeholder: 'Search Memory', 'aria-label': 'Search Memory', maxlength: '200',
    class: 'canvas-search',
  }));
  let timer = 0;
  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = window.setTimeout(() => actions.search(input.value), 250);
  });
  const rows = sources.records.map((record) => element('li', { class: 'canvas-source', dataset: { record: record.id } },
    element('span', { class: 'canvas-kind' }, record.type ?? ''),
    element('span', { class: 'canvas-source-title' }, record.title || 'Untitled'),
    element('button', { type: 'button', class: 'small', dataset: { place: record.id }, onclick: () => actions.place(record.id) },
      sources.placed.has(record.id) ? 'Place again' : 'Place')));
  return element('section', { class: 'canvas-side-part canvas-sources-part', 'aria-label': 'Memory records' },
    sideHead('Add a record', actions.close),
    input,
    sources.loading && !sources.records.length ? element('p', { class: 'canvas-hint' }, 'Loading Memory…') : null,
    !sources.loading && !sources.records.length ? element('p', { class: 'canvas-hint' }, sources.q.trim() ? 'Nothing in Memory matches.' : 'Memory has no records yet.') : null,
    element('ul', { class: 'canvas-sources' }, rows),
    sources.next ? element('button', { type: 'button', class: 'quiet', onclick: actions.more }, 'More records') : null);
}

/**
 * Brings the records part already shown up to a new drawing of it while
 * leaving in place the search field and every row that shows the same: a
 * redraw between the press and the release of a "Place" button would
 * otherwise take the button away and the click with it.
 * @param {Element} shown @param {Element} drawn
 */
export function updateSources(shown, drawn) {
  const field = shown.querySelector(':scope > .canvas-search');
  const list = shown.querySelector(':scope > .canvas-sources');
  const newList = drawn.querySelector(':scope > .canvas-sources');
  if (!field || !list || !newList) {
    shown.replaceWith(drawn);
    return;
  }
  for (const child of [...shown.children]) if (child !== field && child !== list) child.remove();
  let placed = null;
  for (const child of [...drawn.children]) {
    const kept = child.classList.contains('canvas-search') ? field : child === newList ? list : null;
    if (kept === list) updateRows(list, newList);
    if (!kept) {
      if (placed) placed.after(child);
      else shown.prepend(child);
    }
    placed = kept ?? child;
  }
}

/** The rows of `list` become those of `drawn`, keeping in place each one that shows the same. @param {Element} list @param {Element} drawn */
function updateRows(list, drawn) {
  const wanted = [...drawn.children];
  const byRecord = new Map(wanted.map((next) => [/** @type {HTMLElement} */ (next).dataset.record, next]));
  const same = new Map();
  for (const row of [...list.children]) {
    const counterpart = byRecord.get(/** @type {HTMLElement} */ (row).dataset.record);
    if (counterpart && row.isEqualNode(counterpart)) same.set(counterpart, row);
    else row.remove();
  }
  let previous = null;
  for (const next of wanted) {
    const row = same.get(next) ?? next;
    const at = previous ? previous.nextSibling : list.firstChild;
    if (at !== row) list.insertBefore(row, at);
    previous = row;
  }
}

/** @param {{submit: (title: string, text: string) => void, close: () => void, changed: () => void}} actions */
export function drawNoteForm(actions) {
  const title = element('input', { type: 'text', name: 'title', maxlength: '300', required: true, 'aria-label': 'Title', placeholder: 'Title' });
  const text = element('textarea', { name: 'text', rows: '6', 'aria-label': 'Text', placeholder: 'Write the note…' });
  const form = element('form', { class: 'canvas-side-part canvas-form', oninput: actions.changed },
    sideHead('New note', actions.close),
    element('p', { class: 'canvas-hint' }, 'The note is saved in Memory and placed on this Canvas.'),
    title, text,
    element('div', { class: 'canvas-form-buttons' }, element('button', { type: 'submit', class: 'primary' }, 'Add note')));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.submit(/** @type {HTMLInputElement} */ (title).value, /** @type {HTMLTextAreaElement} */ (text).value);
  });
  return form;
}

/**
 * The editor of a setting card, by the type its descriptor names.
 * @param {any} card @param {any} descriptor
 * @param {{save: (value: any) => void, close: () => void, changed: () => void}} actions
 */
export function drawSettingEditor(card, descriptor, actions) {
  /** @type {() => any} */
  let read;
  /** @type {HTMLElement} */
  let control;
  if (descriptor.type === 'choice') {
    const select = /** @type {HTMLSelectElement} */ (element('select', { 'aria-label': descriptor.label },
      (descriptor.options ?? []).map((/** @type {string} */ option) => element('option', { value: option, selected: option === (card.value ?? 'medium') }, option))));
    control = select;
    read = () => select.value;
  } else if (descriptor.type === 'access') {
    const current = card.value && typeof card.value === 'object' ? card.value : {};
    const selects = Object.entries(descriptor.areas ?? {}).map(([area, levels]) => {
      const select = /** @type {HTMLSelectElement} */ (element('select', { dataset: { area } },
        levels.map((/** @type {string} */ level) => element('option', { value: level, selected: current[area] === level }, level))));
      return { area, select, row: element('label', { class: 'canvas-access-row' },
        element('span', null, ACCESS_LABELS[/** @type {keyof ACCESS_LABELS} */ (area)] ?? area), select) };
    });
    control = element('div', { class: 'canvas-access' }, selects.map((entry) => entry.row));
    read = () => ({ ...current, ...Object.fromEntries(selects.map((entry) => [entry.area, entry.select.value])) });
  } else if (descriptor.type === 'model') {
    const input = /** @type {HTMLInputElement} */ (element('input', { type: 'text', value: typeof card.value === 'string' ? card.value : '',
      placeholder: descriptor.default ?? 'Claude Code default', 'aria-label': descriptor.label, maxlength: '200' }));
    control = input;
    read = () => input.value.trim();
  } else {
    const area = /** @type {HTMLTextAreaElement} */ (element('textarea', { rows: '10', 'aria-label': descriptor.label,
      maxlength: String(descriptor.limit ?? 8000), value: typeof card.value === 'string' ? card.value : '' }));
    control = area;
    read = () => area.value;
  }
  return editorForm(descriptor.label, [control], () => actions.save(read()), actions);
}

/**
 * The editor of a record's title and text (notes, prompts, instructions and conversations).
 * @param {any} record the record as the Canvas reads it
 * @param {{save: (title: string, text: string) => void, close: () => void, changed: () => void, open: () => void}} actions
 */
export function drawRecordEditor(record, actions) {
  const title = /** @type {HTMLInputElement} */ (element('input', { type: 'text', value: record.title ?? '', maxlength: '300', 'aria-label': 'Title' }));
  const text = /** @type {HTMLTextAreaElement} */ (element('textarea', { rows: '12', value: record.text ?? '', 'aria-label': 'Text' }));
  const form = editorForm(record.title || 'Record', [title, text], () => actions.save(title.value, text.value), actions);
  form.querySelector('.canvas-form-buttons')?.append(element('button', { type: 'button', class: 'quiet', onclick: actions.open }, 'Open in Memory'));
  return form;
}

/**
 * @param {string} heading @param {HTMLElement[]} controls @param {() => void} submit
 * @param {{close: () => void, changed: () => void}} actions
 */
function editorForm(heading, controls, submit, actions) {
  const form = element('form', { class: 'canvas-side-part canvas-form', oninput: actions.changed, onchange: actions.changed },
    sideHead(heading, actions.close), controls,
    element('div', { class: 'canvas-form-buttons' }, element('button', { type: 'submit', class: 'primary' }, 'Save')));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });
  return form;
}

/** @param {string} text @param {() => void} close */
function sideHead(text, close) {
  return element('div', { class: 'canvas-side-head' },
    element('h3', null, text),
    element('button', { type: 'button', class: 'quiet icon', 'aria-label': 'Close', onclick: close }, '×'));
}
