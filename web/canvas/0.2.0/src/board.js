// @ts-check
// One Canvas as a board: its cards where they were placed, dragged to move,
// edited and removed, with a side panel to place Memory records and write
// notes. Every change is sent with the revision of the view it was made on,
// one at a time, and the answered view replaces the board.
import { element, replace } from '../../../shared/dom.js';
import { confirmAction } from '../../../shared/dialog.js';
import { noticeLine } from '../../../shared/notice.js';
import { canvasApi } from './api.js';
import { attachMoving } from './moving.js';
import { DEFAULT_LIMITS, boardSize, dropPosition, readingOrder } from './model/board.js';
import { drawCard } from './views/card.js';
import { drawNoteForm, drawRecordEditor, drawSettingEditor, drawSources, updateSources } from './views/side.js';

const CHANGED_ELSEWHERE = 'This Canvas changed elsewhere, so it was reloaded. Make your change again on the current board.';
const DISCARD = 'Discard the changes you have not saved on this Canvas?';

/**
 * @typedef {object} BoardOptions
 * @property {{kind: string, id: string}} [anchor] the Canvas of an agent, a record or the home
 * @property {string} [canvasId] a Canvas by id ("home" for the home Canvas)
 * @property {number} [height] the board's height in pixels when embedded
 * @property {(id: string, focus?: any) => void} [openRecord]
 * @property {() => void} [onChange] after every saved change
 * @property {(view: any) => void} [onLoad] after every view the board shows
 */

/**
 * @param {HTMLElement} host
 * @param {any} shell the host's shell interface 1
 * @param {BoardOptions} options
 */
