// @ts-check
// The collection: crumbs, the introduction, the database bar with its
// layouts, search and menu, and the items of the place in the chosen layout.
import { element, replace } from '../../../../shared/dom.js';
import { LAYOUTS, placeTitle } from '../model/vocabulary.js';
import { createQuick, keyboardToMenu, newRecordForm, uploadPicker } from './create.js';
import { drawItems } from './layouts.js';
import { viewSettings, savedViews, propertiesPanel } from './view_settings.js';
import { drawSearchResults } from './search.js';
import { drawGraph } from './graph.js';

/** @param {HTMLElement} stage */
export function drawLoading(stage) {
  replace(stage, element('div', { class: 'loading', 'aria-busy': 'true' },
    element('div', { class: 'shimmer wide' }), element('div', { class: 'shimmer' }), element('div', { class: 'shimmer' })));
}

/** @param {any} ctx */
function crumbs(ctx) {
  const { state } = ctx;
  const path = state.scope === 'home' ? [] : [...(state.scopeInfo?.path ?? []), { id: state.scope, title: placeTitle(state), type: 'folder' }];
  const items = [element('button', { type: 'button', class: 'crumb', onclick: () => ctx.act(() => ctx.openPlace('home')) }, 'Memory')];
  for (const item of path) {
    items.push(element('span', { class: 'crumb-gap', 'aria-hidden': 'true' }, '/'));
    items.push(element('button', {
      type: 'button', class: 'crumb',
      onclick: () => ctx.act(() => (item.type === 'folder' || item.id === state.scope ? ctx.openPlace(item.id) : ctx.openRecord(item.id))),
    }, item.title || 'Untitled'));
  }
  if (state.graphRoot) {
    items.push(element('span', { class: 'crumb-gap', 'aria-hidden': 'true' }, '/'));
    items.push(element('span', { class: 'crumb here' }, 'Graph around a record'));
  }
  return element('nav', { class: 'crumbs', 'aria-label': 'Where you are' }, items);
}

/** @param {any} ctx */
function introduction(ctx) {
  return element('header', { class: 'intro' },
    element('span', { class: 'intro-mark' }, ctx.live ? 'Collection' : 'Database'),
    element('h1', null, placeTitle(ctx.state)),
    element('p', { class: 'intro-line' }, 'A place to think, write, and bring your projects together.'),
    ctx.live && ctx.writable && element('button', { type: 'button', class: 'primary', onclick: () => ctx.act(() => createQuick(ctx, 'page')) },
      element('span', { class: 'ui-plus' }, '＋'), ' New page'));
}

const SEARCH_PAUSE_MS = 250;
/** The pending search of the field being typed into. */
let searchTimer = 0;

/**
 * The search form of the bar. It searches a moment after the person stops
 * typing (and at once on Enter); the redrawn field keeps the caret, so
 * typing goes on while the results change under it.
 * @param {any} ctx @param {string} placeholder
 */
function searchForm(ctx, placeholder) {
  const field = /** @type {HTMLInputElement} */ (element('input', {
    type: 'search', name: 'q', maxlength: 200, placeholder, 'aria-label': placeholder, value: ctx.state.searchText ?? '',
  }));
  const search = () => {
    clearTimeout(searchTimer);
    const typed = field.value;
    const q = typed.trim();
    ctx.state.searchText = typed;
    ctx.act(async () => {
      ctx.state.results = q ? (await ctx.api.search(q)).results ?? [] : null;
      // A newer query typed meanwhile draws its own results.
      if (ctx.state.searchText !== typed || ctx.state.mode !== 'collection') return;
      const caret = document.activeElement === field ? field.selectionStart : null;
      drawCollection(ctx);
      if (caret === null) return;
      const again = /** @type {HTMLInputElement | null} */ (ctx.stage.querySelector('input[type="search"]'));
      again?.focus();
      again?.setSelectionRange(caret, caret);
    });
  };
  field.addEventListener('input', () => {
    ctx.state.searchText = field.value;
    clearTimeout(searchTimer);
    searchTimer = window.setTimeout(search, SEARCH_PAUSE_MS);
  });
  return element('form', {
    class: 'search-form', role: 'search',
    onsubmit: (/** @type {Event} */ event) => {
      event.preventDefault();
      search();
    },
  }, field);
}

