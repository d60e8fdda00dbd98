// @ts-check
// Pure rules of a job's card on this computer: the names of its states and
// stages, and its clocks (this attempt, all attempts, the age of a step, and
// what it waits on), read from its recorded state only.

/** A job in these states is still going; one in these may be resumed. */
export const ACTIVE = new Set(['queued', 'running', 'waiting-input']);
export const RESUMABLE = new Set(['blocked', 'failed', 'interrupted', 'canceled']);

export const JOB_STATES = {
  queued: 'Waiting to start', running: 'Working', 'waiting-input': 'Needs your answer', blocked: 'Blocked',
  interrupted: 'Interrupted', failed: 'Failed', canceled: 'Stopped', released: 'Ready',
};
export const STAGES = {
  queued: 'Waiting for the runner', prepare: 'Preparing the folder', agent: 'Building', package: 'Packaging the folder',
  verify: 'Verifying in a browser', fix: 'Fixing failed checks', register: 'Recording the release', released: 'Released',
};
export const STAGE_BAR = ['prepare', 'agent', 'package', 'verify', 'register'];

/** @param {number} ms */
export function durationText(ms) {
  const seconds = Math.max(0, Math.round((Number(ms) || 0) / 1000));
  if (seconds >= 3600) return `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`;
  if (seconds >= 60) return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
  return `${seconds} s`;
}

/** @param {any} value */
function timeOf(value) {
  if (!value) return NaN;
  return new Date(value).getTime();
}

/** The time of the current attempt. @param {any} job @param {number} now */
export function elapsedText(job, now) {
  const attempt = job?.activity?.attempt ?? {};
  const start = timeOf(attempt.startedAt ?? job?.startedAt ?? job?.createdAt);
  if (Number.isNaN(start)) return '';
  const endValue = attempt.startedAt ? attempt.endedAt ?? job?.endedAt : job?.endedAt;
  const end = endValue ? timeOf(endValue) : now;
  return durationText((Number.isNaN(end) ? now : end) - start);
}

/** The working time over all attempts. @param {any} job @param {number} now */
export function totalText(job, now) {
  const attempt = job?.activity?.attempt ?? {};
  const start = timeOf(attempt.startedAt);
  if (Number.isNaN(start)) return elapsedText(job, now);
  const before = Number(job?.activity?.totals?.activeMs ?? 0);
  const open = attempt.endedAt ? 0 : Math.max(0, now - start);
  return durationText(before + open);
}

/** @param {string} iso @param {number} now */
export function ageText(iso, now) {
  const at = timeOf(iso);
  if (Number.isNaN(at)) return '';
  const ms = now - at;
  if (ms < 5000) return 'just now';
  return `${durationText(ms)} ago`;
}

/** What the job waits on, from its recorded state only. @param {any} job @param {number} now */
export function waitingText(job, now) {
  const activity = job?.activity ?? {};
  switch (job?.state) {
    case 'waiting-input': {
      const count = (job.pendings ?? (job.pending ? [job.pending] : [])).length || 1;
      const since = activity.waiting?.since ? ageText(activity.waiting.since, now) : '';
      return `Waiting for you: ${count === 1 ? 'one request' : `${count} requests`}${since ? ` · since ${since}` : ''}`;
    }
    case 'queued':
      return job.runnerAlive === false ? 'Waiting for the runner to start' : 'Waiting for a free runner';
    case 'running': {
      if (job.runnerAlive === false) return 'The runner is not going; nothing is running for this job right now';
      if (activity.waiting?.reason === 'provider') return activity.waiting.detail || 'Waiting for the provider';
      const last = timeOf(activity.lastActivityAt);
      if (!Number.isNaN(last) && now - last > 90000) return `No activity from Claude Code for ${durationText(now - last)}`;
      return '';
    }
    default:
      return '';
  }
}
