// @ts-check
// The items of a place in the List, Cards, Page, Kanban and Table layouts.
import { element, replace } from '../../../../shared/dom.js';
import { formatDate } from '../../../../shared/dates.js';
import { kindLabel } from '../model/vocabulary.js';
import { cut, groupRecords, isEmptyValue, propName, showTyped, showValue } from '../model/records.js';
import { boardColumns, boardGrouping, boardMovable, NO_VALUE } from '../model/board.js';
import { contentAddress } from '../api.js';
import { createQuick } from './create.js';
import { glyph, openItem } from './item.js';
import { tableView } from './table.js';

/** The items of the collection on screen drawn again from the state. @param {any} ctx */
function redrawItems(ctx) {
  const items = ctx.stage.querySelector('.items');
  if (items) drawItems(ctx, items);
}

/** @param {any} ctx @param {HTMLElement} items */
export function drawItems(ctx, items) {
  const { state } = ctx;
  if (!state.records.length) {
    replace(items, emptyPlace(ctx));
    return;
  }
  const layout = state.view.layout;
  if (layout === 'table') replace(items, tableView(ctx, () => redrawItems(ctx)));
  else if (layout === 'kanban') replace(items, kanban(ctx));
  else if (layout === 'page') replace(items, grouped(ctx, gallery));
  else replace(items, grouped(ctx, layout === 'card' ? cards : list));
}

/** @param {any} ctx */
function emptyPlace(ctx) {
  const home = ctx.state.scope === 'home';
  return element('div', { class: 'empty' },
    element('h2', null, home ? 'Memory is empty' : 'Nothing here yet'),
    // The heading already says Memory is empty; the line goes on from it.
    element('p', null, home ? 'Create a page or a note, or upload a file.' : 'This folder has no records yet.'),
    ctx.writable && element('div', { class: 'form-buttons' },
      element('button', { type: 'button', class: 'primary', onclick: () => ctx.act(() => createQuick(ctx, 'page')) }, 'New page'),
      element('button', { type: 'button', onclick: () => ctx.act(() => createQuick(ctx, 'note')) }, 'New note')));
}

/** @param {any} ctx @param {(ctx: any, records: any[]) => HTMLElement} draw */
function grouped(ctx, draw) {
  const groups = groupRecords(ctx.state.records, ctx.state.view.config.groupBy);
  return element('div', { class: 'groups' }, groups.map((group) => element('section', { class: 'group' },
    group.name && element('h2', { class: 'group-head' }, group.name, element('span', { class: 'count' }, String(group.records.length))),
    draw(ctx, group.records))));
}

/** The visible fields of a record as small chips. @param {any} ctx @param {any} record */
function fieldChips(ctx, record) {
  const visible = ctx.state.view.config.visible;
  const chips = [];
  if (visible.includes('type')) chips.push(element('span', { class: 'badge' }, kindLabel(record.type)));
  if (visible.includes('tags')) for (const tag of record.tags ?? []) chips.push(element('span', { class: 'tag' }, `#${tag}`));
  if (visible.includes('updated')) chips.push(element('span', { class: 'meta' }, `Updated ${formatDate(record.updatedAt)}`));
  if (visible.includes('created')) chips.push(element('span', { class: 'meta' }, `Created ${formatDate(record.createdAt)}`));
  if (visible.includes('links')) {
    chips.push(element('span', { class: 'meta' }, `${record.links?.incoming ?? 0} in · ${record.links?.outgoing ?? 0} out`));
  }
  const declared = ctx.state.schema?.properties ?? [];
  for (const field of visible) {
    const name = propName(field);
    if (name === null) continue;
    const value = record.props?.[name];
    const type = declared.find((/** @type {any} */ property) => property.name === name)?.type;
    if (!isEmptyValue(value)) chips.push(element('span', { class: 'meta' }, `${name}: ${showTyped(value, type)}`));
  }
  return element('div', { class: 'chips' }, chips);
}

/** @param {any} ctx @param {any} record */
function excerptOf(ctx, record) {
  if (!ctx.state.view.config.visible.includes('excerpt')) return null;
  const text = record.type === 'link' ? record.data?.url ?? '' : record.excerpt ?? '';
  return text ? element('p', { class: 'excerpt' }, cut(text, 220)) : null;
}

/** @param {any} ctx @param {any[]} records */
function list(ctx, records) {
  return element('ul', { class: 'record-list' }, records.map((record) => element('li', null,
    element('button', { type: 'button', class: 'record-row', dataset: { open: record.id }, onclick: openItem(ctx, record) },
      element('span', { class: 'glyph', 'aria-hidden': 'true' }, glyph(record.type)),
      element('span', { class: 'row-main' },
        element('span', { class: 'row-title' }, record.title || kindLabel(record.type)),
        excerptOf(ctx, record),
        fieldChips(ctx, record))))));
}

/** @param {any} record */
function picture(record) {
  if (record.type === 'image' && record.id) {
    return element('img', { class: 'picture', src: contentAddress(record.id), alt: record.title || 'Image', loading: 'lazy' });
  }
  return null;
}

/** @param {any} ctx @param {any[]} records */
function cards(ctx, records) {
  return element('div', { class: 'card-grid' }, records.map((record) => element('button', {
    type: 'button', class: 'card', dataset: { open: record.id }, onclick: openItem(ctx, record),
  }, picture(record),
  element('span', { class: 'card-title' }, record.title || kindLabel(record.type)),
  excerptOf(ctx, record),
  fieldChips(ctx, record))));
}

