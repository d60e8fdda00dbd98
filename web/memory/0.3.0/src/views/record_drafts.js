// @ts-check
// A record's offline drafts: what is typed is kept on this computer until a
// save of it is confirmed, and put back when the record opens again and
// still holds what the draft was typed over.
import { draftPrefix } from '../drafts.js';
import { fitHeight } from './record_blocks.js';

/** @typedef {import('./record.js').RecordPage} RecordPage */

/** The offline draft of a target. @param {RecordPage} page @param {string} target */
function draftKey(page, target) {
  return `${draftPrefix(page.ctx.shell.accountId, page.record.id)}${target}`;
}

/** Keeps what a target shows as its offline draft. @param {RecordPage} page @param {string} target */
export async function mirrorDraft(page, target) {
  page.mirrors.delete(target);
  if (!page.record || !page.dirty.has(target)) return;
  const version = crypto.randomUUID();
  page.draftVersions ??= new Map();
  page.draftVersions.set(target, version);
  try {
    await page.ctx.drafts.put(draftKey(page, target), {
      version, recordId: page.record.id, targetId: target,
      revision: page.baselineOf(target)?.revision, fields: page.fieldsOf(target), at: Date.now(),
    });
  } catch {
    // Without offline storage the text is still in the field and is saved as usual.
  }
}

/** Removes a target's draft unless it was written again meanwhile. @param {RecordPage} page @param {string} target */
export async function dropDraft(page, target) {
  clearTimeout(page.mirrors.get(target));
  page.mirrors.delete(target);
  const version = page.draftVersions?.get(target);
  try {
    await page.ctx.drafts.remove(draftKey(page, target), version);
  } catch {
    // A draft that cannot be removed is offered again, and then found equal to the text.
  }
}

/**
 * Puts back drafts that still fit the record; lists the others as stale.
 * @param {RecordPage} page
 * @param {number} turn the opening this belongs to: a later one reads its own
 */
export async function restoreDrafts(page, turn) {
  let rows;
  try {
    rows = await page.ctx.drafts.list(draftPrefix(page.ctx.shell.accountId, page.record.id));
  } catch {
    return;
  }
  if (turn !== page.opening || !page.record) return;
  /** @type {any[]} */
  const stale = [];
  let restored = 0;
  for (const { key, value } of rows) {
    const target = value.targetId;
    const baseline = page.baselineOf(target);
    if (!baseline) {
      stale.push({ key, value });
      continue;
    }
    const shown = page.fieldsOf(target);
    const compared = ['title', 'body', 'tags', 'data'].filter((name) => name in value.fields);
    if (compared.every((name) => JSON.stringify(value.fields[name]) === JSON.stringify(shown[name]))) {
      await page.ctx.drafts.remove(key, value.version).catch(() => {});
      continue;
    }
    if (value.revision !== baseline.revision) {
      stale.push({ key, value });
      continue;
    }
    putBack(page, target, value.fields);
    // Its save then removes this draft, and not one written since.
    page.draftVersions ??= new Map();
    page.draftVersions.set(target, value.version);
    restored += 1;
    page.dirty.add(target);
    page.save(target).catch(() => {});
  }
  if (turn !== page.opening) return;
  if (restored) page.ctx.say('Restored text that was not yet saved when Memory last closed.');
  page.staleDrafts = stale;
  page.showDrafts();
}

/** Shows a draft's fields in the page. @param {RecordPage} page @param {string} target @param {any} fields */
function putBack(page, target, fields) {
  const view = page.view;
  if (!view) return;
  if (target !== page.record.id) {
    const area = /** @type {HTMLTextAreaElement | null} */ (view.querySelector(`[data-block="${CSS.escape(target)}"] textarea`));
    if (area && typeof fields.body === 'string') {
      area.value = fields.body;
      fitHeight(area);
    }
    return;
  }
  const set = (/** @type {string} */ selector, /** @type {any} */ value) => {
    const field = /** @type {HTMLInputElement | null} */ (view.querySelector(selector));
    if (field && typeof value === 'string') field.value = value;
    if (field instanceof HTMLTextAreaElement && field.matches('.record-title')) fitHeight(field);
  };
  set('.record-title', fields.title);
  set('.record-text', fields.body);
  if (Array.isArray(fields.tags)) set('.record-tags', fields.tags.join(', '));
  set('.record-url', fields.data?.url);
}
