// @ts-check
// One agent's profile on this computer: its mark and role, the Canvas tab
// (properties, standing instructions and its own Memory page edited in place
// as nested blocks, plus its board of Memory sources) and the Chats tab (the
// conversations it takes part in, each readable as a transcript). Nothing is
// copied: every edit goes to the record it belongs to.
import { avatarHtml, escapeHtml as e, stateLabel, toolName } from './identity.js';
import { modelsFrom } from './providers.js';
import { createBlockSaves } from './block_saves.js';
import { chatApi } from './api.js';

export const BLOCK_KINDS = { paragraph: 'Text', heading: 'Heading', bullet: 'Bullet', numbered: 'Numbered', checklist: 'To-do', quote: 'Quote' };
const EFFORTS = ['low', 'medium', 'high', 'xhigh', 'max'];
const ACCESS = { none: 'No access', read: 'Read', write: 'Read and write' };
const SAVE_DELAY = 600;
const MAX_DEPTH = 6;
const INSTRUCTIONS_MAX = 8000;
const CHANGED_ELSEWHERE = 'This block changed elsewhere; the page was reloaded. Your text here was kept in the block you typed in.';

/** @param {any} agent */
export function roleOf(agent) {
  if (agent?.starter === 'builder') return 'Builder';
  if (agent?.main) return 'Main agent · coordinator and curator';
  if (agent?.parentId) return 'Sub-agent';
  return 'Agent';
}

/** The data a block kind starts with. @param {string} kind */
export function dataForKind(kind) {
  if (kind === 'heading') return { level: 2 };
  if (kind === 'checklist') return { checked: false };
  return {};
}

/** The kind of the block added after one: Text after a heading, else the same. @param {string} kind */
export function kindAfter(kind) {
  return kind === 'heading' ? 'paragraph' : kind in BLOCK_KINDS ? kind : 'paragraph';
}

/**
 * The blocks to draw, with their depth: top-level blocks of an unknown type
 * are Text; nested blocks of an unknown type are left out.
 * @param {any[]} children @param {number} [depth]
 * @returns {{block: any, kind: string, depth: number}[]}
 */
