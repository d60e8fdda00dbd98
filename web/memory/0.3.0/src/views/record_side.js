// @ts-check
// The side column of the record page: its actions, the headings of a page,
// links and backlinks, linking to another record, and the history.
import { element, replace } from '../../../../shared/dom.js';
import { kindLabel, isBlock } from '../model/vocabulary.js';
import { historyLine } from '../model/history.js';
import { previewText } from '../model/records.js';

// A picture, a video or a file has no text of its own to approve.
const FILE_KINDS = ['image', 'video', 'file'];

/** @param {import('./record.js').RecordPage} page */
export function drawSide(page) {
  const { record, ctx } = page;
  const trashed = Boolean(record.deletedAt);
  const block = isBlock(record.type);
  const action = (/** @type {string} */ label, /** @type {() => Promise<any>} */ work, /** @type {string} */ tone = '') =>
    element('button', { type: 'button', class: `side-action ${tone}`, onclick: () => ctx.act(work) }, label);
  const history = element('section', { class: 'side-section' }, element('h3', null, 'History'));
  const fillHistory = () => drawHistory(page, history);
  fillHistory();
  // Links change as the text is saved, a [[link]] written there becoming one.
  const links = element('div', { class: 'side-links' });
  const fillLinks = () => replace(links,
    linkList(page, 'Links from here', page.record?.links?.outgoing ?? [], 'targetId'),
    linkList(page, 'Backlinks', page.record?.links?.incoming ?? [], 'sourceId'));
  fillLinks();
  queueMicrotask(() => {
    page.view?.addEventListener('history', fillHistory);
    page.view?.addEventListener('links', fillLinks);
  });
  return element('aside', { class: 'record-side' },
    element('section', { class: 'side-section side-actions' },
      action('Show in graph', () => ctx.openPlace(ctx.state.scope ?? 'home', { layout: 'graph', graphRoot: record.id })),
      action('Add to canvas', async () => {
        await ctx.api.addToCanvas(record.id);
        ctx.say('Added to your home canvas.');
      }),
      !block && !trashed && action(`Canvas of this ${kindLabel(record.type).toLowerCase()}`, () => ctx.openPlace(record.id, { layout: 'canvas' })),
      action('Copy [[link]]', async () => {
        const text = `[[${record.title || record.id}]]`;
        try {
          await navigator.clipboard.writeText(text);
          ctx.say(`Copied ${text}. Paste it into any text to link here.`);
        } catch {
          ctx.say(text);
        }
      }),
      page.writable && action('Fork', () => fork(page)),
      page.writable && !FILE_KINDS.includes(record.type) && action('Approve this text', () => page.approve(null)),
      page.writable && !trashed && action('Move to trash', () => moveToTrash(page), 'danger')),
    outline(page),
    links,
    page.writable && linkPicker(page),
    history);
}

/** The headings of a page, each focusing its block. @param {import('./record.js').RecordPage} page */
function outline(page) {
  if (page.record.type !== 'page') return null;
  const headings = [...page.flat.values()].map((entry) => entry.node).filter((node) => node.type === 'heading');
  return element('section', { class: 'side-section' }, element('h3', null, 'On this page'),
    headings.length
      ? element('ul', { class: 'outline' }, headings.map((node) => element('li', { style: { '--level': Number(node.data?.level ?? 1) - 1 } },
        element('button', { type: 'button', class: 'link', onclick: () => page.focusBlock(node.id) }, node.body || 'Heading'))))
      : element('p', { class: 'hint' }, 'None yet.'));
}

