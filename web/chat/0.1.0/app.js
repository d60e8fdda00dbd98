// @ts-check
// The Chat application: the conversation list (or, on this computer, the
// roster of agents), the open thread with its composer, and the details.
// `mount(host, shell)` builds it inside `host`; everything it asks goes
// through the host's `shell.request` to the Chat API and its neighbours.
import {
  activityLine, avatarHtml, belongsTo, escapeHtml as e, presenceOf, rosterAgents, stateLabel,
} from './identity.js';
import { chatApi } from './api.js';

const POLL_MS = 2000;
const MAX_REFERENCES = 8;
const TITLE_MAX = 200;
const EMPTY_LIST = 'No conversations yet. Start one to keep your thoughts and messages together.';
const DIRTY_QUESTION = 'Discard unsaved conversation changes?';

/** @param {any} error */
const messageOf = (error) => error?.message || 'Please try again.';
/** @param {string} name */
const chatWith = (name) => `Chat with ${name}`.slice(0, TITLE_MAX);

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
  /** @type {any} */ let localPart = null;
  /** @type {any} */ let pollTimer = null;
  /** @type {any} */ let tickTimer = null;
  /** @type {any} */ let searchTimer = null;

  ensureStylesheet('style.css');
  host.classList.add('chat-app');
  if (local) host.classList.add('chat-desk');
  host.innerHTML = skeleton(local);
  const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (host.querySelector(`#${id}`));
  const input = /** @type {HTMLTextAreaElement} */ ($('chat-input'));

  // ---- Notices and errors -------------------------------------------------

  /** @type {any} */ let noticeTimer = null;
  /** One status sentence; a plain one clears itself, an error stays until the next. @param {string} text @param {boolean} [error] */
  /**
   * Shows a sentence over the thread; `action` adds one button after it (a way
   * on from what the sentence says).
   * @param {string} text @param {boolean} [error] @param {{label: string, run: () => any}} [action]
   */
  function notice(text, error = false, action) {
    const line = $('chat-notice');
    line.replaceChildren();
    if (text) line.append(Object.assign(document.createElement('span'), { textContent: text }));
    if (text && action) {
      const button = Object.assign(document.createElement('button'), { type: 'button', className: 'chat-notice-action', textContent: action.label });
      button.addEventListener('click', () => {
        notice('');
        action.run();
      });
      line.append(button);
    }
    line.classList.toggle('error', error);
    clearTimeout(noticeTimer);
    if (text && !error && !action) noticeTimer = setTimeout(() => { if (line.textContent === text) line.replaceChildren(); }, 6000);
  }

  /** @param {any} error */
  function failed(error) {
    if (S.disposed) return;
    if (error?.status === 401 || error?.status === 403) {
      shell.sessionExpired?.();
      return;
    }
    notice(messageOf(error), true);
  }

  /** Runs one action at a time; polls wait while it runs. @param {() => Promise<any>} action */
  async function act(action) {
    if (S.busy || S.disposed) return;
    S.busy = true;
    S.generation += 1;
    setDisabled(true);
    try {
      await action();
    } catch (error) {
      failed(error);
    } finally {
      S.busy = false;
      if (!S.disposed) setDisabled(false);
      if (!S.disposed && S.focusComposer) focusComposer();
    }
  }

  /** Puts the caret in the composer of the conversation just opened, or on its title when there is nothing to write. */
  function focusComposer() {
    S.focusComposer = false;
    if (!S.conversation?.readOnly && input.offsetParent !== null && !input.disabled) input.focus();
    else $('chat-title').focus();
  }

  /** @param {boolean} disabled */
  function setDisabled(disabled) {
    host.classList.toggle('chat-busy', disabled);
    for (const control of host.querySelectorAll('button, select, textarea, input')) {
      const node = /** @type {HTMLButtonElement} */ (control);
      if (node.id === 'chat-search' || node.closest('.chat-local-owned')) continue;
      if (disabled) {
        if (!node.disabled) node.dataset.busyDisabled = '1';
        node.disabled = true;
      } else if (node.dataset.busyDisabled) {
        delete node.dataset.busyDisabled;
        node.disabled = false;
      }
    }
    drawComposerState();
  }

  const api = chatApi((/** @type {string} */ route, /** @type {any} */ options) => shell.request(route, options));
  // The list's search, when the server can search.
  const listFilter = () => (S.search && S.features.search ? { q: S.search } : {});

  // ---- List ---------------------------------------------------------------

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
    const answer = await api.conversations(listFilter());
    if (generation !== S.listGeneration || S.disposed) return;
    S.conversations = mergeConversations(S.conversations, answer?.conversations ?? []);
    if (S.search) S.nextCursor = answer?.nextCursor ?? null;
    S.features = answer?.features ?? S.features;
    S.listLoaded = true;
    drawList();
  }

  /** @param {any} summary */
  function mergeSummary(summary) {
    if (!summary?.id) return;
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
    const loose = S.conversations.filter((c) => !c.agentId && !(c.members ?? []).some((/** @type {any} */ m) => m.kind === 'agent'))
      .sort(conversationOrder);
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
      await open(own[0].id);
      return;
    }
    await act(() => createConversation(chatWith(agent.name), agent.id, false));
  }

  async function loadAgents() {
    const answer = await api.agents();
    S.agents = answer?.agents ?? [];
    localPart?.agentsChanged?.();
  }

  // ---- Opening a conversation --------------------------------------------

  function canSwitch() {
    if (S.pendingSend) return confirm(DIRTY_QUESTION);
    if (titleChanged() || localPart?.dirty?.()) return confirm(DIRTY_QUESTION);
    if (!local && composerDirty()) return confirm(DIRTY_QUESTION);
    return true;
  }

  /** @param {string | null} id @param {{force?: boolean, fromRoute?: boolean}} [options] */
  async function open(id, options = {}) {
    if (!options.force && id !== S.openId && !canSwitch()) return;
    if (id !== S.openId) {
      keepDraft();
      S.pendingSend = null;
      S.titleForm = null;
      closePicker();
    }
    const generation = ++S.generation;
    S.openId = id;
    if (!options.fromRoute) shell.setRoute?.(id ? { conversation: id } : {});
    $('chat-welcome').hidden = !!id;
    $('chat-thread').hidden = !id;
    if (!id) {
      S.conversation = null;
      drawList();
      return;
    }
    const agent = S.conversations.find((c) => c.id === id);
    if (agent?.agentId) S.rosterOpen = agent.agentId;
    $('chat-title').textContent = 'Loading conversation…';
    S.messages = [];
    S.messageSignature = '';
    S.waitingAfter = null;
    drawMessages(true);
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
      mergeSummary(data.conversation);
      if (S.conversation?.agentId) S.rosterOpen = S.conversation.agentId;
      restoreDraft();
      drawHeading();
      drawMessages(true);
      drawDetails();
      localPart?.update(S.conversation, data);
      // The person opened the conversation to write in it: the composer takes
      // the caret, unless there is nothing to write (a read-only thread).
      // (While an action runs the composer is disabled: it takes the caret
      // when the action ends.)
      S.focusComposer = true;
      if (!S.busy) focusComposer();
      await markRead();
      if (!local) await loadRuns();
    } catch (error) {
      if (generation === S.generation) failed(error);
    }
  }

  /** Reads what arrived since the last loaded message. */
  async function resync() {
    const id = S.openId;
    if (!id) return;
    const generation = S.generation;
    const last = S.messages.at(-1);
    const data = await api.conversation(id, { after: last?.id });
    if (generation !== S.generation || id !== S.openId || S.disposed) return;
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
      clearComposer();
      notice('Message saved.');
    }
    mergeSummary(data.conversation);
    drawHeading();
    drawMessages(false);
    drawDetails();
    localPart?.update(S.conversation, data);
    await markRead();
  }

  async function earlier() {
    if (!S.openId || !S.previousCursor) return;
    const history = $('chat-history');
    const before = history.scrollHeight - history.scrollTop;
    const data = await api.conversation(S.openId, { before: S.previousCursor });
    const known = new Set(S.messages.map((m) => m.id));
    S.messages.unshift(...(data.messages ?? []).filter((/** @type {any} */ m) => !known.has(m.id)));
    S.previousCursor = data.previousCursor ?? null;
    drawMessages(false);
    history.scrollTop = history.scrollHeight - before;
  }

  async function markRead() {
    if (!S.features.unread || !S.openId) return;
    const last = S.messages.at(-1);
    const key = `${S.openId}:${last?.sequence ?? 0}`;
    if (S.readMarks.has(key)) return;
    S.readMarks.add(key);
    const summary = await api.markRead(S.openId);
    mergeSummary(summary?.conversation ?? summary);
  }

  // ---- Heading, details ----------------------------------------------------

  function conversationAgent() {
    return agentOf(S.conversation);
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
      if (local && S.detailsOpen) localPart?.refreshInspector?.(agent, agent ? presenceOf(S.conversations, agent.id) : null, S.conversation, peopleOf());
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
    if (local && open) localPart?.inspectorOpened?.();
    if (local && !open) localPart?.inspectorClosed?.();
    drawDetails();
  }

  // ---- Runs of the conversation (the hosted page) ---------------------------

  async function loadRuns() {
    const id = S.openId;
    if (!id) return;
    if (S.features.runs) {
      try {
        const answer = await api.conversationRuns(id);
        if (id !== S.openId) return;
        S.runs = answer?.runs ?? [];
        S.runsFromAgents = false;
        S.runsNote = '';
      } catch (error) {
        if (/** @type {any} */ (error)?.status === 401 || /** @type {any} */ (error)?.status === 403) throw error;
        S.runsNote = `Runs could not be read: ${messageOf(error)}`;
      }
      drawRuns(false);
      return;
    }
    const agentIds = [...new Set(peopleOf().filter((p) => p.kind === 'agent').map((p) => p.actorId).filter(Boolean))];
    const runs = [];
    let missing = 0;
    let failure = '';
    for (const agentId of agentIds) {
      try {
        const answer = await api.agentRuns(agentId);
        runs.push(...(answer?.runs ?? []).filter((/** @type {any} */ r) => r.conversationId === id));
      } catch (error) {
        const status = /** @type {any} */ (error)?.status;
        if (status === 401 || status === 403) throw error;
        if (status === 404) missing += 1;
        else failure = messageOf(error);
      }
    }
    if (id !== S.openId) return;
    S.runs = runs.sort((a, b) => String(b.createdAt ?? '').localeCompare(String(a.createdAt ?? '')));
    S.runsFromAgents = true;
    S.runsNote = failure ? `Runs could not be read: ${failure}`
      : agentIds.length && missing === agentIds.length ? 'This workspace server does not list runs, so work started here cannot be followed from this conversation.' : '';
    drawRuns(false);
  }

  /** @param {boolean} tick */
  function drawRuns(tick) {
    const box = $('chat-jobs');
    const now = Date.now();
    const markup = (S.runsNote ? `<p class="chat-note">${e(S.runsNote)}</p>` : '') + S.runs.map((r) => runCardHtml(r, S.runsFromAgents, now)).join('');
    if (!tick && markup === S.runsSignature) return;
    S.runsSignature = markup;
    box.innerHTML = markup;
  }

  // ---- Messages ---------------------------------------------------------

  function waiting() {
    if (S.waitingAfter === null) return false;
    const c = S.conversation;
    if (!c || c.readOnly || !S.executionAvailable) return false;
    if (local && (c.activity?.state === 'blocked' || c.activity?.state === 'done')) return false;
    const agentIds = new Set(S.participants.filter((p) => p.kind === 'agent').map((p) => p.id));
    return !S.messages.some((m) => agentIds.has(m.participantId) && (m.sequence ?? 0) > /** @type {number} */ (S.waitingAfter));
  }

  /** @param {boolean} first */
  function drawMessages(first) {
    const history = $('chat-history');
    const nearEnd = history.scrollHeight - history.scrollTop - history.clientHeight < 100;
    if (S.waitingAfter !== null && !waiting()) S.waitingAfter = null;
    drawWorking();
    $('chat-earlier').hidden = !S.previousCursor;
    const signature = JSON.stringify(S.messages.map((m) => [m.id, m.replyTo, m.text, m.contextId, m.state, (m.jobs ?? []).map((/** @type {any} */ j) => j.state)]));
    if (signature === S.messageSignature && !first) {
      localPart?.decorate?.();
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
    localPart?.decorate?.();
    if (first || nearEnd || !S.messages.length) history.scrollTop = history.scrollHeight;
  }

  function drawWorking() {
    const line = $('chat-working');
    let text = '';
    if (local) {
      const agent = conversationAgent();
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
    const consult = local && (m.conversationId || m.consultationId || (m.consultations ?? []).length)
      ? `<button type="button" data-action="consultation" data-id="${e(m.conversationId ?? '')}">Open consultation</button>` : '';
    return `<article class="chat-message${mine ? ' mine' : ''}" data-message="${e(m.id)}">`
      + `<header><strong>${e(authorOf(participant))}</strong>${participant?.label ? ` <span class="chat-badge">${e(participant.label)}</span>` : ''}<time>${e(timeText(m.createdAt))}</time></header>`
      + `${quote}<div class="chat-body">${m.html ?? e(m.text)}</div>`
      + `${refs || results ? `<div class="chat-refs">${refs}${results}</div>` : ''}`
      + `<div class="chat-actions">${S.features.replies ? `<button type="button" data-action="reply" data-id="${e(m.id)}">Reply</button>` : ''}<button type="button" data-action="copy" data-id="${e(m.id)}">Copy</button>${inspect}${consult}</div>`
      + `<div class="chat-decor" data-for="${e(m.id)}"></div></article>`;
  }

  // ---- Composer ---------------------------------------------------------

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
        notice(messageOf(error), true);
      } else {
        notice('Delivery was not confirmed. Retry saving the same message; it will not be duplicated.', true);
      }
      return;
    }
    S.pendingSend = null;
    clearComposer();
    if (local) S.drafts.delete(S.openId);
    // A message no one can answer yet is saved, not sent to anyone: say so,
    // with the way to set the engine up, instead of "Sent.".
    const unanswered = local ? localPart?.unanswered?.() : null;
    if (unanswered) notice(unanswered.text, true, unanswered.action);
    else notice('Sent.');
    const last = S.messages.at(-1);
    S.waitingAfter = Number(last?.sequence ?? 0);
    try {
      await resync();
    } catch {
      notice('Message saved. Reconnecting to update the history…');
    }
  }

  // ---- Memory source picker ----------------------------------------------

  async function openPicker() {
    S.picker = { records: [], next: null, loading: true };
    $('chat-picker').hidden = false;
    drawPicker();
    await morePicker();
  }

  async function morePicker() {
    if (!S.picker) return;
    S.picker.loading = true;
    const after = S.picker.next;
    try {
      const answer = await api.sources(after);
      if (!S.picker) return;
      S.picker.records.push(...(answer?.records ?? []));
      S.picker.next = answer?.nextCursor ?? null;
    } finally {
      if (S.picker) S.picker.loading = false;
      drawPicker();
    }
  }

  function closePicker() {
    S.picker = null;
    $('chat-picker').hidden = true;
  }

  function drawPicker() {
    if (!S.picker) return;
    const { records, next, loading } = S.picker;
    $('chat-picker-list').innerHTML = records.length
      ? `<ul>${records.map((r) => `<li><button type="button" data-action="choose-ref" data-id="${e(r.id)}" data-title="${e(r.title)}">${e(r.title)}</button></li>`).join('')}</ul>`
      : loading ? '<p class="chat-empty">Loading…</p>' : '<p class="chat-empty">No Memory records yet.</p>';
    $('chat-picker-more').hidden = !next;
  }

  /** @param {string} id @param {string} title */
  function chooseReference(id, title) {
    if (S.refs.some((r) => r.id === id)) return;
    if (S.refs.length >= MAX_REFERENCES) {
      notice('A message can reference up to eight Memory records.', true);
      return;
    }
    S.refs.push({ id, title });
    drawComposer();
  }

  // ---- Conversation actions ----------------------------------------------

  /** @param {string} title @param {string | null} agentId @param {boolean} announce */
  async function createConversation(title, agentId, announce) {
    S.pendingCreate ??= crypto.randomUUID();
    const body = { id: S.pendingCreate, title };
    if (agentId) body.agentId = agentId;
    const created = await api.createConversation(body);
    S.pendingCreate = null;
    const conversation = created?.conversation ?? created;
    mergeSummary(conversation);
    await open(conversation.id, { force: true });
    if (announce) notice('Conversation created.');
    return conversation;
  }

  async function rename() {
    const form = S.titleForm;
    if (!form || !S.openId) return;
    const title = /** @type {HTMLInputElement} */ ($('chat-title-input')).value.trim();
    if (!title) return;
    const changed = await api.rename({ id: S.openId, revision: form.revision }, title);
    S.titleForm = null;
    $('chat-title-form').hidden = true;
    S.conversation = changed?.conversation ?? changed;
    mergeSummary(S.conversation);
    drawHeading();
    notice('Conversation renamed.');
  }

  /** @param {string} id */
  async function togglePin(id) {
    const current = S.conversations.find((c) => c.id === id) ?? (S.conversation?.id === id ? S.conversation : null);
    if (!current) return;
    const summary = await api.pin(id, !current.pinned);
    const changed = summary?.conversation ?? summary;
    mergeSummary(changed);
    if (S.conversation?.id === id) {
      S.conversation = { ...S.conversation, ...changed };
      drawHeading();
    }
  }

  /** @param {'json' | 'markdown'} format */
  async function exportAs(format) {
    const answer = await api.exportConversation(S.openId, format);
    const file = exportFile(answer, format);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([file.text], { type: file.mediaType }));
    link.download = file.filename;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    notice('Conversation exported.');
  }

  async function remove() {
    const c = S.conversation;
    if (!c) return;
    if (!confirm(`Delete “${c.title}” and its messages? Referenced Memory records are kept.`)) return;
    await api.remove(c);
    S.conversations = S.conversations.filter((x) => x.id !== c.id);
    S.drafts.delete(c.id);
    clearComposer();
    await open(null, { force: true });
    notice('Conversation deleted. Referenced Memory records are kept.');
  }

  async function followUp() {
    const agentId = /** @type {HTMLSelectElement} */ ($('chat-follow-agent')).value;
    if (!agentId || !S.openId) return;
    const answer = await api.followUp(S.openId, { id: crypto.randomUUID(), agentId });
    await loadList();
    await open(answer?.id ?? answer?.conversation?.id, { force: true });
    notice('Follow-up started. The earlier exchange is unchanged.');
  }

  /** @param {HTMLButtonElement} button @param {string} text */
  async function copyText(button, text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const area = document.createElement('textarea');
      area.value = text;
      area.className = 'chat-offscreen';
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    const before = button.textContent;
    button.textContent = 'Copied';
    setTimeout(() => { button.textContent = before; }, 1200);
  }

  /** @param {string} resultId @param {string} repositoryId */
  function openResult(resultId, repositoryId) {
    shell.openApplication?.('corvana', { project: repositoryId, result: resultId, view: 'versions' });
  }

  // ---- Events ------------------------------------------------------------

  /** @param {MouseEvent} event */
  function onClick(event) {
    const target = /** @type {HTMLElement} */ (event.target);
    const button = /** @type {HTMLElement | null} */ (target.closest('[data-action]'));
    if (!button || !host.contains(button) || button.closest('.chat-local-owned')) return;
    const id = button.dataset.id ?? '';
    switch (button.dataset.action) {
      case 'open': open(id); break;
      case 'agent': openAgent(id); break;
      case 'pin': act(() => togglePin(id)); break;
      case 'new': act(() => createConversation('New conversation', null, true)); break;
      case 'start': {
        const main = S.agents.find((a) => a.main && a.status !== 'archived');
        act(() => createConversation(main ? chatWith(main.name) : 'New conversation', main?.id ?? null, true));
        break;
      }
      case 'more': act(moreConversations); break;
      case 'refresh': shell.reloadApplication?.(); break;
      case 'back': open(null); break;
      case 'details': setDetails(!S.detailsOpen); break;
      case 'close-details': setDetails(false); break;
      case 'menu': toggleMenu(); break;
      case 'menu-pin': closeMenu(); if (S.openId) act(() => togglePin(/** @type {string} */ (S.openId))); break;
      case 'menu-rename': closeMenu(); openTitleForm(); break;
      case 'menu-json': closeMenu(); act(() => exportAs('json')); break;
      case 'menu-markdown': closeMenu(); act(() => exportAs('markdown')); break;
      case 'menu-delete': closeMenu(); act(remove); break;
      case 'save-title': act(rename); break;
      case 'cancel-title': S.titleForm = null; $('chat-title-form').hidden = true; break;
      case 'follow-up': act(followUp); break;
      case 'earlier': act(earlier); break;
      case 'add-ref': act(openPicker); break;
      case 'close-picker': closePicker(); break;
      case 'picker-more': act(morePicker); break;
      case 'choose-ref': chooseReference(id, button.dataset.title ?? ''); break;
      case 'unref': if (!S.pendingSend) { S.refs = S.refs.filter((r) => r.id !== id); drawComposer(); } break;
      case 'send': act(send); break;
      case 'reply': startReply(id); break;
      case 'clear-reply': S.reply = null; drawComposer(); break;
      case 'copy': copyText(/** @type {HTMLButtonElement} */ (button), S.messages.find((m) => m.id === id)?.text ?? ''); break;
      case 'copy-code': copyText(/** @type {HTMLButtonElement} */ (button), button.nextElementSibling?.textContent ?? ''); break;
      case 'record': shell.openRecord?.(id); break;
      case 'result': openResult(id, button.dataset.repository ?? ''); break;
      case 'participant': participantChosen(button); break;
      case 'context': localPart?.context?.(id); break;
      case 'consultation': if (id) open(id); break;
      case 'devices': shell.openApplication?.('devices', {}); break;
      case 'agent-app': shell.openApplication?.('agents', { agent: id }); break;
      case 'project': shell.openApplication?.('corvana', { project: id }); break;
      default: break;
    }
  }

  /** @param {HTMLElement} button */
  function participantChosen(button) {
    if (button.dataset.kind !== 'agent') return;
    if (local) setDetails(true);
    else shell.openApplication?.('agents', { agent: button.dataset.actor ?? '' });
  }

  /** @param {string} id */
  function startReply(id) {
    const m = S.messages.find((x) => x.id === id);
    if (!m) return;
    const participant = S.participants.find((p) => p.id === m.participantId);
    S.reply = { id, name: authorOf(participant), excerpt: String(m.text ?? '').replace(/\s+/g, ' ').trim().slice(0, 180) };
    drawComposer();
    input.focus();
  }

  function openTitleForm() {
    if (!S.conversation) return;
    S.titleForm = { revision: S.conversation.revision, original: S.conversation.title };
    const field = /** @type {HTMLInputElement} */ ($('chat-title-input'));
    field.value = S.conversation.title;
    $('chat-title-form').hidden = false;
    field.focus();
    field.select();
  }

  function toggleMenu() {
    const menu = $('chat-options');
    menu.hidden = !menu.hidden;
    host.querySelector('[data-action="menu"]')?.setAttribute('aria-expanded', String(!menu.hidden));
    if (!menu.hidden) /** @type {HTMLElement | null} */ (menu.querySelector('button:not([hidden])'))?.focus();
  }

  function closeMenu() {
    $('chat-options').hidden = true;
    host.querySelector('[data-action="menu"]')?.setAttribute('aria-expanded', 'false');
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    if (S.disposed) return;
    const inside = host.contains(/** @type {Node} */ (document.activeElement)) || document.activeElement === document.body;
    if (!inside) return;
    if (event.key === 'Escape') {
      if (!$('chat-options').hidden) closeMenu();
      else if (S.picker) closePicker();
      else if (S.detailsOpen) setDetails(false);
      else if (S.reply) { S.reply = null; drawComposer(); }
      return;
    }
    // The details cover a narrow page; Tab then stays inside them.
    if (event.key === 'Tab' && S.detailsOpen && window.matchMedia('(max-width: 700px)').matches) {
      const focusable = [...$('chat-details').querySelectorAll('button, select, textarea, input, a[href]')]
        .filter((node) => !(/** @type {HTMLButtonElement} */ (node).disabled) && /** @type {HTMLElement} */ (node).offsetParent !== null);
      if (!focusable.length) return;
      const first = /** @type {HTMLElement} */ (focusable[0]), last = /** @type {HTMLElement} */ (focusable.at(-1));
      const inside = $('chat-details').contains(document.activeElement);
      if (!inside || (event.shiftKey ? document.activeElement === first : document.activeElement === last)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
      return;
    }
    if (local && event.ctrlKey && (event.key === 'n' || event.key === 'N')) {
      event.preventDefault();
      const agent = S.agents.find((a) => a.id === (S.rosterOpen ?? conversationAgent()?.id)) ?? S.agents.find((a) => a.main);
      if (agent) act(() => createConversation(chatWith(agent.name), agent.id, true));
      return;
    }
    if (local && event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      const roster = rosterAgents(S.agents, S.conversations);
      if (!roster.length) return;
      const at = roster.findIndex((a) => a.id === S.rosterOpen);
      const step = event.key === 'ArrowUp' ? -1 : 1;
      openAgent(roster[(at + step + roster.length) % roster.length].id);
      return;
    }
    const row = /** @type {HTMLElement} */ (document.activeElement);
    if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && row?.closest?.('#chat-conversations') && row.tagName === 'BUTTON') {
      event.preventDefault();
      const buttons = [...$('chat-conversations').querySelectorAll('button')];
      const next = buttons[buttons.indexOf(/** @type {HTMLButtonElement} */ (row)) + (event.key === 'ArrowUp' ? -1 : 1)];
      next?.focus();
    }
  }

  host.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
  input.addEventListener('input', growInput);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      if (input.value.trim() || S.pendingSend) act(send);
    }
  });
  const search = /** @type {HTMLInputElement} */ ($('chat-search'));
  search.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      S.search = search.value.trim();
      if (S.features.search) loadList().catch(failed);
      else drawList();
    }, 200);
  });
  $('chat-title-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act(rename);
  });
  const onFocus = () => poll();
  window.addEventListener('focus', onFocus);

  // ---- Poll --------------------------------------------------------------

  async function poll() {
    if (S.disposed || S.busy || S.polling) return;
    if (shell.visible?.() === false || document.hidden) return;
    S.polling = true;
    try {
      await shell.validateSession?.();
      if (S.disposed) return;
      await resync();
      if (!local) await loadRuns();
      await mergeList();
      S.pollCount += 1;
      if (local && S.pollCount % 5 === 0) await loadAgents();
    } catch (error) {
      failed(error);
    } finally {
      S.polling = false;
    }
  }

  // ---- Start -------------------------------------------------------------

  async function start() {
    try {
      if (local) {
        $('chat-sidebar').setAttribute('aria-label', 'Agents and conversations');
        const module = await import('./local.js');
        if (S.disposed) return;
        localPart = module.attach(host, shell, {
          current: () => S.conversation,
          changed: () => resync().catch(failed),
          notice,
          messages: () => S.messages,
          openDetails: (/** @type {string} */ section) => {
            setDetails(true);
            if (section === 'models') localPart?.inspectorOpened?.('models');
          },
          agents: () => S.agents,
          open: (/** @type {string} */ id) => open(id),
        });
        await loadAgents().catch(failed);
        drawWelcome();
      }
      await loadList();
      const route = shell.route?.() ?? {};
      if (local && route.draft && !route.conversation) {
        const draft = String(route.draft);
        const main = S.agents.find((a) => a.main);
        await act(() => createConversation(draft.slice(0, TITLE_MAX), main?.id ?? null, false));
        input.value = draft;
        growInput();
        return;
      }
      let first = route.conversation ?? null;
      if (!first && local) {
        const main = S.agents.find((a) => a.main);
        const ordered = shownConversations().filter((c) => !c.readOnly);
        first = (main ? ordered.find((c) => belongsTo(c, main.id)) : ordered[0])?.id ?? null;
      }
      if (first) await open(first, { force: true, fromRoute: !!route.conversation });
      else drawList();
    } catch (error) {
      failed(error);
    }
  }

  function drawWelcome() {
    const main = S.agents.find((a) => a.main && a.status !== 'archived');
    if (!main) return;
    $('chat-welcome-title').textContent = `Talk to ${main.name}`;
    $('chat-welcome-text').textContent = `${main.name} keeps your notes and decisions in Memory and puts what matters on your new tab. Your other agents are in the sidebar.`;
    $('chat-welcome-start').textContent = 'Start a conversation';
    $('chat-welcome-mark').innerHTML = avatarHtml(main, { size: 54, state: 'none' });
  }

  pollTimer = setInterval(poll, POLL_MS);
  tickTimer = setInterval(() => {
    if (S.disposed) return;
    drawWorking();
    if (!local && S.runs.some((r) => r.state === 'queued' || r.state === 'running')) drawRuns(true);
  }, 1000);
  start();

  return {
    canLeave() {
      if (S.busy) return false;
      const dirty = this.hasUnsavedChanges();
      return !dirty || confirm(DIRTY_QUESTION);
    },
    hasUnsavedChanges() {
      return !!S.pendingSend || composerDirty() || S.drafts.size > 0 || titleChanged() || !!localPart?.dirty?.();
    },
    routeChanged() {
      const id = shell.route?.()?.conversation ?? null;
      if (id !== S.openId) open(id, { fromRoute: true });
    },
    destroy() {
      S.disposed = true;
      clearInterval(pollTimer);
      clearInterval(tickTimer);
      clearTimeout(searchTimer);
      clearTimeout(noticeTimer);
      host.removeEventListener('click', onClick);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('focus', onFocus);
      localPart?.destroy?.();
      host.replaceChildren();
      host.classList.remove('chat-app', 'chat-desk', 'chat-multi', 'chat-busy', 'chat-details-open');
    },
  };
}

