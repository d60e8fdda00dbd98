// The output of the run watched in the Devices window, on a terminal screen
// made a log: read, never typed into, and followed live while the run goes.
import { el } from '../../compute/0.2.0/src/devices.js';
import { Terminal } from '../../compute/0.2.0/src/terminal.js';
import { outputCutNote } from './run_output_cut.js';

// How long one read of a live run's output waits for more.
export const OUTPUT_WAIT = 5000;

/**
 * The run's output box. `watched()` says whether the run is still the one
 * watched (the reads stop when it is not); `ended()` is told once a live
 * run's output has ended.
 * @param {any} run
 * @param {{ api: any, label: string, watched: () => boolean, ended: () => Promise<void> | void }} how
 */
export function runOutputBox(run, { api, label, watched, ended }) {
  const screen = el('div', { 'data-run-output': run.id });
  const box = el('div', { class: 'run-output' }, screen);
  const terminal = new Terminal(screen, () => {}, () => {}, 100, 14);
  // The screen is a log with no cursor, and its keys are the page's own, so
  // arrows and Page Up scroll it instead of going, as a terminal's keys, to
  // a run that takes none.
  screen.setAttribute('role', 'log');
  screen.removeAttribute('aria-multiline');
  screen.setAttribute('aria-label', label);
  terminal.key = () => {};
  terminal.paste = () => {};
  terminal.write('\x1b[?25l');
  const show = (/** @type {string} */ text) => terminal.write(text.replace(/\r?\n/g, '\r\n'));
  (async () => {
    if (!run.active) {
      const full = await api.run(run.id).catch((/** @type {any} */ error) => ({ outputTail: `[${error.message}]` }));
      if (watched()) show((full.outputTail || '(no output)') + outputCutNote(full, full.outputTail || ''));
      return;
    }
    let cursor = 0;
    while (watched()) {
      let answer;
      try {
        answer = await api.runOutput(run.id, cursor, OUTPUT_WAIT);
      } catch (error) {
        if (watched()) show(`\n[${/** @type {any} */ (error).message}]\n`);
        return;
      }
      if (!watched()) return;
      if (answer.text) { show(answer.text); cursor = answer.cursor; }
      if (!answer.live) {
        await ended();
        return;
      }
    }
  })();
  return box;
}
