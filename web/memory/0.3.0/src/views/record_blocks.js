// @ts-check
// The blocks of a record: each kind drawn, its "⋯" menu and keys, slash
// commands, and "Add block" at the bottom.
import { askText } from '../../../../shared/dialog.js';
import { element } from '../../../../shared/dom.js';
import { BLOCKS, KINDS, kindLabel, isBlock, matchCommands } from '../model/vocabulary.js';
import { splitTags } from '../model/records.js';
import { contentAddress } from '../api.js';
import { showPalette, closePalette } from './palette.js';
import { followWikiLinks } from './wiki_links.js';

const LEAF = ['divider', 'embed', 'query'];
const MAX_DEPTH = 8;

/** @param {import('./record.js').RecordPage} page */
export function drawBlocks(page) {
  const list = element('div', { class: 'blocks' });
  drawChildren(page, list, page.record.children ?? [], 1);
  if (page.writable && page.record.type === 'page') {
    list.append(element('p', { class: 'hint' }, 'Type / in an empty block for commands · [[ to link'));
  }
  return list;
}

/** @param {import('./record.js').RecordPage} page @param {HTMLElement} into @param {any[]} children @param {number} depth */
function drawChildren(page, into, children, depth) {
  let number = 0;
  for (const node of children) {
    number = node.type === 'numbered' ? number + 1 : 0;
    into.append(isBlock(node.type) ? blockRow(page, node, depth, number) : itemRow(page, node, depth));
  }
}

/** A record inside the content that is not a block: its picture and a link. @param {import('./record.js').RecordPage} page @param {any} node @param {number} depth */
function itemRow(page, node, depth) {
  return element('div', { class: 'block item', style: { '--depth': Math.min(depth, MAX_DEPTH) - 1 } },
    node.type === 'image' && element('img', { class: 'record-picture small', src: contentAddress(node.id), alt: node.title || 'Image' }),
    element('button', { type: 'button', class: 'link', onclick: () => page.ctx.act(() => page.ctx.openRecord(node.id)) },
      `${kindLabel(node.type)}: ${node.title || 'Untitled'}`));
}

/** @param {import('./record.js').RecordPage} page @param {any} node @param {number} depth @param {number} number */
function blockRow(page, node, depth, number) {
  const readOnly = !page.writable;
  const row = element('div', {
    class: `block block-${node.type}`, dataset: { block: node.id }, style: { '--depth': Math.min(depth, MAX_DEPTH) - 1 },
  });
  const handle = page.writable ? element('button', {
    type: 'button', class: 'block-handle', 'aria-label': 'Block actions', title: 'Block actions',
    onclick: () => blockMenu(page, node, handle),
  }, '⋯') : element('span', { class: 'block-handle' });
  row.append(handle, blockBody(page, node, number, readOnly));
  const wrap = element('div', { class: 'block-wrap' }, row);
  if (!LEAF.includes(node.type) && node.children?.length) drawChildren(page, wrap, node.children, depth + 1);
  return wrap;
}

/** @param {import('./record.js').RecordPage} page @param {any} node @param {number} number @param {boolean} readOnly */
function blockBody(page, node, number, readOnly) {
  if (node.type === 'divider') return element('hr', { class: 'divider' });
  if (node.type === 'embed') return embedBody(page, node);
  if (node.type === 'query') return queryBody(page, node);
  const level = node.type === 'heading' ? Math.min(Math.max(Number(node.data?.level) || 2, 1), 3) : 0;
  const area = /** @type {HTMLTextAreaElement} */ (element('textarea', {
    class: `block-text ${node.type}${level ? ` h${level}` : ''}`, rows: 1, readonly: readOnly,
    spellcheck: node.type === 'code' ? 'false' : false, 'aria-label': kindLabel(node.type), value: node.body ?? '',
  }));
  area.addEventListener('input', () => {
    fitHeight(area);
    page.edited(node.id, 'block');
    slashPalette(page, node, area);
  });
  area.addEventListener('blur', () => page.saveNow(node.id).catch(() => {}));
  area.addEventListener('compositionstart', () => page.compose(node.id, 'body', true));
  area.addEventListener('compositionend', () => page.compose(node.id, 'body', false, area.value));
  area.addEventListener('keydown', (event) => blockKey(page, node, area, event));
  if (!readOnly) followWikiLinks(page.ctx, area, page.record.id, () => page.edited(node.id, 'block'));
  const marker = node.type === 'bullet' ? element('span', { class: 'marker' }, '•')
    : node.type === 'numbered' ? element('span', { class: 'marker' }, `${number}.`)
      : node.type === 'checklist' ? element('input', {
        type: 'checkbox', class: 'marker', checked: node.data?.checked === true, disabled: readOnly, 'aria-label': 'Done',
        onchange: (/** @type {any} */ e) => page.ctx.act(async () => {
          const saved = await page.api.update(node.id, node.revision, { data: { ...(node.data ?? {}), checked: e.target.checked } });
          node.revision = saved.revision;
          node.data = saved.data;
          page.status('Saved');
        }),
      }) : null;
  return element('div', { class: 'block-body' }, marker, area);
}

