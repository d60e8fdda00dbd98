// @ts-check
// The picker of Memory records a message may reference.
import { escapeHtml as e } from '../../identity.js';

const MAX_REFERENCES = 8;

/** @param {any} ctx the page's shared state, elements and parts */
export function pickerPart(ctx) {
  const { S, $, api } = ctx;

  async function openPicker() {
    S.picker = { records: [], next: null, loading: true };
    $('chat-picker').hidden = false;
    drawPicker();
    await morePicker();
  }

  async function morePicker() {
    if (!S.picker) return;
    S.picker.loading = true;
    const after = S.picker.next;
    try {
      const answer = await api.sources(after);
      if (!S.picker) return;
      S.picker.records.push(...(answer?.records ?? []));
      S.picker.next = answer?.nextCursor ?? null;
    } finally {
      if (S.picker) S.picker.loading = false;
      drawPicker();
    }
  }

  function closePicker() {
    S.picker = null;
    $('chat-picker').hidden = true;
  }

  /** Put away by the person (Escape or its ×): the composer takes the focus back. */
  function dismissPicker() {
    closePicker();
    $('chat-input')?.focus();
  }

  /** Once open and idle, the picker takes the focus: its first record, or its ×. */
  function focusPicker() {
    if (!S.picker) return;
    const picker = $('chat-picker');
    /** @type {HTMLElement | null} */ (picker.querySelector('#chat-picker-list button') ?? picker.querySelector('[data-action="close-picker"]'))?.focus();
  }

  function drawPicker() {
    if (!S.picker) return;
    const { records, next, loading } = S.picker;
    $('chat-picker-list').innerHTML = records.length
      ? `<ul>${records.map((r) => `<li><button type="button" data-action="choose-ref" data-id="${e(r.id)}" data-title="${e(r.title)}">${e(r.title)}</button></li>`).join('')}</ul>`
      : loading ? '<p class="chat-empty">Loading…</p>' : '<p class="chat-empty">No Memory records yet.</p>';
    $('chat-picker-more').hidden = !next;
  }

  /** @param {string} id @param {string} title */
  function chooseReference(id, title) {
    if (S.refs.length >= MAX_REFERENCES && !S.refs.some((r) => r.id === id)) {
      ctx.notice('A message can reference up to eight Memory records.', true);
      return;
    }
    // A choice is made: the picker gives the composer back its place and its focus.
    closePicker();
    if (!S.refs.some((r) => r.id === id)) S.refs.push({ id, title });
    ctx.drawComposer();
    $('chat-input')?.focus();
  }

  return { openPicker, morePicker, closePicker, dismissPicker, focusPicker, chooseReference };
}
