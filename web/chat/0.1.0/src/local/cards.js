// @ts-check
// The cards of this computer's work, as markup from the records alone: a
// job with its stages, times, questions and permission requests; the
// permission a proposed piece of work asks for; the note of a turn that
// stopped or still runs.
import { escapeHtml as e } from '../../identity.js';
import { ACTIVE, JOB_STATES, RESUMABLE, STAGES, STAGE_BAR } from '../model/jobs.js';
import { shorten } from '../model/work.js';
import { formatTime } from '../../../../shared/dates.js';

/** @param {any} view */
/**
 * A sentence of the program's, with each `quoted` run (a command to type,
 * such as `claude`) shown as code rather than between backquotes.
 * @param {string} text
 */
function sentenceHtml(text) {
  const runs = String(text).split('`');
  if (runs.length % 2 === 0) return e(text);
  return runs.map((run, index) => (index % 2 ? `<code>${e(run)}</code>` : e(run))).join('');
}

/**
 * What to do about a failure, on a line of its own: the failure's message may
 * end in the provider's own words without a full stop.
 * @param {string} text
 */
function actionHtml(text) {
  return `<span class="chat-alert-action">${sentenceHtml(text)}</span>`;
}

export function jobCardHtml(view) {
  const job = view.job ?? view;
  const active = ACTIVE.has(job.state);
  const activity = job.activity ?? {};
  const stage = activity.stage === 'fix' ? 'verify' : activity.stage ?? job.phase;
  const at = STAGE_BAR.indexOf(stage);
  const bar = active && at >= 0
    ? `<ol class="chat-stages">${STAGE_BAR.map((s, i) => `<li class="${i < at ? 'done' : i === at ? 'current' : ''}"${i === at ? ' aria-current="step"' : ''}>${e(STAGES[s])}</li>`).join('')}</ol>` : '';
  const attempt = Number(activity.attempt?.number ?? 1);
  const time = attempt > 1
    ? `attempt ${attempt} · <span data-tick="elapsed" data-job="${e(job.id)}"></span> this attempt · <span data-tick="total" data-job="${e(job.id)}"></span> working in total`
    : `<span data-tick="elapsed" data-job="${e(job.id)}"></span> ${active ? 'elapsed, not progress' : 'working time'}`;
  // A stopped job's message is what its alert below says (for a blocked job,
  // the blocker's sentence), so the line above it names only the phase.
  const alerted = job.blocker?.message ? job.blocker.message : RESUMABLE.has(job.state) ? job.message : '';
  const message = job.message === alerted ? '' : job.message;
  const now = active
    ? `Now: ${e(STAGES[/** @type {keyof typeof STAGES} */ (activity.stage ?? job.phase)] ?? activity.stage ?? job.phase ?? '')}${message ? ` · ${e(message)}` : ''}`
    : message || job.phase ? `Last: ${e(message || STAGES[/** @type {keyof typeof STAGES} */ (job.phase)] || job.phase)}` : '';
  const shorts = { folder: activity.folder, scratch: activity.scratch };
  const lastStep = activity.lastStep
    ? `<p>Last step: ${e(shorten(activity.lastStep, shorts))} · <span data-tick="age" data-at="${e(activity.lastStepAt ?? '')}"></span>${active && activity.lastNote ? `<br>${e(activity.lastNote)}` : ''}</p>` : '';
  const kind = job.kind === 'variation' ? `Variation of “${e((view.bases ?? []).map((/** @type {any} */ b) => b.name).join('”, “'))}”` : job.kind === 'combination' ? 'Combination' : 'New application';
  const actual = job.session?.model, chosen = job.session?.chosenModel ?? view.model?.chosen;
  const model = actual && chosen && actual !== chosen ? `model ${e(actual)} (chosen: ${e(chosen)})`
    : actual ? `model ${e(actual)}` : chosen ? `model ${e(chosen)} chosen, not reported yet` : active ? 'model: provider default' : '';
  const delegation = view.delegation?.by
    ? `<p>${e(view.delegation.by)} asked ${e(view.agentName || 'the builder')} to do this · ${e(formatTime(view.delegation.at))} · routine decisions within your grant: ${e((view.delegation.grants ?? []).join(', '))}</p>` : '';
  const alert = alerted
    ? `<p class="chat-alert" role="alert">${sentenceHtml(alerted)}${job.blocker?.message && job.blocker.action ? ` ${actionHtml(job.blocker.action)}` : ''}</p>` : '';
  const pendings = job.state === 'waiting-input' ? (job.pendings ?? (job.pending ? [job.pending] : [])).map((/** @type {any} */ p) => pendingHtml(job, p, shorts)).join('') : '';
  const actions = [
    active ? `<button type="button" class="chat-quiet" data-local="stop-job" data-job="${e(job.id)}" data-key="stop-${e(job.id)}">Stop</button>` : '',
    RESUMABLE.has(job.state) ? `<button type="button" class="chat-quiet" data-local="resume-job" data-job="${e(job.id)}" data-key="resume-${e(job.id)}">Resume</button>` : '',
    job.state === 'released' && job.releaseId ? `<button type="button" class="chat-primary" data-local="open-release" data-job="${e(job.id)}" data-key="open-${e(job.id)}">Open app</button>` : '',
  ].join('');
  const scope = job.scope ?? {};
  const may = [`${(scope.folders ?? []).length} granted folder${(scope.folders ?? []).length === 1 ? '' : 's'}`,
    (scope.programs ?? []).length ? (scope.programs ?? []).join(', ') : '', scope.web ? 'the web' : 'loopback only',
    scope.shell ? 'shell scripting (allowed for this job)' : '', (scope.allowed ?? []).length ? `${scope.allowed.length} requests allowed for this job` : '']
    .filter(Boolean).join(' · ');
  const deciders = { grant: 'your grant', person: 'you', you: 'you', policy: 'the grant (refused)' };
  const decisions = Object.entries(view.decisions ?? {}).map(([by, n]) => `${n} by ${deciders[/** @type {keyof typeof deciders} */ (by)] ?? by}`).join(', ');
  return `<article class="chat-job" data-job-card="${e(job.id)}" data-state="${e(job.state)}">
<header><strong>${e(job.name || 'Work request')}</strong><span class="chat-job-state">${e(JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (job.state)] ?? job.state)}</span><span class="chat-job-time">${time}</span></header>
${bar}${now ? `<p>${now}</p>` : ''}${lastStep}<p class="chat-job-waiting" data-tick="waiting" data-job="${e(job.id)}"></p>
<p class="chat-job-meta">${kind} · Agent ${e(view.agentName || 'the builder')}${view.delegation?.by ? ` · delegated by ${e(view.delegation.by)}` : ''} · Claude Code on this computer${model ? ` · ${model}` : ''}</p>
${delegation}${alert}${pendings}<div class="chat-row-buttons">${actions}</div>
<details data-fold="details-${e(job.id)}"><summary>Details</summary>
<p>Project ${e(view.projectName || job.projectId || '')}${view.release?.name ? ` · release ${e(view.release.name)}` : ''}${(view.bases ?? []).length ? ` · bases ${e(view.bases.map((/** @type {any} */ b) => b.name).join(', '))}` : ''}${actual ? ` · reported model ${e(actual)}` : ''}${job.usage?.costUsd ? ` · ${e(job.usage.costUsd)} USD reported` : ''}</p>
${job.runnerAlive === false && active ? '<p>The runner is not going; Resume restarts it.</p>' : ''}
<p>Without asking: ${e(may)}${decisions ? ` · decisions: ${e(decisions)}` : ''}</p>
<div class="chat-row-buttons"><button type="button" class="chat-quiet" data-local="corvana" data-project="${e(job.projectId ?? '')}">Open in Corvana</button>${view.notes?.pageId ? `<button type="button" class="chat-quiet" data-local="record" data-id="${e(view.notes.pageId)}">Project notes</button>` : ''}${view.notes?.noteId ? `<button type="button" class="chat-quiet" data-local="record" data-id="${e(view.notes.noteId)}">Run record</button>` : ''}${view.turnId ? `<button type="button" class="chat-quiet" data-local="context" data-turn="${e(view.turnId)}">Inspect the recorded context</button>` : ''}<button type="button" class="chat-quiet" data-local="activity" data-job="${e(job.id)}">Activity</button></div>
<div class="chat-log" data-job="${e(job.id)}" hidden></div>
<p class="chat-job-id">${e(job.id)}</p></details></article>`;
}

