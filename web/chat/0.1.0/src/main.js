// @ts-check
// The Chat application: the conversation list (or, on this computer, the
// roster of agents), the open thread with its composer, and the details.
// `mount(host, shell)` builds it inside `host`; everything it asks goes
// through the host's `shell.request` to the Chat API and its neighbours.
//
// The page's parts (page/*.js) share one context: its state `S`, its
// elements, the API, and every part's functions, which a part calls through
// the context, so no part imports another.
import { confirmAction } from '../../../shared/dialog.js';
import { chatApi } from '../api.js';
import { ensureStylesheet } from './stylesheet.js';
import { DIRTY_QUESTION } from './page/common.js';
import { skeleton } from './page/markup.js';
import { feedbackPart } from './page/feedback.js';
import { listPart } from './page/list.js';
import { threadPart } from './page/thread.js';
import { headingPart } from './page/heading.js';
import { runsPart } from './page/runs.js';
import { messagesPart } from './page/messages.js';
import { composerPart } from './page/composer.js';
import { pickerPart } from './page/picker.js';
import { actionsPart } from './page/actions.js';
import { eventsPart } from './page/events.js';
import { startPart } from './page/start.js';

// The served app.js keeps the exports it has always had: pages that load it
// (the website's among them) may use its pure helpers beside `mount`.
export { ensureStylesheet } from './stylesheet.js';
export {
  conversationOrder, exportFile, filterByTitle, linksIn, memoryReferences, mergeConversations, rowMembers, timeText, unreadText,
} from './model/conversations.js';
export { clockText, runResultLine, runTimeText } from './model/runs.js';

const POLL_MS = 2000;

/**
 * @param {HTMLElement} host
 * @param {any} shell
 */
export function mount(host, shell) {
  const local = !!shell.local;
  const S = {
    disposed: false, busy: false, polling: false, generation: 0, listGeneration: 0, pollCount: 0,
    conversations: /** @type {any[]} */ ([]), nextCursor: /** @type {string | null} */ (null), features: /** @type {any} */ ({}),
    listLoaded: false, search: '', focusComposer: false,
    openId: /** @type {string | null} */ (null), conversation: /** @type {any} */ (null), messages: /** @type {any[]} */ ([]),
    participants: /** @type {any[]} */ ([]), related: /** @type {any[]} */ ([]), previousCursor: /** @type {string | null} */ (null),
    readMarks: new Set(), executionAvailable: true, data: /** @type {any} */ (null),
    refs: /** @type {{id: string, title: string}[]} */ ([]), reply: /** @type {any} */ (null),
    pendingSend: /** @type {any} */ (null), pendingCreate: /** @type {string | null} */ (null),
    waitingAfter: /** @type {number | null} */ (null),
    agents: /** @type {any[]} */ ([]), rosterOpen: /** @type {string | null} */ (null), drafts: new Map(),
    titleForm: /** @type {{revision: any, original: string} | null} */ (null),
    picker: /** @type {{records: any[], next: string | null, loading: boolean} | null} */ (null),
    listSignature: '', messageSignature: '', detailsSignature: '', detailsOpen: false,
    runs: /** @type {any[]} */ ([]), runsFromAgents: false, runsNote: '', runsSignature: '',
  };
  /** @type {any} */ let searchTimer = null;

  // The page is laid out in the host at once, since its parts find their
  // elements there, but kept from view, and started (which focuses and draws
  // the list) only once its sheets have loaded: a busy computer would
  // otherwise show it unstyled first.
  const styled = Promise.all([ensureStylesheet('style.css'), local && ensureStylesheet('profile.css')]);
  host.style.visibility = 'hidden';
  host.classList.add('chat-app');
  if (local) host.classList.add('chat-desk');
  host.innerHTML = skeleton(local);
  const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (host.querySelector(`#${id}`));
  const input = /** @type {HTMLTextAreaElement} */ ($('chat-input'));
  const api = chatApi((/** @type {string} */ route, /** @type {any} */ options) => shell.request(route, options));

  // `localPart` is this computer's part (local.js) once it is attached.
  /** @type {any} */
  const ctx = { S, host, $, input, shell, api, local, localPart: null };
  for (const part of [feedbackPart, listPart, threadPart, headingPart, runsPart, messagesPart, composerPart, pickerPart,
    actionsPart, eventsPart, startPart]) {
    Object.assign(ctx, part(ctx));
  }

  host.addEventListener('click', ctx.onClick);
  document.addEventListener('keydown', ctx.onKey);
  input.addEventListener('input', ctx.growInput);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      if (input.value.trim() || S.pendingSend) ctx.act(ctx.send);
    }
  });
  const search = /** @type {HTMLInputElement} */ ($('chat-search'));
  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      S.search = search.value.trim();
      if (S.features.search) ctx.loadList().catch(ctx.failed);
      else ctx.drawList();
    }, 200);
  });
  $('chat-title-form').addEventListener('submit', (event) => {
    event.preventDefault();
    ctx.act(ctx.rename).then(ctx.afterTitleForm);
  });
  const onFocus = () => ctx.poll();
  window.addEventListener('focus', onFocus);

  const pollTimer = setInterval(ctx.poll, POLL_MS);
  const tickTimer = setInterval(() => {
    if (S.disposed) return;
    ctx.drawWorking();
    if (!local && S.runs.some((r) => r.state === 'queued' || r.state === 'running')) ctx.drawRuns(true);
  }, 1000);
  styled.then(() => {
    if (S.disposed) return;
    host.style.removeProperty('visibility');
    ctx.start();
  });

  return {
    async canLeave() {
      if (S.busy) return false;
      return !this.hasUnsavedChanges() || confirmAction(DIRTY_QUESTION, { confirm: 'Discard', cancel: 'Keep editing', danger: true });
    },
    hasUnsavedChanges() {
      return !!S.pendingSend || ctx.composerDirty() || S.drafts.size > 0 || ctx.titleChanged() || !!ctx.localPart?.dirty?.();
    },
    routeChanged() {
      const id = shell.route?.()?.conversation ?? null;
      if (id !== S.openId) ctx.open(id, { fromRoute: true });
    },
    destroy() {
      S.disposed = true;
      clearInterval(pollTimer);
      clearInterval(tickTimer);
      clearTimeout(searchTimer);
      ctx.stopNotices();
      host.removeEventListener('click', ctx.onClick);
      document.removeEventListener('keydown', ctx.onKey);
      window.removeEventListener('focus', onFocus);
      ctx.localPart?.destroy?.();
      host.replaceChildren();
      host.style.removeProperty('visibility');
      host.classList.remove('chat-app', 'chat-desk', 'chat-multi', 'chat-busy', 'chat-details-open');
    },
  };
}