/** The id of a layout's tab, which labels the items it shows. @param {string} layout */
const tabId = (layout) => `memory-layout-${layout}`;

/**
 * The layouts as tabs; "＋" shows the ones beyond Table, Page and Graph.
 * As tabs do, they are one stop of Tab: the arrow keys, Home and End move
 * between the tabs shown, and Enter or Space opens one.
 * @param {any} ctx
 */
function layoutTabs(ctx) {
  const chosen = ctx.state.view.layout;
  const list = element('div', { class: 'layout-tablist', role: 'tablist', 'aria-label': 'Layouts' },
    LAYOUTS.map(([id, label]) => element('button', {
      type: 'button', class: 'layout-tab', role: 'tab', id: tabId(id), dataset: { layout: id },
      'aria-selected': String(chosen === id), 'aria-controls': 'memory-layout-items', tabindex: chosen === id ? '0' : '-1',
      // The layout draws the place anew, tabs and all: the tab chosen keeps
      // the focus, so the arrow keys go on from it.
      onclick: () => ctx.act(() => switchLayout(ctx, id))
        .then(() => /** @type {HTMLElement | null} */ (ctx.stage.querySelector(`#${tabId(id)}`))?.focus()),
    }, label)));
  list.addEventListener('keydown', (event) => {
    const shown = /** @type {HTMLElement[]} */ ([...list.querySelectorAll('.layout-tab')]).filter((tab) => tab.offsetParent !== null);
    const at = shown.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    const next = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: shown.length - 1 }[event.key];
    if (next === undefined || at === -1) return;
    event.preventDefault();
    const tab = shown[(next + shown.length) % shown.length];
    for (const other of shown) other.tabIndex = other === tab ? 0 : -1;
    tab.focus();
  });
  // "＋" shows every layout until it is pressed again, across redraws.
  return element('div', { class: `database-tabs${ctx.state.allLayouts ? ' all' : ''}` }, list,
    element('button', {
      type: 'button', class: 'layout-more', 'aria-label': 'More layouts', title: 'More layouts',
      'aria-expanded': String(Boolean(ctx.state.allLayouts)),
      onclick: (/** @type {Event} */ event) => {
        const button = /** @type {HTMLElement} */ (event.currentTarget);
        ctx.state.allLayouts = /** @type {HTMLElement} */ (button.parentElement).classList.toggle('all');
        button.setAttribute('aria-expanded', String(ctx.state.allLayouts));
      },
    }, element('span', { class: 'ui-plus' }, '＋')));
}

/** @param {any} ctx @param {string} layout */
async function switchLayout(ctx, layout) {
  const drawn = (/** @type {string} */ id) => id === 'graph' || id === 'canvas';
  const before = ctx.state.view.layout;
  ctx.state.view.layout = layout;
  if (drawn(before) || drawn(layout)) await ctx.loadCollection(false);
  else drawCollection(ctx);
}

/**
 * The "•••" menu. A choice closes it before it acts, so that a redraw the
 * choice makes does not draw it open again.
 * @param {HTMLElement} summary @param {...(Node | false | null)} choices
 */
function moreMenu(summary, ...choices) {
  const menu = element('details', { class: 'more-menu' }, summary, element('div', { class: 'menu-panel' }, ...choices));
  // The desktop engine draws a tooltip above everything, so the summary's
  // would cover the menu it opened: it has none while the menu is open.
  const tooltip = summary.getAttribute('title');
  if (tooltip) {
    menu.addEventListener('toggle', () => {
      if (menu.open) summary.removeAttribute('title');
      else summary.setAttribute('title', tooltip);
    });
  }
  menu.addEventListener('click', (event) => {
    if (/** @type {HTMLElement} */ (event.target).closest('.menu-panel button')) menu.removeAttribute('open');
  }, true);
  menu.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !menu.open) return;
    event.preventDefault();
    event.stopPropagation();
    menu.removeAttribute('open');
    summary.focus();
  });
  return menu;
}

