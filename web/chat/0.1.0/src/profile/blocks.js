// @ts-check
// Editing the agent's Memory page as nested blocks: each edit goes to the
// block's own record, through its saves, under the revision it is known at.
import { dataForKind } from './model.js';

const CHANGED_ELSEWHERE = 'This block changed elsewhere; the page was reloaded. Your text here was kept in the block you typed in.';

/** @param {any} ctx the profile's state, elements and parts */
export function blocksPart(ctx) {
  const { R, root, api, notice, saves, options } = ctx;

  /** @param {string} id @returns {any} */
  function findBlock(id, list = R.blocks) {
    for (const b of list ?? []) {
      if (b.id === id) return b;
      const inner = findBlock(id, b.children);
      if (inner) return inner;
    }
    return null;
  }

  /** @param {string} id @param {any} list @param {any} parent @returns {{parent: any, list: any[]} | null} */
  function placeOf(id, list = R.blocks, parent = null) {
    for (const b of list ?? []) {
      if (b.id === id) return { parent, list };
      const inner = placeOf(id, b.children, b);
      if (inner) return inner;
    }
    return null;
  }

  /** Stores a block's fields under the revision it is known at and gives the new revision. @param {string} id @param {any} fields @param {any} revision */
  async function sendBlock(id, fields, revision) {
    const saved = await api.saveRecord(id, revision, fields);
    const stored = saved?.revision ?? saved?.record?.revision;
    const block = findBlock(id);
    if (block && stored !== undefined) block.revision = stored;
    options.onChange?.();
    return stored;
  }

  /** A save refused because the block changed elsewhere reads the page again (keeping the typed text) and is sent once more. @param {string} id @param {any} error @param {number} conflicts */
  async function saveFailed(id, error, conflicts) {
    const status = error?.status;
    if ((status !== 412 && status !== 409) || conflicts > 0 || R.destroyed) return false;
    notice(CHANGED_ELSEWHERE, true);
    await ctx.loadPage();
    return !!findBlock(id);
  }

  /**
   * `carry` names the block Enter was pressed in and its text at that moment:
   * what is typed on before the new block is there belongs to the new block.
   * @param {{type: string, parentId: string, afterId?: string}} place
   * @param {{from: string, text: string}} [carry]
   */
  async function addBlock(place, carry) {
    const body = { type: place.type, parentId: place.parentId, data: place.type === 'heading' ? { level: 2 } : {} };
    if (place.afterId) body.afterId = place.afterId;
    const focused = focusKey();
    const created = await api.createRecord(body);
    const id = created?.id ?? created?.record?.id;
    await ctx.loadPage();
    options.onChange?.();
    // The new block takes the caret unless the person has gone on to type elsewhere meanwhile.
    if (!id || focusKey() !== focused) return;
    const area = editorOf(id);
    area?.focus();
    if (area && carry) carryTyped(carry, area);
  }

  /** @param {string} id */
  function editorOf(id) {
    return /** @type {HTMLTextAreaElement | null} */ (root.querySelector(`textarea[data-block-text="${CSS.escape(id)}"]`));
  }

  /**
   * The keys typed after Enter went on into the block the caret was still in
   * while the new block was being made; they move to the new block, and the
   * earlier block keeps the text it had when Enter was pressed.
   * @param {{from: string, text: string}} carry @param {HTMLTextAreaElement} area
   */
  function carryTyped(carry, area) {
    const earlier = editorOf(carry.from);
    if (!earlier || earlier.value === carry.text || !earlier.value.startsWith(carry.text)) return;
    const ahead = earlier.value.slice(carry.text.length);
    setText(earlier, carry.text);
    setText(area, ahead + area.value);
    area.setSelectionRange(ahead.length, ahead.length);
  }

  /** @param {HTMLTextAreaElement} area @param {string} text */
  function setText(area, text) {
    const id = area.dataset.blockText ?? '';
    area.value = text;
    const block = findBlock(id);
    if (block) block.body = text;
    ctx.grow(area);
    saves.edit(id, { body: text });
  }

  /** The editor that has the caret in the profile, if any. */
  function focusKey() {
    const active = /** @type {HTMLElement | null} */ (document.activeElement);
    return active && root.contains(active) && /^(block-|instructions)/.test(active.dataset.key ?? '') ? active.dataset.key : null;
  }

  /** @param {string} id @param {string} [focusAfter] */
  async function removeBlock(id, focusAfter) {
    if (!findBlock(id)) return;
    const revision = await saves.drop(id);
    await api.deleteRecord(id, revision);
    await ctx.loadPage();
    options.onChange?.();
    if (focusAfter) /** @type {HTMLElement | null} */ (root.querySelector(`[data-key="block-${CSS.escape(focusAfter)}"]`))?.focus();
  }

  /** A new kind goes through the block's saves, after any text still on its way. @param {string} id @param {string} kind */
  async function changeKind(id, kind) {
    const block = findBlock(id);
    if (!block) return;
    const fields = { type: kind, data: dataForKind(kind) };
    Object.assign(block, fields);
    saves.edit(id, fields);
    await saves.flush(id);
    await ctx.loadPage();
  }

  return { findBlock, placeOf, sendBlock, saveFailed, addBlock, removeBlock, changeKind };
}
