// @ts-check
// The column of agents: built-in ones first, the person's own after them,
// archived ones in a group of their own.
import { element } from '../../../../shared/dom.js';
import { orderAgents } from '../model/agents.js';
import { mark } from './mark.js';

/**
 * @param {{agents: any[], selected: string | null, creating: boolean, loaded: boolean, roleOf: (agent: any) => string}} state
 * @param {{select: (id: string) => void, create: () => void, managers: () => void}} actions
 */
export function drawList(state, actions) {
  const { active, archived } = orderAgents(state.agents);
  const row = (/** @type {any} */ agent) => element('li', null,
    element('button', {
      type: 'button', class: 'agents-row', id: `agents-row-${agent.id}`, dataset: { agent: agent.id },
      'aria-current': agent.id === state.selected && !state.creating ? 'true' : false,
      onclick: () => actions.select(agent.id),
    },
    mark(agent, 'small'),
    element('span', { class: 'agents-row-text' },
      element('span', { class: 'agents-row-name' }, agent.name || 'Unnamed agent'),
      element('span', { class: 'agents-row-role' }, state.roleOf(agent)))));
  const hasManagers = state.agents.some((agent) => ['corvana', 'compute', 'server'].includes(agent?.starter));
  return element('aside', { class: 'agents-list', 'aria-label': 'Agents' },
    element('div', { class: 'agents-list-head' },
      element('h2', null, 'Agents'),
      element('button', { type: 'button', class: 'primary', id: 'agents-new', 'aria-pressed': state.creating ? 'true' : 'false', onclick: actions.create },
        element('span', { class: 'ui-plus' }, '＋'), ' New agent')),
    !state.loaded ? element('p', { class: 'agents-hint' }, 'Loading agents…') : null,
    element('ul', { class: 'agents-rows' }, active.map(row)),
    archived.length ? element('h3', { class: 'agents-group' }, 'Archived') : null,
    archived.length ? element('ul', { class: 'agents-rows archived' }, archived.map(row)) : null,
    state.loaded && !hasManagers
      ? element('div', { class: 'agents-managers' },
        element('p', { class: 'agents-hint' }, 'Manager agents help you understand and run Corvana, Devices and the Server.'),
        element('button', { type: 'button', onclick: actions.managers }, 'Add the starter managers'))
      : null);
}
