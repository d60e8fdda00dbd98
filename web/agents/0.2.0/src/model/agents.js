// @ts-check
// Pure rules of the Agents application: the order of the list, what an
// agent is called, and how its activity reads.
import { formatDateTime } from '../../../../shared/dates.js';

/** Built-in agents by their starter marker, in the order the list shows them. */
const BUILT_IN_ORDER = ['assistant', 'builder', 'corvana', 'compute', 'server'];

/** Whether the agent is archived. @param {any} agent */
export const isArchived = (agent) => agent?.status === 'archived';

/**
 * The list as the person reads it: the main agent, then the built-in agents
 * (the assistant, the Builder, the application managers), then the person's
 * own agents in the order they were made; archived agents form a group of
 * their own at the end. The answer keeps creation order, so a stable sort
 * leaves ties as they came.
 * @param {any[]} agents
 * @returns {{active: any[], archived: any[]}}
 */
export function orderAgents(agents) {
  const rank = (/** @type {any} */ agent) => {
    if (agent?.main) return 0;
    const at = BUILT_IN_ORDER.indexOf(agent?.starter);
    return at >= 0 ? 1 + at : 1 + BUILT_IN_ORDER.length;
  };
  const sorted = [...(agents ?? [])].sort((a, b) => rank(a) - rank(b));
  return { active: sorted.filter((agent) => !isArchived(agent)), archived: sorted.filter(isArchived) };
}

/** Whether the agent came with the program rather than from the person. @param {any} agent */
export const isBuiltIn = (agent) => typeof agent?.starter === 'string' && BUILT_IN_ORDER.includes(agent.starter);

/** The agents whose parent is `agent`: those that name it and those it lists. @param {any} agent @param {any[]} agents */
export function subAgentsOf(agent, agents) {
  const listed = new Set((agent?.children ?? []).map((/** @type {any} */ child) => (typeof child === 'string' ? child : child?.id)));
  return (agents ?? []).filter((other) => other?.id !== agent?.id && (other?.parentId === agent?.id || listed.has(other?.id)));
}

const ACTIVITY = {
  'agent.created': 'Created',
  'agent.updated': 'Name or instructions changed',
  'agent.main': 'Made the main agent',
  'agent.archived': 'Archived',
  'agent.renamed': 'Renamed',
  'agent.memory-write': 'Allowed to write to Memory',
  'canvas.updated': 'Canvas changed',
  'context.prepared': 'Context prepared',
  'document.changed': 'Memory page made',
};

/** One line for an activity entry. @param {any} entry */
export function activityText(entry) {
  const kind = String(entry?.kind ?? '');
  const what = ACTIVITY[/** @type {keyof ACTIVITY} */ (kind)] ?? kind.replace(/[._-]+/g, ' ').trim() ?? 'Changed';
  const actor = entry?.actor?.kind;
  const by = actor === 'person' ? ' by you' : actor === 'agent' ? ' by an agent' : '';
  return `${what}${by}`;
}

const CHANGES = { 'record.created': 'Created', 'record.updated': 'Changed', 'record.moved': 'Moved', 'record.deleted': 'Moved to the trash', 'record.restored': 'Restored' };

/** One line for a Memory change the agent made. @param {any} change */
export function changeText(change) {
  const kind = String(change?.kind ?? '');
  return CHANGES[/** @type {keyof CHANGES} */ (kind)] ?? kind.replace(/^record\./, '').replace(/[._-]+/g, ' ');
}

/**
 * A short date and time in the person's locale; the text as given when it is no time.
 * @param {any} text
 */
export function when(text) {
  return formatDateTime(String(text ?? '')) || String(text ?? '');
}

/**
 * The engines offered for an agent on its connection: the connection's
 * default, the models the catalogue lists for it, and a saved engine that
 * is no longer offered.
 * @param {{claude: any[], chatgpt: any[]} | null} engines the Claude Code catalogue and the ChatGPT models, each as answered
 * @param {string} saved
 * @param {string} [provider] "chatgpt" for an agent that answers with ChatGPT
 * @returns {{value: string, label: string}[]}
 */
export function engineChoices(engines, saved, provider) {
  const chatgpt = provider === 'chatgpt';
  const listed = chatgpt ? engines?.chatgpt ?? [] : (engines?.claude ?? []).filter((/** @type {any} */ model) => !model?.provider || model.provider === 'claude-code');
  const models = listed.map((/** @type {any} */ model) => (typeof model === 'string'
    ? { value: model, label: model }
    : { value: String(model.id), label: String(model.label || model.name || model.id) }));
  const choices = [{ value: '', label: chatgpt ? 'ChatGPT default' : 'Claude Code default' }, ...models];
  if (saved && !choices.some((choice) => choice.value === saved)) choices.push({ value: saved, label: `${saved} (not offered now)` });
  return choices;
}
