// @ts-check
// What happened to an agent and what it did: its own history, the Memory
// records it changed, and the conversations it takes part in.
import { element } from '../../../../shared/dom.js';
import { activityText, changeText, when } from '../model/agents.js';

/**
 * @param {any} activity the activity answer, or null while it loads
 * @param {{openRecord: (id: string) => void, openConversation: (id: string) => void}} actions
 */
export function drawActivity(activity, actions) {
  if (!activity) return element('div', { class: 'agents-panel' }, element('p', { class: 'agents-hint' }, 'Loading activity…'));
  const entries = activity.entries ?? [];
  const changes = activity.documentChanges ?? [];
  const chat = activity.chat ?? null;
  const conversations = chat?.conversations?.recent ?? [];
  return element('div', { class: 'agents-panel agents-activity' },
    element('section', null,
      element('h2', null, 'History'),
      entries.length
        ? element('ol', { class: 'agents-timeline' }, entries.map((/** @type {any} */ entry) => element('li', null,
          element('span', { class: 'agents-when' }, when(entry.createdAt)),
          element('span', null, activityText(entry)))))
        : element('p', { class: 'agents-hint' }, 'Nothing recorded yet.'),
      activity.truncated ? element('p', { class: 'agents-hint' }, 'Only the latest 200 entries are shown.') : null),
    element('section', null,
      element('h2', null, 'Memory changes'),
      changes.length
        ? element('ol', { class: 'agents-timeline' }, changes.map((/** @type {any} */ change) => element('li', null,
          element('span', { class: 'agents-when' }, when(change.createdAt)),
          element('span', null, changeText(change)),
          change.recordId ? element('button', { type: 'button', class: 'link', onclick: () => actions.openRecord(change.recordId) }, 'Open record') : null)))
        : element('p', { class: 'agents-hint' }, 'This agent has not changed Memory.'),
      activity.documentChangesTruncated ? element('p', { class: 'agents-hint' }, 'Only the latest 100 changes are shown.') : null),
    chat ? element('section', null,
      element('h2', null, 'Conversations'),
      element('p', { class: 'agents-hint' }, conversationCount(chat)),
      conversations.length
        ? element('ul', { class: 'agents-conversations' }, conversations.map((/** @type {any} */ c) => element('li', null,
          element('button', { type: 'button', class: 'link', onclick: () => actions.openConversation(c.id) }, c.title || 'Untitled conversation'),
          element('span', { class: 'agents-when' }, when(c.updatedAt)))))
        : null) : null);
}

/** @param {any} chat */
function conversationCount(chat) {
  const count = Number(chat?.conversations?.count) || 0;
  const turns = (chat?.turns ?? []).length;
  const jobs = (chat?.jobs ?? []).length;
  const parts = [count === 1 ? 'Takes part in 1 conversation' : `Takes part in ${count} conversations`];
  if (turns) parts.push(turns === 1 ? '1 recent turn' : `${turns} recent turns`);
  if (jobs) parts.push(jobs === 1 ? '1 job' : `${jobs} jobs`);
  return `${parts.join(' · ')}.`;
}

/**
 * @param {any} agent @param {any[]} children @param {(agent: any) => string} roleOf
 * @param {(id: string) => void} select
 */
export function drawSubAgents(agent, children, roleOf, select) {
  return element('div', { class: 'agents-panel' },
    element('h2', null, 'Sub-agents'),
    children.length
      ? element('ul', { class: 'agents-rows' }, children.map((child) => element('li', null,
        element('button', { type: 'button', class: 'agents-row', onclick: () => select(child.id) },
          element('span', { class: 'agents-row-text' },
            element('span', { class: 'agents-row-name' }, child.name || 'Unnamed agent'),
            element('span', { class: 'agents-row-role' }, roleOf(child)))))))
      : element('p', { class: 'agents-hint' }, `${agent.name || 'This agent'} has no sub-agents. Agents on this computer each work on their own and meet in shared conversations.`));
}
