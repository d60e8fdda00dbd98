// @ts-check
// The trash: records moved there, with Restore and Delete forever.
import { confirmAction } from '../../../../shared/dialog.js';
import { element, replace } from '../../../../shared/dom.js';
import { formatDate } from '../../../../shared/dates.js';
import { kindLabel } from '../model/vocabulary.js';

/** @param {any} ctx @param {string} before the place shown before */
export function drawTrash(ctx, before) {
  const records = ctx.state.trash;
  /**
   * Reads the trash again after an action on its row `at`; the keyboard goes
   * on at the row that took its place (or the one before), or back to
   * Memory once the trash is empty, where it fell to the page's start.
   * @param {string} said @param {number} at
   */
  const again = async (said, at) => {
    await ctx.openTrash();
    const rows = /** @type {HTMLElement[]} */ ([...ctx.stage.querySelectorAll('.trash-row .row-actions button:first-child')]);
    const next = rows[Math.min(at, rows.length - 1)] ?? /** @type {HTMLElement | null} */ (ctx.stage.querySelector('.trash .crumb'));
    next?.focus();
    ctx.say(said);
  };
  replace(ctx.stage, element('div', { class: 'collection trash' },
    element('nav', { class: 'crumbs' },
      element('button', { type: 'button', class: 'crumb', onclick: () => ctx.act(() => ctx.openPlace(before)) }, '← Memory')),
    element('header', { class: 'intro' }, element('h1', null, 'Trash')),
    records.length
      ? element('ul', { class: 'record-list trash-list' }, records.map((/** @type {any} */ record, /** @type {number} */ at) => element('li', { class: 'trash-row' },
        element('div', { class: 'row-main' },
          element('span', { class: 'row-title' }, record.title || kindLabel(record.type)),
          element('div', { class: 'chips' },
            element('span', { class: 'badge' }, kindLabel(record.type)),
            element('span', { class: 'meta' }, `Deleted ${formatDate(record.deletedAt)}`))),
        ctx.writable && element('div', { class: 'row-actions' },
          element('button', {
            type: 'button',
            onclick: () => ctx.act(async () => {
              const restored = await ctx.api.restore(record.id);
              await again('', at);
              // Undo sends it back, under the revision the restore gave it.
              ctx.say('Restored.', 'info', restored?.revision ? () => ctx.act(async () => {
                await ctx.api.remove(record.id, restored.revision);
                await again('Moved to the trash.', at);
              }) : undefined);
            }),
          }, 'Restore'),
          element('button', {
            type: 'button', class: 'danger',
            onclick: async () => {
              if (!await confirmAction('Delete this for good? It cannot be restored.', { confirm: 'Delete forever', danger: true })) return;
              ctx.act(async () => {
                await ctx.api.purge(record.id);
                // A file deleted for good no longer counts in the storage line.
                ctx.usageChanged();
                await again('Deleted for good.', at);
              });
            },
          }, 'Delete forever')))))
      : element('p', { class: 'empty-line' }, 'The trash is empty.')));
}
