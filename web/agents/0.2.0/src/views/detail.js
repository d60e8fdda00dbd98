// @ts-check
// The open agent: its head with the actions that change who it is (main,
// archived) and the tabs of its profile, settings, Canvas, activity and
// sub-agents.
import { element } from '../../../../shared/dom.js';
import { mark } from './mark.js';

export const TABS = [
  ['profile', 'Profile'], ['settings', 'Settings'], ['canvas', 'Canvas'], ['activity', 'Activity'], ['subagents', 'Sub-agents'],
];

/**
 * @param {any} agent @param {string} role @param {string} tab
 * @param {{makeMain: () => void, archive: () => void, tab: (name: string) => void}} actions
 * @param {string[][]} [shown] the tabs this agent has
 */
export function drawHead(agent, role, tab, actions, shown = TABS) {
  const archived = agent.status === 'archived';
  const tabs = element('div', { class: 'agents-tabs', role: 'tablist', 'aria-label': 'Agent' },
    shown.map(([name, label]) => element('button', {
      type: 'button', role: 'tab', id: `agents-tab-${name}`, dataset: { tab: name }, 'aria-selected': String(tab === name),
      tabindex: tab === name ? '0' : '-1', onclick: () => actions.tab(name),
    }, label)));
  tabs.addEventListener('keydown', (event) => {
    const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const at = shown.findIndex(([name]) => name === tab);
    actions.tab(shown[(at + step + shown.length) % shown.length][0]);
  });
  return element('header', { class: 'agents-head' },
    element('div', { class: 'agents-head-main' },
      mark(agent, 'large'),
      element('div', { class: 'agents-head-text' },
        element('h1', null, agent.name || 'Unnamed agent'),
        element('p', null, archived ? `${role} · archived` : role)),
      element('div', { class: 'agents-head-actions' },
        !agent.main && !archived ? element('button', { type: 'button', onclick: actions.makeMain }, 'Make main agent') : null,
        !archived ? element('button', { type: 'button', class: 'danger', onclick: actions.archive }, 'Archive') : null)),
    tabs);
}

/** @param {{submit: (name: string, instructions: string) => Promise<void>, cancel: () => void, changed: () => void}} actions */
export function drawCreate(actions) {
  const name = /** @type {HTMLInputElement} */ (element('input', { type: 'text', id: 'agents-new-name', maxlength: '80', autocomplete: 'off' }));
  const instructions = /** @type {HTMLTextAreaElement} */ (element('textarea', { id: 'agents-new-instructions', rows: '8', maxlength: '8000', required: true }));
  const submit = /** @type {HTMLButtonElement} */ (element('button', { type: 'submit', class: 'primary' }, 'Create agent'));
  const form = element('form', { class: 'agents-panel agents-create', oninput: actions.changed },
    element('h1', null, 'New agent'),
    element('p', { class: 'agents-hint' }, 'An agent has a name, standing instructions and a Canvas of its own. You can change all of them later.'),
    element('label', { for: 'agents-new-name' }, 'Name'), name,
    element('p', { class: 'agents-hint' }, 'Leave the name empty to describe the agent in a sentence or two; it is called New agent until you rename it.'),
    element('label', { for: 'agents-new-instructions' }, 'Standing instructions'), instructions,
    element('div', { class: 'agents-buttons' },
      submit,
      element('button', { type: 'button', class: 'quiet', onclick: actions.cancel }, 'Cancel')));
  // A second press (a double click, Enter after a click) while the agent is
  // being made would make a second agent with the same name.
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    submit.disabled = true;
    try {
      await actions.submit(name.value, instructions.value);
    } finally {
      submit.disabled = false;
    }
  });
  return form;
}
