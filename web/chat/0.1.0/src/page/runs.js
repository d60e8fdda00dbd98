// @ts-check
// The runs a conversation of the hosted page started: read from the
// conversation where the server lists them, else from its agents' runs.
import { escapeHtml as e } from '../../identity.js';
import { timeText } from '../model/conversations.js';
import { RUN_STATES, runResultLine, runTimeText } from '../model/runs.js';
import { messageOf } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function runsPart(ctx) {
  const { S, $, api } = ctx;

  async function loadRuns() {
    const id = S.openId;
    if (!id) return;
    if (S.features.runs) {
      try {
        const answer = await api.conversationRuns(id);
        if (id !== S.openId) return;
        S.runs = answer?.runs ?? [];
        S.runsFromAgents = false;
        S.runsNote = '';
      } catch (error) {
        if (/** @type {any} */ (error)?.status === 401 || /** @type {any} */ (error)?.status === 403) throw error;
        S.runsNote = `Runs could not be read: ${messageOf(error)}`;
      }
      drawRuns(false);
      return;
    }
    const agentIds = [...new Set(ctx.peopleOf().filter((p) => p.kind === 'agent').map((p) => p.actorId).filter(Boolean))];
    const runs = [];
    let missing = 0;
    let failure = '';
    for (const agentId of agentIds) {
      try {
        const answer = await api.agentRuns(agentId);
        runs.push(...(answer?.runs ?? []).filter((/** @type {any} */ r) => r.conversationId === id));
      } catch (error) {
        const status = /** @type {any} */ (error)?.status;
        if (status === 401 || status === 403) throw error;
        if (status === 404) missing += 1;
        else failure = messageOf(error);
      }
    }
    if (id !== S.openId) return;
    S.runs = runs.sort((a, b) => String(b.createdAt ?? '').localeCompare(String(a.createdAt ?? '')));
    S.runsFromAgents = true;
    S.runsNote = failure ? `Runs could not be read: ${failure}`
      : agentIds.length && missing === agentIds.length ? 'This workspace server does not list runs, so work started here cannot be followed from this conversation.' : '';
    drawRuns(false);
  }

  /** @param {boolean} tick */
  function drawRuns(tick) {
    const box = $('chat-jobs');
    const now = Date.now();
    const markup = (S.runsNote ? `<p class="chat-note">${e(S.runsNote)}</p>` : '') + S.runs.map((r) => runCardHtml(r, S.runsFromAgents, now)).join('');
    if (!tick && markup === S.runsSignature) return;
    S.runsSignature = markup;
    box.innerHTML = markup;
  }

  return { loadRuns, drawRuns };
}

/** @param {any} run @param {boolean} fromAgents @param {number} now */
function runCardHtml(run, fromAgents, now) {
  const activity = run.activity?.text
    ? `${run.state === 'queued' || run.state === 'running' ? 'Now: ' : 'Last: '}${e(run.activity.text)}${run.activity.at ? ` · ${e(timeText(run.activity.at))}` : ''}`
    : fromAgents ? 'Current activity is not reported by this workspace server.' : 'No activity recorded yet.';
  const where = run.device
    ? `Runs on: ${e(run.device.label ?? '')} on the ${e(String(run.device.name ?? 'workspace computer').toLowerCase())} <button type="button" class="chat-link" data-action="devices">Devices</button>`
    : run.target ? `Target ${e(run.target)}` : fromAgents ? 'Runs on: Not reported by this workspace server' : 'Runs on: Not recorded for this run';
  const result = runResultLine(run, fromAgents);
  const open = result.button && run.result
    ? `<button type="button" class="chat-primary" data-action="result" data-id="${e(run.result.resultId ?? '')}" data-repository="${e(run.result.repositoryId ?? run.projectId ?? '')}">${e(result.button)}</button> ` : '';
  return `<article class="chat-run"><header><strong>${run.kind === 'review' ? 'Review' : 'Run'} · ${e(run.projectName ?? '')}</strong>`
    + `<span class="chat-badge">${e(RUN_STATES[/** @type {keyof typeof RUN_STATES} */ (run.state)] ?? run.state ?? '')}</span><time>${e(runTimeText(run, now))}</time></header>`
    + `<p>${activity}</p><p>${where}</p>${result.text || open ? `<p>${open}${e(result.text)}</p>` : ''}`
    + `<p class="chat-run-links"><button type="button" class="chat-link" data-action="agent-app" data-id="${e(run.agentId ?? '')}">Agent</button> <button type="button" class="chat-link" data-action="project" data-id="${e(run.projectId ?? '')}">Project</button>${run.reportUrl ? ` <a href="${e(run.reportUrl)}" target="_blank" rel="noopener noreferrer">Run report</a>` : ''}</p></article>`;
}