export function createBoard(host, shell, options) {
  const api = canvasApi(shell.request);
  const B = {
    view: /** @type {any} */ (null), target: options.anchor ? null : options.canvasId ?? 'home',
    side: /** @type {null | {kind: 'sources' | 'note' | 'edit', cardId?: string, record?: any}} */ (null),
    sources: { q: '', records: /** @type {any[]} */ ([]), next: /** @type {string | null} */ (null), loading: false },
    sideDirty: false, pending: 0, destroyed: false, chain: Promise.resolve(), load: 0,
  };

  const notice = element('p', { class: 'canvas-notice', role: 'status' });
  const title = element('h2', { class: 'canvas-title' }, 'Canvas');
  const facts = element('p', { class: 'canvas-facts' });
  const toolbar = element('header', { class: 'canvas-toolbar' },
    element('div', { class: 'canvas-heading' }, title, facts),
    element('div', { class: 'canvas-actions' },
      element('button', { type: 'button', dataset: { side: 'sources' }, onclick: () => openSide({ kind: 'sources' }) },
        element('span', { class: 'ui-plus' }, '＋'), ' Add a record'),
      element('button', { type: 'button', dataset: { side: 'note' }, onclick: () => openSide({ kind: 'note' }) }, 'New note')));
  const surface = element('div', { class: 'canvas-surface', role: 'list', 'aria-label': 'Cards' });
  const scroller = element('div', { class: 'canvas-scroll' }, surface);
  const side = element('aside', { class: 'canvas-side', hidden: true });
  const summary = element('p', { class: 'canvas-summary', hidden: true });
  const frame = element('section', { class: 'canvas-board' }, toolbar, notice, summary, element('div', { class: 'canvas-body' }, scroller, side));
  if (options.height) frame.style.setProperty('height', `${options.height}px`);
  host.append(frame);

  const say = noticeLine(notice);

  // ---- Loading and changing --------------------------------------------------

  async function load() {
    const number = ++B.load;
    try {
      const view = options.anchor ? await api.openAnchor(options.anchor.kind, options.anchor.id) : await api.open(B.target ?? 'home');
      if (number !== B.load || B.destroyed) return;
      show(view);
    } catch (error) {
      if (number === B.load && !B.destroyed) {
        say(/** @type {any} */ (error)?.message || 'This Canvas could not be opened.', true);
        replace(surface);
      }
    }
  }

  /** @param {any} view */
  function show(view) {
    B.view = view;
    draw();
    options.onLoad?.(view);
  }

  /**
   * Runs one change after the ones before it, on the view as it is then; a
   * stale revision reloads the board and says so.
   * @param {(view: any) => Promise<any>} change @param {string} [done]
   */
  /**
   * Runs one change of the board after those before it; `done` is said when
   * it went through, with `undo` offered beside it when the change can be taken back.
   * @param {(view: any) => Promise<any>} change @param {string} [done] @param {() => any} [undo]
   */
  function mutate(change, done, undo) {
    B.pending += 1;
    const run = B.chain.then(async () => {
      if (!B.view || B.destroyed) return false;
      try {
        const view = await change(B.view);
        if (B.destroyed) return false;
        show(view);
        say(done ?? '', false, undo ? { action: { label: 'Undo', run: undo } } : {});
        options.onChange?.();
        return true;
      } catch (error) {
        const status = /** @type {any} */ (error)?.status;
        if (status === 412) {
          await load();
          say(CHANGED_ELSEWHERE, true);
        } else {
          say(/** @type {any} */ (error)?.message || 'Please try again.', true);
          draw();
        }
        return false;
      } finally {
        B.pending -= 1;
      }
    });
    B.chain = run.then(() => undefined);
    return run;
  }

  // ---- Drawing ----------------------------------------------------------------

  function draw() {
    const view = B.view;
    if (!view) return;
    title.textContent = view.title || 'Canvas';
    const cards = Array.isArray(view.cards) ? view.cards : [];
    facts.textContent = cards.length === 1 ? '1 card' : `${cards.length} cards`;
    const agentCanvas = view.anchor?.kind === 'agent';
    const effective = view.settings?.effective;
    summary.hidden = !effective;
    if (effective) summary.textContent = effective.accessText ?? '';
    const limits = view.limits ?? DEFAULT_LIMITS;
    // The surface sits inside a margin of 16 pixels on each side.
    // An empty board is as large as its empty state, which then always shows,
    // however little room the board was given.
    const size = boardSize(cards, { width: Math.max(scroller.clientWidth - 32, 0), height: Math.max(scroller.clientHeight - 32, 0) }, limits);
    for (const [property, value] of [['width', size.width], ['height', size.height]]) {
      if (cards.length) surface.style.setProperty(property, `${value}px`);
      else surface.style.removeProperty(property);
    }
    const editing = B.side?.kind === 'edit' ? B.side.cardId : null;
    replace(surface, cards.length
      ? readingOrder(cards).map((card) => drawCard(card, view, { editing: card.id === editing, agentCanvas }))
      : element('div', { class: 'canvas-empty' },
        element('p', null, 'This Canvas has no cards yet.'),
        element('p', { class: 'canvas-hint' }, 'Place Memory records or write a note; drag a card by its title to move it.')));
    drawSide();
  }

  function drawSide() {
    side.hidden = !B.side;
    for (const button of toolbar.querySelectorAll('[data-side]')) {
      button.setAttribute('aria-pressed', String(B.side?.kind === /** @type {HTMLElement} */ (button).dataset.side));
    }
    if (!B.side) {
      replace(side);
      return;
    }
    if (B.side.kind === 'sources') {
      // A record already on the board, however it came there, is offered to be placed again.
      const placed = new Set((B.view?.cards ?? []).map((/** @type {any} */ card) => card.recordId).filter(Boolean));
      const drawn = drawSources({ ...B.sources, placed }, { search: searchSources, more: moreSources, place, close: closeSide });
      const shown = side.querySelector(':scope > .canvas-sources-part');
      if (shown) {
        updateSources(shown, drawn);
        return;
      }
      // The list opens at its search field, as the forms open at their
      // first field: it comes after every card, so Tab alone reached it only
      // past all of them.
      replace(side, drawn);
      drawn.querySelector('input')?.focus();
      return;
    }
    // A form keeps what the person typed across redraws of the board.
    if (side.firstElementChild?.classList.contains('canvas-form') && side.dataset.for === sideKey()) return;
    side.dataset.for = sideKey();
    if (B.side.kind === 'note') {
      replace(side, drawNoteForm({ submit: addNote, close: closeSide, changed: () => { B.sideDirty = true; } }));
    } else if (B.side.record) {
      const record = B.side.record;
      replace(side, drawRecordEditor(record, {
        save: (t, x) => saveRecord(record, t, x), close: closeSide, changed: () => { B.sideDirty = true; },
        open: () => openRecord(record.id),
      }));
    } else {
      const card = B.view?.cards?.find((/** @type {any} */ c) => c.id === B.side?.cardId);
      const descriptor = card ? B.view.settings?.settings?.[card.setting] : null;
      if (!card || !descriptor) {
        closeSide();
        return;
      }
      replace(side, drawSettingEditor(card, descriptor, {
        save: (value) => saveSetting(card.id, value), close: closeSide, changed: () => { B.sideDirty = true; },
      }));
    }
    side.querySelector('input, textarea, select')?.focus?.();
  }

  const sideKey = () => `${B.side?.kind}:${B.side?.cardId ?? ''}`;

  // ---- The side panel ------------------------------------------------------------

  /** @param {NonNullable<typeof B.side>} next */
  async function openSide(next) {
    if (B.side && B.sideDirty && !await confirmAction(DISCARD, { confirm: 'Discard', cancel: 'Keep editing', danger: true })) return;
    B.sideDirty = false;
    side.dataset.for = '';
    if (B.side?.kind === next.kind && next.kind !== 'edit') {
      closeSide();
      return;
    }
    B.side = next;
    draw();
    if (next.kind === 'sources' && !B.sources.records.length) await searchSources(B.sources.q);
  }

  function closeSide() {
    const closed = B.side;
    B.side = null;
    B.sideDirty = false;
    side.dataset.for = '';
    draw();
    // The panel's controls went with it: a keyboard left on nothing goes
    // back to what opened the panel, its toolbar button or its card.
    if (!closed || (document.activeElement && document.activeElement !== document.body)) return;
    if (closed.cardId && focusCard(closed.cardId)) return;
    /** @type {HTMLElement | null} */ (toolbar.querySelector(`[data-side="${closed.kind}"]`))?.focus();
  }

  /** @param {string} q */
  async function searchSources(q) {
    B.sources.q = q;
    B.sources.loading = true;
    try {
      const answer = await api.sources(q, null);
      if (B.sources.q !== q) return;
      B.sources.records = answer?.records ?? [];
      B.sources.next = answer?.nextCursor ?? null;
    } catch (error) {
      say(/** @type {any} */ (error)?.message || 'Memory could not be searched.', true);
    } finally {
      B.sources.loading = false;
    }
    if (B.side?.kind === 'sources') drawSide();
  }

  async function moreSources() {
    if (!B.sources.next) return;
    try {
      const answer = await api.sources(B.sources.q, B.sources.next);
      B.sources.records = [...B.sources.records, ...(answer?.records ?? [])];
      B.sources.next = answer?.nextCursor ?? null;
    } catch (error) {
      say(/** @type {any} */ (error)?.message || 'Memory could not be searched.', true);
    }
    drawSide();
  }

  /** @param {string} recordId */
  function place(recordId) {
    const before = new Set((B.view?.cards ?? []).map((/** @type {any} */ card) => card.id));
    // Undo takes off the card this placing added, and only that one.
    const unplace = () => {
      const added = (B.view?.cards ?? []).find((/** @type {any} */ card) => card.recordId === recordId && !before.has(card.id));
      if (!added) return;
      mutate((view) => api.removeCard(view, added.id), 'The card was taken off the Canvas.');
    };
    return mutate((view) => api.addCard(view, { recordId }), 'The record was placed on the Canvas.', unplace);
  }

  /** @param {string} noteTitle @param {string} text */
  async function addNote(noteTitle, text) {
    const before = new Set((B.view?.cards ?? []).map((/** @type {any} */ card) => card.id));
    const ok = await mutate((view) => api.addNote(view, { title: noteTitle, text }), 'The note was saved in Memory and placed.');
    if (!ok) return;
    closeSide();
    // The form goes with the keyboard in it: the keyboard goes on to the new note.
    const added = (B.view?.cards ?? []).find((/** @type {any} */ card) => !before.has(card.id));
    if (!added || !focusCard(added.id)) /** @type {HTMLElement | null} */ (toolbar.querySelector('[data-side="note"]'))?.focus();
  }

  /** Puts the keyboard on a card's title, by which it is moved. @param {string} id */
  function focusCard(id) {
    const head = /** @type {HTMLElement | null} */ (surface.querySelector(`[data-move="${CSS.escape(id)}"]`));
    head?.focus();
    return !!head;
  }

  /**
   * Removes a card; the keyboard goes on to the card after it (or before it),
   * or to Add a record on an emptied board, rather than with the card.
   * @param {any} card
   */
  async function removeCard(card) {
    const order = (B.view?.cards ?? []).map((/** @type {any} */ c) => c.id);
    const at = order.indexOf(card.id);
    const ok = await mutate((view) => api.removeCard(view, card.id), 'The card was removed; the record stays in Memory.', () => putBack(card));
    if (!ok) return;
    const left = new Set((B.view?.cards ?? []).map((/** @type {any} */ c) => c.id));
    const next = [...order.slice(at + 1), ...order.slice(0, at).reverse()].find((id) => left.has(id));
    if (!next || !focusCard(next)) /** @type {HTMLElement | null} */ (toolbar.querySelector('[data-side="sources"]'))?.focus();
  }

  /** @param {string} cardId @param {any} value */
  async function saveSetting(cardId, value) {
    const ok = await mutate((view) => api.changeCard(view, cardId, { value }), 'The setting was saved.');
    if (ok) closeSide();
  }

  /** @param {any} record @param {string} recordTitle @param {string} text */
  async function saveRecord(record, recordTitle, text) {
    B.pending += 1;
    try {
      await api.saveRecord(record, { title: recordTitle, text });
      B.sideDirty = false;
      B.side = null;
      await load();
      say('The record was saved in Memory.');
      options.onChange?.();
    } catch (error) {
      // The editor stays open with what was typed; a stale record says how to go on.
      say(/** @type {any} */ (error)?.message || 'Please try again.', true);
    } finally {
      B.pending -= 1;
    }
  }

  /** @param {string} cardId */
  async function editCard(cardId) {
    const card = B.view?.cards?.find((/** @type {any} */ c) => c.id === cardId);
    if (!card) return;
    if (card.kind === 'setting') {
      await openSide({ kind: 'edit', cardId });
      return;
    }
    try {
      const record = await api.readRecord(card.recordId);
      await openSide({ kind: 'edit', cardId, record });
    } catch (error) {
      say(/** @type {any} */ (error)?.message || 'The record could not be opened.', true);
    }
  }

  /** @param {string} id */
  function openRecord(id) {
    if (options.openRecord) options.openRecord(id);
    else shell.openRecord?.(id);
  }

  // ---- Moving cards ---------------------------------------------------------------

  /** Saves a card at the place it was moved to, inside the board's limits. @param {string} cardId @param {number} x @param {number} y */
  function moveCard(cardId, x, y) {
    const card = B.view?.cards?.find((/** @type {any} */ c) => c.id === cardId);
    if (!card) return Promise.resolve(false);
    const at = dropPosition(x, y, B.view.limits ?? DEFAULT_LIMITS);
    if (at.x === card.x && at.y === card.y) {
      draw();
      return Promise.resolve(false);
    }
    return mutate((view) => api.changeCard(view, cardId, at));
  }

  /** @param {MouseEvent} event */
  function onClick(event) {
    const target = /** @type {HTMLElement} */ (event.target).closest('button');
    if (!target) return;
    const d = target.dataset;
    if (d.edit) editCard(d.edit);
    else if (d.open) openRecord(d.open);
    else if (d.remove) {
      const card = B.view?.cards?.find((/** @type {any} */ c) => c.id === d.remove);
      if (!card) return;
      confirmAction(`Remove “${card.title || 'this card'}” from the Canvas? The record stays in Memory.`, { confirm: 'Remove', danger: true })
        .then((sure) => { if (sure) removeCard(card); });
    }
  }

  /**
   * Puts a removed record card back where it was, as it was shown.
   * @param {any} card
   */
  function putBack(card) {
    if (!card.recordId) return;
    const body = { recordId: card.recordId, mode: card.mode, x: card.x, y: card.y };
    mutate((view) => api.addCard(view, Object.fromEntries(Object.entries(body).filter(([, value]) => value !== undefined && value !== null))),
      'The card is back on the Canvas.');
  }

  /** @param {Event} event */
  function onChange(event) {
    const target = /** @type {HTMLSelectElement} */ (event.target);
    if (target.dataset.mode) mutate((view) => api.changeCard(view, target.dataset.mode ?? '', { mode: target.value }), 'Saved.');
  }

  attachMoving(surface, {
    cardOf: (id) => B.view?.cards?.find((/** @type {any} */ c) => c.id === id),
    grid: () => B.view?.limits ?? DEFAULT_LIMITS,
    move: moveCard,
    redraw: draw,
  });
  surface.addEventListener('click', onClick);
  surface.addEventListener('change', onChange);

  return {
    load,
    /** Opens another Canvas by id ("home" for the home Canvas). @param {string} id */
    async openCanvas(id) {
      B.target = id;
      B.side = null;
      B.sideDirty = false;
      await load();
    },
    get view() { return B.view; },
    say,
    hasUnsavedChanges: () => B.pending > 0 || B.sideDirty,
    async canClose() {
      return !(B.pending > 0 || B.sideDirty) || confirmAction(DISCARD, { confirm: 'Discard', cancel: 'Keep editing', danger: true });
    },
    destroy() {
      B.destroyed = true;
      frame.remove();
    },
  };
}
