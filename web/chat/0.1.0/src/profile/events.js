// @ts-check
// The profile's clicks, typing, changes and keys.
import { confirmAction } from '../../../../shared/dialog.js';
import { kindAfter, visibleBlocks } from './model.js';

/** @param {any} ctx the profile's state, elements and parts */
export function eventsPart(ctx) {
  const { R, root, shell, api, failed, saves, options } = ctx;

  /** @param {MouseEvent} event */
  function onClick(event) {
    const target = /** @type {HTMLElement} */ (event.target).closest('[data-profile]');
    if (!target) return;
    const d = /** @type {HTMLElement} */ (target).dataset;
    const run = (/** @type {() => Promise<any>} */ f) => f().catch(failed);
    switch (d.profile) {
      case 'tab': openTab(d.tab ?? 'canvas'); break;
      case 'server': shell.openApplication?.('server', {}); break;
      case 'open-page': shell.openRecord?.(R.page.id); break;
      case 'agents': shell.openApplication?.('agents', { agent: R.agent.id }); break;
      case 'board': run(ctx.toggleBoard); break;
      case 'save-instructions': run(() => ctx.saveSetting('instructions', R.instructionsDraft ?? '')); break;
      case 'add-block': run(() => ctx.addBlock({ type: 'paragraph', parentId: R.page.id })); break;
      case 'nest': run(() => ctx.addBlock({ type: 'paragraph', parentId: d.id ?? '' })); break;
      case 'remove':
        confirmAction('Remove this block and what is nested in it?', { confirm: 'Remove', danger: true })
          .then((sure) => { if (sure) run(() => ctx.removeBlock(d.id ?? '')); });
        break;
      // The keyboard follows into the transcript and back out to its row, since each is drawn anew.
      case 'transcript': run(async () => {
        R.transcript = await api.conversation(d.id);
        ctx.draw();
        /** @type {HTMLElement | null} */ (root.querySelector('[data-profile="back"]'))?.focus();
      }); break;
      case 'back': {
        const left = R.transcript?.conversation?.id ?? '';
        R.transcript = null;
        ctx.draw();
        /** @type {HTMLElement | null} */ (root.querySelector(`[data-profile="transcript"][data-id="${CSS.escape(left)}"]`))?.focus();
        break;
      }
      case 'open-chat': openConversation(d.id ?? ''); break;
      case 'new-chat': run(async () => {
        const created = await api.createConversation({ id: crypto.randomUUID(), title: `Chat with ${R.agent.name}`.slice(0, 200), agentId: R.agent.id });
        openConversation((created?.conversation ?? created).id);
        // The inbox stays in view beside the thread in Chat's details; it lists the new chat too.
        await ctx.loadInbox();
      }); break;
      default: break;
    }
  }

  /** @param {string} id */
  function openConversation(id) {
    if (options.openConversation) options.openConversation(id);
    else shell.openApplication?.('chat', { conversation: id });
  }

  /** @param {Event} event */
  function onInput(event) {
    const target = /** @type {HTMLTextAreaElement} */ (event.target);
    if (target.dataset.blockText) {
      const block = ctx.findBlock(target.dataset.blockText);
      if (block) block.body = target.value;
      ctx.grow(target);
      saves.edit(target.dataset.blockText, { body: target.value });
    } else if (target.id === 'profile-instructions') {
      R.instructionsDraft = target.value;
      ctx.grow(target);
      const differs = target.value !== (R.agent.instructions ?? '');
      const button = root.querySelector('[data-profile="save-instructions"]');
      if (differs && !button) target.insertAdjacentHTML('afterend', '<button type="button" class="chat-primary" data-profile="save-instructions">Save instructions</button>');
      if (!differs) button?.remove();
    }
  }

  /** @param {Event} event */
  function onChangeEvent(event) {
    const target = /** @type {HTMLInputElement} */ (event.target);
    if (target.dataset.profileSetting) ctx.saveSetting(target.dataset.profileSetting, target.value).catch(failed);
    else if (target.dataset.blockKind) ctx.changeKind(target.dataset.blockKind, target.value).catch(failed);
    else if (target.dataset.profileCheck) {
      const block = ctx.findBlock(target.dataset.profileCheck);
      if (block) {
        block.data = { ...(block.data ?? {}), checked: target.checked };
        saves.edit(block.id, { data: block.data });
      }
    }
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    const target = /** @type {HTMLTextAreaElement} */ (event.target);
    if (target.getAttribute?.('role') === 'tab' && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
      event.preventDefault();
      openTab(R.tab === 'canvas' ? 'chats' : 'canvas');
      /** @type {HTMLElement | null} */ (root.querySelector(`[data-tab="${R.tab}"]`))?.focus();
      return;
    }
    const id = target.dataset?.blockText;
    if (!id) return;
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      const block = ctx.findBlock(id);
      const place = ctx.placeOf(id);
      if (!block || !place) return;
      const kind = kindAfter(block.type);
      const carry = { from: id, text: target.value };
      saves.flush(id).then(() => ctx.addBlock({ type: kind, parentId: place.parent?.id ?? R.page.id, afterId: id }, carry)).catch(failed);
    } else if (event.key === 'Backspace' && target.value === '' && (R.blocks?.length ?? 0) > 1) {
      const items = visibleBlocks(R.blocks);
      const at = items.findIndex((x) => x.block.id === id);
      event.preventDefault();
      const before = at > 0 ? items[at - 1].block.id : undefined;
      ctx.removeBlock(id, before).catch(failed);
    }
  }

  /** @param {string} tab */
  function openTab(tab) {
    R.tab = tab === 'chats' ? 'chats' : 'canvas';
    // Read each time the tab is chosen: the agent's conversations change while the Canvas is shown.
    if (R.tab === 'chats' && R.agent) ctx.loadInbox();
    ctx.draw();
  }

  return { onClick, onInput, onChangeEvent, onKey, openTab };
}
