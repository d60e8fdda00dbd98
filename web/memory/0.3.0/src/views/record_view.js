// @ts-check
// Drawing the record page: the top line, drafts, crumbs, the kind line, the
// title and file, tags and properties, the text, the blocks and the side column.
import { element } from '../../../../shared/dom.js';
import { formatBytes } from '../../../../shared/sizes.js';
import { kindLabel, isBlock } from '../model/vocabulary.js';
import { propText } from '../model/records.js';
import { contentAddress } from '../api.js';
import { drawBlocks, addBlockControl, fitHeight } from './record_blocks.js';
import { drawSide } from './record_side.js';
import { followWikiLinks } from './wiki_links.js';
import { showPresence } from './record_live.js';
import { removeRow } from './rows.js';

const NO_TEXT = ['page', 'folder', 'image', 'video', 'file'];

/** @param {import('./record.js').RecordPage} page */
export function drawRecordPage(page) {
  const { record, ctx } = page;
  const trashed = Boolean(record.deletedAt);
  const holder = (record.path ?? []).at(-1);
  const area = element('article', { class: 'record-area', dataset: { details: page.detailsOpen ? 'open' : 'closed' } });
  const back = element('button', {
    type: 'button', class: 'back',
    onclick: () => ctx.act(() => goBack(page)),
  }, `← ${holder?.title || (holder ? kindLabel(holder.type) : 'Memory')}`);
  const details = element('button', {
    type: 'button', class: 'icon-button', 'aria-label': 'Page details and actions', title: 'Page details and actions',
    'aria-expanded': String(Boolean(page.detailsOpen)),
    onclick: () => {
      page.detailsOpen = !page.detailsOpen;
      area.dataset.details = page.detailsOpen ? 'open' : 'closed';
      details.setAttribute('aria-expanded', String(page.detailsOpen));
    },
  }, '•••');
  const pill = element('span', { class: 'save-status', role: 'status' });
  const main = element('div', { class: 'record-main' },
    draftsFold(page),
    crumbs(page),
    kindLine(page),
    isBlock(record.type) ? null : titleField(page, trashed),
    media(record),
    organize(page),
    textField(page),
    record.type === 'folder' ? null : drawBlocks(page),
    addBlockControl(page));
  area.append(
    element('div', { class: 'record-top' }, back, element('span', { class: 'grow' }), pill,
      ctx.live ? element('span', { class: 'presence', role: 'status' }) : null, details),
    element('div', { class: 'record-grid' }, main, drawSide(page)));
  queueMicrotask(() => {
    page.status(page.statusText ?? 'Saved');
    if (ctx.live) showPresence(page);
  });
  return area;
}

/** @param {import('./record.js').RecordPage} page */
async function goBack(page) {
  const holder = (page.record.path ?? []).at(-1);
  if (holder && holder.type !== 'folder') return page.ctx.openRecord(holder.id);
  return page.ctx.openPlace(holder?.id ?? page.ctx.state.scope ?? 'home');
}

/** The fold of drafts this record changed since. @param {import('./record.js').RecordPage} page */
export function draftsFold(page) {
  const list = page.staleDrafts.map((draft) => {
    const title = draft.value.fields?.title;
    const text = draft.value.fields?.body ?? title ?? '';
    return element('li', null,
      element('span', null, `Unsaved text from an earlier session${title ? ` (“${title}”)` : ''}; this record changed since.`),
      copyButton(page, text),
      element('button', {
        type: 'button', class: 'quiet',
        onclick: async () => {
          // The same key holds whatever was typed in that place since: only this draft goes.
          await page.ctx.drafts.remove(draft.key, draft.value.version).catch(() => {});
          page.staleDrafts = page.staleDrafts.filter((d) => d !== draft);
          page.showDrafts();
        },
      }, 'Discard'));
  });
  const blocked = [...(page.live?.blocked.values() ?? [])].map((item) => element('li', null,
    element('span', null, `${item.title || (item.operation ? 'A change of the page' : 'Text')}: ${item.error}`),
    typeof item.body === 'string' ? copyButton(page, item.body) : null));
  return element('details', { class: 'drafts-fold', open: true, hidden: !list.length && !blocked.length },
    element('summary', null, 'Edits not saved'), element('ul', null, list, blocked),
    blocked.length ? element('button', { type: 'button', onclick: () => page.live?.retryBlocked() }, 'Retry these edits') : null);
}

