// @ts-check
// The record page in a live room (hosted only): the record's title and text
// and its blocks' texts are edits of the room's shared texts, its other
// fields and its block changes are the room's operations, and what others
// write shows in the fields as it arrives.
import { recordChanges } from '../model/records.js';
import { isBlock } from '../model/vocabulary.js';
import { fitHeight } from './record_blocks.js';
import { createLiveClient, fieldsOperation, joinLiveRoom, liveWrites } from '../live.js';

/** @typedef {import('./record.js').RecordPage} RecordPage */
/** @typedef {import('../../../collab/client.js').LiveClient} LiveClient */

/** Opens the record's live room and hands its texts to the room. @param {RecordPage} page @param {any} record @param {number} turn */
export async function joinRoom(page, record, turn) {
  const client = await createLiveClient(page.ctx, record, {
    onChange: (changed) => liveChanged(page, changed),
    onStatus: (text) => {
      if (page.live === client) page.status(text);
    },
    onPresence: (list) => {
      if (page.live !== client) return;
      page.present = Array.isArray(list) ? list.filter((entry) => entry?.tab !== client.tab) : [];
      showPresence(page);
    },
  });
  if (turn !== page.opening) {
    await client.close();
    return;
  }
  page.live = client;
  page.liveApi = liveWrites(page.ctx.api, client);
  await joinLiveRoom(client, roomIds(page), (text) => page.status(text));
}

/** The record and its blocks: the texts its room holds. @param {RecordPage} page */
function roomIds(page) {
  return [page.record.id, ...[...page.flat.values()].filter(({ node }) => isBlock(node.type)).map(({ node }) => node.id)];
}

/**
 * Shows what the room holds: texts typed before a text was loaded are handed
 * over first, then every field shows its shared text, keeping the caret
 * where the person had it.
 * @param {RecordPage} page @param {LiveClient} client
 */
function liveChanged(page, client) {
  if (client !== page.live || !page.record || client.closed) return;
  // The room tells the page of every text handed to it, at once: a target
  // being handed over is neither handed over again nor redrawn, since its
  // fields show what the person typed.
  const sending = page.sendingLive;
  for (const target of [...page.dirty]) {
    if (client.docs.has(target) && !sending.has(target)) sendLive(page, target);
  }
  const title = client.docs.get(page.record.id)?.text('title');
  if (title !== undefined && title !== page.formBaseline.title) renameInTree(page);
  for (const [id, doc] of client.docs) {
    const baseline = page.baselineOf(id);
    if (!baseline || sending.has(id)) continue;
    const texts = doc.texts();
    for (const field of id === page.record.id ? ['title', 'body'] : ['body']) {
      baseline[field] = texts[field];
      const shown = fieldElement(page, id, field);
      if (shown && shown.value !== texts[field]) showKeepingCaret(shown, texts[field]);
    }
  }
  page.showDrafts();
}

const TREE_AFTER_MS = 1000;
/** @type {WeakMap<RecordPage, ReturnType<typeof setTimeout>>} */
const treeTimers = new WeakMap();

/** The sidebar names the record by its new title once the title rests a moment. @param {RecordPage} page */
function renameInTree(page) {
  clearTimeout(treeTimers.get(page));
  treeTimers.set(page, setTimeout(() => {
    if (page.live) page.ctx.reloadTree();
  }, TREE_AFTER_MS));
}

/** After a read over HTTP: the room's texts are shown again, and new blocks join the room. @param {RecordPage} page */
export function followRoom(page) {
  const client = page.live;
  if (!client) return;
  for (const id of roomIds(page)) {
    if (!client.docs.has(id)) client.sync(id).then(() => client.refresh(), () => {});
  }
  liveChanged(page, client);
}

/** The field that shows a target's text. @param {RecordPage} page @param {string} target @param {string} field */
function fieldElement(page, target, field) {
  const view = page.view;
  if (!view) return null;
  if (target !== page.record.id) {
    return /** @type {HTMLTextAreaElement | null} */ (view.querySelector(`[data-block="${CSS.escape(target)}"] textarea`));
  }
  return /** @type {HTMLInputElement | null} */ (view.querySelector(field === 'title' ? '.record-title' : '.record-text'));
}

/**
 * Hands a target's changes to the room: its texts as edits of the shared
 * texts, its other fields as one operation. A text not loaded yet stays
 * unsaved here until it is.
 * @param {RecordPage} page @param {string} target
 */
export function sendLive(page, target) {
  const client = page.live;
  const baseline = page.baselineOf(target);
  if (!client || !baseline) return;
  const { title, body, ...rest } = recordChanges(baseline, page.fieldsOf(target));
  page.sendingLive.add(target);
  try {
    for (const [field, value] of /** @type {Array<[string, any]>} */ ([['title', title], ['body', body]])) {
      if (typeof value !== 'string') continue;
      client.text(target, field, value);
      baseline[field] = value;
    }
  } catch (error) {
    page.status(/** @type {any} */ (error)?.message ?? 'Not saved');
    return;
  } finally {
    page.sendingLive.delete(target);
  }
  const op = fieldsOperation(target, baseline, rest);
  if (op) {
    client.operation(op);
    Object.assign(baseline, structuredClone(rest));
  }
  page.dirty.delete(target);
}

/** Shows who else is in the room. @param {RecordPage} page */
export function showPresence(page) {
  const line = page.view?.querySelector('.presence');
  if (!line) return;
  const count = page.present.length;
  line.textContent = count === 0 ? '' : count === 1 ? '1 other person here' : `${count} other people here`;
}

/** Leaves the live room, if one is open. @param {RecordPage} page */
export async function closeRoom(page) {
  const client = page.live;
  page.live = null;
  page.liveApi = null;
  page.present = [];
  await client?.close().catch(() => {});
}

/**
 * Shows a text that changed elsewhere in a field, moving the caret with the
 * text around it: an edit before the caret shifts it, one after leaves it.
 * @param {HTMLInputElement | HTMLTextAreaElement} field @param {string} text
 */
function showKeepingCaret(field, text) {
  const old = field.value;
  // A title or block takes the height of its text.
  const fit = () => {
    if (field instanceof HTMLTextAreaElement && field.matches('.record-title, .block-text')) fitHeight(field);
  };
  if (document.activeElement !== field) {
    field.value = text;
    fit();
    return;
  }
  let prefix = 0;
  while (prefix < old.length && prefix < text.length && old[prefix] === text[prefix]) prefix += 1;
  const shift = (/** @type {number | null} */ at) => (at === null || at <= prefix ? at ?? 0 : Math.max(prefix, at + text.length - old.length));
  const start = shift(field.selectionStart);
  const end = shift(field.selectionEnd);
  field.value = text;
  field.setSelectionRange(start, end);
  fit();
}
