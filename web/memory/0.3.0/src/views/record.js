// @ts-check
// The record page: one record opened as a page of nested blocks. On this
// computer every change is saved directly with PUT and the revision it was
// read at, through one queue per target (the record or a block); typed text
// is mirrored into the offline store until a save of it is confirmed. Under a
// hosted host the record's texts go through its live room instead.
import { confirmAction } from '../../../../shared/dialog.js';
import { replace } from '../../../../shared/dom.js';
import { recordChanges, splitTags, propValue, isEmptyValue } from '../model/records.js';
import { drawRecordPage, draftsFold } from './record_view.js';
import { fitHeight } from './record_blocks.js';
import { isBlock } from '../model/vocabulary.js';
import { endSearch } from '../state.js';
import { closeRoom, followRoom, joinRoom, sendLive } from './record_live.js';
import { dropDraft, mirrorDraft, restoreDrafts } from './record_drafts.js';

const DELAY = { block: 700, text: 800, later: 1200 };
/** The focus that puts the caret in a record's own text (a block's id puts it in that block). */
export const TEXT_FOCUS = 'text';
const MIRROR_MS = 250;

export class RecordPage {
  /** @param {any} ctx */
  constructor(ctx) {
    this.ctx = ctx;
    /** @type {any} */
    this.record = null;
    /** @type {Map<string, {node: any, parent: string | null, depth: number}>} */
    this.flat = new Map();
    /** @type {any} */
    this.formBaseline = null;
    /** @type {Set<string>} */
    this.dirty = new Set();
    /** @type {Map<string, any>} */
    this.timers = new Map();
    /** @type {Map<string, Promise<void>>} */
    this.queues = new Map();
    /** @type {Map<string, any>} */
    this.mirrors = new Map();
    /** The version of each target's draft last written or put back here. @type {Map<string, string> | undefined} */
    this.draftVersions = undefined;
    this.inFlight = 0;
    /** The sentence of the last refused save, shown in the notice until the edits are saved. @type {string | null} */
    this.refusal = null;
    this.composing = false;
    /** @type {any[]} */
    this.history = null;
    /** @type {any[]} */
    this.staleDrafts = [];
    /** @type {HTMLElement | null} */
    this.view = null;
    /** A block just created and the early stand-in the person may be typing into. @type {{id: string, from: HTMLTextAreaElement} | null} */
    this.carry = null;
    /** Counts the openings, so the reads of one that was overtaken are dropped. */
    this.opening = 0;
    /** The open record's live room (hosted only). @type {import('../../../collab/client.js').LiveClient | null} */
    this.live = null;
    /** @type {any} */
    this.liveApi = null;
    /** @type {any[]} */
    this.present = [];
    /** The targets whose texts are being handed to the live room. @type {Set<string>} */
    this.sendingLive = new Set();
    ctx.openPath = () => this.record?.path ?? [];
    ctx.openId = () => this.record?.id ?? null;
  }

  get id() {
    return this.record?.id ?? null;
  }

  /** The Memory API for this record's writes: its live room's while one is open. */
  get api() {
    return this.liveApi ?? this.ctx.api;
  }

  /** Whether a record is edited through a live room here. @param {any} record */
  roomFor(record) {
    return this.ctx.live && !isBlock(record.type) && record.type !== 'folder' && !record.deletedAt;
  }

  /** Reads and shows a record, at block `focus` when given. @param {string} id @param {string} [focus] */
  async open(id, focus) {
    const { ctx } = this;
    const turn = ++this.opening;
    ctx.stage.setAttribute('aria-busy', 'true');
    let record;
    try {
      record = await ctx.api.read(id);
    } finally {
      ctx.stage.removeAttribute('aria-busy');
    }
    if (turn !== this.opening) return;
    this.reset();
    ctx.state.mode = 'record';
    endSearch(ctx.state);
    this.take(record);
    ctx.shell.setRoute?.({ record: id });
    this.status('Saved');
    // A record opens at its title, or at the block it is opened at, never
    // where the list it was chosen from was scrolled to.
    ctx.stage.scrollTop = 0;
    // The row, card or hit the record was chosen with goes with the place it
    // was in: the keyboard goes on at the top of the record rather than
    // falling back to the start of the window.
    const chosenHere = !focus && ctx.stage.contains(document.activeElement);
    this.draw(focus);
    // A notice said about the place left behind goes as the record is drawn,
    // not once its history is read, which a busy store may answer slowly.
    ctx.forgetNoticeElsewhere();
    if (chosenHere && !ctx.stage.contains(document.activeElement)) /** @type {HTMLElement | null} */ (this.view?.querySelector('.back') ?? null)?.focus();
    if (this.roomFor(record)) {
      await Promise.all([this.readHistory(), joinRoom(this, record, turn)]);
      return;
    }
    // The drafts are on this computer: they are offered without waiting for
    // the history, which a busy store may answer slowly.
    await Promise.all([this.readHistory(), restoreDrafts(this, turn)]);
  }

