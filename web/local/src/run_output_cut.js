// @ts-check
// The line that tells a person a run's output was cut: a run keeps only the
// start of a flood of output (its first 1 MiB), and what it kept would
// otherwise read as all the run wrote. Every view of a run's output says it
// in these words.
import { formatBytes } from '../../shared/sizes.js';

/**
 * The line to show after the kept output `kept` of `run` (as the runs routes
 * give it), or '' when the run kept all it wrote.
 * @param {any} run
 * @param {string} kept
 */
export function outputCutNote(run, kept) {
  if (run?.result?.truncated !== true) return '';
  const wrote = Number(run.result.outputBytes);
  return `${kept.endsWith('\n') ? '' : '\n'}[Only the first ${formatBytes(new TextEncoder().encode(kept).length)} of the output is kept`
    + `${Number.isFinite(wrote) ? `; the run wrote ${formatBytes(wrote)}` : ''}.]\n`;
}
