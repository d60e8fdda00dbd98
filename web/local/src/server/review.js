// @ts-check
// The review schedule: how often the main agent reviews new conversations
// and Memory changes, the reviews it ran, and a review started now.
import { element } from '../../../shared/dom.js';
import { facts, section } from './sections.js';
import { formatDateTime } from '../../../shared/dates.js';

const STATES = { queued: 'Waiting', running: 'Running', done: 'Done', failed: 'Failed', canceled: 'Canceled' };

/** @param {any} text */
function when(text) {
  return formatDateTime(String(text ?? '')) || '—';
}

// Reviews run with ChatGPT: a build without its sign-in keeps the schedule
// but never reaches a review, so the section says so and promises no time.
const NO_SIGNIN = 'Reviews run with ChatGPT, and ChatGPT sign-in is not part of this build yet, so no review runs here.';

/**
 * @param {any} curation the curation overview, or null while it loads
 * @param {{save: (body: any) => void, run: () => void}} actions
 * @param {boolean} [signinMissing] whether this build has no ChatGPT sign-in
 */
export function drawReview(curation, actions, signinMissing = false) {
  if (!curation) return section('Review schedule', 'review', '', element('p', { class: 'server-muted' }, 'Loading the review schedule…'));
  const schedule = curation.schedule ?? {};
  const available = curation.available ?? {};
  const runs = Array.isArray(curation.runs) ? curation.runs : curation.runs?.runs ?? [];
  const enabled = /** @type {HTMLInputElement} */ (element('input', { type: 'checkbox', id: 'server-review-enabled', checked: schedule.enabled === true }));
  const every = /** @type {HTMLInputElement} */ (element('input', { type: 'number', id: 'server-review-every', min: '5', max: '1440', step: '1',
    value: String(schedule.everyMinutes ?? 60) }));
  const form = element('form', { class: 'server-review-form' },
    element('label', { class: 'server-check' }, enabled, 'Review new conversations and Memory changes on a schedule'),
    element('label', { class: 'server-every' }, 'Every', every, 'minutes'),
    element('div', { class: 'server-buttons' },
      element('button', { type: 'submit' }, 'Save schedule'),
      element('button', { type: 'button', class: 'primary', disabled: available.ok === false, onclick: actions.run }, 'Review now')));
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.save({ enabled: enabled.checked, everyMinutes: Number(every.value) });
  });
  return section('Review schedule', 'review', schedule.where ?? '',
    signinMissing || available.reason ? element('p', { class: 'server-warning' }, signinMissing ? NO_SIGNIN : available.reason) : null,
    facts([['Last review', when(schedule.lastRunAt)],
      ['Next review', signinMissing ? 'None in this build' : schedule.enabled ? when(schedule.nextDueAt) : 'Off']]),
    form,
    runs.length ? element('ul', { class: 'server-runs' }, runs.slice(0, 8).map((/** @type {any} */ run) => element('li', null,
      element('span', { class: 'server-when' }, when(run.createdAt)),
      element('span', { class: `server-chip state-${run.state}` }, STATES[/** @type {keyof STATES} */ (run.state)] ?? run.state),
      element('span', { class: 'server-muted' }, run.trigger === 'manual' ? 'asked for' : 'scheduled'),
      run.message ? element('span', null, run.message) : null)))
      : element('p', { class: 'server-muted' }, 'No reviews yet.'));
}
