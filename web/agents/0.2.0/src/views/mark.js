// @ts-check
// An agent's mark: the same tile Chat draws for the agent, so one agent looks
// the same in the list of agents, in its conversations and on its profile.
import { avatarHtml } from '../../../../chat/0.1.0/identity.js';

const SIZES = { small: 30, large: 54 };

/** @param {any} agent @param {'small' | 'large'} size */
export function mark(agent, size) {
  const holder = document.createElement('template');
  // The markup escapes the agent's name; the tile is drawn by attributes, not styles.
  holder.innerHTML = avatarHtml(agent, { state: 'none', size: SIZES[size] });
  const tile = /** @type {HTMLElement} */ (holder.content.firstElementChild);
  tile.classList.add('agents-mark', size);
  tile.setAttribute('aria-hidden', 'true');
  tile.removeAttribute('role');
  return tile;
}