/** @param {any} job @param {any} p @param {any} shorts */
function pendingHtml(job, p, shorts) {
  const age = `<span data-tick="age" data-at="${e(p.askedAt ?? '')}"></span>`;
  if (p.kind === 'question') {
    return `<div class="chat-pending" data-request="${e(p.requestId)}"><strong>Question for you</strong> · ${age}
${(p.questions ?? []).map((/** @type {any} */ q, i) => `<label class="chat-field">${e(q.question)}<textarea rows="2" data-question="${e(q.question)}" data-request="${e(p.requestId)}" data-key="q-${e(p.requestId)}-${i}"></textarea></label>`).join('')}
<button type="button" class="chat-primary" data-local="answer" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Send answer</button></div>`;
  }
  return `<div class="chat-pending" data-request="${e(p.requestId)}"><strong>${e(shorten(p.summary || p.tool || '', shorts))}</strong> · ${age}
<p>${e(p.reason || p.description || 'The agent needs your permission.')}</p>
<details data-fold="input-${e(p.requestId)}"><summary>Exact request</summary><pre>${e(JSON.stringify(p.input ?? null, null, 2))}</pre></details>
<div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="decide" data-decision="allow" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Allow once</button><button type="button" class="chat-quiet" data-local="decide" data-decision="allow-for-job" data-job="${e(job.id)}" data-request="${e(p.requestId)}">${e(p.allowForJob?.label || 'Allow for this job')}</button><button type="button" class="chat-quiet danger" data-local="decide" data-decision="deny" data-job="${e(job.id)}" data-request="${e(p.requestId)}">Deny</button></div></div>`;
}

