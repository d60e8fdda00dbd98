// @ts-check
// Creating records: the quick page or note, the new-record form, and uploads.
import { element } from '../../../../shared/dom.js';
import { KINDS, kindLabel } from '../model/vocabulary.js';
import { plural } from '../model/records.js';
import { TEXT_FOCUS } from './record.js';

export const UPLOAD_LIMIT = 33554432;

/** @param {any} ctx */
function parentId(ctx) {
  return ctx.state.scope === 'home' ? undefined : ctx.state.scope;
}

/**
 * A page with one empty paragraph, or a note, opened with its title selected:
 * a person names a new record first, and Enter then moves on to its text.
 * @param {any} ctx @param {'page' | 'note'} kind
 */
export async function createQuick(ctx, kind) {
  const body = kind === 'page'
    ? { type: 'page', title: 'Untitled', parentId: parentId(ctx), children: [{ type: 'paragraph', body: '' }] }
    : { type: 'note', title: 'Untitled note', parentId: parentId(ctx), body: '' };
  const created = await ctx.api.create(body);
  // The title takes the caret as the page is drawn, not once its history is
  // read: a person who already clicked into the text meanwhile keeps typing there.
  await ctx.openRecord(created.id, created.id);
  ctx.say(`${kindLabel(kind)} created.`);
}

/** The "New record" form: kind, title and, for a link, its address. @param {any} ctx @param {() => void} close */
export function newRecordForm(ctx, close) {
  const kinds = KINDS.filter(([id]) => !['image', 'video', 'file'].includes(id));
  const kind = /** @type {HTMLSelectElement} */ (element('select', { name: 'kind' },
    kinds.map(([id, label]) => element('option', { value: id }, label))));
  const title = /** @type {HTMLInputElement} */ (element('input', { name: 'title', required: true, maxlength: 300, placeholder: 'Title' }));
  const url = /** @type {HTMLInputElement} */ (element('input', { name: 'url', type: 'url', placeholder: 'https://' }));
  const address = element('label', { class: 'field', hidden: true }, element('span', null, 'Address'), url);
  kind.addEventListener('change', () => {
    address.hidden = kind.value !== 'link';
  });
  let done = false;
  const form = element('form', {
    class: 'new-record-form',
    onsubmit: (/** @type {Event} */ event) => {
      event.preventDefault();
      if (done) return;
      ctx.act(async () => {
        if (done) return;
        /** @type {any} */
        const body = { type: kind.value, title: title.value.trim(), parentId: parentId(ctx) };
        if (kind.value === 'link') body.data = { url: url.value.trim() };
        if (kind.value === 'page') body.children = [{ type: 'paragraph', body: '' }];
        const created = await ctx.api.create(body);
        done = true;
        close();
        // The title was typed here: the caret goes on to the new record's
        // text, its first block for a page, so typing goes on there.
        if (kind.value === 'folder') await ctx.openPlace(created.id);
        else await ctx.openRecord(created.id, kind.value === 'page' ? created.children?.[0]?.id : TEXT_FOCUS);
        ctx.say(`${kindLabel(kind.value)} created.`);
      });
    },
  },
  element('h3', null, 'New record'),
  element('div', { class: 'form-row' },
    element('label', { class: 'field' }, element('span', null, 'Kind'), kind),
    element('label', { class: 'field grow' }, element('span', null, 'Title'), title),
    address),
  element('div', { class: 'form-buttons' },
    element('button', { type: 'submit', class: 'primary' }, 'Create'),
    element('button', { type: 'button', class: 'quiet', onclick: close }, 'Cancel')));
  queueMicrotask(() => title.focus());
  return form;
}

/** A hidden file input whose choice uploads the files into the place. @param {any} ctx */
export function uploadPicker(ctx) {
  const input = /** @type {HTMLInputElement} */ (element('input', { type: 'file', multiple: true, hidden: true, class: 'upload-input' }));
  input.addEventListener('change', () => {
    const files = [...(input.files ?? [])];
    input.value = '';
    if (files.length) ctx.act(() => uploadFiles(ctx, files));
  });
  return input;
}

/**
 * Uploads each file in turn; an error ends the rest of the batch. A file too
 * large is skipped, and the last word of the batch still says so beside what
 * was saved, so a skipped file is never passed over in silence.
 * @param {any} ctx @param {File[]} files
 */
export async function uploadFiles(ctx, files) {
  let saved = 0;
  /** @type {string[]} */
  const skipped = [];
  try {
    for (const file of files) {
      if (file.size > UPLOAD_LIMIT) {
        skipped.push(`${file.name} is larger than 32 MiB, the current limit for Memory uploads.`);
        ctx.say(skipped.join(' '), 'error');
        continue;
      }
      ctx.say(`Uploading ${file.name}…`);
      const blob = await ctx.api.upload(file);
      const mime = String(blob.mime ?? '');
      const type = mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : 'file';
      await ctx.api.create({ type, title: file.name.slice(0, 300), blobId: blob.id, parentId: parentId(ctx) });
      saved += 1;
    }
  } finally {
    if (saved) {
      const said = `${plural(saved, 'file', 'files')} saved in Memory.`;
      ctx.say(skipped.length ? [said, ...skipped].join(' ') : said, skipped.length ? 'error' : 'info');
      ctx.usageChanged();
      await ctx.loadCollection(false);
      keyboardToMenu(ctx);
    }
  }
}

/**
 * A choice of the place's menu that draws the place anew (Upload, Refresh)
 * takes its own button with it: a keyboard left on nothing goes back to the
 * menu's button it was chosen from.
 * @param {any} ctx
 */
export function keyboardToMenu(ctx) {
  if (document.activeElement && document.activeElement !== document.body) return;
  /** @type {HTMLElement | null} */ (ctx.stage.querySelector('.more-menu > summary'))?.focus();
}
