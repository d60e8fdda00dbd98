// @ts-check
// The Canvas application: `mount(root, shell)` shows the profile's Canvases,
// one board at a time, with a chooser; `embed(element, shell, options)` puts
// one board inside another application (an agent's profile). This is the
// only module with effects at load.
import { confirmAction } from '../../../shared/dialog.js';
import { element, replace } from '../../../shared/dom.js';
import { besideModule } from '../../../shared/module_address.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';
import { canvasApi } from './api.js';
import { createBoard } from './board.js';

/** @param {any} shell */
function checkShell(shell) {
  if (!shell || shell.interfaceVersion !== 1) throw new Error('Canvas requires shell interface 1.');
}

// The board sizes its surface from the drawn scroller, so it is put in place
// and loaded only once the sheet has loaded: a busy computer would otherwise
// show it unstyled first, and measured unstyled.
const styled = () => linkStylesheet(besideModule('./style.css', import.meta.url));

/**
 * @param {HTMLElement} root
 * @param {any} shell
 */
export function mount(root, shell) {
  checkShell(shell);
  const sheet = styled();
  const api = canvasApi(shell.request);
  const chooser = /** @type {HTMLSelectElement} */ (element('select', { class: 'canvas-chooser', 'aria-label': 'Canvas' }));
  const slot = element('div', { class: 'canvas-slot' });
  const removal = element('button', { type: 'button', class: 'canvas-remove', hidden: true, onclick: () => removeCanvas() }, 'Remove this Canvas');
  const app = element('section', { class: 'canvas-app' },
    element('nav', { class: 'canvas-nav' }, element('span', { class: 'canvas-nav-label' }, 'Canvas'), chooser, removal), slot);
  root.replaceChildren();
  let destroyed = false;
  /** @type {any[]} */
  let canvases = [];
  const current = () => shell.route?.().canvas || 'home';

  const board = createBoard(slot, shell, {
    canvasId: current(),
    openRecord: (id) => shell.openRecord?.(id),
    onLoad: (view) => {
      // Only the Canvas of a Memory record can be removed; the home and agents' Canvases stay.
      removal.hidden = view.anchor?.kind !== 'record';
      if (!canvases.some((entry) => entry.id === view.id)) listCanvases();
      else drawChooser(view.id);
    },
    onChange: () => listCanvases(),
  });

  /** @param {string} selected */
  function drawChooser(selected) {
    replace(chooser, canvases.map((entry) => element('option', { value: entry.id, selected: entry.id === selected, disabled: !entry.available },
      `${entry.title}${entry.anchor?.kind === 'agent' ? '' : entry.anchor?.kind === 'record' ? ' · record' : ''} (${entry.cards})`)));
  }

  async function listCanvases() {
    try {
      const answer = await api.list();
      canvases = answer?.canvases ?? [];
      drawChooser(board.view?.id ?? '');
    } catch {
      // The board still works without the chooser's list.
    }
  }

  async function removeCanvas() {
    const view = board.view;
    if (!view || !await confirmAction(`Remove the Canvas of “${view.title}”? Its cards go; the Memory records stay.`,
      { confirm: 'Remove Canvas', danger: true })) return;
    try {
      await api.remove(view);
      shell.setRoute?.({});
      await board.openCanvas('home');
      await listCanvases();
      board.say('The Canvas was removed; its records stay in Memory.');
    } catch (error) {
      board.say(/** @type {any} */ (error)?.message || 'Please try again.', true);
    }
  }

  chooser.addEventListener('change', async () => {
    const next = chooser.value;
    if (!(await board.canClose())) {
      drawChooser(board.view?.id ?? '');
      return;
    }
    const home = canvases[0]?.id === next && canvases[0]?.anchor?.kind === 'home';
    shell.setRoute?.(home ? {} : { canvas: next });
    await board.openCanvas(home ? 'home' : next);
  });

  sheet.then(() => {
    if (destroyed) return;
    root.replaceChildren(app);
    board.load();
  });
  return {
    canLeave: () => board.canClose(),
    routeChanged: () => board.openCanvas(current()),
    destroy: () => {
      destroyed = true;
      board.destroy();
    },
  };
}

/**
 * The anchor an embedding page names: {kind, id}; a bare record id (a
 * Memory place) names that record's Canvas; none names the home Canvas.
 * @param {any} anchor @returns {{kind: string, id: string}}
 */
function anchorOf(anchor) {
  if (anchor && typeof anchor === 'object' && typeof anchor.kind === 'string') return { kind: anchor.kind, id: String(anchor.id ?? '') };
  if (typeof anchor === 'string' && anchor && anchor !== 'home') return { kind: 'record', id: anchor };
  return { kind: 'home', id: '' };
}

/**
 * One board inside another application's page.
 * @param {HTMLElement} element
 * @param {any} shell
 * @param {Omit<import('./board.js').BoardOptions, 'anchor'> & {anchor?: any}} [options]
 */
export function embed(element, shell, options = {}) {
  checkShell(shell);
  element.classList.add('canvas-embedded');
  const anchor = anchorOf(options.anchor);
  /** @type {ReturnType<typeof createBoard> | null} */ let board = null;
  let destroyed = false;
  styled().then(() => {
    if (destroyed) return;
    board = createBoard(element, shell, anchor.kind === 'home' ? { ...options, anchor: undefined, canvasId: 'home' } : { ...options, anchor });
    board.load();
  });
  // Until the board is made there is nothing on it to keep or to lose.
  return {
    canClose: () => board?.canClose() ?? true,
    canLeave: () => board?.canClose() ?? true,
    hasUnsavedChanges: () => board?.hasUnsavedChanges() ?? false,
    reload: () => board?.load(),
    destroy: () => {
      destroyed = true;
      board?.destroy();
    },
  };
}