  /** An input method's composition in a target's field. @param {string} target @param {string} field @param {boolean} active @param {string} [value] */
  compose(target, field, active, value) {
    this.composing = active;
    if (this.live?.docs.has(target)) this.live.composition(target, field, active, value);
    // A save that came due while the input method composed was passed over.
    else if (!active && !this.live && this.dirty.has(target) && !this.timers.has(target)) this.save(target).catch(() => {});
  }

  /**
   * Reads the open record again, keeping the block being edited focused.
   * @param {{unlessEdited?: boolean}} [options] a refresh passes `unlessEdited`
   */
  async reload({ unlessEdited = false } = {}) {
    if (!this.record) return;
    const focused = /** @type {HTMLElement | null} */ (document.activeElement?.closest?.('[data-block]') ?? null);
    const turn = this.opening;
    const record = await this.ctx.api.read(this.record.id);
    if (turn !== this.opening) return;
    // A refresh keeps text typed while the record was read: drawing the answer
    // would put the older text back in the fields and move the revision the
    // typed text and its draft belong to.
    if (unlessEdited && this.hasUnsavedChanges()) return;
    this.take(record);
    this.draw(focused?.dataset.block);
    if (this.live) followRoom(this);
    await this.readHistory();
  }

  reset() {
    for (const timer of this.timers.values()) clearTimeout(timer);
    for (const timer of this.mirrors.values()) clearTimeout(timer);
    this.timers.clear();
    this.mirrors.clear();
    this.queues.clear();
    this.dirty.clear();
    this.staleDrafts = [];
    this.history = null;
    this.refusal = null;
  }

  /** @param {any} record */
  take(record) {
    this.record = record;
    this.formBaseline = structuredClone(record);
    this.flat = new Map();
    const walk = (/** @type {any[]} */ children, /** @type {string} */ parent, /** @type {number} */ depth) => {
      for (const node of children ?? []) {
        this.flat.set(node.id, { node, parent, depth });
        walk(node.children, node.id, depth + 1);
      }
    };
    walk(record.children, record.id, 1);
  }

  async readHistory() {
    const id = this.record.id;
    let history;
    try {
      history = await this.ctx.api.history(id);
    } catch {
      history = { entries: [], truncated: false };
    }
    if (this.record?.id !== id) return;
    this.history = history;
    this.view?.dispatchEvent(new CustomEvent('history'));
  }

  /** Reads the open record's links again and shows them in the side column. */
  async readLinks() {
    const id = this.record?.id;
    if (!id) return;
    let links;
    try {
      links = await this.ctx.api.links(id);
    } catch {
      return;
    }
    if (this.record?.id !== id) return;
    this.record.links = links;
    this.view?.dispatchEvent(new CustomEvent('links'));
  }

  /** @param {string} [focus] a block to put the caret in; the record's own id puts it in the title, TEXT_FOCUS in its text */
  draw(focus) {
    const carry = this.carry;
    this.carry = null;
    const carrying = carry && document.activeElement === carry.from;
    this.view = drawRecordPage(this);
    replace(this.ctx.stage, this.view);
    for (const area of this.view.querySelectorAll('textarea.block-text, textarea.record-title')) fitHeight(/** @type {HTMLTextAreaElement} */ (area));
    if (carry && carrying) this.carryInto(carry.id, carry.from);
    else if (focus && focus === this.record.id) this.focusTitle();
    else if (focus === TEXT_FOCUS) this.focusBody();
    else if (focus) this.focusBlock(focus);
  }