/** Grows a block's text area to its content (it must be in the document). @param {HTMLTextAreaElement} area */
export function fitHeight(area) {
  area.style.height = 'auto';
  area.style.height = `${area.scrollHeight}px`;
}

/** @param {import('./record.js').RecordPage} page @param {any} node */
function embedBody(page, node) {
  const embedded = node.embedded;
  if (!embedded || embedded.missing) return element('p', { class: 'embed missing' }, 'The embedded record is not available.');
  const open = () => page.ctx.act(() => page.ctx.openRecord(embedded.id));
  if (embedded.tooLarge) {
    return element('div', { class: 'embed' },
      element('p', null, embedded.title ? `${embedded.title} is too large to show here.` : 'This record is too large to show here.'),
      element('button', { type: 'button', class: 'link', onclick: open }, 'Open it'));
  }
  return element('div', { class: 'embed' },
    element('p', { class: 'embed-text' }, embedded.text ?? ''),
    element('button', { type: 'button', class: 'link', onclick: open }, `Open ${embedded.title || 'block'}`));
}

/** @param {import('./record.js').RecordPage} page @param {any} node */
function queryBody(page, node) {
  const query = node.data?.query ?? {};
  const kinds = (query.types ?? []).map(kindLabel);
  let label = `Live list: ${kinds.length ? kinds.join(', ') : 'all kinds'}`;
  if (query.tags?.length) label += ` tagged ${query.tags.map((/** @type {string} */ t) => `#${t}`).join(' and ')}`;
  if (query.q) label += ` matching “${query.q}”`;
  label += `, by ${query.sort ?? 'updated'}.`;
  const results = node.results ?? [];
  return element('div', { class: 'query' },
    element('p', { class: 'query-label' }, label),
    results.length
      ? element('ul', null, results.map((/** @type {any} */ r) => element('li', null,
        element('button', { type: 'button', class: 'link', onclick: () => page.ctx.act(() => page.ctx.openRecord(r.id)) }, r.title || kindLabel(r.type)),
        element('span', { class: 'badge' }, kindLabel(r.type)))))
      : element('p', { class: 'hint' }, 'No records match.'),
    page.writable && queryForm(page, node, query));
}

/** The form that changes a live list's kinds, tags and text. @param {import('./record.js').RecordPage} page @param {any} node @param {any} query */
function queryForm(page, node, query) {
  const kinds = /** @type {HTMLSelectElement} */ (element('select', { multiple: true, size: 4 },
    KINDS.map(([id, label]) => element('option', { value: id, selected: (query.types ?? []).includes(id) }, label))));
  const shownTags = (query.tags ?? []).join(', ');
  const tags = /** @type {HTMLInputElement} */ (element('input', { maxlength: 208, value: shownTags }));
  const text = /** @type {HTMLInputElement} */ (element('input', { maxlength: 200, value: query.q ?? '' }));
  return element('form', {
    class: 'query-form',
    onsubmit: (/** @type {Event} */ event) => {
      event.preventDefault();
      const next = {
        ...query,
        types: [...kinds.selectedOptions].map((option) => option.value),
        tags: tags.value === shownTags ? query.tags ?? [] : splitTags(tags.value),
        q: text.value.trim(),
      };
      page.ctx.act(() => page.structural(() => page.api.update(node.id, node.revision, { data: { ...(node.data ?? {}), query: next } }), node.id));
    },
  },
  element('label', { class: 'field' }, element('span', null, 'Kinds (none means all)'), kinds),
  element('label', { class: 'field' }, element('span', null, 'All tags (comma separated)'), tags),
  element('label', { class: 'field' }, element('span', null, 'Text'), text),
  element('button', { type: 'submit' }, 'Update query'));
}

/** Siblings and parent of a block. @param {import('./record.js').RecordPage} page @param {any} node */
function around(page, node) {
  const entry = page.flat.get(node.id);
  const parentId = entry?.parent ?? page.record.id;
  const parent = parentId === page.record.id ? page.record : page.flat.get(parentId)?.node;
  const siblings = parent?.children ?? [];
  const index = siblings.findIndex((/** @type {any} */ s) => s.id === node.id);
  return { parentId, parent, siblings, index, previous: siblings[index - 1], next: siblings[index + 1] };
}

