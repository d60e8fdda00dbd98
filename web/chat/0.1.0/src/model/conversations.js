// @ts-check
// Pure rules of the conversation list and the thread: order, merge, search
// by title, the texts of a row, the references and links of messages, and
// the file an export becomes.
import { formatDateTime, formatTime } from '../../../../shared/dates.js';

/** Pinned first, then the newest, then the greater id. @param {any} a @param {any} b */
export function conversationOrder(a, b) {
  if (!!a.pinned !== !!b.pinned) return a.pinned ? -1 : 1;
  const at = String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? ''));
  if (at) return at;
  return String(b.id ?? '').localeCompare(String(a.id ?? ''));
}

/** The loaded conversations whose titles hold the text, in lower case. @param {any[]} list @param {string} text */
export function filterByTitle(list, text) {
  const wanted = text.toLowerCase();
  return list.filter((c) => String(c.title ?? '').toLowerCase().includes(wanted));
}

/** Known conversations are updated in place; new ones go to the top. @param {any[]} list @param {any[]} arrived */
export function mergeConversations(list, arrived) {
  const merged = [...list];
  const fresh = [];
  for (const summary of arrived) {
    if (!summary?.id) continue;
    const at = merged.findIndex((c) => c.id === summary.id);
    if (at >= 0) merged[at] = { ...merged[at], ...summary };
    else fresh.push(summary);
  }
  return [...fresh, ...merged];
}

/**
 * The Memory records a message references. A message also carries markers of
 * what the program did (a hand-over of work names the agent it went to); they
 * have no record and are not shown as links.
 * @param {any} message
 */
export function memoryReferences(message) {
  return (message?.references ?? []).filter((/** @type {any} */ r) => typeof r?.id === 'string' && r.id !== '');
}

/** The members of a row: "name · label", joined by commas; "Private" without any. @param {any} c */
export function rowMembers(c) {
  const members = (c?.members ?? []).map((/** @type {any} */ m) => [m.name, m.label].filter(Boolean).join(' · '));
  return members.length ? members.join(', ') : 'Private';
}

/** @param {number} count */
export function unreadText(count) {
  return count > 99 ? '99+' : String(count);
}

/** Today's time of day, else month, day and time. @param {string | undefined} iso @param {Date} [now] */
export function timeText(iso, now = new Date()) {
  if (!iso) return '';
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  return at.toDateString() === now.toDateString() ? formatTime(at) : formatDateTime(at);
}

/** Every distinct http or https address in the text, trailing ".,;:" removed. @param {string} text */
export function linksIn(text) {
  const found = new Set();
  for (const match of String(text).matchAll(/https?:\/\/[^\s<>"')\]]+/g)) {
    const link = match[0].replace(/[.,;:]+$/, '');
    try {
      const url = new URL(link);
      if (url.protocol === 'http:' || url.protocol === 'https:') found.add(link);
    } catch {
      // Not an address after all.
    }
  }
  return [...found];
}

/** The file an export answer describes. @param {any} answer @param {string} format */
export function exportFile(answer, format) {
  return {
    text: String(answer?.text ?? ''),
    mediaType: answer?.mediaType || (format === 'json' ? 'application/json' : 'text/markdown'),
    filename: answer?.filename || (format === 'json' ? 'conversation.json' : 'conversation.md'),
  };
}
