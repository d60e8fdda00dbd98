// @ts-check
// The sidebar: the conversations (or, on this computer, the roster of
// agents and the conversations without one), loaded, merged as polls bring
// news, searched, and drawn only when what they show has changed.
import { avatarHtml, escapeHtml as e, presenceOf, rosterAgents, stateLabel } from '../../identity.js';
import { conversationOrder, filterByTitle, mergeConversations, rowMembers, timeText, unreadText } from '../model/conversations.js';
import { chatWith, EMPTY_LIST } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function listPart(ctx) {
  const { S, $, api, local } = ctx;
  // The list's search, when the server can search.
  const listFilter = () => (S.search && S.features.search ? { q: S.search } : {});

  async function loadList() {
    const generation = ++S.listGeneration;
    const answer = await api.conversations(listFilter());
    if (generation !== S.listGeneration || S.disposed) return;
    S.conversations = answer?.conversations ?? [];
    S.nextCursor = answer?.nextCursor ?? null;
    S.features = answer?.features ?? {};
    S.listLoaded = true;
    drawList();
  }

  async function moreConversations() {
    if (!S.nextCursor) return;
    const answer = await api.conversations({ ...listFilter(), after: S.nextCursor });
    const known = new Set(S.conversations.map((c) => c.id));
    S.conversations.push(...(answer?.conversations ?? []).filter((/** @type {any} */ c) => !known.has(c.id)));
    S.nextCursor = answer?.nextCursor ?? null;
    drawList();
  }

  async function mergeList() {
    const generation = S.listGeneration;
    const asked = S.conversations.map((c) => c.id);
    const answer = await api.conversations(listFilter());
    if (generation !== S.listGeneration || S.disposed) return;
    const arrived = answer?.conversations ?? [];
    // An answer without a next page holds every conversation the list can
    // show: one listed when it was asked for and missing from it now was
    // deleted (in another tab, say), and choosing its agent would open it.
    // One merged in meanwhile, a conversation just made here, is kept.
    const held = new Set(arrived.map((/** @type {any} */ c) => c.id));
    const gone = answer?.nextCursor ? new Set() : new Set(asked.filter((id) => !held.has(id)));
    S.conversations = mergeConversations(S.conversations.filter((c) => !gone.has(c.id)), arrived);
    if (S.search) S.nextCursor = answer?.nextCursor ?? null;
    S.features = answer?.features ?? S.features;
    S.listLoaded = true;
    drawList();
  }

  /** @param {any} summary */
  function mergeSummary(summary) {
    if (!summary?.id) return;
    // While the server's search is shown the list holds what it found: the
    // open conversation's news updates its row there, but does not add one
    // that the search did not find.
    if (S.search && S.features.search && !S.conversations.some((c) => c.id === summary.id)) return;
    S.conversations = mergeConversations(S.conversations, [summary]);
    drawList();
  }

  function shownConversations() {
    let list = [...S.conversations];
    if (S.search && !S.features.search) list = filterByTitle(list, S.search);
    return list.sort(conversationOrder);
  }

  function drawList() {
    const agents = S.agents.map((a) => [a.id, a.name, a.main, a.status].join('|')).join(',');
    const signature = JSON.stringify([S.listLoaded, S.search, S.openId, S.rosterOpen, agents, S.conversations.map((c) => [
      c.id, c.title, c.revision, c.pinned, c.unread, c.preview, c.updatedAt, c.readOnly, c.projectId, c.activity,
      (c.members ?? []).map((/** @type {any} */ m) => m.name)])]);
    $('chat-more').hidden = !S.nextCursor;
    if (signature === S.listSignature) return;
    S.listSignature = signature;
    const list = $('chat-conversations');
    const focused = /** @type {HTMLElement | null} */ (list.contains(document.activeElement) ? document.activeElement : null);
    const focusKey = focused?.dataset.key;
    list.innerHTML = listHtml();
    if (focusKey) /** @type {HTMLElement | null} */ (list.querySelector(`[data-key="${CSS.escape(focusKey)}"]`))?.focus();
  }

  function listHtml() {
    if (!S.listLoaded) return '<p class="chat-empty">Loading conversations…</p>';
    if (local && !S.search) return rosterHtml();
    const list = shownConversations();
    if (S.search) {
      if (!list.length) return '<p class="chat-empty">No matching conversations.</p>';
      return `<h3 class="chat-group">Results</h3><ul>${list.map(rowHtml).join('')}</ul>`;
    }
    if (!list.length) return `<p class="chat-empty">${e(EMPTY_LIST)}</p>`;
    const pinned = list.filter((c) => c.pinned), recent = list.filter((c) => !c.pinned);
    return (pinned.length ? `<h3 class="chat-group">Pinned</h3><ul>${pinned.map(rowHtml).join('')}</ul>` : '')
      + (recent.length ? `<h3 class="chat-group">Recent</h3><ul>${recent.map(rowHtml).join('')}</ul>` : '');
  }

  /** @param {any} c */
  function agentOf(c) {
    const member = (c?.members ?? []).find((/** @type {any} */ m) => m.kind === 'agent');
    const id = c?.agentId ?? member?.actorId;
    return S.agents.find((a) => a.id === id) ?? (id ? { id, name: member?.name ?? 'Agent' } : null);
  }

  /** @param {any} c */
  function rowHtml(c) {
    const agent = agentOf(c);
    const mark = local
      ? avatarHtml(agent, { size: 32, state: c.activity?.state ?? 'idle', detail: c.activity?.detail })
      : `<span class="chat-initial" aria-hidden="true">${e((agent?.name || c.title || '?').slice(0, 1).toUpperCase())}</span>`;
    const pin = S.features.pins
      ? `<button type="button" class="chat-row-pin" data-action="pin" data-id="${e(c.id)}" data-key="pin-${e(c.id)}">${c.pinned ? 'Unpin' : 'Pin'}</button>` : '';
    return `<li class="chat-row${c.id === S.openId ? ' open' : ''}">`
      + `<button type="button" class="chat-row-open" data-action="open" data-id="${e(c.id)}" data-key="row-${e(c.id)}"${c.id === S.openId ? ' aria-current="true"' : ''}>`
      + `${mark}<span class="chat-row-text"><span class="chat-row-top"><strong>${e(c.title)}</strong><time>${e(timeText(c.updatedAt))}</time></span>`
      + `<span class="chat-row-members">${e(rowMembers(c))}${c.readOnly ? ' <span class="chat-badge">Read-only</span>' : ''}</span>`
      + `<span class="chat-row-preview">${e(c.preview ?? '')}</span></span>`
      + `${c.unread ? `<span class="chat-unread" aria-label="${e(unreadText(c.unread))} unread">${e(unreadText(c.unread))}</span>` : ''}</button>${pin}</li>`;
  }

  function rosterHtml() {
    const agents = rosterAgents(S.agents, S.conversations);
    // A conversation started without an agent stays one once an agent has
    // answered in it: choosing an agent opens only the conversations bound to
    // it, so this row is the way back. An exchange between agents is theirs.
    const loose = S.conversations.filter((c) => !c.agentId && c.kind !== 'exchange').sort(conversationOrder);
    if (!agents.length && !loose.length) return '<p class="chat-empty">No agents yet. Open Agents to add one.</p>';
    const rows = agents.map((agent) => {
      const presence = presenceOf(S.conversations, agent.id);
      const line = presence.state !== 'idle'
        ? `${stateLabel(presence.state)}${presence.detail ? ` · ${presence.detail}` : ''}`
        : presence.latest?.preview || (agent.main ? 'Your main conversation' : 'No messages yet');
      const open = S.rosterOpen === agent.id;
      return `<li class="chat-row chat-roster${open ? ' open' : ''}"><button type="button" class="chat-row-open" data-action="agent" data-id="${e(agent.id)}" data-key="agent-${e(agent.id)}"${open ? ' aria-current="true"' : ''}>`
        + `${avatarHtml(agent, { size: 36, state: presence.state, detail: presence.detail })}`
        + `<span class="chat-row-text"><span class="chat-row-top"><strong>${e(agent.name)}</strong><time>${e(timeText(presence.latest?.updatedAt))}</time></span>`
        + `<span class="chat-row-preview">${e(line)}</span></span>`
        + `${presence.unread ? `<span class="chat-unread">${e(unreadText(presence.unread))}</span>` : ''}</button></li>`;
    }).join('');
    const others = loose.map((c) => `<li class="chat-row${c.id === S.openId ? ' open' : ''}"><button type="button" class="chat-row-open" data-action="open" data-id="${e(c.id)}" data-key="row-${e(c.id)}"${c.id === S.openId ? ' aria-current="true"' : ''}>`
      + `${avatarHtml(null, { size: 32 })}<span class="chat-row-text"><span class="chat-row-top"><strong>${e(c.title)}</strong><time>${e(timeText(c.updatedAt))}</time></span>`
      + `<span class="chat-row-members">${c.activity?.state && c.activity.state !== 'idle' ? `${e(stateLabel(c.activity.state))} ` : ''}${c.readOnly ? '<span class="chat-badge">Read-only</span> ' : ''}${c.pinned ? '<span class="chat-pinned" title="Pinned">●</span>' : ''}</span>`
      + `<span class="chat-row-preview">${e(c.preview || 'No messages yet')}</span></span>`
      + `${c.unread ? `<span class="chat-unread">${e(unreadText(c.unread))}</span>` : ''}</button></li>`).join('');
    return `<ul>${rows}</ul>${loose.length ? `<h3 class="chat-group">Without an agent</h3><ul>${others}</ul>` : ''}`;
  }

  /** Opens an agent's primary conversation, or starts one with it. @param {string} agentId */
  async function openAgent(agentId) {
    const agent = S.agents.find((a) => a.id === agentId);
    if (!agent) return;
    S.rosterOpen = agentId;
    const own = S.conversations.filter((c) => c.agentId === agentId && !c.readOnly).sort(conversationOrder);
    if (own.length) {
      await ctx.open(own[0].id);
      return;
    }
    await ctx.act(() => ctx.createConversation(chatWith(agent.name), agent.id, false));
  }

  async function loadAgents() {
    const answer = await api.agents();
    S.agents = answer?.agents ?? [];
    ctx.localPart?.agentsChanged?.();
  }

  return { loadList, moreConversations, mergeList, mergeSummary, shownConversations, drawList, agentOf, openAgent, loadAgents };
}
