// @ts-check
// An agent's settings: its name, standing instructions and engine, saved
// under the revision they were read with. A stale revision keeps the draft
// and offers to reopen the agent.
import { element } from '../../../../shared/dom.js';

/** The settings as the agent has them now. @param {any} agent */
export function savedSettings(agent) {
  return { name: agent?.name ?? '', instructions: agent?.instructions ?? '', model: agent?.personality?.model ?? '' };
}

/** Whether the draft differs from the agent. @param {any} agent @param {{name: string, instructions: string, model: string}} draft */
export function settingsChanged(agent, draft) {
  const saved = savedSettings(agent);
  return draft.name !== saved.name || draft.instructions !== saved.instructions || draft.model !== saved.model;
}

/**
 * @param {any} agent
 * @param {{name: string, instructions: string, model: string}} draft
 * @param {{value: string, label: string}[]} engines
 * @param {{conflict: string | null, reopened: boolean, saving: boolean}} status
 * @param {{change: (field: string, value: string) => void, save: () => void, reopen: () => void}} actions
 */
export function drawSettings(agent, draft, engines, status, actions) {
  const changed = settingsChanged(agent, draft);
  const field = (/** @type {string} */ name) => (/** @type {Event} */ event) =>
    actions.change(name, /** @type {HTMLInputElement} */ (event.target).value);
  const form = element('form', { class: 'agents-panel agents-settings' },
    status.conflict
      ? element('div', { class: 'agents-conflict', role: 'alert' },
        element('p', null, status.conflict),
        element('button', { type: 'button', onclick: actions.reopen }, 'Reopen and keep my draft'))
      : status.reopened
        ? element('p', { class: 'agents-reopened', role: 'status' },
          'The agent was reopened with its latest revision. Your draft is still here; save it when it is right.')
        : null,
    element('label', { for: 'agents-name' }, 'Name'),
    element('input', { type: 'text', id: 'agents-name', value: draft.name, maxlength: '80', autocomplete: 'off', oninput: field('name') }),
    element('label', { for: 'agents-instructions' }, 'Standing instructions'),
    element('textarea', { id: 'agents-instructions', rows: '10', maxlength: '8000', value: draft.instructions, oninput: field('instructions') }),
    element('p', { class: 'agents-hint', id: 'agents-instructions-count' }, countText(draft.instructions)),
    element('label', { for: 'agents-engine' }, 'Engine'),
    element('select', { id: 'agents-engine', onchange: field('model') },
      engines.map((engine) => element('option', { value: engine.value, selected: engine.value === draft.model }, engine.label))),
    element('p', { class: 'agents-hint' }, `${connectionHint(agent)} A conversation can still choose its own under This conversation.`),
    element('div', { class: 'agents-buttons' },
      element('button', { type: 'submit', class: 'primary', disabled: !changed || status.saving }, status.saving ? 'Saving…' : 'Save settings'),
      element('span', { class: 'agents-hint agents-unsaved', hidden: !changed }, 'Unsaved changes')));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.save();
  });
  return form;
}

/** @param {string} text */
export function countText(text) {
  return `${[...text].length.toLocaleString('en')} of 8,000 characters. They are kept on the agent's Canvas.`;
}

/** What answers for the agent, as its profile says it. @param {any} agent */
function connectionHint(agent) {
  const name = agent.name || 'The agent';
  return agent.personality?.provider === 'chatgpt'
    ? `${name} answers with your ChatGPT plan and its Memory tools. Work still builds with Claude Code.`
    : `${name} answers with Claude Code as signed in on this computer.`;
}
