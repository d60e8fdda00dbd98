// @ts-check
// The Table layout: one row per record; declared properties edit in place by their type.
import { element } from '../../../../shared/dom.js';
import { formatDate } from '../../../../shared/dates.js';
import { kindLabel } from '../model/vocabulary.js';
import { isEmptyValue, plural, propName, showTyped, showValue } from '../model/records.js';
import { dateCell } from './date_cell.js';
import { glyph, openItem } from './item.js';

/**
 * @param {any} ctx
 * @param {() => void} redraw draws the items again, after a cell's value was refused
 */
export function tableView(ctx, redraw) {
  const { state } = ctx;
  const visible = state.view.config.visible;
  const declared = state.schema.properties ?? [];
  const declaredNames = declared.map((/** @type {any} */ p) => p.name);
  const shownProps = visible.map(propName).filter((/** @type {string | null} */ name) => name !== null && !declaredNames.includes(name));
  const head = element('tr', null,
    element('th', { scope: 'col' }, 'Name'),
    visible.includes('type') && element('th', { scope: 'col' }, 'Type'),
    declared.map((/** @type {any} */ p) => element('th', { scope: 'col' }, p.name)),
    shownProps.map((/** @type {string} */ name) => element('th', { scope: 'col' }, name)),
    visible.includes('tags') && element('th', { scope: 'col' }, 'Tags'),
    visible.includes('updated') && element('th', { scope: 'col' }, 'Updated'),
    visible.includes('created') && element('th', { scope: 'col' }, 'Created'));
  const rows = state.records.map((/** @type {any} */ record) => element('tr', null,
    element('th', { scope: 'row' },
      element('button', { type: 'button', class: 'cell-name', dataset: { open: record.id }, onclick: openItem(ctx, record) },
        element('span', { class: 'glyph', 'aria-hidden': 'true' }, glyph(record.type)),
        element('span', null, record.title || kindLabel(record.type)))),
    visible.includes('type') && element('td', null, element('span', { class: 'badge' }, kindLabel(record.type))),
    declared.map((/** @type {any} */ p) => element('td', null, cell(ctx, record, p, redraw))),
    shownProps.map((/** @type {string} */ name) => element('td', null, cell(ctx, record, { name, type: 'text' }, redraw))),
    visible.includes('tags') && element('td', null, (record.tags ?? []).map((/** @type {string} */ t) => element('span', { class: 'tag' }, `#${t}`))),
    visible.includes('updated') && element('td', { class: 'meta' }, formatDate(record.updatedAt)),
    visible.includes('created') && element('td', { class: 'meta' }, formatDate(record.createdAt))));
  const note = declared.length ? `${plural(declared.length, 'declared property', 'declared properties')}: typed cells save with the record's revision.`
    : ctx.writable ? 'Declare properties (Properties) to type the columns; free properties stay text.' : '';
  return element('div', { class: 'table-wrap' },
    element('table', { class: 'record-table' }, element('thead', null, head), element('tbody', null, rows)),
    note && element('p', { class: 'hint' }, note));
}

/**
 * A cell: plain text, or an editor by the property's type.
 * @param {any} ctx @param {any} record @param {any} property @param {() => void} redraw
 */
function cell(ctx, record, property, redraw) {
  const value = record.props?.[property.name];
  if (!ctx.writable || record.deletedAt) return element('span', null, showTyped(value, property.type));
  const save = (/** @type {any} */ next) => ctx.act(() => saveCell(ctx, record, property.name, next, redraw));
  const label = `${property.name} of ${record.title || kindLabel(record.type)}`;
  switch (property.type) {
    case 'select': {
      const options = [...(property.options ?? [])];
      if (!isEmptyValue(value) && !options.includes(value)) options.push(String(value));
      return element('select', { 'aria-label': label, onchange: (/** @type {any} */ e) => save(e.target.value) },
        element('option', { value: '' }, '—'),
        options.map((option) => element('option', { value: option, selected: option === value }, option)));
    }
    case 'multi': {
      const chosen = new Set(Array.isArray(value) ? value : []);
      const summary = element('summary', null, showValue(value) || '—');
      return element('details', { class: 'multi' }, summary,
        (property.options ?? []).map((/** @type {string} */ option) => element('label', null,
          element('input', {
            type: 'checkbox', checked: chosen.has(option),
            onchange: (/** @type {any} */ e) => {
              if (e.target.checked) chosen.add(option);
              else chosen.delete(option);
              // The fold stays open while the person picks; its line names
              // the choices as the boxes show them (a refused save redraws both).
              summary.textContent = showValue([...chosen]) || '—';
              save([...chosen]);
            },
          }), option)));
    }
    case 'checkbox':
      return element('input', { type: 'checkbox', 'aria-label': label, checked: value === true, onchange: (/** @type {any} */ e) => save(e.target.checked) });
    case 'number':
      return element('input', {
        type: 'number', step: 'any', 'aria-label': label, value: typeof value === 'number' ? String(value) : '',
        onchange: (/** @type {any} */ e) => save(e.target.value === '' ? null : Number(e.target.value)),
      });
    case 'date':
      return dateCell({
        label, value: typeof value === 'string' ? value.slice(0, 10) : '', save,
        refuse: (/** @type {string} */ message) => ctx.say(message, 'error'),
      });
    case 'reference':
      return element('span', { class: 'references' }, (Array.isArray(value) ? value : isEmptyValue(value) ? [] : [value]).map((id) => {
        const found = ctx.state.records.find((/** @type {any} */ r) => r.id === id);
        return element('button', { type: 'button', class: 'link', onclick: () => ctx.act(() => ctx.openRecord(String(id))) }, found?.title || 'Record');
      }));
    default:
      return element('input', {
        type: 'text', maxlength: 2000, 'aria-label': label, value: showValue(value),
        onchange: (/** @type {any} */ e) => save(e.target.value),
      });
  }
}

/** @param {any} ctx @param {any} record @param {string} name @param {any} value @param {() => void} redraw */
async function saveCell(ctx, record, name, value, redraw) {
  const props = { ...(record.props ?? {}) };
  if (isEmptyValue(value)) delete props[name];
  else props[name] = value;
  try {
    const saved = await ctx.api.update(record.id, record.revision, { props });
    Object.assign(record, { props: saved.props, revision: saved.revision, updatedAt: saved.updatedAt });
    ctx.say(`Saved ${name} of “${record.title || kindLabel(record.type)}”.`);
  } catch (error) {
    if (error?.status === 412 || error?.status === 409) {
      ctx.say('That record changed elsewhere; the table was reloaded.', 'error');
      await ctx.loadCollection(false);
      return;
    }
    ctx.fail(error);
    redraw();
  }
}
