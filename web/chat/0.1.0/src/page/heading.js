// @ts-check
// The thread's heading (title, people, the agent's mark, the read-only
// follow-up) and the details pane of the hosted page.
import { avatarHtml, escapeHtml as e, presenceOf } from '../../identity.js';
import { linksIn, memoryReferences } from '../model/conversations.js';
import { chatWith } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function headingPart(ctx) {
  const { S, host, $, input, shell, local } = ctx;

  function conversationAgent() {
    return ctx.agentOf(S.conversation);
  }

  /** @param {any} participant */
  function authorOf(participant) {
    if (!participant) return 'Agent';
    if (participant.kind === 'person' && shell.accountId && participant.actorId === shell.accountId) return 'You';
    return participant.name || (participant.kind === 'person' ? 'Person' : 'Agent');
  }

  function peopleOf() {
    const shown = [...S.participants];
    for (const member of S.conversation?.members ?? []) {
      if (!shown.some((p) => p.actorId === member.actorId && p.kind === member.kind)) shown.push(member);
    }
    return shown;
  }

  function drawHeading() {
    const c = S.conversation;
    if (!c) return;
    const agent = conversationAgent();
    const presence = agent ? presenceOf(S.conversations, agent.id) : null;
    $('chat-title').textContent = c.title;
    const people = peopleOf();
    $('chat-people').innerHTML = people.length
      ? people.map((p) => `<button type="button" class="chat-person" data-action="participant" data-kind="${e(p.kind)}" data-actor="${e(p.actorId ?? '')}">${e(authorOf(p))}${p.label ? ` <span class="chat-badge">${e(p.label)}</span>` : ''}</button>`).join('')
      : '<span class="chat-person">Only you · Person</span>';
    $('chat-avatar').innerHTML = local
      ? avatarHtml(agent, { size: 36, state: presence?.state ?? 'idle', detail: presence?.detail })
      : `<span class="chat-initial">${e((agent?.name || c.title || '?').slice(0, 1).toUpperCase())}</span>`;
    if (local) {
      $('chat-pill').innerHTML = `${avatarHtml(agent, { size: 28, state: presence?.state ?? 'idle', detail: presence?.detail })}<span class="chat-pill-text"><strong>${e(agent?.name ?? 'Conversation')}</strong>`
        + `${agent && c.title !== chatWith(agent.name) ? `<span>${e(c.title)}</span>` : !agent ? `<span>${e(c.title)}</span>` : ''}</span>`;
    }
    input.placeholder = agent ? `Message ${agent.name}` : 'Type a message';
    host.classList.toggle('chat-multi', people.filter((p) => p.kind === 'agent').length > 1);
    $('chat-readonly').hidden = !c.readOnly;
    $('chat-compose').hidden = !!c.readOnly;
    const pinItem = /** @type {HTMLButtonElement} */ (host.querySelector('[data-action="menu-pin"]'));
    pinItem.textContent = c.pinned ? 'Unpin' : 'Pin';
    pinItem.hidden = !S.features.pins;
    const continues = $('chat-continues');
    continues.hidden = !c.linkedId;
    if (c.linkedId) {
      continues.innerHTML = `Continues from <button type="button" class="chat-link" data-action="open" data-id="${e(c.linkedId)}">${e(c.linkedTitle || 'Earlier conversation')}</button>`;
    }
    if (c.readOnly) drawFollowUp();
  }

  function drawFollowUp() {
    const c = S.conversation;
    const members = (c.members ?? []).filter((/** @type {any} */ m) => m.kind === 'agent').map((/** @type {any} */ m) => ({ id: m.actorId, name: m.name }));
    const others = S.agents.filter((a) => a.status !== 'archived' && !members.some((/** @type {any} */ m) => m.id === a.id));
    const choices = [...members, ...others];
    const select = /** @type {HTMLSelectElement} */ ($('chat-follow-agent'));
    select.innerHTML = choices.map((a) => `<option value="${e(a.id)}">${e(a.name)}</option>`).join('');
    select.hidden = !choices.length;
    /** @type {HTMLButtonElement} */ (host.querySelector('[data-action="follow-up"]')).disabled = !choices.length;
    $('chat-readonly-note').textContent = choices.length
      ? 'This conversation is read-only. It keeps the exchange as it was recorded. A follow-up starts a linked conversation and leaves this one unchanged.'
      : 'This conversation is read-only. There is no agent in your account to start a follow-up with.';
  }

  function drawDetails() {
    const pane = $('chat-details');
    pane.hidden = !S.detailsOpen;
    host.classList.toggle('chat-details-open', S.detailsOpen);
    if (!S.detailsOpen || local) {
      const agent = conversationAgent();
      if (local && S.detailsOpen) ctx.localPart?.refreshInspector?.(agent, agent ? presenceOf(S.conversations, agent.id) : null, S.conversation, peopleOf());
      return;
    }
    const refs = new Map(), results = new Map(), links = new Set();
    for (const m of S.messages) {
      for (const r of memoryReferences(m)) refs.set(r.id, r.title);
      for (const r of m.results ?? []) results.set(r.resultId, r);
      for (const link of linksIn(m.text ?? '')) links.add(link);
    }
    const signature = JSON.stringify([[...refs], [...results.keys()], [...links], S.related, peopleOf().map((p) => p.name)]);
    if (signature === S.detailsSignature) return;
    S.detailsSignature = signature;
    $('chat-details-body').innerHTML = `<h3>Participants</h3><ul>${peopleOf().map((p) => `<li>${e(authorOf(p))}${p.label ? ` <span class="chat-badge">${e(p.label)}</span>` : ''}</li>`).join('')}</ul>`
      + `<h3>Shared references</h3>${refs.size ? `<ul>${[...refs].map(([id, title]) => `<li><button type="button" class="chat-link" data-action="record" data-id="${e(id)}">${e(title)}</button></li>`).join('')}</ul>` : '<p>No Memory references in the messages loaded here.</p>'}`
      + `<h3>Results</h3>${results.size ? `<ul>${[...results.values()].map((r) => `<li><button type="button" class="chat-link" data-action="result" data-id="${e(r.resultId)}" data-repository="${e(r.repositoryId ?? '')}">Corvana: ${e(r.title)}</button></li>`).join('')}</ul>` : '<p>No Corvana results in the messages loaded here.</p>'}`
      + `<h3>Links</h3>${links.size ? `<ul>${[...links].map((l) => `<li><a href="${e(l)}" target="_blank" rel="noopener noreferrer">${e(l)}</a></li>`).join('')}</ul>` : '<p>No links in the messages loaded here.</p>'}`
      + `<h3>Related</h3>${S.related.length ? `<ul>${S.related.map((r) => `<li><button type="button" class="chat-link" data-action="open" data-id="${e(r.id)}">${e(r.title)}</button></li>`).join('')}</ul>` : '<p>Nothing else is linked to this conversation.</p>'}`;
  }

  /** @param {boolean} open */
  function setDetails(open) {
    S.detailsOpen = open;
    if (local && open) ctx.localPart?.inspectorOpened?.();
    if (local && !open) ctx.localPart?.inspectorClosed?.();
    drawDetails();
  }

  return { conversationAgent, authorOf, peopleOf, drawHeading, drawDetails, setDetails };
}
