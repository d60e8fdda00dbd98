// @ts-check
// "[[" in a text opens the "Link to" palette: records found by the words
// typed after it; choosing one writes "[[Title]]" and puts the caret after it.
import { isBlock, kindLabel } from '../model/vocabulary.js';
import { closePalette, showPalette } from './palette.js';

const WAIT_MS = 120;
const WAIT_EMPTY_MS = 200;

/**
 * The "[[" open before the caret: where it starts and the text typed after
 * it up to the caret, or null.
 * @param {HTMLTextAreaElement | HTMLInputElement} field
 */
function openLink(field) {
  const before = field.value.slice(0, field.selectionStart ?? 0);
  const match = /\[\[([^\]\n]*)$/.exec(before);
  return match ? { start: match.index, text: match[1] } : null;
}

/**
 * Follows typing in `field`; `saved` is called after a link was written.
 * @param {any} ctx @param {HTMLTextAreaElement | HTMLInputElement} field @param {string} ownId @param {() => void} saved
 */
export function followWikiLinks(ctx, field, ownId, saved) {
  let timer = 0;
  let asked = 0;
  // The "[[" whose palette the person closed with Escape: typing on after
  // it is plain text, until a new "[[" is opened.
  let dismissedAt = -1;
  const dismissed = () => {
    dismissedAt = openLink(field)?.start ?? -1;
  };
  field.addEventListener('input', () => {
    clearTimeout(timer);
    const open = openLink(field);
    if (open === null || open.start === dismissedAt) {
      if (open === null) dismissedAt = -1;
      return;
    }
    const { text } = open;
    showPalette(field, [{ label: 'Searching…', disabled: true }], { title: 'Link to', pending: true, dismissed });
    timer = window.setTimeout(async () => {
      const number = ++asked;
      let hits = [];
      try {
        hits = text.trim() ? (await ctx.api.search(text.trim(), 8)).results ?? [] : [];
      } catch (error) {
        if (number === asked) closePalette(field);
        ctx.fail(error);
        return;
      }
      const still = openLink(field);
      if (number !== asked || still?.text !== text || still.start === dismissedAt) return;
      const seen = new Set([ownId]);
      const choices = [];
      for (const hit of hits) {
        const holder = hit.root && isBlock(hit.type) ? hit.root : hit;
        if (!holder.title || seen.has(holder.id)) continue;
        seen.add(holder.id);
        const snippet = String(hit.snippet ?? '').replace(/[[\]]/g, '');
        // A hit on the title alone has the title for its snippet: its kind says more.
        const detail = snippet && snippet !== holder.title ? snippet : kindLabel(holder.type);
        choices.push({ label: holder.title, detail, choose: () => writeLink(field, holder.title || holder.id, saved) });
      }
      showPalette(field, choices, { title: 'Link to', empty: 'No matches', dismissed });
    }, text ? WAIT_MS : WAIT_EMPTY_MS);
  });
  field.addEventListener('blur', () => {
    clearTimeout(timer);
    setTimeout(() => closePalette(field), 150);
  });
}

/** @param {HTMLTextAreaElement | HTMLInputElement} field @param {string} title @param {() => void} saved */
function writeLink(field, title, saved) {
  const caret = field.selectionStart ?? field.value.length;
  const before = field.value.slice(0, caret);
  const start = before.lastIndexOf('[[');
  const link = `[[${title}]]`;
  field.value = `${field.value.slice(0, start)}${link}${field.value.slice(caret)}`;
  const at = start + link.length;
  field.focus();
  field.setSelectionRange(at, at);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  saved();
}
