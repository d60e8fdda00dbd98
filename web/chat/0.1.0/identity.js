// @ts-check
// Every agent's one fixed mark (a glyph on a coloured tile, chosen by its id)
// and its state, read from the recorded activity of its conversations. Pure
// functions: the conversation page, the inspector, the profile and the
// window's sidebar all draw the same marks from them.

export const STATES = {
  idle: { label: 'Idle', rank: 0 },
  done: { label: 'Done', rank: 1 },
  thinking: { label: 'Thinking', rank: 2 },
  working: { label: 'Working', rank: 3 },
  blocked: { label: 'Needs attention', rank: 4 },
  waiting: { label: 'Waiting for you', rank: 5 },
};

/** @param {string} state */
function known(state) {
  return Object.prototype.hasOwnProperty.call(STATES, state);
}

/** @param {string | undefined} state */
export function stateLabel(state) {
  return known(state ?? '') ? STATES[/** @type {keyof typeof STATES} */ (state)].label : STATES.idle.label;
}

/** @param {string | undefined} state */
function rank(state) {
  return known(state ?? '') ? STATES[/** @type {keyof typeof STATES} */ (state)].rank : 0;
}

const GLYPHS = {
  main: '<path d="M17 13v12a7 7 0 0 0 14 0V13M24 10v7" fill="none" stroke="#fff" stroke-width="4" stroke-linecap="round"/>',
  leaf: '<path d="M33 13c-9 1-18 7-19 19 0 2 0 4 1 6 11 0 19-8 20-19 0-2 0-4-2-6z" fill="#fff"/>',
  seed: '<path d="M24 38c-7 0-11-5-11-11 0-8 6-13 11-17 5 4 11 9 11 17 0 6-4 11-11 11z" fill="#fff"/>',
  spark: '<path d="M24 9l3.5 11.5L39 24l-11.5 3.5L24 39l-3.5-11.5L9 24l11.5-3.5z" fill="#fff"/>',
  arch: '<path d="M14 38V25a10 10 0 0 1 20 0v13" fill="none" stroke="#fff" stroke-width="4.5" stroke-linecap="round"/>',
  orbit: '<circle cx="24" cy="24" r="6" fill="#fff"/><ellipse cx="24" cy="24" rx="15" ry="6.5" transform="rotate(-28 24 24)" fill="none" stroke="#fff" stroke-width="2.4"/>',
  weave: '<path d="M11 18c6 0 8 12 14 12s8-12 14-12M11 30c6 0 8-12 14-12s8 12 14 12" fill="none" stroke="#fff" stroke-width="3.2" stroke-linecap="round"/>',
  neutral: '<circle cx="24" cy="24" r="7" fill="none" stroke="#7a877f" stroke-width="3"/>',
};
const FAMILIES = ['leaf', 'seed', 'spark', 'arch', 'orbit', 'weave'];
export const TONES = { 1: '#315d50', 2: '#6c6a93', 3: '#3d6487', 4: '#96603f', 5: '#2f7470', 6: '#7d6b3a', 7: '#8a4f6c', 8: '#4f6d45' };
const NEUTRAL_TILE = '#ecefe9';

/** 32-bit FNV-1a over the text's Unicode code points. @param {string | null | undefined} text */
export function hashId(text) {
  let hash = 2166136261;
  for (const character of String(text ?? '')) {
    hash ^= /** @type {number} */ (character.codePointAt(0));
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/**
 * The glyph and tone of an agent's mark; tone 0 is the neutral tile.
 * @param {{id?: string, main?: boolean} | null | undefined} agent
 * @returns {{glyph: string, tone: number}}
 */
export function avatarFor(agent) {
  if (!agent || !agent.id) return { glyph: 'neutral', tone: 0 };
  if (agent.main) return { glyph: 'main', tone: 1 };
  const h = hashId(agent.id);
  return { glyph: FAMILIES[h % 6], tone: 2 + ((h >>> 8) % 7) };
}

// What each tool an agent may use does, in a person's words; the tool's own
// name stays in its tooltip for whoever looks for it.
const TOOL_NAMES = {
  'memory.schema': 'See how Memory is organised', 'memory.search': 'Search Memory', 'memory.list': 'List records',
  'memory.read': 'Read a record', 'memory.create': 'Create records', 'memory.update': 'Change records',
  'memory.append': 'Add to pages', 'memory.link': 'Link records', 'memory.schema.save': 'Declare properties',
  'memory.views': 'Read saved views', 'memory.views.save': 'Save views', 'feed.compose': 'Show in your feed',
  'feed.list': 'Read your feed', 'feed.dismiss': 'Dismiss from your feed',
};

/** The name a person reads for a tool; an unknown tool keeps its own name. @param {string} name */
export function toolName(name) {
  return TOOL_NAMES[/** @type {keyof typeof TOOL_NAMES} */ (name)] ?? name;
}

/** @param {any} text */
export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] ?? c);
}