/** Adds one of this application's stylesheets to the document once. @param {string} name */
export function ensureStylesheet(name) {
  const href = new URL(name, import.meta.url).href;
  if ([...document.querySelectorAll('link[rel="stylesheet"]')].some((l) => /** @type {HTMLLinkElement} */ (l).href === href)) return;
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  document.head.append(link);
}

/** @param {boolean} local */
function skeleton(local) {
  return `<p id="chat-notice" class="chat-notice" role="status" aria-live="polite"></p>
<div class="chat-columns">
<nav id="chat-sidebar" class="chat-sidebar" aria-label="Conversations">
  <div class="chat-sidebar-head"><h2>Chats</h2><button type="button" class="chat-refresh" data-action="refresh" aria-label="Reload Chat" title="Reload">↻</button></div>
  <button type="button" class="chat-primary chat-new" data-action="new">New conversation</button>
  <input id="chat-search" type="search" placeholder="Search conversations" aria-label="Search conversations" autocomplete="off">
  <div id="chat-conversations" class="chat-conversations"></div>
  <button type="button" id="chat-more" class="chat-quiet" data-action="more" hidden>More conversations</button>
</nav>
<section id="chat-welcome" class="chat-welcome">
  <div id="chat-welcome-mark" class="chat-welcome-mark" aria-hidden="true">${avatarHtml(null, { size: 54 })}</div>
  <h1 id="chat-welcome-title">Your conversations, together</h1>
  <p id="chat-welcome-text">A person and an agent share this list. Choose a chat, or start one with an agent.</p>
  <button type="button" id="chat-welcome-start" class="chat-primary" data-action="start">Start a chat</button>
</section>
<section id="chat-thread" class="chat-thread" hidden>
  <header class="chat-head">
    <button type="button" class="chat-back" data-action="back" aria-label="Back to conversations">←</button>
    ${local ? '<button type="button" id="chat-pill" class="chat-pill" data-action="details" aria-label="Open the agent and this conversation"></button>' : ''}
    <button type="button" id="chat-avatar" class="chat-avatar" data-action="details" aria-label="Details"></button>
    <div class="chat-head-text"><h1 id="chat-title" tabindex="-1"></h1><div id="chat-people" class="chat-people"></div><div id="chat-identity" class="chat-identity"></div></div>
    <button type="button" class="chat-quiet" data-action="details">Details</button>
    <div class="chat-menu-wrap">
      <button type="button" class="chat-quiet chat-menu-button" data-action="menu" aria-haspopup="true" aria-expanded="false" aria-label="Conversation options">⋯</button>
      <div id="chat-options" class="chat-menu" role="menu" hidden>
        <button type="button" role="menuitem" data-action="menu-pin">Pin</button>
        <button type="button" role="menuitem" data-action="menu-rename">Rename</button>
        <button type="button" role="menuitem" data-action="menu-json">Export JSON</button>
        <button type="button" role="menuitem" data-action="menu-markdown">Export Markdown</button>
        <button type="button" role="menuitem" class="danger" data-action="menu-delete">Delete conversation</button>
      </div>
    </div>
  </header>
  <p id="chat-continues" class="chat-continues" hidden></p>
  <form id="chat-title-form" class="chat-title-form" hidden>
    <label for="chat-title-input">Conversation title</label>
    <input id="chat-title-input" maxlength="200" required>
    <button type="submit" class="chat-primary">Save title</button>
    <button type="button" class="chat-quiet" data-action="cancel-title">Cancel</button>
  </form>
  <div id="chat-history" class="chat-history">
    <button type="button" id="chat-earlier" class="chat-quiet chat-earlier" data-action="earlier" hidden>Earlier messages</button>
    <div id="chat-messages" class="chat-messages"></div>
    <p id="chat-working" class="chat-working" hidden></p>
    <div id="chat-jobs" class="chat-jobs"></div>
  </div>
  <div id="chat-picker" class="chat-picker" role="dialog" aria-labelledby="chat-picker-title" hidden>
    <div class="chat-picker-head"><h2 id="chat-picker-title">Reference a Memory record</h2><button type="button" class="chat-quiet" data-action="close-picker" aria-label="Close">×</button></div>
    <p class="chat-hint">The message keeps its title and revision. Opening the link shows the record as it is now.</p>
    <div id="chat-picker-list"></div>
    <button type="button" id="chat-picker-more" class="chat-quiet" data-action="picker-more" hidden>More records</button>
  </div>
  <div id="chat-reply" class="chat-reply-bar" hidden><span id="chat-reply-text"></span><button type="button" class="chat-quiet" data-action="clear-reply">Clear reply</button></div>
  <div id="chat-readonly" class="chat-readonly" hidden>
    <p id="chat-readonly-note"></p>
    <select id="chat-follow-agent" aria-label="Agent for the follow-up"></select>
    <button type="button" class="chat-primary" data-action="follow-up">Ask a follow-up</button>
  </div>
  <div id="chat-compose" class="chat-compose">
    <div id="chat-refs" class="chat-refs"></div>
    <div class="chat-compose-row">
      <button type="button" id="chat-add-ref" class="chat-add-ref" data-action="add-ref" aria-label="Reference Memory" title="Reference Memory">＋</button>
      <textarea id="chat-input" rows="1" placeholder="Type a message" aria-label="Message"></textarea>
      <button type="button" id="chat-send" class="chat-send" data-action="send">Send</button>
    </div>
    <p class="chat-compose-foot"><span id="chat-unsent" class="chat-unsent" hidden>Not sent yet.</span><span class="chat-hint">Enter to send · Shift + Enter for a new line</span></p>
  </div>
</section>
<aside id="chat-details" class="chat-details" hidden>
  <div class="chat-details-head"><h2>Details</h2><button type="button" class="chat-quiet" data-action="close-details" aria-label="Close details">×</button></div>
  <div id="chat-details-body" class="chat-details-body"></div>
</aside>
</div>`;
}