/** The block operations that apply to a block now. @param {import('./record.js').RecordPage} page @param {any} node */
export function blockOperations(page, node) {
  const { ctx } = page;
  const { parentId, previous, next } = around(page, node);
  const grand = page.flat.get(parentId)?.parent;
  const move = (/** @type {any} */ placement) => ctx.act(() => page.structural(() => page.api.move(node.id, node.revision, placement), node.id));
  return {
    up: previous && (() => move({ beforeId: previous.id })),
    down: next && (() => move({ afterId: next.id })),
    indent: previous && isBlock(previous.type) && !LEAF.includes(previous.type) && (() => move({ parentId: previous.id })),
    outdent: parentId !== page.record.id && grand && (() => move({ parentId: grand, afterId: parentId })),
    below: () => {
      const early = earlyBlock(page, node);
      /** @type {string | null} */ let createdId = null;
      // Tab and Enter pressed while the block is still being created move or
      // follow the block once it exists, as they would have in it; left to
      // the stand-in, Tab would take the caret and the typed text with it.
      early.area.addEventListener('keydown', (event) => {
        if (event.isComposing || (event.key !== 'Tab' && (event.key !== 'Enter' || event.shiftKey))) return;
        event.preventDefault();
        const { key, shiftKey } = event;
        ctx.act(async () => {
          const created = createdId ? page.flat.get(createdId)?.node : null;
          if (!created) return;
          const after = blockOperations(page, created);
          // Queued behind this action, not awaited inside it.
          (key === 'Enter' ? after.below : shiftKey ? after.outdent : after.indent)?.();
        });
      });
      ctx.act(async () => {
        try {
          await page.structural(async () => {
            const created = await page.api.create({ type: 'paragraph', body: '', parentId, afterId: node.id });
            page.carry = { id: created.id, from: early.area };
            createdId = created.id;
            return created;
          }, (/** @type {any} */ created) => created.id);
        } catch (error) {
          early.row.remove();
          throw error;
        }
      });
    },
    remove: () => ctx.act(() => page.structural(
      () => page.api.remove(node.id, node.revision), previous?.id ?? (parentId === page.record.id ? undefined : parentId))),
  };
}

/**
 * The new block's place, drawn and focused before it is asked for: what the
 * person types while it is being created lands there (and is carried into the
 * real block when the page is drawn again), never in the block they left.
 * @param {import('./record.js').RecordPage} page @param {any} node
 */
function earlyBlock(page, node) {
  const wrap = page.view?.querySelector(`[data-block="${CSS.escape(node.id)}"]`)?.parentElement;
  const area = /** @type {HTMLTextAreaElement} */ (element('textarea', { class: 'block-text paragraph', rows: 1, 'aria-label': kindLabel('paragraph') }));
  const depth = drawnDepth(wrap?.firstElementChild);
  const row = element('div', { class: 'block-wrap early' },
    element('div', { class: 'block block-paragraph', style: { '--depth': depth } },
      element('span', { class: 'block-handle' }), element('div', { class: 'block-body' }, area)));
  wrap?.after(row);
  area.focus();
  return { row, area };
}

/** The nesting depth a drawn block row was given. @param {Element | null | undefined} row */
function drawnDepth(row) {
  return /** @type {HTMLElement | null | undefined} */ (row)?.style.getPropertyValue('--depth') || '0';
}

/** @param {import('./record.js').RecordPage} page @param {any} node @param {HTMLTextAreaElement} area @param {KeyboardEvent} event */
function blockKey(page, node, area, event) {
  if (!page.writable || event.isComposing) return;
  if (document.querySelector('.palette')) return;
  const ops = blockOperations(page, node);
  const run = (/** @type {any} */ op) => {
    event.preventDefault();
    if (op) op();
  };
  if (event.altKey && event.key === 'ArrowUp') return run(ops.up);
  if (event.altKey && event.key === 'ArrowDown') return run(ops.down);
  if (event.key === 'Tab') return run(event.shiftKey ? ops.outdent : ops.indent);
  if (event.key === 'Enter' && !event.shiftKey && node.type !== 'code') return run(ops.below);
  if (event.key === 'Backspace' && area.value === '' && area.selectionStart === 0) return run(ops.remove);
}

// Blocks whose "Turn into" palette the person closed with Escape: the "/"
// they began with is their text, until it is gone.
const slashDismissed = new WeakSet();

/** Opens the "Turn into" palette when "/" starts the only line of an empty block. @param {import('./record.js').RecordPage} page @param {any} node @param {HTMLTextAreaElement} area */
function slashPalette(page, node, area) {
  const text = area.value;
  if (!text.startsWith('/') || text.includes('\n')) {
    slashDismissed.delete(area);
    closePalette(area);
    return;
  }
  if (slashDismissed.has(area)) return;
  const commands = matchCommands(text.slice(1));
  showPalette(area, commands.map((command) => ({
    label: command.label, detail: command.description,
    choose: () => page.ctx.act(async () => {
      area.value = '';
      await page.saveNow(node.id).catch(() => {});
      page.dirty.delete(node.id);
      await turnInto(page, node, command.type, command.level);
    }),
  })), { dismissed: () => slashDismissed.add(area) });
}

