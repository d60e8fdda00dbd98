// @ts-check
// Pure rules of a hosted run's card: its state, how long it waited or went,
// and what it left to open.

export const RUN_STATES = { queued: 'Queued', running: 'Running', finished: 'Finished', failed: 'Failed' };

/** Minutes and seconds, or seconds alone under a minute. @param {number} ms */
export function clockText(ms) {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return seconds >= 60 ? `${Math.floor(seconds / 60)} min ${seconds % 60} s` : `${seconds} s`;
}

/** The run's time: waiting before it starts, elapsed while it goes, total after. @param {any} run @param {number} now */
export function runTimeText(run, now) {
  const created = Date.parse(run?.createdAt ?? '');
  const started = Date.parse(run?.startedAt ?? '');
  const ended = Date.parse(run?.endedAt ?? '');
  const active = run?.state === 'queued' || run?.state === 'running';
  if (Number.isNaN(started)) return Number.isNaN(created) ? '' : `waiting ${clockText((Number.isNaN(ended) ? now : ended) - created)}`;
  const text = clockText((Number.isNaN(ended) ? now : ended) - started);
  return `${text} ${active ? 'elapsed, not progress' : 'total'}`;
}

/** What a run left to open, or why nothing. @param {any} run @param {boolean} fromAgents */
export function runResultLine(run, fromAgents) {
  if (run?.kind === 'review' && run.state === 'finished') {
    return { text: `Review verdict: ${run.verdict || 'none'} (the reviewer’s reading of the branch, not a check that the app opens)` };
  }
  if (run?.state === 'failed') return { text: `Failed: ${run.error || 'the run stopped'}` };
  if (run?.state === 'queued' || run?.state === 'running') return { text: '' };
  const result = run?.result;
  if (result && (result.state === 'available' || result.state === 'stopped')) {
    const page = result.kind === 'page';
    return {
      button: `${page ? 'Open app' : 'Open result'}: ${result.title ?? result.name ?? ''}`,
      text: page ? 'Opens the page result from the recorded commit, inside Elvast.' : 'Opens the recorded result inside Elvast.',
    };
  }
  if (result) return { text: `Nothing to open: ${result.error || `the result is ${result.state}`}` };
  if (fromAgents) {
    return { text: 'Nothing to open from here: this workspace server does not record versions or results for runs. The run report is the only result until the server is deployed from the current Elvast source.' };
  }
  return { text: `Nothing to open: this run recorded no version${run?.headCommit ? '' : ' (no pushed commit)'}.` };
}