/** @param {import('./record.js').RecordPage} page @param {string} text */
function copyButton(page, text) {
  return element('button', {
    type: 'button',
    onclick: async () => {
      try {
        await navigator.clipboard.writeText(text);
        page.ctx.say('Draft copied.');
      } catch {
        page.ctx.say(text);
      }
    },
  }, 'Copy draft');
}

/** @param {import('./record.js').RecordPage} page */
function crumbs(page) {
  const items = [element('button', { type: 'button', class: 'crumb', onclick: () => page.ctx.act(() => page.ctx.openPlace('home')) }, 'Memory')];
  for (const item of page.record.path ?? []) {
    items.push(element('span', { class: 'crumb-gap', 'aria-hidden': 'true' }, '/'));
    items.push(element('button', {
      type: 'button', class: 'crumb',
      onclick: () => page.ctx.act(() => (item.type === 'folder' ? page.ctx.openPlace(item.id) : page.ctx.openRecord(item.id))),
    }, item.title || kindLabel(item.type)));
  }
  return element('nav', { class: 'crumbs', 'aria-label': 'Where this record is' }, items);
}

/** @param {import('./record.js').RecordPage} page */
function kindLine(page) {
  const { record, ctx } = page;
  const origin = record.origin;
  return element('p', { class: 'kind-line' },
    element('span', { class: 'badge' }, kindLabel(record.type)),
    record.deletedAt && element('span', { class: 'warn' }, ' In the trash'),
    record.forkedFrom && ' · a fork',
    origin?.kind === 'conversation' && origin.conversationId && element('button', {
      type: 'button', class: 'link',
      onclick: () => ctx.shell.openApplication?.('chat', { conversation: origin.conversationId, message: origin.messageId ?? '' }),
    }, ' ↗ Created from a conversation'),
    origin?.kind === 'curation' && ' · written by the curator');
}

/**
 * The title: one line of text that wraps onto as many lines as it takes, so
 * a long title reads whole, and grows again when the page gets narrower.
 * @param {import('./record.js').RecordPage} page @param {boolean} trashed
 */
function titleField(page, trashed) {
  const { record } = page;
  const field = /** @type {HTMLTextAreaElement} */ (element('textarea', {
    class: 'record-title', rows: 1, maxlength: 300, placeholder: 'Untitled', value: record.title ?? '', 'aria-label': 'Title',
    readonly: !page.writable || trashed,
  }));
  let width = 0;
  new ResizeObserver(() => {
    if (field.clientWidth === width) return;
    width = field.clientWidth;
    fitHeight(field);
  }).observe(field);
  field.addEventListener('input', () => {
    // A title holds no line breaks: pasted ones become spaces.
    if (/[\r\n]/.test(field.value)) {
      const caret = field.selectionStart;
      field.value = field.value.replace(/\r\n|[\r\n]/g, ' ');
      field.setSelectionRange(caret, caret);
    }
    fitHeight(field);
    page.edited(record.id, 'text');
  });
  field.addEventListener('blur', () => page.saveNow(record.id).catch(() => {}));
  field.addEventListener('compositionstart', () => page.compose(record.id, 'title', true));
  field.addEventListener('compositionend', () => page.compose(record.id, 'title', false, field.value));
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    page.focusBody();
  });
  return field;
}

/** The picture or video of a record, and the file line of every stored file. @param {any} record */
function media(record) {
  const shown = record.type === 'image'
    ? element('img', { class: 'record-picture', src: contentAddress(record.id), alt: record.title || 'Image' })
    : record.type === 'video' ? element('video', { class: 'record-picture', src: contentAddress(record.id), controls: true }) : null;
  return [shown, fileLine(record)];
}