/** @param {import('./record.js').RecordPage} page @param {any} node @param {string} type @param {number} [level] */
async function turnInto(page, node, type, level) {
  const { ctx } = page;
  const data = await newBlockData(ctx, type, level ?? 1);
  if (data === null) return;
  const body = data === undefined ? { type, body: '' } : { type, body: '', data };
  await page.structural(() => page.api.update(node.id, node.revision, body), node.id);
}

/**
 * The data a block of `type` starts with; null when an embed found no record.
 * @param {any} ctx @param {string} type @param {number} level
 */
async function newBlockData(ctx, type, level) {
  if (type === 'heading') return { level };
  if (type === 'checklist') return { checked: false };
  if (type === 'query') return { query: {} };
  if (type !== 'embed') return undefined;
  const target = await askForRecord(ctx);
  return target ? { target } : null;
}

/** Asks for a record by part of its title; null when none matches. @param {any} ctx */
async function askForRecord(ctx) {
  const typed = await askText('Part of its title', { title: 'Embed which record?', confirm: 'Embed', maxLength: 300 });
  if (!typed) return null;
  // The best text match is often a block that only mentions the title (a
  // [[link]] to it, say): the record whose own title holds the words is the
  // one the person named, and the best match is taken only when none does.
  const hits = (await ctx.api.search(typed, 8)).results ?? [];
  const words = typed.trim().toLowerCase();
  const hit = hits.find((/** @type {any} */ h) => String(h.title ?? '').toLowerCase().includes(words)) ?? hits[0];
  if (!hit) {
    ctx.say('No record matches that title.', 'error');
    return null;
  }
  return hit.id;
}

/** The "⋯" menu of a block. @param {import('./record.js').RecordPage} page @param {any} node @param {HTMLElement} handle */
function blockMenu(page, node, handle) {
  const { ctx } = page;
  const ops = blockOperations(page, node);
  const reference = `((${node.id}))`;
  const offered = BLOCKS.filter(([id]) => !['embed', 'query'].includes(id) || id === node.type);
  const items = [
    { label: 'Move up', choose: ops.up, disabled: !ops.up },
    { label: 'Move down', choose: ops.down, disabled: !ops.down },
    ops.indent && { label: 'Indent', choose: ops.indent },
    ops.outdent && { label: 'Outdent', choose: ops.outdent },
    { label: 'Add block below', choose: ops.below },
    {
      label: 'Copy reference',
      choose: async () => {
        try {
          await navigator.clipboard.writeText(reference);
          ctx.say('Block reference copied. Paste it into any text to link here.');
        } catch {
          ctx.say(`Block reference: ${reference}`);
        }
      },
    },
    { label: 'Add to canvas', choose: () => ctx.act(async () => { await ctx.api.addToCanvas(node.id); ctx.say('Block added to your home canvas.'); }) },
    { label: 'Delete block', choose: ops.remove },
    { label: 'Approve this text', choose: () => ctx.act(() => page.approve(node)) },
    ...offered.map(([id, label]) => ({
      label: `Turn into ${label}`, disabled: id === node.type && id !== 'heading',
      choose: () => ctx.act(() => turnInto(page, node, id, id === 'heading' ? 1 : undefined)),
    })),
  ].filter(Boolean);
  showPalette(handle, items, { title: 'Block' });
}

/** "Add block" at the bottom: the chosen kind as the record's last child. @param {import('./record.js').RecordPage} page */
export function addBlockControl(page) {
  const { record, ctx } = page;
  if (!page.writable || record.type === 'folder' || record.deletedAt) return null;
  const kind = /** @type {HTMLSelectElement} */ (element('select', { 'aria-label': 'Block kind' },
    BLOCKS.map(([id, label]) => element('option', { value: id }, label))));
  const add = () => ctx.act(async () => {
    const type = kind.value;
    /** @type {any} */
    const body = { type, parentId: record.id, body: '' };
    const last = (record.children ?? []).at(-1);
    if (last) body.afterId = last.id;
    const data = await newBlockData(ctx, type, 2);
    if (data === null) return;
    if (data !== undefined) body.data = data;
    await page.structural(() => page.api.create(body), (/** @type {any} */ created) => created.id);
  });
  return element('div', { class: 'add-block' }, kind, element('button', { type: 'button', onclick: add }, 'Add block'));
}