/** @param {import('./record.js').RecordPage} page @param {string} title @param {any[]} links @param {string} otherKey */
function linkList(page, title, links, otherKey) {
  const { ctx } = page;
  return element('section', { class: 'side-section', dataset: { links: otherKey } }, element('h3', null, title),
    links.length
      ? element('ul', { class: 'link-list' }, links.map((link, at) => {
        const other = link.record ?? { id: link[otherKey] };
        const holder = other.root ?? null;
        const label = holder ? `${holder.title || kindLabel(holder.type)}: ${other.body || kindLabel(other.type)}` : other.title || kindLabel(other.type);
        const open = () => ctx.act(() => (holder ? ctx.openRecord(holder.id, other.id) : ctx.openRecord(other.id)));
        const anchor = element('button', { type: 'button', class: 'link', onclick: open }, label);
        previewOnRest(ctx, anchor, other.id);
        return element('li', null,
          element('span', { class: 'badge' }, link.type ?? 'related'),
          anchor,
          page.writable && link.origin !== 'derived' && link.manual !== false && element('button', {
            type: 'button', class: 'quiet small',
            onclick: () => ctx.act(async () => {
              await ctx.api.unlink(link.id);
              await page.reload();
              // The Remove pressed went with its row: the keyboard goes on at
              // the link that took its place, or the one before it.
              const rows = [...ctx.stage.querySelectorAll(`[data-links="${otherKey}"] .link-list .link`)];
              focusOrPicker(ctx, /** @type {HTMLElement | undefined} */ (rows[Math.min(at, rows.length - 1)]));
              ctx.say('Link removed.');
            }),
          }, 'Remove'));
      }))
      : element('p', { class: 'hint' }, 'None yet.'));
}

const PREVIEW_WAIT_MS = 280;

/**
 * Resting the pointer on a link shows the record's title and the start of its
 * text under it, kept inside the window.
 * @param {any} ctx @param {HTMLElement} anchor @param {string} id
 */
function previewOnRest(ctx, anchor, id) {
  let timer = 0;
  /** @type {HTMLElement | null} */
  let card = null;
  const hide = () => {
    clearTimeout(timer);
    card?.remove();
    card = null;
  };
  anchor.addEventListener('mouseenter', () => {
    timer = window.setTimeout(async () => {
      let record;
      try {
        record = await ctx.api.read(id);
      } catch {
        return;
      }
      if (!anchor.matches(':hover')) return;
      const text = previewText(record);
      card = element('div', { class: 'link-preview', role: 'tooltip' },
        element('strong', null, record.title || kindLabel(record.type)),
        element('p', null, text || kindLabel(record.type)));
      document.body.append(card);
      const rect = anchor.getBoundingClientRect();
      const top = Math.min(rect.bottom + 8, window.innerHeight - 12 - card.offsetHeight);
      const left = Math.max(8, Math.min(rect.left, window.innerWidth - 312));
      card.style.top = `${top}px`;
      card.style.left = `${left}px`;
    }, PREVIEW_WAIT_MS);
  });
  anchor.addEventListener('mouseleave', hide);
  anchor.addEventListener('click', hide);
}

/**
 * Gives the keyboard to `target`, or without one to "Link to another record",
 * after the side column was drawn anew under it.
 * @param {any} ctx @param {HTMLElement | undefined} target
 */
function focusOrPicker(ctx, target) {
  /** @type {HTMLElement | null} */ (target ?? ctx.stage.querySelector('.link-picker > summary'))?.focus();
}

