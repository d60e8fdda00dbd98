// @ts-check
// A history entry as one line: date, time, kind and who did it.
import { formatDateTime } from '../../../../shared/dates.js';

/** @param {any} entry */
export function historyLine(entry) {
  const when = formatDateTime(entry.at) || String(entry.at ?? '');
  const kind = String(entry.kind ?? '').replace(/^record\./, '').replace(/^edge\./, 'link ');
  const actor = entry.actor ?? {};
  let line = `${when} · ${kind} by ${actor.kind ?? 'someone'}`;
  if (actor.role) line += ` (${actor.role})`;
  // `with` names the record whose trashing or restoring carried this one along.
  if (entry.with) line += ' · along with what holds it';
  if (entry.inherited) line += ' · before the fork';
  if (entry.purged) line += ' · content deleted';
  return line;
}