/** @param {any} ctx */
function databaseBar(ctx) {
  const picker = uploadPicker(ctx);
  const menu = moreMenu(element('summary', { 'aria-label': 'More', title: 'More' }, '•••'),
    ctx.writable && element('button', { type: 'button', onclick: () => togglePanel(ctx, 'properties') }, 'Properties'),
    element('button', { type: 'button', onclick: () => togglePanel(ctx, 'settings') }, 'View settings'),
    element('button', { type: 'button', onclick: () => togglePanel(ctx, 'views') }, 'Saved views'),
    element('hr'),
    ctx.writable && element('button', { type: 'button', onclick: () => picker.click() }, 'Upload'),
    element('button', { type: 'button', onclick: () => ctx.act(ctx.openTrash) }, 'Trash'),
    element('button', { type: 'button', onclick: () => ctx.act(() => refresh(ctx)) }, 'Refresh'));
  return element('div', { class: 'database-bar' },
    layoutTabs(ctx),
    element('div', { class: 'bar-tools' },
      searchForm(ctx, 'Search entries'),
      ctx.writable && element('button', { type: 'button', class: 'primary', onclick: () => togglePanel(ctx, 'new') }, 'New entry'),
      menu, picker));
}

/** @param {any} ctx */
function viewOptions(ctx) {
  const picker = uploadPicker(ctx);
  return element('div', { class: 'database-bar' },
    element('div', { class: 'bar-tools' },
      searchForm(ctx, 'Search'),
      ctx.writable && element('button', { type: 'button', onclick: () => togglePanel(ctx, 'new') }, 'New'),
      moreMenu(element('summary', null, 'More'),
        ctx.writable && element('button', { type: 'button', onclick: () => picker.click() }, 'Upload'),
        element('button', { type: 'button', onclick: () => ctx.act(ctx.openTrash) }, 'Trash'),
        element('button', { type: 'button', onclick: () => ctx.act(() => refresh(ctx)) }, 'Refresh')),
      picker),
    layoutTabs(ctx));
}

/** Refresh from the place's menu: the place read and drawn anew, the keyboard back on the menu. @param {any} ctx */
async function refresh(ctx) {
  await ctx.loadCollection(false);
  keyboardToMenu(ctx);
}

// Where the caret goes in a panel as it opens: a view is saved under a
// name, so the caret waits in it; the settings start at their first choice,
// the declared properties at their first name (or "Add property").
const FIRST_FIELD = {
  views: '.saved-views input', settings: '.view-settings select', properties: '.properties-panel input, .properties-panel button',
};

/** Opens one of the panels under the bar, or closes it when it is open. @param {any} ctx @param {string} name */
function togglePanel(ctx, name) {
  if (ctx.state.panel === name) {
    closePanel(ctx);
    return;
  }
  ctx.state.panel = name;
  drawCollection(ctx);
  const first = FIRST_FIELD[name];
  if (first) /** @type {HTMLElement | null} */ (ctx.stage.querySelector(first))?.focus();
}

/**
 * Closes the open panel and gives the caret back to the control that opened
 * it: the "•••" menu of the bar (or "New entry" for the new-record form).
 * @param {any} ctx
 */
function closePanel(ctx) {
  const opened = ctx.state.panel;
  ctx.state.panel = null;
  drawCollection(ctx);
  const from = opened === 'new' ? '.bar-tools > button.primary, .bar-tools > button' : '.more-menu > summary';
  /** @type {HTMLElement | null} */ (ctx.stage.querySelector(from))?.focus();
}

// Panels whose fields are sent only when the person asks: while one stays
// open on the same place, a redraw of the screen (the place opened again, a
// refresh, a late answer of an earlier load) moves it into the new screen as
// it is, instead of drawing it again without what was typed.
const TYPED_PANELS = new Set(['new', 'properties']);

