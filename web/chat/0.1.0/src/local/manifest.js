// @ts-check
// The recorded context of a turn, as the person reads it: revisions, the
// estimate of its size, the model, the sources and the exact stored input.
import { formatDateTime } from '../../../../shared/dates.js';
import { escapeHtml as e } from '../../identity.js';

/**
 * The recorded context of a turn: the turn as the conversation lists it
 * (its state, its usage and the exact texts it sent) with its `manifest`.
 * @param {any} answer
 */
export function manifestHtml(answer) {
  const turn = answer ?? {};
  const m = turn.manifest ?? {};
  const totals = m.totals ?? {};
  const model = m.model ?? {};
  const usage = turn.usage && typeof turn.usage === 'object' ? turn.usage : {};
  const lines = [
    `<p>Agent revision ${e(m.agentRevision ?? '')} · Canvas revision ${e(m.canvasRevision ?? '')} · ${e(formatDateTime(m.createdAt) || (m.createdAt ?? ''))}</p>`,
    turn.state ? `<p>Turn: ${e(turn.state)}${turn.message ? ` · ${e(turn.message)}` : ''}</p>` : '',
    `<p>${e(totals.characters ?? 0)} characters · approximately ${e(totals.estimatedTokens ?? 0)} tokens. This is an estimate, not provider usage or proof of reading.</p>`,
    m.contextScope ? `<p>${e(m.contextScope)}</p>` : '',
    `<p>Model chosen for this turn: ${e(model.chosen || 'provider default')}${model.provider ? ` (${e(model.provider)})` : ''}${usage.model ? ` · reported by the provider: ${e(usage.model)}` : ''}</p>`,
    (m.sources ?? []).length ? `<ul>${m.sources.map((/** @type {any} */ s) => `<li>${e([s.recordId ?? s.id, ` revision ${s.revision ?? 'unavailable'}`, s.mode, s.status === 'supplied' ? 'in recorded input' : s.status, `${s.characters ?? 0} characters`].filter(Boolean).join(' · '))}</li>`).join('')}</ul>` : '',
    (m.omissions ?? []).length ? `<p>${e(m.omissions.map((/** @type {any} */ o) => (typeof o === 'string' ? o : o.reason ?? JSON.stringify(o))).join('; '))}</p>` : '',
    Object.keys(usage).length ? `<p>Recorded provider usage: ${e(JSON.stringify(usage))}</p>` : '',
    `<details><summary>Revision details and limits</summary><pre>${e(JSON.stringify({
      sources: (m.sources ?? []).map((/** @type {any} */ s) => ({ ...s, text: undefined })),
      references: (m.request?.references ?? []).map((/** @type {any} */ r) => ({ ...r, text: undefined })),
      history: m.history, limits: m.limits, omissions: m.omissions, work: m.work,
    }, null, 2))}</pre></details>`,
    `<details><summary>Exact stored input</summary><h4>System / instructions</h4><pre>${e(turn.system ?? '')}</pre><h4>Turn text</h4><pre>${e(turn.prompt ?? '')}</pre></details>`,
    m.deliveryInput?.prompt ? `<details><summary>Exact delivery request</summary><p>The builder adds its execution instructions. This records the request, not proof of provider reading.</p><pre>${e(m.deliveryInput.prompt)}</pre></details>` : '',
  ];
  return lines.join('');
}