/** The file's name, media type and size, with "Download". @param {any} record */
function fileLine(record) {
  if (!['image', 'video', 'file'].includes(record.type) || !record.blob) return null;
  const size = formatBytes(record.blob.bytes ?? 0);
  return element('p', { class: 'file-line' },
    [record.blob.fileName ?? record.title, record.blob.mime, size].filter(Boolean).join(' · '), ' ',
    element('a', { href: contentAddress(record.id, true), class: 'button' }, 'Download'));
}

/** Tags, properties and, for a link, its address. @param {import('./record.js').RecordPage} page */
function organize(page) {
  const { record } = page;
  const readOnly = !page.writable;
  const later = () => page.edited(record.id, 'later');
  const leaveField = () => page.saveNow(record.id).catch(() => {});
  const tags = element('input', {
    class: 'record-tags', placeholder: 'Comma separated', value: (record.tags ?? []).join(', '), readonly: readOnly, 'aria-label': 'Tags',
    oninput: later, onblur: leaveField,
  });
  const rows = element('div', { class: 'prop-rows' });
  const addRow = (/** @type {string} */ name, /** @type {any} */ value) => {
    const row = element('div', { class: 'prop-row' },
      element('input', { class: 'prop-name', placeholder: 'Name, e.g. status', value: name, readonly: readOnly, 'aria-label': 'Property name', oninput: later, onblur: leaveField }),
      element('input', {
        class: 'prop-value', placeholder: 'Value', value: propText(value), readonly: readOnly, 'aria-label': 'Property value',
        dataset: value === undefined ? {} : { json: JSON.stringify(value) }, oninput: later, onblur: leaveField,
      }),
      !readOnly && element('button', {
        type: 'button', class: 'quiet',
        onclick: () => {
          removeRow(row, add);
          page.dirty.add(record.id);
          page.ctx.act(() => page.save(record.id));
        },
      }, 'Remove'));
    rows.append(row);
    return row;
  };
  const add = element('button', {
    type: 'button', class: 'quiet',
    onclick: () => /** @type {HTMLInputElement} */ (addRow('', undefined).querySelector('.prop-name')).focus(),
  }, 'Add property');
  for (const [name, value] of Object.entries(record.props ?? {})) addRow(name, value);
  const hasContent = (record.tags ?? []).length > 0 || Object.keys(record.props ?? {}).length > 0;
  const url = record.type === 'link'
    ? element('div', { class: 'field record-url-field' }, element('span', null, 'Address'),
      element('div', { class: 'form-row' },
        element('input', { class: 'record-url', type: 'url', value: record.data?.url ?? '', readonly: readOnly, 'aria-label': 'Address', oninput: later, onblur: leaveField }),
        record.data?.url && element('a', { href: record.data.url, target: '_blank', rel: 'noopener noreferrer', class: 'button' }, 'Open link ↗')))
    : null;
  return element('div', null, url,
    element('details', { class: 'organize-fold', open: hasContent },
      element('summary', null, 'Organize · tags and properties'),
      element('label', { class: 'field' }, element('span', null, 'Tags'), tags),
      element('div', { class: 'field' }, element('span', null, 'Properties'), rows, !readOnly && add)));
}

/** The record's own text, for kinds without blocks. @param {import('./record.js').RecordPage} page */
function textField(page) {
  const { record } = page;
  if (NO_TEXT.includes(record.type) || isBlock(record.type)) return null;
  const area = element('textarea', {
    class: 'record-text', placeholder: 'Start writing… Use [[ to link.', readonly: !page.writable, 'aria-label': 'Text', rows: 10,
    value: record.body ?? '',
    oninput: () => page.edited(record.id, 'text'),
    onblur: () => page.saveNow(record.id).catch(() => {}),
    oncompositionstart: () => page.compose(record.id, 'body', true),
    oncompositionend: () => page.compose(record.id, 'body', false, /** @type {HTMLTextAreaElement} */ (area).value),
  });
  if (page.writable) {
    const field = /** @type {HTMLTextAreaElement} */ (area);
    followWikiLinks(page.ctx, field, record.id, () => setTimeout(() => page.saveNow(record.id).catch(() => {}), 400));
  }
  return element('div', { class: 'field' }, element('span', null, 'Text'), area,
    element('p', { class: 'hint' }, 'Link with [[Title]] · block refs ((id)) · type / for blocks on pages'));
}
