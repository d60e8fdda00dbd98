// @ts-check
// View settings, saved views and the declared properties of a place.
import { confirmAction } from '../../../../shared/dialog.js';
import { element } from '../../../../shared/dom.js';
import { KINDS, PROPERTY_TYPES, layoutLabel, placeTitle } from '../model/vocabulary.js';
import { boardGrouping } from '../model/board.js';
import { groupChoices, plural, propName, shownChoices, splitTags, viewConfig } from '../model/records.js';
import { removeRow } from './rows.js';

/** Property names for grouping and showing: declared ones first, then those of the loaded records. @param {any} ctx */
function propertyNames(ctx) {
  const names = (ctx.state.schema.properties ?? []).map((/** @type {any} */ p) => p.name);
  const add = (/** @type {string | null} */ name) => {
    if (name !== null && !names.includes(name)) names.push(name);
  };
  for (const record of ctx.state.records) for (const name of Object.keys(record.props ?? {})) add(name);
  // A view saved elsewhere (by an agent) may name a property no loaded record holds yet.
  const { groupBy, visible } = ctx.state.view.config;
  for (const field of [groupBy, ...visible]) add(propName(field));
  return names;
}

/** @param {string} label @param {HTMLElement} control */
const field = (label, control) => element('label', { class: 'field' }, element('span', null, label), control);

/** @param {any} ctx */
export function viewSettings(ctx) {
  const { state } = ctx;
  const config = state.view.config;
  const drawn = state.view.layout === 'graph';
  // The control Tab was pressed in, and which way: a text is set as Tab
  // leaves it, when the focus has left it already, and the screen drawn
  // anew takes away the control Tab went to.
  /** @type {{ from: Element, step: number } | null} */
  let tabbed = null;
  const set = (/** @type {string} */ key, /** @type {any} */ value, /** @type {boolean} */ load) => {
    state.view.config = { ...state.view.config, [key]: value };
    // The screen is drawn again with the setting: the caret goes back to the
    // control just changed in the panel drawn anew, or on to the next one
    // when Tab left it, so the next key goes on there.
    const controls = () => [...ctx.stage.querySelectorAll('.view-settings select, .view-settings input')];
    const from = tabbed && !ctx.stage.contains(document.activeElement) ? tabbed.from : document.activeElement;
    const at = controls().indexOf(/** @type {Element} */ (from));
    const step = tabbed?.from === from ? tabbed.step : 0;
    tabbed = null;
    const refocus = () => {
      if (at !== -1 && !ctx.stage.contains(document.activeElement)) /** @type {HTMLElement | undefined} */ (controls()[at + step] ?? controls()[at])?.focus();
    };
    if (load) ctx.act(() => ctx.loadCollection(false)).then(refocus);
    else {
      ctx.drawCollection();
      refocus();
    }
  };
  const names = propertyNames(ctx);
  const select = (/** @type {string[][]} */ choices, /** @type {string} */ current, /** @type {(v: string) => void} */ change, disabled = false) =>
    element('select', { disabled, onchange: (/** @type {any} */ e) => change(e.target.value) },
      choices.map(([value, label]) => element('option', { value, selected: value === current }, label)));
  const kinds = element('select', {
    multiple: true, size: 4, disabled: drawn,
    onchange: (/** @type {any} */ e) => set('types', [...e.target.selectedOptions].map((o) => o.value), true),
  }, KINDS.map(([id, label]) => element('option', { value: id, selected: config.types.includes(id) }, label)));
  const tags = element('input', {
    maxlength: 208, value: config.tags.join(', '), disabled: drawn,
    onchange: (/** @type {any} */ e) => set('tags', splitTags(e.target.value, true), true),
  });
  const text = element('input', {
    maxlength: 200, value: config.q, disabled: drawn, onchange: (/** @type {any} */ e) => set('q', e.target.value.trim(), true),
  });
  const shown = shownChoices(names).map(([id, label]) => element('label', { class: 'check' },
    element('input', {
      type: 'checkbox', checked: config.visible.includes(id),
      onchange: (/** @type {any} */ e) => set('visible', e.target.checked ? [...config.visible, id] : config.visible.filter((/** @type {string} */ v) => v !== id), false),
    }), label));
  // A board is always in columns, by kind until another grouping is chosen:
  // it offers no "Nothing", and shows the grouping the columns follow.
  const board = state.view.layout === 'kanban';
  const grouping = select(groupChoices(names).filter(([value]) => !board || value !== 'none'),
    board ? boardGrouping(config.groupBy) : config.groupBy, (v) => set('groupBy', v, false));
  const panel = element('section', { class: 'panel view-settings', 'aria-label': 'View settings' },
    element('div', { class: 'form-row' },
      field('Group by', grouping),
      field('Sort', select([['updated', 'Updated'], ['created', 'Created'], ['title', 'Title'], ['type', 'Type']], config.sort, (v) => set('sort', v, true), drawn)),
      field('Order', select([['desc', 'Newest or Z first'], ['asc', 'Oldest or A first']], config.dir, (v) => set('dir', v, true), drawn)),
      field('Graph depth', select([['1', '1'], ['2', '2'], ['3', '3']], String(config.depth), (v) => {
        state.view.config = { ...state.view.config, depth: Number(v) };
        if (state.view.layout === 'graph') ctx.drawCollection();
      }))),
    element('div', { class: 'form-row' },
      field('Kinds (none means all)', kinds),
      field('All tags (comma separated)', tags),
      field('Text filter', text)),
    element('fieldset', { class: 'shown' }, element('legend', null, 'Show'), shown));
  panel.addEventListener('keydown', (event) => {
    tabbed = event.key === 'Tab' ? { from: /** @type {Element} */ (event.target), step: event.shiftKey ? -1 : 1 } : null;
  });
  panel.addEventListener('pointerdown', () => {
    tabbed = null;
  });
  return panel;
}