export function visibleBlocks(children, depth = 0) {
  const out = [];
  for (const block of children ?? []) {
    const known = block.type in BLOCK_KINDS;
    if (!known && depth > 0) continue;
    out.push({ block, kind: known ? block.type : 'paragraph', depth: Math.min(depth, MAX_DEPTH - 1) });
    out.push(...visibleBlocks(block.children, depth + 1));
  }
  return out;
}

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
  const saves = createBlockSaves({ send: sendBlock, onFailure: saveFailed, onState: () => drawSaveState(), delay: SAVE_DELAY });

  // ---- Loading ------------------------------------------------------------

  async function loadPage() {
    const number = ++R.load;
    const agent = R.agent;
    const since = saves.mark();
    try {
      const link = await api.agentPage(agent.id);
      const page = await api.record(link.pageId);
      // The same agent's record is refreshed as the page polls; only another agent or a newer load makes this answer stale.
      if (number !== R.load || agent.id !== R.agent?.id) return;
      R.page = { id: link.pageId, folderId: link.folderId, title: page.title ?? link.title, revision: page.revision };
      R.blocks = saves.loaded(page.children ?? [], since);
      draw();
    } catch (error) {
      if (number === R.load) failed(error);
    }
  }

  async function loadGrants() {
    try {
      const tools = await api.tools();
      const server = await api.server().catch(() => null);
      const mine = (tools?.agents ?? []).find((/** @type {any} */ a) => a.id === R.agent?.id);
      const offered = new Set(mine?.tools ?? []);
      R.grants = { tools: (tools?.tools ?? []).filter((/** @type {any} */ t) => offered.has(t.name)) };
      R.skills = (server?.skills ?? []).filter((/** @type {any} */ s) => (s.tools ?? []).every((/** @type {string} */ t) => offered.has(t))
        && (!s.curatorOnly || mine?.curator));
    } catch {
      R.grants = { tools: [] };
      R.skills = [];
    }
    draw();
  }

  async function loadEngines() {
    const [catalogue, status] = await Promise.all([
      api.models().catch(() => null), api.chatgptStatus().catch(() => null),
    ]);
    const claude = modelsFrom((catalogue?.models ?? []).filter((/** @type {any} */ m) => !m.provider || m.provider === 'claude-code'), 'claude-code');
    let chatgpt = [];
    if (status?.signedIn) chatgpt = modelsFrom(await api.chatgptModels().catch(() => []), 'chatgpt');
    R.engines = { claude, chatgpt, signedIn: !!status?.signedIn };
    draw();
  }

  async function loadInbox() {
    try {
      const answer = await api.conversations({ agent: R.agent.id });
      R.inbox = answer?.conversations ?? [];
    } catch (error) {
      R.inbox = [];
      failed(error);
    }
    draw();
  }

  async function reloadAgent() {
    const answer = await api.agent(R.agent.id);
    R.agent = answer?.agent ?? answer;
  }

  // ---- Drawing ------------------------------------------------------------

  function draw() {
    if (R.destroyed) return;
    const active = /** @type {HTMLElement | null} */ (root.contains(document.activeElement) ? document.activeElement : null);
    const key = active?.dataset.key ?? null;
    const selection = active instanceof HTMLTextAreaElement || active instanceof HTMLInputElement ? [active.selectionStart, active.selectionEnd] : null;
    if (!R.agent) {
      root.innerHTML = '<p class="profile-empty">No agent.</p>';
      R.drawn = null;
      return;
    }
    if (!R.drawn) {
      root.innerHTML = '<header class="profile-head"></header><div class="profile-tabs" role="tablist"></div><div class="profile-body" role="tabpanel"></div>';
      R.drawn = { head: '', tabs: '', body: '' };
    }
    const drawn = R.drawn;
    const part = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (root.querySelector(selector));
    const head = headHtml();
    if (head !== drawn.head) part('.profile-head').innerHTML = drawn.head = head;
    const tabs = tabsHtml();
    if (tabs !== drawn.tabs) part('.profile-tabs').innerHTML = drawn.tabs = tabs;
    const body = R.tab === 'canvas' ? canvasHtml() : chatsHtml();
    if (body !== drawn.body) {
      // The blocks and the board are carried over whole: their editors keep their text, caret and state.
      const blocks = root.querySelector('.profile-blocks');
      const panel = part('.profile-body');
      panel.innerHTML = drawn.body = body;
      if (blocks) panel.querySelector('.profile-blocks')?.replaceWith(blocks);
      if (R.board?.slot) panel.querySelector('.profile-board')?.replaceWith(R.board.slot);
      for (const area of panel.querySelectorAll('textarea.profile-instructions')) grow(/** @type {HTMLTextAreaElement} */ (area));
      const transcript = panel.querySelector('.profile-transcript-messages');
      if (transcript) transcript.scrollTop = transcript.scrollHeight;
    }
    drawBlocks();
    drawSaveState();
    if (key && !root.contains(document.activeElement)) {
      const again = /** @type {HTMLElement | null} */ (root.querySelector(`[data-key="${CSS.escape(key)}"]`));
      again?.focus();
      if (selection && (again instanceof HTMLTextAreaElement || again instanceof HTMLInputElement)) again.setSelectionRange(selection[0], selection[1]);
    }
  }

  /**
   * Puts the page's blocks in place, keyed by record: a block whose kind,
   * depth and mark are unchanged keeps its node, so a redraw never replaces
   * the editor a person is typing in; its text follows the record only where
   * it differs.
   */
  function drawBlocks() {
    const list = root.querySelector('.profile-blocks');
    if (!list) return;
    /** @type {Map<string, HTMLElement>} */
    const had = new Map();
    for (const node of /** @type {HTMLElement[]} */ ([...list.children])) had.set(node.dataset.block ?? '', node);
    const items = visibleBlocks(R.blocks);
    items.forEach((item, index) => {
      const shape = `${item.kind}/${item.depth}`;
      let node = had.get(item.block.id);
      had.delete(item.block.id);
      let resized = false;
      if (!node || node.dataset.shape !== shape) {
        resized = true;
        const template = document.createElement('template');
        template.innerHTML = blockHtml(item);
        const fresh = /** @type {HTMLElement} */ (template.content.firstElementChild);
        fresh.dataset.shape = shape;
        if (node) node.replaceWith(fresh);
        node = fresh;
      }
      const check = /** @type {HTMLInputElement | null} */ (node.querySelector('input[data-profile-check]'));
      if (check) check.checked = !!item.block.data?.checked;
      const area = /** @type {HTMLTextAreaElement} */ (node.querySelector('textarea.profile-block-text'));
      const body = item.block.body ?? '';
      if (area.value !== body) {
        const [from, to] = [area.selectionStart, area.selectionEnd];
        area.value = body;
        if (document.activeElement === area) area.setSelectionRange(Math.min(from, body.length), Math.min(to, body.length));
        resized = true;
      }
      if (list.children[index] !== node) list.insertBefore(node, list.children[index] ?? null);
      // Measured only when its text or node changed, so a poll's redraw does not shake the scrolled panel.
      if (resized || area.style.height === 'auto' || !area.style.height) grow(area);
    });
    for (const node of had.values()) node.remove();
  }

  function headHtml() {
    const state = R.presence?.state ?? 'idle';
    return `${avatarHtml(R.agent, { size: 54, state, detail: R.presence?.detail })}
<div><h2>${e(R.agent.name)}</h2><p>${e(roleOf(R.agent))}${state !== 'idle' ? ` · ${e(stateLabel(state))}` : ''}</p></div>`;
  }

  function tabsHtml() {
    const tab = (/** @type {string} */ name, /** @type {string} */ label) => `<button type="button" role="tab" data-profile="tab" data-tab="${name}" aria-selected="${R.tab === name}" tabindex="${R.tab === name ? 0 : -1}" data-key="tab-${name}">${label}</button>`;
    return `${tab('canvas', 'Canvas')}\n${tab('chats', 'Chats')}`;
  }

  /** @param {HTMLTextAreaElement} area */
  function grow(area) {
    area.style.height = 'auto';
    // A panel not on screen has nothing to measure; the area keeps its natural height until it is.
    if (area.scrollHeight) area.style.height = `${Math.min(600, area.scrollHeight)}px`;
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
<div class="profile-doc-foot"><button type="button" class="chat-quiet" data-profile="add-block">＋ Add a block</button><span class="profile-save-state" role="status"></span></div></section>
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
      const date = c.updatedAt ? new Date(c.updatedAt).toLocaleDateString([], { month: 'short', day: 'numeric' }) : '';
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
      return `<div class="profile-bubble${p?.kind === 'person' ? ' mine' : ''}"><strong>${e(who)}</strong><p>${e(m.text)}</p><time>${e(m.createdAt ? new Date(m.createdAt).toLocaleString([], { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }) : '')}</time></div>`;
    }).join('') : '<p class="profile-empty">No messages yet.</p>'}</div></div>`;
  }

  // ---- Blocks ---------------------------------------------------------------

  /** @param {string} id @returns {any} */
  function findBlock(id, list = R.blocks) {
    for (const b of list ?? []) {
      if (b.id === id) return b;
      const inner = findBlock(id, b.children);
      if (inner) return inner;
    }
    return null;
  }

  /** @param {string} id @param {any} list @param {any} parent @returns {{parent: any, list: any[]} | null} */
  function placeOf(id, list = R.blocks, parent = null) {
    for (const b of list ?? []) {
      if (b.id === id) return { parent, list };
      const inner = placeOf(id, b.children, b);
      if (inner) return inner;
    }
    return null;
  }

  function drawSaveState() {
    const line = root.querySelector('.profile-save-state');
    if (!line) return;
    const failure = saves.failure();
    if (failure) line.textContent = `Not saved: ${failure.message || 'please try again.'}`;
    else line.textContent = saves.busy() ? 'Saving…' : R.page ? 'Saved in Memory' : '';
  }

  /** Stores a block's fields under the revision it is known at and gives the new revision. @param {string} id @param {any} fields @param {any} revision */
  async function sendBlock(id, fields, revision) {
    const saved = await api.saveRecord(id, revision, fields);
    const stored = saved?.revision ?? saved?.record?.revision;
    const block = findBlock(id);
    if (block && stored !== undefined) block.revision = stored;
    options.onChange?.();
    return stored;
  }

  /** A save refused because the block changed elsewhere reads the page again (keeping the typed text) and is sent once more. @param {string} id @param {any} error @param {number} conflicts */
  async function saveFailed(id, error, conflicts) {
    const status = error?.status;
    if ((status !== 412 && status !== 409) || conflicts > 0 || R.destroyed) return false;
    notice(CHANGED_ELSEWHERE, true);
    await loadPage();
    return !!findBlock(id);
  }

  /** @param {{type: string, parentId: string, afterId?: string}} place */
  async function addBlock(place) {
    const body = { type: place.type, parentId: place.parentId, data: place.type === 'heading' ? { level: 2 } : {} };
    if (place.afterId) body.afterId = place.afterId;
    const focused = focusKey();
    const created = await api.createRecord(body);
    const id = created?.id ?? created?.record?.id;
    await loadPage();
    options.onChange?.();
    // The new block takes the caret unless the person has gone on to type elsewhere meanwhile.
    if (id && focusKey() === focused) /** @type {HTMLElement | null} */ (root.querySelector(`[data-key="block-${CSS.escape(id)}"]`))?.focus();
  }

  /** The editor that has the caret in the profile, if any. */
  function focusKey() {
    const active = /** @type {HTMLElement | null} */ (document.activeElement);
    return active && root.contains(active) && /^(block-|instructions)/.test(active.dataset.key ?? '') ? active.dataset.key : null;
  }

  /** @param {string} id @param {string} [focusAfter] */
  async function removeBlock(id, focusAfter) {
    if (!findBlock(id)) return;
    const revision = await saves.drop(id);
    await api.deleteRecord(id, revision);
    await loadPage();
    options.onChange?.();
    if (focusAfter) /** @type {HTMLElement | null} */ (root.querySelector(`[data-key="block-${CSS.escape(focusAfter)}"]`))?.focus();
  }

  /** A new kind goes through the block's saves, after any text still on its way. @param {string} id @param {string} kind */
  async function changeKind(id, kind) {
    const block = findBlock(id);
    if (!block) return;
    const fields = { type: kind, data: dataForKind(kind) };
    Object.assign(block, fields);
    saves.edit(id, fields);
    await saves.flush(id);
    await loadPage();
  }

  // ---- Settings ---------------------------------------------------------------

  /** @param {string} setting @param {any} value */
  async function saveSetting(setting, value) {
    const a = R.agent;
    const canvasId = a.canvasId ?? a.personality?.canvasId;
    const post = async (/** @type {string} */ name, /** @type {any} */ v) => {
      const canvas = await api.canvas(canvasId);
      const revision = canvas?.revision ?? canvas?.canvas?.revision;
      let stored = v;
      if (name === 'access') {
        const card = (canvas?.cards ?? canvas?.canvas?.cards ?? []).find((/** @type {any} */ c) => c.setting === 'access');
        stored = { ...(card?.value && typeof card.value === 'object' ? card.value : {}), memory: v };
      }
      if (name === 'model') stored = String(v).trim();
      await api.putSetting(canvasId, revision, name, stored);
    };
    await post(setting, value);
    if (setting === 'provider') await post('model', '');
    await reloadAgent();
    await loadGrants();
    if (setting === 'instructions') R.instructionsDraft = null;
    draw();
    options.onChange?.();
    if (setting === 'provider') notice(value === 'chatgpt' ? `${a.name} answers with ChatGPT in new conversations and turns.` : `${a.name} answers with Claude Code in new conversations and turns.`);
    else if (setting === 'access') notice(value === 'write' ? `${a.name} may now write to Memory in new turns.` : 'Memory access changed for new turns.');
    else if (setting === 'instructions') notice('Instructions saved to the agent’s Canvas.');
  }

  // ---- The board ---------------------------------------------------------------

  async function toggleBoard() {
    if (R.board) {
      if (R.board.controller?.canClose && !(await R.board.controller.canClose())) return;
      R.board.controller?.destroy?.();
      R.board = null;
      draw();
      return;
    }
    const slot = document.createElement('div');
    slot.className = 'profile-board';
    R.board = { slot, controller: null };
    draw();
    try {
      R.board.controller = await shell.embed('canvas', slot, {
        anchor: { kind: 'agent', id: R.agent.id },
        height: 360,
        openRecord: (/** @type {string} */ id, /** @type {any} */ focus) => shell.openApplication?.('memory', { record: id, ...(focus ? { focus } : {}) }),
        onChange: async () => { await reloadAgent(); draw(); options.onChange?.(); },
      });
    } catch (error) {
      slot.textContent = /** @type {any} */ (error)?.message || 'The board could not be opened.';
    }
  }

  // ---- Events ---------------------------------------------------------------

  /** @param {MouseEvent} event */
  function onClick(event) {
    const target = /** @type {HTMLElement} */ (event.target).closest('[data-profile]');
    if (!target) return;
    const d = /** @type {HTMLElement} */ (target).dataset;
    const run = (/** @type {() => Promise<any>} */ f) => f().catch(failed);
    switch (d.profile) {
      case 'tab': openTab(d.tab ?? 'canvas'); break;
      case 'server': shell.openApplication?.('server', {}); break;
      case 'open-page': shell.openRecord?.(R.page.id); break;
      case 'agents': shell.openApplication?.('agents', { agent: R.agent.id }); break;
      case 'board': run(toggleBoard); break;
      case 'save-instructions': run(() => saveSetting('instructions', R.instructionsDraft ?? '')); break;
      case 'add-block': run(() => addBlock({ type: 'paragraph', parentId: R.page.id })); break;
      case 'nest': run(() => addBlock({ type: 'paragraph', parentId: d.id ?? '' })); break;
      case 'remove': if (confirm('Remove this block and what is nested in it?')) run(() => removeBlock(d.id ?? '')); break;
      case 'transcript': run(async () => { R.transcript = await api.conversation(d.id); draw(); }); break;
      case 'back': R.transcript = null; draw(); break;
      case 'open-chat': openConversation(d.id ?? ''); break;
      case 'new-chat': run(async () => {
        const created = await api.createConversation({ id: crypto.randomUUID(), title: `Chat with ${R.agent.name}`.slice(0, 200), agentId: R.agent.id });
        openConversation((created?.conversation ?? created).id);
      }); break;
      default: break;
    }
  }

  /** @param {string} id */
  function openConversation(id) {
    if (options.openConversation) options.openConversation(id);
    else shell.openApplication?.('chat', { conversation: id });
  }

  /** @param {Event} event */
  function onInput(event) {
    const target = /** @type {HTMLTextAreaElement} */ (event.target);
    if (target.dataset.blockText) {
      const block = findBlock(target.dataset.blockText);
      if (block) block.body = target.value;
      grow(target);
      saves.edit(target.dataset.blockText, { body: target.value });
    } else if (target.id === 'profile-instructions') {
      R.instructionsDraft = target.value;
      grow(target);
      const differs = target.value !== (R.agent.instructions ?? '');
      const button = root.querySelector('[data-profile="save-instructions"]');
      if (differs && !button) target.insertAdjacentHTML('afterend', '<button type="button" class="chat-primary" data-profile="save-instructions">Save instructions</button>');
      if (!differs) button?.remove();
    }
  }

  /** @param {Event} event */
  function onChangeEvent(event) {
    const target = /** @type {HTMLInputElement} */ (event.target);
    if (target.dataset.profileSetting) saveSetting(target.dataset.profileSetting, target.value).catch(failed);
    else if (target.dataset.blockKind) changeKind(target.dataset.blockKind, target.value).catch(failed);
    else if (target.dataset.profileCheck) {
      const block = findBlock(target.dataset.profileCheck);
      if (block) {
        block.data = { ...(block.data ?? {}), checked: target.checked };
        saves.edit(block.id, { data: block.data });
      }
    }
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    const target = /** @type {HTMLTextAreaElement} */ (event.target);
    if (target.getAttribute?.('role') === 'tab' && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
      event.preventDefault();
      openTab(R.tab === 'canvas' ? 'chats' : 'canvas');
      /** @type {HTMLElement | null} */ (root.querySelector(`[data-tab="${R.tab}"]`))?.focus();
      return;
    }
    const id = target.dataset?.blockText;
    if (!id) return;
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      const block = findBlock(id);
      const place = placeOf(id);
      if (!block || !place) return;
      const kind = kindAfter(block.type);
      saves.flush(id).then(() => addBlock({ type: kind, parentId: place.parent?.id ?? R.page.id, afterId: id })).catch(failed);
    } else if (event.key === 'Backspace' && target.value === '' && (R.blocks?.length ?? 0) > 1) {
      const items = visibleBlocks(R.blocks);
      const at = items.findIndex((x) => x.block.id === id);
      event.preventDefault();
      const before = at > 0 ? items[at - 1].block.id : undefined;
      removeBlock(id, before).catch(failed);
    }
  }

  /** @param {string} tab */
  function openTab(tab) {
    R.tab = tab === 'chats' ? 'chats' : 'canvas';
    if (R.tab === 'chats' && R.inbox === null && R.agent) loadInbox();
    draw();
  }

  root.addEventListener('click', onClick);
  root.addEventListener('input', onInput);
  root.addEventListener('change', onChangeEvent);
  root.addEventListener('keydown', onKey);
  draw();

  return {
    /** @param {any} agent @param {any} presence */
    show(agent, presence) {
      const other = agent?.id !== R.agent?.id;
      R.presence = presence;
      if (!other) {
        R.agent = { ...R.agent, ...agent };
        // Only the parts whose data changed are drawn again; the editors stay as they are.
        draw();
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
      draw();
      if (!agent) return;
      loadGrants();
      loadPage();
      if (R.tab === 'chats') loadInbox();
      if (!R.engines) loadEngines();
    },
    async reload() {
      await loadPage();
      R.inbox = null;
      if (R.tab === 'chats') await loadInbox();
    },
    openTab,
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
