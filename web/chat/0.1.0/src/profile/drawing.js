// @ts-check
// Drawing the profile: each part of the page again only when what it shows
// changed, and the page's blocks keyed by record so the editor a person
// types in is never replaced.
import { keepFocus } from '../../../../shared/focus.js';
import { visibleBlocks } from './model.js';

/** @param {any} ctx the profile's state, elements and parts */
export function drawingPart(ctx) {
  const { R, root, saves } = ctx;

  function draw() {
    if (R.destroyed) return;
    // An editor or control drawn anew is found by its key, with its caret.
    const giveFocusBack = keepFocus(root, { key: (node) => node.dataset.key });
    if (!R.agent) {
      root.innerHTML = '<p class="profile-empty">No agent.</p>';
      R.drawn = null;
      return;
    }
    if (!R.drawn) {
      root.innerHTML = '<header class="profile-head"></header><div class="profile-tabs" role="tablist"></div><div class="profile-body" role="tabpanel"></div>';
      R.drawn = { head: '', tabs: '', body: '' };
    }
    const drawn = R.drawn;
    const part = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (root.querySelector(selector));
    const head = ctx.headHtml();
    if (head !== drawn.head) part('.profile-head').innerHTML = drawn.head = head;
    const tabs = ctx.tabsHtml();
    if (tabs !== drawn.tabs) part('.profile-tabs').innerHTML = drawn.tabs = tabs;
    const body = R.tab === 'canvas' ? ctx.canvasHtml() : ctx.chatsHtml();
    if (body !== drawn.body) {
      // The blocks and the board are carried over whole: their editors keep their text, caret and state.
      const blocks = root.querySelector('.profile-blocks');
      const panel = part('.profile-body');
      panel.innerHTML = drawn.body = body;
      if (blocks) panel.querySelector('.profile-blocks')?.replaceWith(blocks);
      if (R.board?.slot) panel.querySelector('.profile-board')?.replaceWith(R.board.slot);
      for (const area of panel.querySelectorAll('textarea.profile-instructions')) grow(/** @type {HTMLTextAreaElement} */ (area));
      const transcript = panel.querySelector('.profile-transcript-messages');
      if (transcript) transcript.scrollTop = transcript.scrollHeight;
    }
    drawBlocks();
    drawSaveState();
    giveFocusBack();
  }

  /**
   * Puts the page's blocks in place, keyed by record: a block whose kind,
   * depth and mark are unchanged keeps its node, so a redraw never replaces
   * the editor a person is typing in; its text follows the record only where
   * it differs.
   */
  function drawBlocks() {
    const list = root.querySelector('.profile-blocks');
    if (!list) return;
    /** @type {Map<string, HTMLElement>} */
    const had = new Map();
    for (const node of /** @type {HTMLElement[]} */ ([...list.children])) had.set(node.dataset.block ?? '', node);
    const items = visibleBlocks(R.blocks);
    items.forEach((item, index) => {
      const shape = `${item.kind}/${item.depth}`;
      let node = had.get(item.block.id);
      had.delete(item.block.id);
      let resized = false;
      if (!node || node.dataset.shape !== shape) {
        resized = true;
        const template = document.createElement('template');
        template.innerHTML = ctx.blockHtml(item);
        const fresh = /** @type {HTMLElement} */ (template.content.firstElementChild);
        fresh.dataset.shape = shape;
        if (node) node.replaceWith(fresh);
        node = fresh;
      }
      const check = /** @type {HTMLInputElement | null} */ (node.querySelector('input[data-profile-check]'));
      if (check) check.checked = !!item.block.data?.checked;
      const area = /** @type {HTMLTextAreaElement} */ (node.querySelector('textarea.profile-block-text'));
      const body = item.block.body ?? '';
      if (area.value !== body) {
        const [from, to] = [area.selectionStart, area.selectionEnd];
        area.value = body;
        if (document.activeElement === area) area.setSelectionRange(Math.min(from, body.length), Math.min(to, body.length));
        resized = true;
      }
      if (list.children[index] !== node) list.insertBefore(node, list.children[index] ?? null);
      // Measured only when its text or node changed, so a poll's redraw does not shake the scrolled panel.
      if (resized || area.style.height === 'auto' || !area.style.height) grow(area);
    });
    for (const node of had.values()) node.remove();
  }

  /** @param {HTMLTextAreaElement} area */
  function grow(area) {
    area.style.height = 'auto';
    // A panel not on screen has nothing to measure; the area keeps its natural height until it is.
    if (area.scrollHeight) area.style.height = `${Math.min(600, area.scrollHeight)}px`;
  }

  function drawSaveState() {
    const line = root.querySelector('.profile-save-state');
    if (!line) return;
    const failure = saves.failure();
    if (failure) line.textContent = `Not saved: ${failure.message || 'please try again.'}`;
    else line.textContent = saves.busy() ? 'Saving…' : R.page ? 'Saved in Memory' : '';
  }

  return { draw, grow, drawSaveState };
}