/** @param {any} ctx @param {() => void} close closes the panel, once a view is saved */
export function savedViews(ctx, close) {
  const { state } = ctx;
  const current = state.views.views?.find((/** @type {any} */ v) => v.id === state.view.id) ?? null;
  const name = /** @type {HTMLInputElement} */ (element('input', { maxlength: 60, placeholder: 'View name', value: state.view.name ?? '' }));
  const differs = () => current && (current.layout !== state.view.layout || current.name !== name.value.trim() ||
    JSON.stringify(viewConfig(current.config)) !== JSON.stringify(state.view.config));
  const save = (/** @type {boolean} */ asNew) => ctx.act(async () => {
    await saveView(ctx, name.value, asNew);
    close();
  });
  const saveButton = /** @type {HTMLButtonElement} */ (element('button', { type: 'submit', class: 'primary' }));
  // A chosen view is renamed by typing its new name, so the button follows the
  // field as it changes, not only the view as it was drawn.
  const showState = () => {
    saveButton.disabled = Boolean(current && !differs());
    saveButton.textContent = current ? (differs() ? 'Save changes' : 'Saved') : 'Save view';
  };
  name.addEventListener('input', showState);
  showState();
  const choice = element('select', {
    'aria-label': 'Saved views',
    onchange: (/** @type {any} */ e) => ctx.act(() => chooseView(ctx, e.target.value || null)),
  }, element('option', { value: '' }, 'Default view'),
  (state.views.views ?? []).map((/** @type {any} */ v) => element('option', { value: v.id, selected: v.id === state.view.id }, `${v.name} · ${layoutLabel(v.layout)}`)));
  // Enter in the name saves, as the button beside it does.
  return element('form', {
    class: 'panel saved-views', 'aria-label': 'Saved views',
    onsubmit: (/** @type {Event} */ event) => {
      event.preventDefault();
      if (!saveButton.disabled) save(false);
    },
  },
  element('div', { class: 'form-row' }, choice, name,
    saveButton,
    current && element('button', { type: 'button', onclick: () => save(true) }, 'Save as new'),
    current && element('button', { type: 'button', class: 'danger', onclick: () => ctx.act(() => deleteView(ctx, current)) }, 'Delete view')));
}

/** @param {any} ctx @param {string} typed @param {boolean} asNew */
async function saveView(ctx, typed, asNew) {
  const { state } = ctx;
  const name = typed.trim() || `${layoutLabel(state.view.layout)} view`;
  const body = { name, layout: state.view.layout, config: state.view.config };
  const saved = state.view.id && !asNew
    ? await ctx.api.saveView(state.view, body)
    : await ctx.api.createView({ ...body, scope: state.scope });
  state.views = await ctx.api.choose(state.scope, saved.id);
  ctx.setView(saved);
  ctx.say(`View “${name}” saved.`);
}

