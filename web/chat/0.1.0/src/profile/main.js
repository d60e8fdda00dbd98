// @ts-check
// One agent's profile on this computer: its mark and role, the Canvas tab
// (properties, standing instructions and its own Memory page edited in place
// as nested blocks, plus its board of Memory sources) and the Chats tab (the
// conversations it takes part in, each readable as a transcript). Nothing is
// copied: every edit goes to the record it belongs to.
//
// Its parts (profile/*.js) share one context: the state `R`, the root
// element, the API, the block saves and every part's functions.
import { chatApi } from '../../api.js';
import { createBlockSaves } from '../../block_saves.js';
import { loadingPart } from './loading.js';
import { drawingPart } from './drawing.js';
import { viewsPart } from './views.js';
import { blocksPart } from './blocks.js';
import { settingsPart } from './settings.js';
import { eventsPart } from './events.js';

// The served profile.js keeps the exports it has always had: Agents names
// each agent's role with `roleOf`.
export { BLOCK_KINDS, dataForKind, kindAfter, roleOf, visibleBlocks } from './model.js';

const SAVE_DELAY = 600;

/**
 * @param {HTMLElement} host
 * @param {any} shell
 * @param {{notice?: (text: string, error?: boolean) => void, openConversation?: (id: string) => void, onChange?: () => void}} [options]
 */
export function mountProfile(host, shell, options = {}) {
  const R = {
    agent: /** @type {any} */ (null), presence: /** @type {any} */ (null), tab: 'canvas',
    page: /** @type {any} */ (null), blocks: /** @type {any[]} */ ([]), grants: /** @type {any} */ (null), skills: /** @type {any[]} */ ([]),
    engines: /** @type {any} */ (null), inbox: /** @type {any[] | null} */ (null), transcript: /** @type {any} */ (null),
    load: 0, board: /** @type {any} */ (null), destroyed: false,
    instructionsDraft: /** @type {string | null} */ (null),
    /** What each part of the page was last drawn from, so a redraw leaves unchanged parts (and the editors in them) alone. */
    drawn: /** @type {{head: string, tabs: string, body: string} | null} */ (null),
  };
  const notice = options.notice ?? (() => {});
  const root = document.createElement('div');
  root.className = 'agent-profile';
  host.append(root);
  const api = chatApi((/** @type {string} */ route, /** @type {any} */ o) => shell.request(route, o));
  /** @param {any} error */
  const failed = (error) => notice(error?.message || 'Please try again.', true);
  /** @type {any} */
  const ctx = { R, root, shell, api, notice, failed, options };
  ctx.saves = createBlockSaves({
    send: (/** @type {string} */ id, /** @type {any} */ fields, /** @type {any} */ revision) => ctx.sendBlock(id, fields, revision),
    onFailure: (/** @type {string} */ id, /** @type {any} */ error, /** @type {number} */ conflicts) => ctx.saveFailed(id, error, conflicts),
    onState: () => ctx.drawSaveState(),
    delay: SAVE_DELAY,
  });
  for (const part of [loadingPart, drawingPart, viewsPart, blocksPart, settingsPart, eventsPart]) {
    Object.assign(ctx, part(ctx));
  }
  const { saves } = ctx;

  root.addEventListener('click', ctx.onClick);
  root.addEventListener('input', ctx.onInput);
  root.addEventListener('change', ctx.onChangeEvent);
  root.addEventListener('keydown', ctx.onKey);
  ctx.draw();

  return {
    /** @param {any} agent @param {any} presence */
    show(agent, presence) {
      const other = agent?.id !== R.agent?.id;
      R.presence = presence;
      if (!other) {
        R.agent = { ...R.agent, ...agent };
        // Only the parts whose data changed are drawn again; the editors stay as they are.
        ctx.draw();
        return;
      }
      R.agent = agent;
      R.page = null;
      R.blocks = [];
      R.transcript = null;
      R.inbox = null;
      R.instructionsDraft = null;
      R.board?.controller?.destroy?.();
      R.board = null;
      ctx.draw();
      if (!agent) return;
      ctx.loadGrants();
      ctx.loadPage();
      if (R.tab === 'chats') ctx.loadInbox();
      if (!R.engines) ctx.loadEngines();
    },
    async reload() {
      await ctx.loadPage();
      R.inbox = null;
      if (R.tab === 'chats') await ctx.loadInbox();
    },
    openTab: ctx.openTab,
    dirty() {
      return saves.busy() || !!R.board?.controller?.hasUnsavedChanges?.() || (R.instructionsDraft != null && R.instructionsDraft !== (R.agent?.instructions ?? ''));
    },
    destroy() {
      R.destroyed = true;
      saves.stop();
      R.board?.controller?.destroy?.();
      root.remove();
    },
  };
}
