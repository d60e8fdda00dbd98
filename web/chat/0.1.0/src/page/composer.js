// @ts-check
// The composer: the text, its Memory references and the message it
// answers; drafts kept per conversation on this computer; sending a message
// once, however often delivery is retried.
import { escapeHtml as e } from '../../identity.js';
import { messageOf, SENT } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function composerPart(ctx) {
  const { S, $, input, api, local } = ctx;

  function composerDirty() {
    return !!(input.value.trim() || S.refs.length || S.reply);
  }

  function titleChanged() {
    if (!S.titleForm) return false;
    return /** @type {HTMLInputElement} */ ($('chat-title-input')).value !== S.titleForm.original;
  }

  /** On this computer the text left in a conversation waits for the return to it. */
  function keepDraft() {
    if (local && S.openId) {
      if (input.value || S.refs.length || S.reply) S.drafts.set(S.openId, { text: input.value, refs: [...S.refs], reply: S.reply });
      else S.drafts.delete(S.openId);
    }
    clearComposer();
  }

  function restoreDraft() {
    if (!local || !S.openId || S.pendingSend) return;
    const draft = S.drafts.get(S.openId);
    if (!draft || input.value) return;
    input.value = draft.text;
    S.refs = draft.refs;
    S.reply = draft.reply;
    S.drafts.delete(S.openId);
    drawComposer();
  }

  function clearComposer() {
    input.value = '';
    S.refs = [];
    S.reply = null;
    drawComposer();
  }

  function drawComposer() {
    $('chat-refs').innerHTML = S.refs.map((r) => `<button type="button" class="chat-ref chosen" data-action="unref" data-id="${e(r.id)}" aria-label="Remove reference: ${e(r.title)}">${e(r.title)} <span aria-hidden="true">×</span></button>`).join('');
    const bar = $('chat-reply');
    bar.hidden = !S.reply;
    if (S.reply) {
      $('chat-reply-text').textContent = `Replying to ${S.reply.name}: ${S.reply.excerpt}`;
    }
    growInput();
    drawComposerState();
  }

  function drawComposerState() {
    const pending = !!S.pendingSend;
    input.readOnly = pending;
    const send = /** @type {HTMLButtonElement} */ ($('chat-send'));
    if (pending) {
      send.textContent = 'Retry sending';
      send.removeAttribute('aria-label');
    } else if (local) {
      send.textContent = '↑';
      send.setAttribute('aria-label', 'Send message');
    } else {
      send.textContent = 'Send';
    }
    send.classList.toggle('retry', pending);
    $('chat-unsent').hidden = !pending;
    /** @type {HTMLButtonElement} */ ($('chat-add-ref')).disabled = pending || S.busy;
  }

  function growInput() {
    input.style.height = 'auto';
    input.style.height = `${Math.min(150, input.scrollHeight)}px`;
    // A scroll bar only once the text outgrows the composer; below that a rounding pixel would show an idle one.
    input.style.overflowY = input.scrollHeight > 150 ? 'auto' : 'hidden';
  }

  async function send() {
    if (!S.openId) return;
    if (!S.pendingSend) {
      const text = input.value;
      if (!text.trim()) return;
      S.pendingSend = { id: crypto.randomUUID(), text, references: S.refs.map((r) => r.id), replyTo: S.reply?.id ?? null };
    }
    const pending = S.pendingSend;
    drawComposerState();
    const body = { id: pending.id, text: pending.text, references: pending.references };
    if (pending.replyTo) body.replyTo = pending.replyTo;
    try {
      await api.sendMessage(S.openId, body);
    } catch (error) {
      const status = /** @type {any} */ (error)?.status ?? 0;
      if (status === 401 || status === 403) throw error;
      if (status >= 400 && status <= 499) {
        S.pendingSend = null;
        drawComposerState();
        ctx.notice(messageOf(error), true);
      } else {
        ctx.notice('Delivery was not confirmed. Retry saving the same message; it will not be duplicated.', true);
      }
      return;
    }
    S.pendingSend = null;
    clearComposer();
    ctx.closePicker();
    if (local) S.drafts.delete(S.openId);
    // A message no one can answer yet is saved, not sent to anyone: say so,
    // with the way to set the engine up, instead of "Sent.".
    const unanswered = local ? ctx.localPart?.unanswered?.() : null;
    if (unanswered) ctx.notice(unanswered.text, true, unanswered.action);
    else ctx.notice(SENT);
    const last = S.messages.at(-1);
    S.waitingAfter = Number(last?.sequence ?? 0);
    // Sent while reading further up, the message would come in out of sight.
    ctx.showEnd();
    try {
      await ctx.resync();
    } catch {
      ctx.notice('Message saved. Reconnecting to update the history…');
    }
  }

  return { composerDirty, titleChanged, keepDraft, restoreDraft, clearComposer, drawComposer, drawComposerState, growInput, send };
}
