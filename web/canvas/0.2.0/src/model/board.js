// @ts-check
// Pure rules of the board: where a dragged card lands, how large the board
// must be to show every card, and how a setting's value reads on its card.
import { toolName } from '../../../../chat/0.1.0/identity.js';

/** The board's limits as a Canvas view gives them; these are the values the program enforces. */
export const DEFAULT_LIMITS = { cards: 5000, maxX: 30000, maxY: 300000, columns: 5, stepX: 300, stepY: 270 };

/** Width and height of a card on the board, in board units (one cell is 300 by 270). */
export const CARD_WIDTH = 264;
export const CARD_HEIGHT = 228;

/**
 * The stored position of a card dropped at (`x`, `y`): whole units inside the
 * board's limits, so the program never refuses a drop for its coordinates.
 * @param {number} x @param {number} y @param {{maxX?: number, maxY?: number}} [limits]
 */
export function dropPosition(x, y, limits = DEFAULT_LIMITS) {
  const clamp = (/** @type {number} */ value, /** @type {number} */ most) =>
    Math.min(Math.max(0, Math.round(Number.isFinite(value) ? value : 0)), most);
  return { x: clamp(x, limits.maxX ?? DEFAULT_LIMITS.maxX), y: clamp(y, limits.maxY ?? DEFAULT_LIMITS.maxY) };
}

/**
 * The board's drawn size: every card fits with one free cell to its right
 * and below, and never smaller than the area it is shown in.
 * @param {{x?: number, y?: number}[]} cards @param {{width: number, height: number}} area
 * @param {{stepX?: number, stepY?: number}} [limits]
 */
export function boardSize(cards, area, limits = DEFAULT_LIMITS) {
  const stepX = limits.stepX ?? DEFAULT_LIMITS.stepX;
  const stepY = limits.stepY ?? DEFAULT_LIMITS.stepY;
  let width = area.width;
  let height = area.height;
  for (const card of cards) {
    width = Math.max(width, (Number(card.x) || 0) + CARD_WIDTH + stepX);
    height = Math.max(height, (Number(card.y) || 0) + CARD_HEIGHT + stepY);
  }
  return { width: Math.ceil(width), height: Math.ceil(height) };
}

/** Access levels in the order a person reads them. */
export const ACCESS_AREAS = ['memory', 'canvas', 'projects', 'agents'];

/**
 * What a setting card says about its value, in one line of plain text.
 * @param {string} setting @param {any} value @param {any} [descriptor] the view's descriptor of the setting
 */
export function settingText(setting, value, descriptor) {
  if (setting === 'model') return typeof value === 'string' && value.trim() ? value : descriptor?.default ?? 'Claude Code default';
  if (setting === 'effort') return typeof value === 'string' && value ? value : 'medium';
  if (setting === 'tools') return Array.isArray(value) && value.length ? value.map(toolName).join(', ') : 'None';
  if (setting === 'access') {
    if (!value || typeof value !== 'object') return 'Default access';
    return ACCESS_AREAS.filter((area) => typeof value[area] === 'string').map((area) => `${capitalised(area)} ${value[area]}`).join(' · ')
      || 'Default access';
  }
  if (typeof value === 'string') return value.trim() ? value : 'Empty';
  if (value === null || value === undefined) return 'Empty';
  return JSON.stringify(value);
}

/** @param {string} word */
function capitalised(word) {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

/**
 * Cards in reading order for keyboard and screen readers: top to bottom,
 * then left to right, whatever order they are stored in.
 * @template {{x?: number, y?: number}} T @param {T[]} cards @returns {T[]}
 */
export function readingOrder(cards) {
  return [...cards].sort((a, b) => (Number(a.y) || 0) - (Number(b.y) || 0) || (Number(a.x) || 0) - (Number(b.x) || 0));
}
