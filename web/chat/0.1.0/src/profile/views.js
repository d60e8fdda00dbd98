// @ts-check
// The profile's markup: its head, its tabs, the Canvas tab (properties,
// instructions, the Memory page's blocks) and the Chats tab (the
// conversations, or one read as a transcript).
import { escapeHtml as e } from '../../identity.js';
import { avatarHtml, stateLabel, toolName } from '../../identity.js';
import { BLOCK_KINDS, roleOf } from './model.js';
import { formatDate, formatDateTime } from '../../../../shared/dates.js';

const EFFORTS = ['low', 'medium', 'high', 'xhigh', 'max'];
const ACCESS = { none: 'No access', read: 'Read', write: 'Read and write' };
const INSTRUCTIONS_MAX = 8000;

/** @param {any} ctx the profile's state, elements and parts */
export function viewsPart(ctx) {
  const { R } = ctx;

  function headHtml() {
    const state = R.presence?.state ?? 'idle';
    return `${avatarHtml(R.agent, { size: 54, state, detail: R.presence?.detail })}
  <div><h2>${e(R.agent.name)}</h2><p>${e(roleOf(R.agent))}${state !== 'idle' ? ` · ${e(stateLabel(state))}` : ''}</p></div>`;
  }

  function tabsHtml() {
    const tab = (/** @type {string} */ name, /** @type {string} */ label) => `<button type="button" role="tab" data-profile="tab" data-tab="${name}" aria-selected="${R.tab === name}" tabindex="${R.tab === name ? 0 : -1}" data-key="tab-${name}">${label}</button>`;
    return `${tab('canvas', 'Canvas')}\n${tab('chats', 'Chats')}`;
  }

  function canvasHtml() {
    const a = R.agent, p = a.personality ?? {};
    const chatgpt = p.provider === 'chatgpt';
    let hint;
    if (chatgpt) {
      hint = R.engines && !R.engines.signedIn
        ? 'ChatGPT is not signed in on this computer. <button type="button" class="chat-link" data-profile="server">Sign in under Server</button>, then choose the engine.'
        : `${e(a.name)} answers with your ChatGPT plan and its Memory tools. Work still builds with Claude Code.`;
    } else {
      hint = `${e(a.name)} answers with Claude Code as signed in on this computer.`;
    }
    hint += ' A conversation can still choose its own under This conversation.';
    const models = (chatgpt ? R.engines?.chatgpt : R.engines?.claude) ?? [];
    const engine = p.model ?? '';
    const engineOptions = [`<option value="">${chatgpt ? 'ChatGPT default' : 'Claude Code default'}</option>`,
      ...models.map((/** @type {any} */ m) => `<option value="${e(m.id)}"${m.id === engine ? ' selected' : ''}>${e(m.label)}</option>`)];
    if (engine && !models.some((/** @type {any} */ m) => m.id === engine)) engineOptions.push(`<option value="${e(engine)}" selected>${e(engine)} (not offered now)</option>`);
    const effort = p.effort || 'medium';
    const access = p.access?.memory || 'read';
    const tools = R.grants?.tools ?? [];
    const instructions = R.instructionsDraft ?? a.instructions ?? '';
    const pageTitle = R.page?.title || 'Notes';
    return `<p class="profile-path">System / ${e(a.name)}${R.page ? ` <button type="button" class="chat-link" data-profile="open-page">Open in Memory ↗</button>` : ''}</p>
  <dl class="profile-props">
  <dt>Role</dt><dd>${e(roleOf(a))}</dd>
  <dt><label for="profile-connection">Connection</label></dt><dd><select id="profile-connection" data-profile-setting="provider" data-key="connection">
  <option value="claude-code"${chatgpt ? '' : ' selected'}>Claude Code on this computer</option><option value="chatgpt"${chatgpt ? ' selected' : ''}>Login with ChatGPT</option></select>
  <p class="chat-hint">${hint}</p></dd>
  <dt><label for="profile-engine">Engine</label></dt><dd><select id="profile-engine" data-profile-setting="model" data-key="engine">${engineOptions.join('')}</select></dd>
  <dt><label for="profile-effort">Effort</label></dt><dd><select id="profile-effort" data-profile-setting="effort" data-key="effort">${EFFORTS.map((x) => `<option value="${x}"${x === effort ? ' selected' : ''}>${x}</option>`).join('')}</select></dd>
  <dt><label for="profile-access">Memory</label></dt><dd><select id="profile-access" data-profile-setting="access" data-key="access">${Object.entries(ACCESS).map(([v, l]) => `<option value="${v}"${v === access ? ' selected' : ''}>${l}</option>`).join('')}</select>
  <p class="chat-hint">Write lets the agent create and organize records with the tools below; the person's own text is never rewritten.</p></dd>
  <dt>Tools</dt><dd>${tools.length ? tools.map((/** @type {any} */ t) => `<span class="profile-chip" title="${e(`${t.name}: ${t.description ?? ''}`)}">${e(toolName(t.name))}</span>`).join('') : '<span class="chat-hint">None · allow Memory access</span>'}</dd>
  <dt>Skills</dt><dd>${R.skills.length ? R.skills.map((s) => `<span class="profile-chip" title="${e(s.description ?? '')}">${e(s.name)}</span>`).join('') : '<span class="chat-hint">None yet</span>'}</dd>
  </dl>
  <section class="profile-section"><h3><label for="profile-instructions">Instructions</label></h3>
  <textarea id="profile-instructions" class="profile-instructions" maxlength="${INSTRUCTIONS_MAX}" rows="3" data-key="instructions">${e(instructions)}</textarea>
  ${instructions !== (a.instructions ?? '') ? '<button type="button" class="chat-primary" data-profile="save-instructions">Save instructions</button>' : ''}</section>
  <section class="profile-section profile-document"><h3>${e(pageTitle)}</h3>
  <p class="chat-hint">${R.page ? 'This page is in Memory under System; the same blocks open there.' : 'A page in Memory for this agent.'}</p>
  ${R.page ? '<div class="profile-blocks"></div>' : '<p class="chat-hint">Loading the document…</p>'}
  <div class="profile-doc-foot"><button type="button" class="chat-quiet" data-profile="add-block"><span class="ui-plus">＋</span> Add a block</button><span class="profile-save-state" role="status"></span></div></section>
  <div class="chat-row-buttons"><button type="button" class="chat-quiet" data-profile="board">${R.board ? 'Close the board' : 'Open the board (Memory sources)'}</button><button type="button" class="chat-quiet" data-profile="agents">Open in Agents</button></div>
  <div class="profile-board"></div>`;
  }

  /** @param {{block: any, kind: string, depth: number}} item */
  function blockHtml({ block, kind, depth }) {
    const marker = kind === 'bullet' ? '<span class="profile-marker" aria-hidden="true">•</span>'
      : kind === 'numbered' ? '<span class="profile-marker" aria-hidden="true">1.</span>'
        : kind === 'checklist' ? `<label class="profile-marker"><input type="checkbox" data-profile-check="${e(block.id)}"${block.data?.checked ? ' checked' : ''}><span class="visually-hidden">Done</span></label>` : '';
    return `<div class="profile-block" data-kind="${kind}" data-depth="${depth}" data-block="${e(block.id)}">${marker}
  <textarea class="profile-block-text" rows="1" data-block-text="${e(block.id)}" data-key="block-${e(block.id)}" placeholder="${kind === 'heading' ? 'Heading' : 'Write…'}" aria-label="${e(BLOCK_KINDS[/** @type {keyof typeof BLOCK_KINDS} */ (kind)])} block">${e(block.body ?? '')}</textarea>
  <select class="profile-kind" data-block-kind="${e(block.id)}" aria-label="Block kind">${Object.entries(BLOCK_KINDS).map(([v, l]) => `<option value="${v}"${v === kind ? ' selected' : ''}>${l}</option>`).join('')}</select>
  <button type="button" class="profile-icon" data-profile="nest" data-id="${e(block.id)}" aria-label="Add a nested block" title="Add a nested block">⤷</button>
  <button type="button" class="profile-icon" data-profile="remove" data-id="${e(block.id)}" aria-label="Remove block" title="Remove block">×</button></div>`;
  }

  function chatsHtml() {
    const name = R.agent.name;
    if (R.transcript) return transcriptHtml();
    if (R.inbox === null) return '<p class="chat-hint">Loading conversations…</p>';
    const rows = R.inbox.map((c) => {
      const exchange = c.kind === 'exchange' || c.readOnly;
      const others = (c.members ?? []).filter((/** @type {any} */ m) => m.kind === 'agent' && m.actorId !== R.agent.id).map((/** @type {any} */ m) => m.name);
      const who = exchange ? `${name} ↔ ${others.length ? others.join(', ') : 'another agent'}` : `You & ${name}`;
      const date = formatDate(c.updatedAt);
      return `<li><button type="button" class="profile-inbox-row" data-profile="transcript" data-id="${e(c.id)}"><span class="profile-inbox-icon" aria-hidden="true">${exchange ? '⇄' : 'You'}</span>
  <span class="profile-inbox-text"><span class="profile-inbox-who">${e(who)}</span><strong>${e(c.title)}</strong><span class="chat-hint">${e(c.preview || 'No messages yet')}</span></span>
  <span class="profile-inbox-side"><time>${e(date)}</time>${c.unread ? `<span class="chat-unread">${e(c.unread > 99 ? '99+' : c.unread)}</span>` : ''}</span></button></li>`;
    }).join('');
    return `<p class="chat-hint">Conversations ${e(name)} takes part in. An exchange between agents is one shared conversation, shown from both sides.</p>
  ${R.inbox.length ? `<ul class="profile-inbox">${rows}</ul>` : '<p class="profile-empty">No conversations yet.</p>'}
  <button type="button" class="chat-primary" data-profile="new-chat">New chat with ${e(name)}</button>`;
  }

  function transcriptHtml() {
    const t = R.transcript;
    const c = t.conversation ?? {};
    const messages = t.messages ?? [];
    const people = (t.participants ?? []).map((/** @type {any} */ p) => (p.kind === 'person' ? 'You' : p.name)).join(', ');
    return `<div class="profile-transcript"><div class="profile-transcript-head"><button type="button" class="chat-quiet" data-profile="back">← Back</button><strong>${e(c.title)}</strong>
  <button type="button" class="chat-link" data-profile="open-chat" data-id="${e(c.id)}">Open full chat ↗</button></div>
  <p class="chat-hint">${e(people)} · ${messages.length} ${messages.length === 1 ? 'message' : 'messages'}${c.readOnly ? ' · recorded exchange' : ''}</p>
  <div class="profile-transcript-messages">${messages.length ? messages.map((/** @type {any} */ m) => {
      const p = (t.participants ?? []).find((/** @type {any} */ x) => x.id === m.participantId);
      const who = p?.kind === 'person' ? 'You' : p?.name || R.agent.name;
      return `<div class="profile-bubble${p?.kind === 'person' ? ' mine' : ''}"><strong>${e(who)}</strong><p>${e(m.text)}</p><time>${e(formatDateTime(m.createdAt))}</time></div>`;
    }).join('') : '<p class="profile-empty">No messages yet.</p>'}</div></div>`;
  }

  return { headHtml, tabsHtml, canvasHtml, blockHtml, chatsHtml };
}
