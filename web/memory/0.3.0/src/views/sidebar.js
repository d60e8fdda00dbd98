// @ts-check
// The sidebar: "Memory", collapse, Search, New page, the tree of pages and
// folders, and at its foot Canvas and Trash.
import { element, replace } from '../../../../shared/dom.js';
import { keepFocus } from '../../../../shared/focus.js';
import { KIND_IDS, kindLabel } from '../model/vocabulary.js';
import { createQuick } from './create.js';
import { glyph } from './item.js';

const shortcut = () => (/Mac|iPhone|iPad/.test(navigator.platform) ? '⌘K' : 'Ctrl+K');

/** Expanded tree nodes and their children, kept across redraws. */
const expanded = new WeakMap();
/** The last answer read for each level of the tree, by parent. */
const answers = new WeakMap();
/** For each set of answers, the tag each level's answer came with, by parent. */
const levelTags = new WeakMap();

/**
 * Reads a level of the tree, keeping the tag its answer comes with.
 * @param {any} ctx @param {Map<string, Promise<any>>} read @param {string} parent
 */
function readLevel(ctx, read, parent) {
  if (!levelTags.has(read)) levelTags.set(read, new Map());
  const look = { tag: null };
  levelTags.get(read).set(parent, look);
  read.set(parent, ctx.api.children(parent, look));
}

/**
 * The tag every level drawn now was read with, or null when they differ (the
 * store changed between two reads) or one has none yet.
 * @param {any} ctx
 * @returns {string | null}
 */
export function sidebarTag(ctx) {
  const looks = [...(levelTags.get(answers.get(ctx))?.values() ?? [])];
  const first = looks[0]?.tag ?? null;
  return first && looks.every((look) => look.tag === first) ? first : null;
}

/**
 * Draws the sidebar and reads its tree. With `reuse`, a level already read
 * (or being read) is drawn from that answer instead of being asked for again:
 * a redraw that only moves the highlight needs no new request. Settles once
 * the top level of the tree is drawn (or its failure is).
 * @param {any} ctx @param {HTMLElement} sidebar @param {boolean} [reuse]
 * @returns {Promise<void>}
 */
export function drawSidebar(ctx, sidebar, reuse = false) {
  refocus.set(ctx, keepFocus(sidebar, { key: sidebarKey }));
  if (!expanded.has(ctx)) expanded.set(ctx, new Map());
  if (!answers.has(ctx) || !reuse) answers.set(ctx, new Map());
  const open = expanded.get(ctx);
  const collapsed = sidebar.parentElement?.classList.contains('collapsed');
  const collapse = element('button', {
    type: 'button', class: 'icon-button sidebar-toggle',
    'aria-label': collapsed ? 'Expand sidebar' : 'Collapse sidebar', title: collapsed ? 'Expand sidebar' : 'Collapse sidebar',
    onclick: () => ctx.toggleSidebar(!collapsed),
  }, '‹');
  const nav = (/** @type {() => Promise<any>} */ work) => () => {
    ctx.afterSidebarNavigation();
    ctx.act(work);
  };
  // The tree drawn before stays until the new answer replaces it, so a
  // redraw never flashes the empty hint over a tree that has pages.
  const before = sidebar.querySelector('.sidebar-body > .tree');
  const tree = element('ul', { class: 'tree', 'aria-label': 'Pages and folders' },
    before?.childNodes.length ? [...before.childNodes] : element('li', { class: 'tree-hint' }, 'Your pages and folders appear here.'));
  replace(sidebar,
    element('div', { class: 'sidebar-head' },
      element('button', { type: 'button', class: 'sidebar-title', onclick: nav(() => ctx.openPlace('home')) }, 'Memory'),
      collapse),
    element('div', { class: 'sidebar-body' },
      element('button', { type: 'button', class: 'sidebar-action', onclick: nav(ctx.focusSearch), 'aria-keyshortcuts': 'Control+K Meta+K' },
        element('span', null, 'Search'), element('kbd', { 'aria-hidden': 'true' }, shortcut())),
      ctx.writable && element('button', { type: 'button', class: 'sidebar-action', onclick: nav(() => createQuick(ctx, 'page')) }, 'New page'),
      tree),
    element('div', { class: 'sidebar-foot' },
      element('button', { type: 'button', class: 'sidebar-action', onclick: nav(() => ctx.openPlace('home', { layout: 'canvas' })) }, 'Canvas'),
      element('button', { type: 'button', class: 'sidebar-action', onclick: nav(ctx.openTrash) }, 'Trash')),
    element('button', { type: 'button', class: 'sidebar-menu', onclick: () => ctx.toggleSidebar(false) }, 'Menu'));
  refocus.get(ctx)?.();
  return fillLevel(ctx, open, tree, 'home', true);
}

/**
 * Gives the keyboard back to the control of the same job once the sidebar
 * is drawn anew, called again as each level of the tree is drawn: a key
 * press on a twisty or the toggle draws the sidebar again, and the focus
 * would otherwise fall back to the page's start.
 * @type {WeakMap<object, () => boolean>}
 */
const refocus = new WeakMap();

/**
 * The job of a sidebar control: the toggle, a node's twisty or label, or one
 * of the sidebar's own buttons. The control that opened or closed the sidebar keeps the focus or, on a narrow
 * screen, where the drawer's toggle and "Menu" take each other's place, the
 * one shown now takes it.
 * @param {HTMLElement} node
 */