/** @param {any} ctx */
function panel(ctx) {
  const { state } = ctx;
  const kept = ctx.keptPanel;
  if (TYPED_PANELS.has(state.panel) && kept?.name === state.panel && kept.scope === state.scope) {
    // Moving the panel takes the caret out of it: it goes back where it was.
    const focused = /** @type {HTMLElement | null} */ (kept.node.contains(document.activeElement) ? document.activeElement : null);
    if (focused) queueMicrotask(() => focused.focus());
    return kept.node;
  }
  const drawn = panelFor(ctx);
  ctx.keptPanel = drawn && TYPED_PANELS.has(state.panel) ? { name: state.panel, scope: state.scope, node: drawn } : null;
  return drawn;
}

/** @param {any} ctx */
function panelFor(ctx) {
  const close = () => closePanel(ctx);
  switch (ctx.state.panel) {
    case 'new': return newRecordForm(ctx, close);
    case 'settings': return closesOnEscape(viewSettings(ctx), close);
    case 'views': return closesOnEscape(savedViews(ctx, close), close);
    case 'properties': return ctx.writable ? propertiesPanel(ctx, close) : null;
    default: return null;
  }
}

/**
 * Escape closes a panel of settings. The panels of typed rows (a new record,
 * declared properties) close only by their buttons, so a stray Escape never
 * throws away what was typed.
 * @param {HTMLElement} panel @param {() => void} close
 */
function closesOnEscape(panel, close) {
  panel.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    event.preventDefault();
    close();
  });
  return panel;
}

/** Draws the whole collection screen from the state. @param {any} ctx */
export function drawCollection(ctx) {
  const { state, stage } = ctx;
  if (state.mode !== 'collection') return;
  const items = element('div', {
    class: 'items', dataset: { layout: state.view.layout },
    id: 'memory-layout-items', role: 'tabpanel', 'aria-labelledby': tabId(state.view.layout),
  });
  // A redraw of the same place the person did not ask for (a look for
  // changes answered after the menu was opened, a return to the tab) leaves
  // an open menu open.
  const menuOpen = ctx.drawnScope === state.scope && /** @type {HTMLDetailsElement | null} */ (stage.querySelector('.more-menu'))?.open;
  ctx.drawnScope = state.scope;
  replace(stage,
    element('div', { class: 'collection' },
      crumbs(ctx),
      introduction(ctx),
      ctx.live ? viewOptions(ctx) : databaseBar(ctx),
      panel(ctx),
      items));
  if (menuOpen) /** @type {HTMLDetailsElement} */ (stage.querySelector('.more-menu')).open = true;
  if (state.results) {
    drawSearchResults(ctx, items);
    return;
  }
  if (state.view.layout === 'graph') {
    drawGraph(ctx, items);
    return;
  }
  if (state.view.layout === 'canvas') {
    drawCanvas(ctx, items);
    return;
  }
  drawItems(ctx, items);
  if (state.cursor) {
    items.append(element('button', { type: 'button', class: 'more-button', onclick: () => ctx.act(() => showMore(ctx)) }, 'More'));
  }
}

/**
 * Reads the place's next page of records; the keyboard, on "More" until it
 * went with it, goes on at the first record read, where the list goes on.
 * @param {any} ctx
 */
async function showMore(ctx) {
  const before = ctx.state.records.length;
  await ctx.loadCollection(true);
  const first = ctx.state.records[before];
  if (first) /** @type {HTMLElement | null} */ (ctx.stage.querySelector(`[data-open="${CSS.escape(first.id)}"]`))?.focus();
}

/** The Canvas board embedded for the place, when the host can. @param {any} ctx @param {HTMLElement} items */
async function drawCanvas(ctx, items) {
  if (typeof ctx.shell.embed !== 'function') {
    replace(items, element('p', { class: 'empty-line' }, 'This Elvast cannot show Canvas inside Memory yet.'));
    return;
  }
  const host = element('div', { class: 'canvas-host' });
  replace(items, host);
  try {
    ctx.canvas?.destroy?.();
    ctx.canvas = await ctx.shell.embed('canvas', host, {
      anchor: ctx.state.scope === 'home' ? null : ctx.state.scope,
      openRecord: (/** @type {string} */ id) => ctx.act(() => ctx.openRecord(id)),
    });
  } catch (error) {
    replace(items, element('p', { class: 'empty-line error' }, error?.message || 'Please try again.'));
  }
}
