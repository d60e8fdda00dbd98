// @ts-check
// The messages of the open thread and the line that says the agent is at
// work, drawn again only when what they show has changed.
import { activityLine, escapeHtml as e } from '../../identity.js';
import { memoryReferences, timeText } from '../model/conversations.js';
import { SENT } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function messagesPart(ctx) {
  const { S, $, local } = ctx;

  function waiting() {
    if (S.waitingAfter === null) return false;
    const c = S.conversation;
    if (!c || c.readOnly || !S.executionAvailable) return false;
    if (local && (c.activity?.state === 'blocked' || c.activity?.state === 'done')) return false;
    // A turn stopped by the person, or one that ended without a reply,
    // leaves the activity idle and brings no answer: its end is the answer.
    if (local) {
      const sent = new Set(S.messages.filter((m) => (m.sequence ?? 0) > /** @type {number} */ (S.waitingAfter)).map((m) => m.id));
      const turns = (S.data?.turns ?? []).filter((/** @type {any} */ t) => sent.has(t.requestMessageId));
      if (turns.length && turns.every((/** @type {any} */ t) => t.active === false)) return false;
    }
    const agentIds = new Set(S.participants.filter((p) => p.kind === 'agent').map((p) => p.id));
    return !S.messages.some((m) => agentIds.has(m.participantId) && (m.sequence ?? 0) > /** @type {number} */ (S.waitingAfter));
  }

  /** Whether the thread is read at its end, give or take a line or two. @param {HTMLElement} history */
  function nearEnd(history) {
    return history.scrollHeight - history.scrollTop - history.clientHeight < 100;
  }

  /**
   * Runs a drawing that adds to the thread (notes and cards under its
   * messages, drawn once the turns and jobs are read), keeping a thread read
   * at its end at its new end, and one scrolled back where it was.
   * @param {() => void} draw
   */
  function keepingEnd(draw) {
    const history = $('chat-history');
    const atEnd = nearEnd(history);
    draw();
    if (atEnd) history.scrollTop = history.scrollHeight;
  }

  /** Shows the end of the thread, where the message just sent comes in. */
  function showEnd() {
    const history = $('chat-history');
    history.scrollTop = history.scrollHeight;
  }

  /** @param {boolean} first */
  function drawMessages(first) {
    const history = $('chat-history');
    const atEnd = nearEnd(history);
    if (S.waitingAfter !== null && !waiting()) {
      S.waitingAfter = null;
      // Answered or ended, the message is past being sent: the sentence
      // would cover the answer or the note under it.
      ctx.withdrawNotice(SENT);
    }
    drawWorking();
    $('chat-earlier').hidden = !S.previousCursor;
    const signature = JSON.stringify(S.messages.map((m) => [m.id, m.replyTo, m.text, m.contextId, m.state, (m.jobs ?? []).map((/** @type {any} */ j) => j.state)]));
    if (signature === S.messageSignature && !first) {
      ctx.localPart?.decorate?.();
      return;
    }
    S.messageSignature = signature;
    const box = $('chat-messages');
    if (!S.messages.length) {
      box.innerHTML = `<p class="chat-empty-thread">${S.conversation?.readOnly ? 'Nothing was recorded in this exchange.' : 'Say what you want done. Your agent answers here.'}</p>`;
    } else {
      box.innerHTML = S.messages.map(messageHtml).join('');
      for (const pre of box.querySelectorAll('.chat-body pre')) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'chat-copy-code';
        button.dataset.action = 'copy-code';
        button.textContent = 'Copy';
        pre.before(button);
      }
    }
    ctx.localPart?.decorate?.();
    if (first || atEnd || !S.messages.length) history.scrollTop = history.scrollHeight;
  }

  function drawWorking() {
    const line = $('chat-working');
    let text = '';
    if (local) {
      const agent = ctx.conversationAgent();
      text = activityLine(agent?.name, S.conversation?.activity);
      if (!text && waiting()) text = `${agent?.name || 'The agent'} is thinking…`;
    } else if (waiting()) {
      text = 'Working…';
    }
    line.textContent = text;
    line.hidden = !text;
  }

  /** @param {any} m */
  function messageHtml(m) {
    const participant = S.participants.find((p) => p.id === m.participantId);
    const mine = participant?.kind === 'person';
    const refs = memoryReferences(m).map((/** @type {any} */ r) => `<button type="button" class="chat-ref" data-action="record" data-id="${e(r.id)}">Memory: ${e(r.title)}</button>`).join('');
    const results = (m.results ?? []).map((/** @type {any} */ r) => {
      const page = r.kind === 'page';
      const state = r.state && r.state !== 'available' && r.state !== 'stopped' ? ` · ${r.state}` : '';
      return `<button type="button" class="chat-ref" data-action="result" data-id="${e(r.resultId)}" data-repository="${e(r.repositoryId ?? '')}">${page ? 'Open app' : 'Open result'}: ${e(r.title)}${r.label ? ` <span class="chat-badge">${e(r.label)}</span>` : ''}${e(state)}</button>`;
    }).join('');
    const quote = m.reply || m.replyTo
      ? `<blockquote class="chat-quote"><strong>${e(m.reply?.label || 'Earlier message')}</strong> ${e(m.reply?.excerpt ?? '')}</blockquote>` : '';
    const inspect = local && (m.contextId || m.turnId || m.manifestId)
      ? `<button type="button" data-action="context" data-id="${e(m.turnId ?? m.contextId ?? '')}">Inspect turn context</button>` : '';
    // A consulting agent's note names the exchange it recorded in its reference.
    const exchange = m.conversationId || (m.consultations ?? []).map((/** @type {any} */ c) => c.exchangeId ?? c.conversationId).find(Boolean);
    const consult = local && exchange
      ? `<button type="button" data-action="consultation" data-id="${e(exchange)}">Open consultation</button>` : '';
    return `<article class="chat-message${mine ? ' mine' : ''}" data-message="${e(m.id)}">`
      + `<header><strong>${e(ctx.authorOf(participant))}</strong>${participant?.label ? ` <span class="chat-badge">${e(participant.label)}</span>` : ''}<time>${e(timeText(m.createdAt))}</time></header>`
      + `${quote}<div class="chat-body">${m.html ?? e(m.text)}</div>`
      + `${refs || results ? `<div class="chat-refs">${refs}${results}</div>` : ''}`
      + `<div class="chat-actions">${S.features.replies ? `<button type="button" data-action="reply" data-id="${e(m.id)}">Reply</button>` : ''}<button type="button" data-action="copy" data-id="${e(m.id)}">Copy</button>${inspect}${consult}</div>`
      + `<div class="chat-decor" data-for="${e(m.id)}"></div></article>`;
  }

  return { drawMessages, drawWorking, keepingEnd, showEnd };
}
