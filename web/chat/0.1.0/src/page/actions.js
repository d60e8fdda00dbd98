// @ts-check
// What a person does to a conversation: create, rename, pin, export,
// delete, follow up a read-only exchange, copy, open a result.
import { confirmAction } from '../../../../shared/dialog.js';
import { exportFile } from '../model/conversations.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function actionsPart(ctx) {
  const { S, $, shell, api } = ctx;

  /** @param {string} title @param {string | null} agentId @param {boolean} announce */
  async function createConversation(title, agentId, announce) {
    S.pendingCreate ??= crypto.randomUUID();
    const body = { id: S.pendingCreate, title };
    if (agentId) body.agentId = agentId;
    const created = await api.createConversation(body);
    S.pendingCreate = null;
    const conversation = created?.conversation ?? created;
    ctx.mergeSummary(conversation);
    await ctx.open(conversation.id, { force: true });
    if (announce) ctx.notice('Conversation created.');
    return conversation;
  }

  async function rename() {
    const form = S.titleForm;
    if (!form || !S.openId) return;
    const title = /** @type {HTMLInputElement} */ ($('chat-title-input')).value.trim();
    if (!title) return;
    const changed = await api.rename({ id: S.openId, revision: form.revision }, title);
    S.titleForm = null;
    $('chat-title-form').hidden = true;
    S.conversation = changed?.conversation ?? changed;
    ctx.mergeSummary(S.conversation);
    ctx.drawHeading();
    ctx.notice('Conversation renamed.');
  }

  /** @param {string} id */
  async function togglePin(id) {
    const current = S.conversations.find((c) => c.id === id) ?? (S.conversation?.id === id ? S.conversation : null);
    if (!current) return;
    const summary = await api.pin(id, !current.pinned);
    const changed = summary?.conversation ?? summary;
    ctx.mergeSummary(changed);
    if (S.conversation?.id === id) {
      S.conversation = { ...S.conversation, ...changed };
      ctx.drawHeading();
    }
  }

  /** @param {'json' | 'markdown'} format */
  async function exportAs(format) {
    const answer = await api.exportConversation(S.openId, format);
    const file = exportFile(answer, format);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([file.text], { type: file.mediaType }));
    link.download = file.filename;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    ctx.notice('Conversation exported.');
  }

  async function remove() {
    const c = S.conversation;
    if (!c) return;
    if (!await confirmAction(`Delete “${c.title}” and its messages? Referenced Memory records are kept.`,
      { confirm: 'Delete conversation', danger: true })) return;
    await api.remove(c);
    S.conversations = S.conversations.filter((x) => x.id !== c.id);
    // Read afresh, the list drops any read of it answered before the
    // deletion, which would list the conversation again.
    ctx.loadList().catch(ctx.failed);
    S.drafts.delete(c.id);
    ctx.clearComposer();
    await ctx.open(null, { force: true });
    ctx.notice('Conversation deleted. Referenced Memory records are kept.');
  }

  async function followUp() {
    const agentId = /** @type {HTMLSelectElement} */ ($('chat-follow-agent')).value;
    if (!agentId || !S.openId) return;
    const answer = await api.followUp(S.openId, { id: crypto.randomUUID(), agentId });
    await ctx.loadList();
    await ctx.open(answer?.id ?? answer?.conversation?.id, { force: true });
    ctx.notice('Follow-up started. The earlier exchange is unchanged.');
  }

  /** @param {HTMLButtonElement} button @param {string} text */
  async function copyText(button, text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const area = document.createElement('textarea');
      area.value = text;
      area.className = 'chat-offscreen';
      document.body.append(area);
      area.select();
      document.execCommand('copy');
      area.remove();
    }
    const before = button.textContent;
    button.textContent = 'Copied';
    setTimeout(() => { button.textContent = before; }, 1200);
  }

  /** @param {string} resultId @param {string} repositoryId */
  function openResult(resultId, repositoryId) {
    shell.openApplication?.('corvana', { project: repositoryId, result: resultId, view: 'versions' });
  }

  return { createConversation, rename, togglePin, exportAs, remove, followUp, copyText, openResult };
}
