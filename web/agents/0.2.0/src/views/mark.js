// @ts-check
// An agent's mark: its initial on a tone of its own.
import { element } from '../../../../shared/dom.js';

/** A number from 1 to 8 that stays the same for one agent id. @param {string} id */
export function toneOf(id) {
  let hash = 0;
  for (const char of String(id ?? '')) hash = (hash * 31 + char.codePointAt(0)) >>> 0;
  return (hash % 8) + 1;
}

/** @param {any} agent @param {'small' | 'large'} size */
export function mark(agent, size) {
  const initial = String(agent?.name ?? '?').trim().charAt(0).toUpperCase() || '?';
  return element('span', { class: `agents-mark ${size}`, dataset: { tone: String(toneOf(agent?.id)) }, 'aria-hidden': 'true' }, initial);
}
