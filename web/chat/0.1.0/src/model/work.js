// @ts-check
// Pure rules of the work started from a conversation: which release address
// may be opened, the project name made from a release name, folders written
// shortly, and one line of a job's activity log.
import { JOB_STATES, STAGES } from './jobs.js';

/** The address to open for a release, only a verified local site. @param {any} result */
export function approvedLaunch(result) {
  const refused = { error: 'No verified local runtime is ready.' };
  if (result?.runtime?.state !== 'running' || result?.launch?.kind !== 'site') return refused;
  let url;
  try {
    url = new URL(String(result.launch.url));
  } catch {
    return refused;
  }
  const port = Number(url.port);
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.username || url.password) return refused;
  if (!url.port || port < 1024 || port === 8300 || port === 8400) return refused;
  return { url: url.href };
}

/** A project name made from a release name. @param {string} name */
export function projectNameFrom(name) {
  let text = String(name ?? '').trim()
    .replace(/[^A-Za-z0-9._-]+/g, '-')
    .replace(/\.{2,}/g, '.')
    .replace(/-{2,}/g, '-')
    .replace(/^[^A-Za-z0-9]+/, '')
    .slice(0, 64)
    .replace(/[-.]+$/, '');
  if (/\.git$/i.test(text)) text = `${text.slice(0, -4)}-git`;
  return text || 'project';
}

/** Folders of the job written as "project folder › " and "scratch › ". @param {string} text @param {any} activity */
export function shorten(text, activity) {
  let out = String(text ?? '');
  for (const [path, label] of [[activity?.folder, 'project folder'], [activity?.scratch, 'scratch']]) {
    if (!path) continue;
    const forms = new Set([String(path), String(path).replaceAll('\\', '/'), String(path).replaceAll('/', '\\')]);
    for (const form of forms) {
      const trimmed = form.replace(/[\\/]+$/, '');
      out = out.split(`${trimmed}/`).join(`${label} › `).split(`${trimmed}\\`).join(`${label} › `).split(trimmed).join(label);
    }
  }
  return out;
}

/** @param {any} text @param {number} max */
const collapsed = (text, max) => String(text ?? '').replace(/\s+/g, ' ').trim().slice(0, max);

/** One line of a job's activity log. @param {any} event @param {any} activity */
export function eventLine(event, activity) {
  const d = event?.data ?? {};
  const subject = () => shorten(d.summary || d.tool || '', activity);
  switch (event?.kind) {
    case 'created': return 'Job created';
    case 'phase': return `Stage: ${STAGES[/** @type {keyof typeof STAGES} */ (d.phase)] ?? d.phase ?? ''}${d.message ? ` · ${d.message}` : ''}`;
    case 'session': return `Claude Code started${d.model ? ` · model ${d.model}` : ''}`;
    case 'text': return `Agent: ${collapsed(d.text, 200)}`;
    case 'tool': return subject();
    case 'tool-result': return d.ok === false ? `Tool error: ${collapsed(d.excerpt, 200)}` : '';
    case 'permission': return `Asked you: ${subject()}${d.reason ? ` (${d.reason})` : ''}`;
    case 'question': return 'Asked you a question';
    case 'answer': return 'You answered the question';
    case 'permission-decision': {
      if (d.by === 'grant') return `Allowed by your grant: ${subject()}`;
      if (d.by === 'timeout') return `Declined after two hours without an answer: ${subject()}`;
      if (d.by === 'policy') return `Refused by the grant: ${d.reason || d.tool || ''}`;
      const verb = d.decision === 'deny' ? 'You declined' : d.decision === 'answered' ? 'You answered' : 'You allowed';
      return `${verb}: ${subject()}${d.decision === 'allow-for-job' ? ' (for this job)' : ''}`;
    }
    case 'input-stale': return 'A repeated answer was ignored; the request had already been answered';
    case 'input': return `You wrote to the agent: ${String(d.text ?? '').slice(0, 160)}`;
    case 'denied': return `Claude Code refused a tool itself: ${d.message || d.tool || ''}`;
    case 'check': return `Check ${d.name}${d.ok === false || d.passed === false ? `: failed · ${String(d.detail ?? '').slice(0, 200)}` : ': passed'}`;
    case 'artifact': {
      const files = Number(d.files ?? d.count ?? 0);
      return `Packaged ${files} ${files === 1 ? 'file' : 'files'}`;
    }
    case 'folder': {
      const conflicts = Array.isArray(d.conflicts) ? d.conflicts.length : 0;
      return conflicts ? `Work folder ready with ${conflicts} conflict(s) to resolve` : 'Work folder ready';
    }
    case 'note': return String(d.text ?? '');
    case 'summary': return `Agent's summary: ${collapsed(d.text, 300)}`;
    case 'result': return d.isError ? `Claude Code ended the turn with an error: ${String(d.text ?? '').slice(0, 200)}` : 'Claude Code finished its turn';
    case 'rate-limit': return `Usage limit: ${d.status || 'limited'}${d.resetsAt ? ` · resets ${d.resetsAt}` : ''}`;
    case 'exit': return `Claude Code ended (exit code ${d.code ?? 'unknown'})`;
    case 'ended': return `Ended: ${JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (d.state)] ?? d.state ?? ''}${d.message ? ` · ${d.message}` : ''}`;
    case 'released': return `Release “${d.name ?? ''}” recorded`;
    case 'resumed': return 'Resumed by you';
    default: return String(event?.kind ?? '');
  }
}
