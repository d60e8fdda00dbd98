// @ts-check
// The open conversation: opening one (after asking before unsaved text is
// left), reading what arrived since, earlier messages, and the read mark.
import { confirmAction } from '../../../../shared/dialog.js';
import { DIRTY_QUESTION } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function threadPart(ctx) {
  const { S, $, shell, api, local } = ctx;

  /** @returns {Promise<boolean>} */
  async function canSwitch() {
    const dirty = !!S.pendingSend || ctx.titleChanged() || !!ctx.localPart?.dirty?.() || (!local && ctx.composerDirty());
    return !dirty || confirmAction(DIRTY_QUESTION, { confirm: 'Discard', cancel: 'Keep editing', danger: true });
  }

  /** @param {string | null} id @param {{force?: boolean, fromRoute?: boolean}} [options] */
  async function open(id, options = {}) {
    if (!options.force && id !== S.openId && !(await canSwitch())) return;
    if (id !== S.openId) {
      ctx.keepDraft();
      S.pendingSend = null;
      S.titleForm = null;
      ctx.closePicker();
      // What the notice said was about the conversation being left.
      ctx.notice('');
    }
    const generation = ++S.generation;
    S.openId = id;
    if (!options.fromRoute) shell.setRoute?.(id ? { conversation: id } : {});
    $('chat-welcome').hidden = !!id;
    $('chat-thread').hidden = !id;
    if (!id) {
      S.conversation = null;
      ctx.drawList();
      return;
    }
    // The roster marks the agent whose conversation is open; a conversation
    // without an agent leaves no agent's row marked.
    const listed = S.conversations.find((c) => c.id === id);
    if (listed) S.rosterOpen = listed.agentId ?? null;
    $('chat-title').textContent = 'Loading conversation…';
    S.messages = [];
    S.messageSignature = '';
    S.waitingAfter = null;
    ctx.drawMessages(true);
    try {
      const data = await api.conversation(id);
      if (generation !== S.generation || S.disposed) return;
      S.data = data;
      S.conversation = data.conversation;
      S.participants = data.participants ?? [];
      S.related = data.related ?? [];
      S.messages = data.messages ?? [];
      S.previousCursor = data.previousCursor ?? null;
      S.executionAvailable = data.executionAvailable !== false;
      ctx.mergeSummary(data.conversation);
      S.rosterOpen = S.conversation?.agentId ?? null;
      ctx.restoreDraft();
      ctx.drawHeading();
      ctx.drawMessages(true);
      ctx.drawDetails();
      ctx.localPart?.update(S.conversation, data);
      // The person opened the conversation to write in it: the composer takes
      // the caret, unless there is nothing to write (a read-only thread).
      // (While an action runs the composer is disabled: it takes the caret
      // when the action ends.)
      S.focusComposer = true;
      if (!S.busy) ctx.focusComposer();
      await markRead();
      if (!local) await ctx.loadRuns();
    } catch (error) {
      if (generation === S.generation) ctx.failed(error);
    }
  }

  /** Reads what arrived since the last loaded message. */
  async function resync() {
    const id = S.openId;
    if (!id) return;
    const generation = S.generation;
    const last = S.messages.at(-1);
    const left = () => generation !== S.generation || id !== S.openId || S.disposed;
    let data;
    try {
      data = await api.conversation(id, { after: last?.id });
    } catch (error) {
      // A read still on its way when the person left or deleted the
      // conversation fails about one no longer shown (a deleted one is gone);
      // its failure would take the place of what the page says now.
      if (left()) return;
      if (error?.status === 404) {
        await leaveGone(id);
        ctx.failed(error);
        return;
      }
      throw error;
    }
    if (left()) return;
    S.data = { ...data, messages: S.messages };
    S.conversation = data.conversation;
    S.participants = data.participants ?? S.participants;
    S.related = data.related ?? S.related;
    S.executionAvailable = data.executionAvailable !== false;
    const known = new Set(S.messages.map((m) => m.id));
    const arrived = (data.messages ?? []).filter((/** @type {any} */ m) => !known.has(m.id));
    S.messages.push(...arrived);
    if (S.pendingSend && S.messages.some((m) => m.id === S.pendingSend.id)) {
      S.pendingSend = null;
      ctx.clearComposer();
      ctx.notice('Message saved.');
    }
    ctx.mergeSummary(data.conversation);
    ctx.drawHeading();
    ctx.drawMessages(false);
    ctx.drawDetails();
    ctx.localPart?.update(S.conversation, data);
    await markRead();
  }

  /**
   * Leaves a conversation deleted elsewhere (in another tab, or by an
   * agent) for the welcome, as deleting it here does: nothing can be sent to
   * it any more, and its row and kept draft would lead back to it.
   * @param {string} id
   */
  async function leaveGone(id) {
    S.conversations = S.conversations.filter((c) => c.id !== id);
    S.drafts.delete(id);
    ctx.clearComposer();
    await open(null, { force: true });
  }

  async function earlier() {
    if (!S.openId || !S.previousCursor) return;
    const history = $('chat-history');
    const before = history.scrollHeight - history.scrollTop;
    const data = await api.conversation(S.openId, { before: S.previousCursor });
    const known = new Set(S.messages.map((m) => m.id));
    S.messages.unshift(...(data.messages ?? []).filter((/** @type {any} */ m) => !known.has(m.id)));
    S.previousCursor = data.previousCursor ?? null;
    ctx.drawMessages(false);
    history.scrollTop = history.scrollHeight - before;
  }

  async function markRead() {
    if (!S.features.unread || !S.openId) return;
    const last = S.messages.at(-1);
    const key = `${S.openId}:${last?.sequence ?? 0}`;
    if (S.readMarks.has(key)) return;
    S.readMarks.add(key);
    const summary = await api.markRead(S.openId);
    ctx.mergeSummary(summary?.conversation ?? summary);
  }

  return { open, resync, earlier };
}