  /**
   * Moves what was typed into a block's early stand-in into the block itself,
   * with the caret where it was. The block takes it as typed: a "/" or "[["
   * typed into the stand-in opens its palette now, as it would have there.
   * @param {string} id @param {HTMLTextAreaElement} from
   */
  carryInto(id, from) {
    const field = /** @type {HTMLTextAreaElement | null} */ (this.ctx.stage.querySelector(`[data-block="${CSS.escape(id)}"] textarea`));
    if (!field) return;
    const { selectionStart, selectionEnd } = from;
    if (from.value) field.value = from.value;
    field.focus();
    field.setSelectionRange(selectionStart, selectionEnd);
    if (from.value) field.dispatchEvent(new Event('input', { bubbles: true }));
  }

  /** @param {string} id */
  focusBlock(id) {
    const block = this.ctx.stage.querySelector(`[data-block="${CSS.escape(id)}"]`);
    const field = /** @type {HTMLTextAreaElement | null} */ (block?.querySelector('textarea') ?? null);
    if (field) {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
      return;
    }
    // A block without text (a live list, a divider, an embed) keeps the
    // keyboard on it all the same: at its form's button, else its handle.
    /** @type {HTMLElement | null | undefined} */ (block?.querySelector('form button[type="submit"]') ?? block?.querySelector('button.block-handle'))?.focus();
  }

  /** Puts the caret in the title with its text selected, so typing replaces "Untitled". */
  focusTitle() {
    const title = /** @type {HTMLInputElement | null} */ (this.view?.querySelector('.record-title') ?? null);
    if (!title || title.readOnly) return;
    title.focus();
    title.select();
  }

  /** Moves the caret from the title to the start of the text or the first block. */
  focusBody() {
    const body = /** @type {HTMLTextAreaElement | null} */ (this.view?.querySelector('.record-text, .blocks textarea') ?? null);
    if (!body) return false;
    body.focus();
    body.setSelectionRange(0, 0);
    return true;
  }

  get writable() {
    return this.ctx.writable;
  }

  /** The save status pill. @param {string} text */
  status(text) {
    this.statusText = text;
    const pill = this.ctx.stage.querySelector('.save-status');
    if (!pill) return;
    pill.textContent = text;
    // A live room's "Live" is saved; its count of refused edits is an error.
    pill.dataset.state = text === 'Saved' || text === 'Live' ? 'saved'
      : text.includes('changed elsewhere') ? 'conflict'
        : text.startsWith('Offline') ? 'offline'
          : text === 'Not saved' || / not saved$/.test(text) || text === 'This record is no longer open.' ? 'error' : 'unsaved';
  }

  conflict() {
    if (this.ctx.state.mode === 'record') this.status('Not saved: changed elsewhere');
  }

  hasUnsavedChanges() {
    return this.dirty.size > 0 || this.inFlight > 0 || this.timers.size > 0 || Boolean(this.live?.unsaved);
  }

  /**
   * An edit of a target: marks it unsaved, restarts its save timer and
   * mirrors it as a draft shortly after.
   * @param {string} target @param {'block' | 'text' | 'later'} kind
   */
  edited(target, kind) {
    this.dirty.add(target);
    this.status('Unsaved');
    // In a live room typed text goes to the room at once: the room keeps it
    // offline and sends it a moment later. Text typed before the room was
    // joined is handed over once it is.
    const room = this.roomFor(this.record);
    if (room && kind !== 'later') {
      if (this.live) sendLive(this, target);
      return;
    }
    clearTimeout(this.timers.get(target));
    this.timers.set(target, setTimeout(() => this.save(target), DELAY[kind]));
    if (room) return;
    clearTimeout(this.mirrors.get(target));
    this.mirrors.set(target, setTimeout(() => mirrorDraft(this, target), MIRROR_MS));
  }

  /** Saves a target now (leaving a field). @param {string} target */
  saveNow(target) {
    if (!this.dirty.has(target)) return Promise.resolve();
    return this.save(target);
  }