// ---- Pure helpers of the list and the thread (tested with node --test) ----

/** Pinned first, then the newest, then the greater id. @param {any} a @param {any} b */
export function conversationOrder(a, b) {
  if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
  const at = String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? ''));
  if (at) return at;
  return String(b.id ?? '').localeCompare(String(a.id ?? ''));
}

/** The loaded conversations whose titles hold the text, in lower case. @param {any[]} list @param {string} text */
export function filterByTitle(list, text) {
  const wanted = text.toLowerCase();
  return list.filter((c) => String(c.title ?? '').toLowerCase().includes(wanted));
}

/** Known conversations are updated in place; new ones go to the top. @param {any[]} list @param {any[]} arrived */
export function mergeConversations(list, arrived) {
  const merged = [...list];
  const fresh = [];
  for (const summary of arrived) {
    if (!summary?.id) continue;
    const at = merged.findIndex((c) => c.id === summary.id);
    if (at >= 0) merged[at] = { ...merged[at], ...summary };
    else fresh.push(summary);
  }
  return [...fresh, ...merged];
}

/**
 * The Memory records a message references. A message also carries markers of
 * what the program did (a hand-over of work names the agent it went to); they
 * have no record and are not shown as links.
 * @param {any} message
 */
export function memoryReferences(message) {
  return (message?.references ?? []).filter((/** @type {any} */ r) => typeof r?.id === 'string' && r.id !== '');
}