/** @param {any} turn */
export function permissionCardHtml(turn) {
  const work = turn.work ?? {};
  const name = work.proposal?.name || 'this application';
  if (work.status === 'awaiting-permission') {
    const who = turn.builderName || turn.agentName || 'the agent';
    return `<div class="chat-permission"><strong>Allow work on this computer to start “${e(name)}”</strong>
<p>Claude Code, as it is signed in on this computer, builds it in Elvast's project folder with your account's permissions (not isolated), running node and npm there. Routine steps inside that folder (files, commands, screenshots, local previews) are decided by your grant without asking; anything else is asked here first; the finished release opens in Elvast.${(work.needs ?? []).includes('agent') ? ` This also lets ${e(who)} run project work from your conversations.` : ''}</p>
<div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="allow-work" data-turn="${e(turn.id)}">Allow and start</button><button type="button" class="chat-quiet" data-local="decline-work" data-turn="${e(turn.id)}">Not now</button></div></div>`;
  }
  if (work.status === 'proposed') return `<p class="chat-note">Starting “${e(name)}”…</p>`;
  if (work.status === 'failed') return `<p class="chat-alert" role="alert">The work could not start: ${e(work.error || 'unknown reason')}</p>`;
  if (work.status === 'declined') return `<p class="chat-note">Not started: you declined “${e(name)}”.</p>`;
  return '';
}

/** @param {any} turn */
export function turnNoteHtml(turn) {
  if (['blocked', 'failed', 'interrupted', 'stopped', 'canceled'].includes(turn.state)) {
    return `<div class="chat-alert chat-turn-note" role="alert"><span>${sentenceHtml(turn.message || 'The turn did not finish.')}${turn.blocker?.action ? ` ${actionHtml(turn.blocker.action)}` : ''}</span><button type="button" class="chat-quiet" data-local="retry-turn" data-turn="${e(turn.id)}" data-key="retry-${e(turn.id)}">Try again</button></div>`;
  }
  if (turn.active) {
    return `<div class="chat-note chat-turn-note"><span>${e(turn.message || 'Waiting for the agent.')}</span><button type="button" class="chat-quiet" data-local="stop-turn" data-turn="${e(turn.id)}" data-key="stopturn-${e(turn.id)}">Stop</button></div>`;
  }
  return '';
}