/** "Link to another record": search, a relationship and "Link". @param {import('./record.js').RecordPage} page */
function linkPicker(page) {
  const { ctx, record } = page;
  const results = element('div', { class: 'link-results' });
  let chosen = '';
  let timer = 0;
  const linkButton = /** @type {HTMLButtonElement} */ (element('button', { type: 'button', disabled: true }, 'Link'));
  const search = /** @type {HTMLInputElement} */ (element('input', { type: 'search', maxlength: 200, placeholder: 'Find a record', 'aria-label': 'Find a record' }));
  const relation = /** @type {HTMLInputElement} */ (element('input', {
    maxlength: 60, pattern: '[a-z][a-z0-9_:.-]*', placeholder: 'related', 'aria-label': 'Relationship',
  }));
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = window.setTimeout(async () => {
      const q = search.value.trim();
      if (!q) return replace(results);
      let hits = [];
      try {
        hits = ((await ctx.api.search(q, 8)).results ?? []).filter((/** @type {any} */ h) => h.id !== record.id);
      } catch (error) {
        ctx.fail(error);
        return;
      }
      chosen = '';
      linkButton.disabled = true;
      replace(results, hits.length ? hits.map((/** @type {any} */ hit) => element('label', { class: 'check' },
        element('input', {
          type: 'radio', name: `link-${record.id}`,
          onchange: () => {
            chosen = hit.id;
            linkButton.disabled = false;
          },
        }), hit.title || kindLabel(hit.type))) : element('p', { class: 'hint' }, 'Nothing matches.'));
    }, 300);
  });
  linkButton.addEventListener('click', () => ctx.act(async () => {
    if (!chosen) return;
    await page.saveAll();
    await ctx.api.link(record.id, chosen, relation.value.trim() || 'related');
    await page.reload();
    // The picker is drawn anew, closed: the keyboard goes back to it.
    focusOrPicker(ctx, undefined);
    ctx.say('Linked.');
  }));
  const summary = element('summary', null, 'Link to another record');
  const picker = element('details', { class: 'side-section link-picker' },
    summary,
    search, results,
    element('label', { class: 'field' }, element('span', null, 'Relationship'), relation),
    linkButton);
  // Opened, it waits for the words of the record to find.
  picker.addEventListener('toggle', () => {
    if (/** @type {HTMLDetailsElement} */ (picker).open) search.focus();
  });
  // Opened by the person, it takes the keyboard at once: the engine sends the
  // toggle event later, after keys typed meanwhile, which the summary lost.
  summary.addEventListener('click', (event) => {
    if (/** @type {HTMLDetailsElement} */ (picker).open) return;
    event.preventDefault();
    /** @type {HTMLDetailsElement} */ (picker).open = true;
    search.focus();
  });
  return picker;
}

/** @param {import('./record.js').RecordPage} page @param {HTMLElement} section */
function drawHistory(page, section) {
  const { ctx } = page;
  const history = page.history;
  const title = element('h3', null, 'History');
  if (!history) return replace(section, title, element('p', { class: 'hint' }, 'Reading history…'));
  const entries = history.entries ?? [];
  replace(section, title,
    history.truncated && element('p', { class: 'hint' }, 'Earlier history is not shown.'),
    entries.length
      ? element('ol', { class: 'history' }, entries.map((/** @type {any} */ entry) => element('li', null,
        element('span', null, historyLine(entry)),
        page.writable && forkable(entry) && element('button', {
          type: 'button', class: 'quiet small',
          onclick: () => ctx.act(() => fork(page, entry.seq)),
        }, 'Fork from here'))))
      : element('p', { class: 'hint' }, 'No history.'));
}

/** Entries of record changes that are not inherited, purged or deletions. @param {any} entry */
function forkable(entry) {
  return String(entry.kind).startsWith('record.') && !entry.inherited && !entry.purged &&
    !['record.deleted', 'record.purged'].includes(entry.kind);
}

/** @param {import('./record.js').RecordPage} page @param {number} [seq] */
async function fork(page, seq) {
  await page.saveAll();
  const forked = await page.ctx.api.fork(page.record.id, seq);
  await page.ctx.openRecord(forked.id);
  page.ctx.say('Forked. You are now in the fork.');
}

/** @param {import('./record.js').RecordPage} page */
async function moveToTrash(page) {
  const { ctx, record } = page;
  await page.saveAll();
  await ctx.api.remove(record.id, page.formBaseline.revision);
  const holder = (record.path ?? []).at(-1);
  page.forget();
  if (holder && holder.type !== 'folder') await ctx.openRecord(holder.id);
  else await ctx.openPlace(holder?.id ?? 'home');
  ctx.say('Moved to the trash. Restore it from Trash.', 'info', () => ctx.act(async () => {
    await ctx.api.restore(record.id);
    await ctx.openRecord(record.id);
    ctx.say('Restored.');
  }));
}