function sidebarKey(node) {
  if (node.classList.contains('sidebar-toggle') || node.classList.contains('sidebar-menu')) return 'toggle';
  if (node.classList.contains('tree-twisty') || node.classList.contains('tree-label')) return `${node.className}:${node.dataset.id}`;
  // Memory, Search, New page, Canvas and Trash lead elsewhere; pressed from
  // the keyboard, each keeps it as the sidebar is drawn for where it led.
  if (node.classList.contains('sidebar-title') || node.classList.contains('sidebar-action')) return `action:${node.textContent}`;
  return null;
}

/**
 * Reads again every level of the tree drawn now and draws the tree again
 * only when one of them changed, so a periodic look for changes leaves an
 * unchanged sidebar (its scroll, its hover) as it is.
 * @param {any} ctx @param {HTMLElement} sidebar
 */
export async function refreshSidebar(ctx, sidebar) {
  const drawn = answers.get(ctx);
  if (!drawn) {
    drawSidebar(ctx, sidebar);
    return;
  }
  const fresh = new Map();
  for (const parent of drawn.keys()) readLevel(ctx, fresh, parent);
  // A failed read is drawn (or compared) where it is awaited, not reported twice.
  for (const answer of fresh.values()) answer.catch(() => {});
  const text = async (/** @type {Promise<any>} */ answer) => JSON.stringify(await answer.catch((/** @type {any} */ error) => ({ error: error?.message })));
  for (const [parent, answer] of fresh) {
    if ((await text(answer)) === (await text(drawn.get(parent)))) continue;
    if (ctx.isDestroyed() || answers.get(ctx) !== drawn) return;
    answers.set(ctx, fresh);
    drawSidebar(ctx, sidebar, true);
    return;
  }
  // What is drawn is what was just read: it is as new as the fresh reads' tags.
  if (answers.get(ctx) === drawn) levelTags.set(drawn, levelTags.get(fresh));
}

/** @param {any} ctx @param {Map<string, boolean>} open @param {HTMLElement} list @param {string} parent @param {boolean} top */
async function fillLevel(ctx, open, list, parent, top) {
  const read = answers.get(ctx);
  if (!read.has(parent)) readLevel(ctx, read, parent);
  let records;
  try {
    records = ((await read.get(parent)).records ?? []).filter((/** @type {any} */ r) => KIND_IDS.includes(r.type));
  } catch (error) {
    replace(list, element('li', { class: 'tree-hint error' }, error?.message || 'Please try again.'));
    return;
  }
  if (ctx.isDestroyed()) return;
  if (!records.length) {
    replace(list, top ? element('li', { class: 'tree-hint' }, 'No pages yet. Start with a new page.') : null);
    return;
  }
  replace(list, records.map((/** @type {any} */ record) => treeNode(ctx, open, record)));
  refocus.get(ctx)?.();
}

/** @param {any} ctx @param {Map<string, boolean>} open @param {any} record */
function treeNode(ctx, open, record) {
  const title = record.title || kindLabel(record.type) || 'Untitled';
  const container = record.type === 'folder' || record.type === 'page';
  const isOpen = open.get(record.id) === true;
  const children = element('ul', { class: 'tree' });
  const current = isCurrent(ctx, record.id);
  const go = () => {
    ctx.afterSidebarNavigation();
    ctx.act(() => (record.type === 'folder' ? ctx.openPlace(record.id) : ctx.openRecord(record.id)));
  };
  // Nested lists of buttons: each is reached with Tab and pressed as any
  // button is; the twisty's name says what pressing it does.
  const node = element('li', null,
    element('div', { class: `tree-row${current ? ' current' : ''}`, 'aria-current': current ? 'page' : false },
      container
        ? element('button', {
          type: 'button', class: 'tree-twisty', dataset: { id: record.id }, 'aria-label': isOpen ? `Collapse ${title}` : `Expand ${title}`,
          onclick: () => {
            open.set(record.id, !isOpen);
            ctx.reloadTree();
          },
        }, isOpen ? '▾' : '▸')
        : element('span', { class: 'tree-twisty' }),
      element('button', { type: 'button', class: 'tree-label', dataset: { id: record.id }, onclick: go, title },
        element('span', { class: 'tree-icon', 'aria-hidden': 'true' }, glyph(record.type)),
        element('span', { class: 'tree-title' }, title)),
      container && ctx.writable && element('button', {
        type: 'button', class: 'tree-add', 'aria-label': `New page inside ${title}`, title: `New page inside ${title}`,
        onclick: () => ctx.act(async () => {
          // The place opens in the tree as well, so the new page shows there under it.
          open.set(record.id, true);
          await ctx.openPlace(record.id);
          await createQuick(ctx, 'page');
        }),
      }, '+')),
    isOpen && children);
  if (isOpen) fillLevel(ctx, open, children, record.id, false);
  return node;
}

/** Whether the record is the place, the open record, or one of their ancestors. @param {any} ctx @param {string} id */
function isCurrent(ctx, id) {
  const { state } = ctx;
  if (state.mode === 'collection' && state.scope === id) return true;
  const path = state.mode === 'record' ? ctx.openPath?.() ?? [] : state.scopeInfo?.path ?? [];
  return path.some((/** @type {any} */ item) => item.id === id) || (state.mode === 'record' && ctx.openId?.() === id);
}