  /**
   * Writes the tags as they were stored (lower case) into their field, so the
   * field says what is kept and the next save of the record does not send
   * them again as changed. The caret stays where it was.
   * @param {string[]} tags
   */
  showSavedTags(tags) {
    const field = /** @type {HTMLInputElement | null} */ (this.view?.querySelector('.record-tags') ?? null);
    const shown = tags.join(', ');
    if (!field || field.value === shown) return;
    const [start, end] = [field.selectionStart, field.selectionEnd];
    field.value = shown;
    if (document.activeElement === field) field.setSelectionRange(Math.min(start ?? shown.length, shown.length), Math.min(end ?? shown.length, shown.length));
  }

  /** The fields a target shows now. @param {string} target */
  fieldsOf(target) {
    const view = this.view;
    if (!view) return {};
    if (target !== this.record.id) {
      const area = /** @type {HTMLTextAreaElement | null} */ (view.querySelector(`[data-block="${CSS.escape(target)}"] textarea`));
      return area ? { body: area.value } : {};
    }
    /** @type {Record<string, any>} */
    const fields = {};
    const title = /** @type {HTMLInputElement | null} */ (view.querySelector('.record-title'));
    if (title && !title.readOnly) fields.title = title.value;
    const text = /** @type {HTMLTextAreaElement | null} */ (view.querySelector('.record-text'));
    if (text) fields.body = text.value;
    const tags = /** @type {HTMLInputElement | null} */ (view.querySelector('.record-tags'));
    if (tags) fields.tags = splitTags(tags.value);
    const rows = view.querySelectorAll('.prop-row');
    if (rows.length || this.record.props) {
      /** @type {Record<string, any>} */
      const props = {};
      for (const row of rows) {
        const name = /** @type {HTMLInputElement} */ (row.querySelector('.prop-name')).value.trim();
        const field = /** @type {HTMLInputElement} */ (row.querySelector('.prop-value'));
        const original = field.dataset.json === undefined ? undefined : JSON.parse(field.dataset.json);
        const value = propValue(field.value, original);
        if (name && !isEmptyValue(value)) props[name] = value;
      }
      fields.props = props;
    }
    const url = /** @type {HTMLInputElement | null} */ (view.querySelector('.record-url'));
    if (url) fields.data = { ...(this.record.data ?? {}), url: url.value.trim() };
    return fields;
  }

  /** What a target holds as last read or saved. @param {string} target */
  baselineOf(target) {
    return target === this.record.id ? this.formBaseline : this.flat.get(target)?.node;
  }

  /** @param {string} target */
  save(target) {
    clearTimeout(this.timers.get(target));
    this.timers.delete(target);
    const recordId = this.record?.id;
    const previous = this.queues.get(target) ?? Promise.resolve();
    const next = previous.then(() => this.send(target, recordId));
    this.queues.set(target, next.catch(() => {}));
    return next;
  }

  /** @param {string} target @param {string} recordId */
  async send(target, recordId) {
    if (this.record?.id !== recordId || this.composing) return;
    if (this.live) {
      sendLive(this, target);
      return;
    }
    const baseline = this.baselineOf(target);
    if (!baseline) return;
    const changes = recordChanges(baseline, this.fieldsOf(target));
    if (!Object.keys(changes).length) {
      this.dirty.delete(target);
      await dropDraft(this, target);
      if (!this.hasUnsavedChanges()) {
        this.status('Saved');
        this.refusalOver();
      }
      return;
    }
    this.status('Saving…');
    this.inFlight += 1;
    const sentFields = JSON.stringify(this.fieldsOf(target));
    try {
      const saved = await this.ctx.api.update(target, baseline.revision, changes);
      if (this.record?.id !== recordId) return;
      for (const key of ['revision', 'body', 'title', 'tags', 'props', 'data', 'updatedAt']) {
        if (key in saved) baseline[key] = structuredClone(saved[key]);
      }
      if (target === this.record.id) {
        Object.assign(this.record, structuredClone(baseline));
        if ('title' in changes) this.ctx.reloadTree();
        // The save is the newest entry of the history, which a fork from
        // here may start at.
        this.readHistory();
      }
      // A [[link]] written in the text is a link from here once it is saved.
      if ('body' in changes || 'title' in changes) this.readLinks();
      if (JSON.stringify(this.fieldsOf(target)) === sentFields) {
        if (target === this.record.id && 'tags' in changes) this.showSavedTags(baseline.tags ?? []);
        this.dirty.delete(target);
        await dropDraft(this, target);
      }
      this.inFlight -= 1;
      const settled = this.inFlight === 0 && this.timers.size === 0 && this.dirty.size === 0;
      this.status(this.inFlight > 0 || this.timers.size > 0 ? 'Saving…' : this.dirty.size ? 'Unsaved' : 'Saved');
      if (settled) this.refusalOver();
    } catch (error) {
      this.inFlight -= 1;
      this.refusal = error?.message || null;
      this.status(error?.status === 412 ? 'Not saved: changed elsewhere' : 'Not saved');
      this.ctx.fail(error);
      if (error?.status === 412) this.status('Not saved: changed elsewhere');
      throw error;
    }
  }