/** @param {any} ctx @param {string | null} id */
async function chooseView(ctx, id) {
  const { state } = ctx;
  state.views = await ctx.api.choose(state.scope, id);
  const chosen = state.views.views?.find((/** @type {any} */ v) => v.id === id);
  ctx.setView(chosen ?? { id: null, name: '', layout: ctx.live ? 'list' : 'table', config: {}, revision: null });
  await ctx.loadCollection(false);
  focusViewChoice(ctx);
}

/**
 * The panel is drawn anew with the place's views: the focus goes back to
 * its list, where the person chose, rather than to the page's start.
 * @param {any} ctx
 */
function focusViewChoice(ctx) {
  /** @type {HTMLSelectElement | null} */ (ctx.stage.querySelector('.saved-views select'))?.focus();
}

/** @param {any} ctx @param {any} view */
async function deleteView(ctx, view) {
  if (!await confirmAction(`Delete the view “${view.name}”? Records are not affected.`, { confirm: 'Delete view', danger: true })) return;
  await ctx.api.deleteView(view);
  ctx.state.views = await ctx.api.views(ctx.state.scope);
  ctx.setView({ id: null, name: '', layout: ctx.live ? 'list' : 'table', config: {}, revision: null });
  ctx.say('View deleted.');
  await ctx.loadCollection(false);
  focusViewChoice(ctx);
}

/** @param {any} ctx @param {() => void} close */
export function propertiesPanel(ctx, close) {
  const { state } = ctx;
  const rows = element('div', { class: 'property-rows' });
  const addRow = (/** @type {any} */ property, focus = false) => {
    const type = /** @type {HTMLSelectElement} */ (element('select', { 'aria-label': 'Type' },
      PROPERTY_TYPES.map(([id, label]) => element('option', { value: id, selected: id === (property.type ?? 'text') }, label))));
    const options = /** @type {HTMLInputElement} */ (element('input', { placeholder: 'Options, comma separated', 'aria-label': 'Options', value: (property.options ?? []).join(', ') }));
    const sync = () => {
      options.disabled = !['select', 'multi'].includes(type.value);
    };
    type.addEventListener('change', sync);
    sync();
    const name = /** @type {HTMLInputElement} */ (element('input', { maxlength: 60, placeholder: 'Name', 'aria-label': 'Name', value: property.name ?? '', class: 'property-name' }));
    const row = element('div', { class: 'property-row' }, name, type, options,
      element('button', { type: 'button', class: 'quiet', onclick: () => removeRow(row, add) }, 'Remove'));
    rows.append(row);
    // A property added by the person is named next, so its name takes the caret.
    if (focus) name.focus();
  };
  const add = element('button', { type: 'button', onclick: () => addRow({}, true) }, 'Add property');
  for (const property of state.schema.properties ?? []) addRow(property);
  const save = () => ctx.act(async () => {
    const properties = [...rows.children].map((row) => {
      const [nameField, typeField, optionsField] = /** @type {any[]} */ ([...row.querySelectorAll('input, select')]);
      const property = { name: nameField.value.trim(), type: typeField.value };
      if (['select', 'multi'].includes(typeField.value)) property.options = splitTags(optionsField.value);
      return property;
    }).filter((property) => property.name);
    state.schema = await ctx.api.saveSchema(state.scope, properties, state.schema.revision);
    ctx.say(`${plural(properties.length, 'property', 'properties')} declared.`);
    state.panel = null;
    ctx.drawCollection();
  });
  return element('section', { class: 'panel properties-panel' },
    element('h3', null, `Properties of ${placeTitle(ctx.state)}`),
    element('p', { class: 'hint' }, "Declared properties type the Table's columns: text, a choice from options, several choices, a number, a checkbox, a date or a reference. Records keep their values; one that no longer fits is refused on its next save."),
    rows,
    element('div', { class: 'form-buttons' },
      add,
      element('button', { type: 'button', class: 'primary', onclick: save }, 'Save properties'),
      element('button', { type: 'button', class: 'quiet', onclick: close }, 'Close')));
}