const BADGES = { thinking: '<i></i>', working: '<i></i>', waiting: '?', done: '✓', blocked: '!' };

/**
 * The mark's markup: an svg tile with the state's badge. `state` "none" asks
 * for a plain mark.
 * @param {{id?: string, name?: string, main?: boolean} | null | undefined} agent
 * @param {{state?: string, size?: number, detail?: string}} [options]
 */
export function avatarHtml(agent, options = {}) {
  const { glyph, tone } = avatarFor(agent);
  const size = options.size ?? 40;
  const plain = options.state === 'none' || glyph === 'neutral';
  const state = plain ? 'none' : known(options.state ?? 'idle') ? options.state ?? 'idle' : 'idle';
  const label = plain
    ? agent?.name || 'Conversation'
    : `${agent?.name || 'Agent'}: ${stateLabel(state)}${options.detail ? ` · ${options.detail}` : ''}`;
  const fill = tone === 0 ? NEUTRAL_TILE : TONES[/** @type {keyof typeof TONES} */ (tone)];
  // The page's policy refuses inline styles, so the size is an attribute the
  // stylesheet reads (the badge is 40 % of the mark, 12 to 20 pixels).
  const badge = state === 'none' || state === 'idle'
    ? ''
    : `<span class="mark-badge" aria-hidden="true">${BADGES[/** @type {keyof typeof BADGES} */ (state)] ?? ''}</span>`;
  return `<span class="agent-mark" role="img" aria-label="${escapeHtml(label)}" title="${escapeHtml(label)}" data-state="${state}" data-tone="${tone}" data-size="${size}">`
    + `<svg viewBox="0 0 48 48" width="${size}" height="${size}" aria-hidden="true"><rect x="2" y="2" width="44" height="44" rx="14" fill="${fill}"/>${GLYPHS[/** @type {keyof typeof GLYPHS} */ (glyph)]}</svg>${badge}</span>`;
}

/** @param {any} conversation @param {string} agentId */
export function belongsTo(conversation, agentId) {
  if (!conversation || !agentId) return false;
  if (conversation.agentId === agentId) return true;
  return (conversation.members ?? []).some((/** @type {any} */ m) => m?.kind === 'agent' && m.actorId === agentId);
}

/**
 * What an agent is doing across its conversations.
 * @param {any[]} conversations @param {string} agentId
 */
export function presenceOf(conversations, agentId) {
  const own = (conversations ?? []).filter((c) => belongsTo(c, agentId));
  let unread = 0;
  /** @type {any} */ let latest = null;
  let state = 'idle', detail = '', at = '', conversationId = null;
  for (const c of own) {
    unread += Number(c.unread) || 0;
    if (!latest || String(c.updatedAt ?? '') > String(latest.updatedAt ?? '')) latest = c;
    const activity = c.activity;
    if (!activity || !known(activity.state) || activity.state === 'idle') continue;
    const higher = rank(activity.state) > rank(state);
    const laterEqual = activity.state === state && String(activity.at ?? '') > at;
    if (higher || laterEqual) {
      state = activity.state;
      detail = activity.detail ?? '';
      at = String(activity.at ?? '');
      conversationId = c.id;
    }
  }
  return { state, detail, at, conversationId, unread, latest, count: own.length };
}

/** The thread's live line. @param {string | undefined} name @param {any} activity */
export function activityLine(name, activity) {
  const who = name || 'The agent';
  const detail = String(activity?.detail ?? '');
  switch (activity?.state) {
    case 'thinking': return `${who} is thinking…`;
    case 'working': {
      const shown = detail.replace(/^Working: /, '');
      return shown ? `${who} is working · ${shown}` : `${who} is working`;
    }
    case 'waiting': return detail ? `${who} is waiting for you · ${detail}` : `${who} is waiting for you`;
    default: return '';
  }
}

/**
 * The roster's agents: archived ones only while a conversation names them;
 * the main agent first, then by name.
 * @param {any[]} agents @param {any[]} conversations
 */
export function rosterAgents(agents, conversations) {
  const named = (/** @type {any} */ agent) => (conversations ?? []).some((c) => belongsTo(c, agent.id));
  return (agents ?? [])
    .filter((agent) => agent && (agent.status !== 'archived' || named(agent)))
    .sort((a, b) => (a.main === b.main ? String(a.name ?? '').localeCompare(String(b.name ?? '')) : a.main ? -1 : 1));
}