/** The members of a row: "name · label", joined by commas; "Private" without any. @param {any} c */
export function rowMembers(c) {
  const members = (c?.members ?? []).map((/** @type {any} */ m) => [m.name, m.label].filter(Boolean).join(' · '));
  return members.length ? members.join(', ') : 'Private';
}

/** @param {number} count */
export function unreadText(count) {
  return count > 99 ? '99+' : String(count);
}

/** Today's time of day, else month, day and time. @param {string | undefined} iso @param {Date} [now] */
export function timeText(iso, now = new Date()) {
  if (!iso) return '';
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const time = at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  if (at.toDateString() === now.toDateString()) return time;
  return `${at.toLocaleDateString([], { month: 'short', day: 'numeric' })} ${time}`;
}

/** Every distinct http or https address in the text, trailing ".,;:" removed. @param {string} text */
export function linksIn(text) {
  const found = new Set();
  for (const match of String(text).matchAll(/https?:\/\/[^\s<>"')\]]+/g)) {
    const link = match[0].replace(/[.,;:]+$/, '');
    try {
      const url = new URL(link);
      if (url.protocol === 'http:' || url.protocol === 'https:') found.add(link);
    } catch {
      // Not an address after all.
    }
  }
  return [...found];
}

/** The file an export answer describes. @param {any} answer @param {string} format */
export function exportFile(answer, format) {
  return {
    text: String(answer?.text ?? ''),
    mediaType: answer?.mediaType || (format === 'json' ? 'application/json' : 'text/markdown'),
    filename: answer?.filename || (format === 'json' ? 'conversation.json' : 'conversation.md'),
  };
}

const RUN_STATES = { queued: 'Queued', running: 'Running', finished: 'Finished', failed: 'Failed' };

/** Minutes and seconds, or seconds alone under a minute. @param {number} ms */
export function clockText(ms) {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return seconds >= 60 ? `${Math.floor(seconds / 60)} min ${seconds % 60} s` : `${seconds} s`;
}

/** The run's time: waiting before it starts, elapsed while it goes, total after. @param {any} run @param {number} now */
export function runTimeText(run, now) {
  const created = Date.parse(run?.createdAt ?? '');
  const started = Date.parse(run?.startedAt ?? '');
  const ended = Date.parse(run?.endedAt ?? '');
  const active = run?.state === 'queued' || run?.state === 'running';
  if (Number.isNaN(started)) return Number.isNaN(created) ? '' : `waiting ${clockText((Number.isNaN(ended) ? now : ended) - created)}`;
  const text = clockText((Number.isNaN(ended) ? now : ended) - started);
  return `${text} ${active ? 'elapsed, not progress' : 'total'}`;
}

/** What a run left to open, or why nothing. @param {any} run @param {boolean} fromAgents */
export function runResultLine(run, fromAgents) {
  if (run?.kind === 'review' && run.state === 'finished') {
    return { text: `Review verdict: ${run.verdict || 'none'} (the reviewer’s reading of the branch, not a check that the app opens)` };
  }
  if (run?.state === 'failed') return { text: `Failed: ${run.error || 'the run stopped'}` };
  if (run?.state === 'queued' || run?.state === 'running') return { text: '' };
  const result = run?.result;
  if (result && (result.state === 'available' || result.state === 'stopped')) {
    const page = result.kind === 'page';
    return {
      button: `${page ? 'Open app' : 'Open result'}: ${result.title ?? result.name ?? ''}`,
      text: page ? 'Opens the page result from the recorded commit, inside Elvast.' : 'Opens the recorded result inside Elvast.',
    };
  }
  if (result) return { text: `Nothing to open: ${result.error || `the result is ${result.state}`}` };
  if (fromAgents) {
    return { text: 'Nothing to open from here: this workspace server does not record versions or results for runs. The run report is the only result until the server is deployed from the current Elvast source.' };
  }
  return { text: `Nothing to open: this run recorded no version${run?.headCommit ? '' : ' (no pushed commit)'}.` };
}

/** @param {any} run @param {boolean} fromAgents @param {number} now */
function runCardHtml(run, fromAgents, now) {
  const activity = run.activity?.text
    ? `${run.state === 'queued' || run.state === 'running' ? 'Now: ' : 'Last: '}${e(run.activity.text)}${run.activity.at ? ` · ${e(timeText(run.activity.at))}` : ''}`
    : fromAgents ? 'Current activity is not reported by this workspace server.' : 'No activity recorded yet.';
  const where = run.device
    ? `Runs on: ${e(run.device.label ?? '')} on the ${e(String(run.device.name ?? 'workspace computer').toLowerCase())} <button type="button" class="chat-link" data-action="devices">Devices</button>`
    : run.target ? `Target ${e(run.target)}` : fromAgents ? 'Runs on: Not reported by this workspace server' : 'Runs on: Not recorded for this run';
  const result = runResultLine(run, fromAgents);
  const open = result.button && run.result
    ? `<button type="button" class="chat-primary" data-action="result" data-id="${e(run.result.resultId ?? '')}" data-repository="${e(run.result.repositoryId ?? run.projectId ?? '')}">${e(result.button)}</button> ` : '';
  return `<article class="chat-run"><header><strong>${run.kind === 'review' ? 'Review' : 'Run'} · ${e(run.projectName ?? '')}</strong>`
    + `<span class="chat-badge">${e(RUN_STATES[/** @type {keyof typeof RUN_STATES} */ (run.state)] ?? run.state ?? '')}</span><time>${e(runTimeText(run, now))}</time></header>`
    + `<p>${activity}</p><p>${where}</p>${result.text || open ? `<p>${open}${e(result.text)}</p>` : ''}`
    + `<p class="chat-run-links"><button type="button" class="chat-link" data-action="agent-app" data-id="${e(run.agentId ?? '')}">Agent</button> <button type="button" class="chat-link" data-action="project" data-id="${e(run.projectId ?? '')}">Project</button>${run.reportUrl ? ` <a href="${e(run.reportUrl)}" target="_blank" rel="noopener noreferrer">Run report</a>` : ''}</p></article>`;
}
