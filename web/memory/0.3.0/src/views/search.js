// @ts-check
// Search results: each hit as its record (a block hit as the record that holds it), with its snippet.
import { element, replace } from '../../../../shared/dom.js';
import { formatDate } from '../../../../shared/dates.js';
import { kindLabel, isBlock } from '../model/vocabulary.js';
import { plural } from '../model/records.js';
import { snippetParts } from '../model/snippet.js';
import { glyph } from './item.js';
import { endSearch } from '../state.js';

/** The snippet with its [bracketed] matches highlighted. @param {string} snippet */
export function highlighted(snippet) {
  return snippetParts(snippet).map((part) => (part.match ? element('mark', null, part.text) : part.text));
}

/** @param {any} ctx @param {HTMLElement} items */
export function drawSearchResults(ctx, items) {
  const results = ctx.state.results ?? [];
  const back = element('button', {
    type: 'button', class: 'quiet',
    onclick: () => {
      endSearch(ctx.state);
      ctx.act(() => ctx.loadCollection(false));
    },
  }, 'Back to the collection');
  if (!results.length) {
    replace(items, element('div', { class: 'empty' },
      element('h2', null, 'Nothing matches'),
      element('p', null, 'Try another word, or browse from the sidebar.'), back));
    return;
  }
  replace(items, element('section', { class: 'search-results' },
    element('h2', null, 'Search results'),
    element('p', { class: 'hint' }, `${plural(results.length, 'match', 'matches')} — open one to jump to the place it appears.`),
    element('ul', { class: 'record-list' }, results.map((/** @type {any} */ hit) => {
      const block = hit.root && isBlock(hit.type);
      const holder = block ? hit.root : hit;
      const open = () => ctx.act(() => (holder.type === 'folder' ? ctx.openPlace(holder.id) : ctx.openRecord(holder.id, block ? hit.id : undefined)));
      return element('li', null, element('button', { type: 'button', class: 'record-row', onclick: open },
        element('span', { class: 'glyph', 'aria-hidden': 'true' }, glyph(holder.type)),
        element('span', { class: 'row-main' },
          element('span', { class: 'row-title' }, holder.title || kindLabel(holder.type)),
          block && element('span', { class: 'meta' }, `in ${kindLabel(hit.type)}`),
          hit.snippet && element('p', { class: 'excerpt' }, highlighted(String(hit.snippet))),
          element('span', { class: 'meta' }, formatDate(hit.updatedAt)))));
    })),
    back));
}