  /** Everything is saved now: the refusal the notice may still say is over. */
  refusalOver() {
    if (!this.refusal) return;
    this.ctx.unsay(this.refusal);
    this.refusal = null;
  }

  /** Saves every target with edits; errors are reported, not thrown. */
  async saveAll() {
    const targets = new Set([...this.dirty, ...this.timers.keys()]);
    await Promise.all([...targets].map((target) => this.save(target).catch(() => {})));
    await Promise.all([...this.queues.values()]);
    await this.live?.flush().catch(() => {});
  }

  /** Shows the stale drafts in the page as it is drawn now. */
  showDrafts() {
    this.view?.querySelector('.drafts-fold')?.replaceWith(draftsFold(this));
  }

  /**
   * Leaves the record: saves what is pending and asks when edits remain kept only here.
   * @param {string} question
   */
  async leave(question) {
    if (!this.record) return true;
    await this.saveAll();
    if (this.ctx.canvas?.canLeave && !(await this.ctx.canvas.canLeave())) return false;
    if (this.hasUnsavedChanges() && !await confirmAction(question, { confirm: 'Leave', cancel: 'Stay' })) return false;
    await closeRoom(this);
    this.forget();
    return true;
  }

  /**
   * Lets go of the record. Its view stays in sight until the next screen is
   * drawn, but with no record behind it a key or click there would act on
   * nothing or type text that is never saved, so the view takes no input.
   */
  forget() {
    this.reset();
    this.opening += 1;
    this.record = null;
    this.view?.setAttribute('inert', '');
    this.view = null;
  }

  /**
   * A change of the block tree: everything pending is saved first, and the
   * record is read again after it.
   * @param {() => Promise<any>} change @param {string} [focus]
   */
  async structural(change, focus) {
    await this.saveAll();
    // A live room keeps the order of texts and operations itself, offline too.
    if (!this.live && this.hasUnsavedChanges()) throw Object.assign(new Error('Save your changes before rearranging blocks.'), { status: 409 });
    const recordId = this.record.id;
    const result = await change();
    if (this.record?.id !== recordId) return result;
    await this.reload();
    const target = typeof focus === 'function' ? focus(result) : focus;
    // A block that already holds the caret (carried from its stand-in) keeps it where it is.
    if (target && !document.activeElement?.closest(`[data-block="${CSS.escape(target)}"]`)) this.focusBlock(target);
    return result;
  }

  /**
   * Approves exactly the text shown: refused when the record (or block)
   * changed while the person was reading it.
   * @param {any} block the block to approve, or null for the record
   */
  async approve(block) {
    const { ctx } = this;
    const target = block ? block.id : this.record.id;
    const shown = { ...this.baselineOf(target), ...this.fieldsOf(target) };
    const fields = { title: shown.title ?? '', body: shown.body ?? '', data: shown.data ?? {} };
    await this.saveAll();
    const now = await ctx.api.read(target);
    if (Object.keys(recordChanges({ title: now.title ?? '', body: now.body ?? '', data: now.data ?? {} }, fields)).length) {
      throw Object.assign(new Error('The text changed while you were approving it. Read it again first.'), { status: 409 });
    }
    await ctx.api.update(target, now.revision, fields);
    await this.reload();
    ctx.say('This exact text is approved for instructions.');
  }

  close() {
    closeRoom(this);
    this.reset();
  }
}