/** @param {any} ctx @param {any[]} records */
function gallery(ctx, records) {
  const declared = (ctx.state.schema.properties ?? []).slice(0, 3);
  return element('div', { class: 'gallery' }, records.map((record) => {
    const lines = String(record.excerpt ?? '').split(/ · |\n/).filter(Boolean).slice(0, 4).map((line) => cut(line, 80));
    const preview = picture(record) ?? element('div', { class: 'sheet', 'aria-hidden': 'true' },
      element('strong', null, record.title || kindLabel(record.type)), lines.map((line) => element('span', null, line)));
    return element('button', { type: 'button', class: 'gallery-card', dataset: { open: record.id }, onclick: openItem(ctx, record) },
      element('div', { class: 'preview' }, preview),
      element('span', { class: 'card-title' }, record.title || kindLabel(record.type)),
      record.excerpt && element('p', { class: 'excerpt' }, cut(record.excerpt, 140)),
      element('div', { class: 'chips' },
        element('span', { class: 'badge' }, kindLabel(record.type)),
        declared.map((/** @type {any} */ property) => {
          const value = record.props?.[property.name];
          return isEmptyValue(value) ? null : element('span', { class: 'meta' }, `${property.name}: ${showTyped(value, property.type)}`);
        }),
        element('span', { class: 'meta' }, formatDate(record.updatedAt))));
  }));
}

/**
 * The values a board of this place and grouping has shown: a column whose
 * last card was moved away stays until the board is drawn for another place
 * or grouping.
 * @param {any} ctx @param {string} groupBy @param {string[]} names
 */
function keptColumns(ctx, groupBy, names) {
  const key = `${ctx.state.scope}|${groupBy}`;
  if (ctx.boardSeen?.key !== key) ctx.boardSeen = { key, names: new Set() };
  const kept = [...ctx.boardSeen.names];
  for (const name of names) ctx.boardSeen.names.add(name);
  return kept;
}

/** @param {any} ctx */
function kanban(ctx) {
  const { state } = ctx;
  const groupBy = boardGrouping(state.view.config.groupBy);
  const property = propName(groupBy);
  const declared = state.schema.properties ?? [];
  const movable = ctx.writable && boardMovable(groupBy, declared);
  const found = groupRecords(state.records, groupBy).map((group) => group.name).filter((name) => name !== NO_VALUE);
  const columns = boardColumns(state.records, groupBy, declared, property === null ? [] : keptColumns(ctx, groupBy, found));
  const choices = [...columns.map((column) => column.name).filter((name) => name !== NO_VALUE), NO_VALUE];
  /**
   * Moves a card; `fromChoice`: it was moved with its "Move to" choice, which
   * the board drawn anew gives the focus back to, in the card's new column,
   * so the keyboard goes on from the card it moved.
   * @param {any} record @param {string} column @param {boolean} [fromChoice]
   */
  const moveTo = (record, column, fromChoice = false) => ctx.act(async () => {
    if (property === null) return;
    const props = { ...(record.props ?? {}) };
    if (column === NO_VALUE) delete props[property];
    else props[property] = column;
    const saved = await ctx.api.update(record.id, record.revision, { props });
    Object.assign(record, { props: saved.props, revision: saved.revision, updatedAt: saved.updatedAt });
    ctx.say(`Moved “${record.title || kindLabel(record.type)}”.`);
    await ctx.loadCollection(false);
    if (fromChoice) /** @type {HTMLElement | null} */ (ctx.stage.querySelector(`.kanban-card[data-id="${CSS.escape(record.id)}"] select`))?.focus();
  });
  return element('div', { class: 'kanban' }, columns.map((group) => {
    const column = element('section', { class: 'kanban-column', dataset: { value: group.name } },
      element('h2', { class: 'group-head' }, group.name, element('span', { class: 'count' }, String(group.records.length))),
      group.records.length ? null : element('p', { class: 'kanban-empty' }, 'No cards'),
      group.records.map((record) => element('div', { class: 'kanban-card', draggable: movable ? 'true' : false, dataset: { id: record.id } },
        element('button', { type: 'button', class: 'card-title link', dataset: { open: record.id }, onclick: openItem(ctx, record) }, record.title || kindLabel(record.type)),
        excerptOf(ctx, record),
        fieldChips(ctx, record),
        movable && element('label', { class: 'move-to' }, element('span', null, 'Move to'),
          element('select', { onchange: (/** @type {Event} */ e) => moveTo(record, /** @type {HTMLSelectElement} */ (e.target).value, true) },
            choices.map((value) => element('option', { value, selected: value === group.name }, value)))))));
    if (movable) {
      column.addEventListener('dragover', (event) => event.preventDefault());
      column.addEventListener('drop', (event) => {
        event.preventDefault();
        const id = event.dataTransfer?.getData('text/plain');
        const record = state.records.find((/** @type {any} */ r) => r.id === id);
        if (record && property !== null && group.name !== (showValue(record.props?.[property]) || NO_VALUE)) moveTo(record, group.name);
      });
      column.addEventListener('dragstart', (event) => {
        const card = /** @type {HTMLElement} */ (event.target).closest('.kanban-card');
        if (card) event.dataTransfer?.setData('text/plain', /** @type {HTMLElement} */ (card).dataset.id ?? '');
      });
    }
    return column;
  }));
}
