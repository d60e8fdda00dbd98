// @ts-check
// The page's clicks and keys: every button names its action, and the
// keyboard moves through the list, the roster and the details.
import { rosterAgents } from '../../identity.js';
import { chatWith } from './common.js';

// The keys an options menu answers, as its role promises.
const MENU_KEYS = new Set(['ArrowUp', 'ArrowDown', 'Home', 'End']);

/** @param {any} ctx the page's shared state, elements and parts */
export function eventsPart(ctx) {
  const { S, host, $, input, shell, local } = ctx;

  /** @param {MouseEvent} event */
  function onClick(event) {
    const target = /** @type {HTMLElement} */ (event.target);
    const button = /** @type {HTMLElement | null} */ (target.closest('[data-action]'));
    if (!button || !host.contains(button) || button.closest('.chat-local-owned')) return;
    const id = button.dataset.id ?? '';
    switch (button.dataset.action) {
      case 'open': ctx.open(id); break;
      case 'agent': ctx.openAgent(id); break;
      case 'pin': ctx.act(() => ctx.togglePin(id)); break;
      case 'new': ctx.act(() => ctx.createConversation('New conversation', null, true)); break;
      case 'start': {
        const main = S.agents.find((a) => a.main && a.status !== 'archived');
        ctx.act(() => ctx.createConversation(main ? chatWith(main.name) : 'New conversation', main?.id ?? null, true));
        break;
      }
      case 'more': ctx.act(ctx.moreConversations); break;
      case 'refresh': shell.reloadApplication?.(); break;
      case 'back': ctx.open(null); break;
      case 'details': detailsOpener = button; ctx.setDetails(!S.detailsOpen); break;
      case 'close-details': closeDetails(); break;
      case 'menu': toggleMenu(); break;
      // An entry that opens nothing gives the keyboard back to the menu's
      // button once it is done (its action disables the buttons meanwhile).
      case 'menu-pin': closeMenu(); if (S.openId) ctx.act(() => ctx.togglePin(/** @type {string} */ (S.openId))).then(backToMenu); break;
      case 'menu-rename': closeMenu(); openTitleForm(); break;
      case 'menu-json': closeMenu(); ctx.act(() => ctx.exportAs('json')).then(backToMenu); break;
      case 'menu-markdown': closeMenu(); ctx.act(() => ctx.exportAs('markdown')).then(backToMenu); break;
      case 'menu-delete': closeMenu(); ctx.act(ctx.remove).then(toWelcome); break;
      case 'save-title': ctx.act(ctx.rename).then(afterTitleForm); break;
      case 'cancel-title': S.titleForm = null; $('chat-title-form').hidden = true; afterTitleForm(); break;
      case 'follow-up': ctx.act(ctx.followUp); break;
      case 'earlier': ctx.act(ctx.earlier); break;
      case 'add-ref': ctx.act(ctx.openPicker).then(ctx.focusPicker); break;
      case 'close-picker': ctx.dismissPicker(); break;
      case 'picker-more': ctx.act(ctx.morePicker); break;
      case 'choose-ref': ctx.chooseReference(id, button.dataset.title ?? ''); break;
      case 'unref': if (!S.pendingSend) removeReference(id); break;
      case 'send': ctx.act(ctx.send); break;
      case 'reply': startReply(id); break;
      case 'clear-reply': S.reply = null; ctx.drawComposer(); keyboardToComposer(); break;
      case 'copy': ctx.copyText(/** @type {HTMLButtonElement} */ (button), S.messages.find((m) => m.id === id)?.text ?? ''); break;
      case 'copy-code': ctx.copyText(/** @type {HTMLButtonElement} */ (button), button.nextElementSibling?.textContent ?? ''); break;
      case 'record': shell.openRecord?.(id); break;
      case 'result': ctx.openResult(id, button.dataset.repository ?? ''); break;
      case 'participant': participantChosen(button); break;
      case 'context': ctx.localPart?.context?.(id); break;
      case 'consultation': if (id) ctx.open(id); break;
      case 'devices': shell.openApplication?.('devices', {}); break;
      case 'agent-app': shell.openApplication?.('agents', { agent: id }); break;
      case 'project': shell.openApplication?.('corvana', { project: id }); break;
      default: break;
    }
  }

  /** @param {HTMLElement} button */
  function participantChosen(button) {
    if (button.dataset.kind !== 'agent') return;
    if (local) ctx.setDetails(true);
    else shell.openApplication?.('agents', { agent: button.dataset.actor ?? '' });
  }

  /** @param {string} id */
  function startReply(id) {
    const m = S.messages.find((x) => x.id === id);
    if (!m) return;
    const participant = S.participants.find((p) => p.id === m.participantId);
    S.reply = { id, name: ctx.authorOf(participant), excerpt: String(m.text ?? '').replace(/\s+/g, ' ').trim().slice(0, 180) };
    ctx.drawComposer();
    input.focus();
  }

  function openTitleForm() {
    if (!S.conversation) return;
    S.titleForm = { revision: S.conversation.revision, original: S.conversation.title };
    const field = /** @type {HTMLInputElement} */ ($('chat-title-input'));
    field.value = S.conversation.title;
    $('chat-title-form').hidden = false;
    field.focus();
    field.select();
  }

  function toggleMenu() {
    const menu = $('chat-options');
    menu.hidden = !menu.hidden;
    host.querySelector('[data-action="menu"]')?.setAttribute('aria-expanded', String(!menu.hidden));
    if (!menu.hidden) /** @type {HTMLElement | null} */ (menu.querySelector('button:not([hidden])'))?.focus();
  }

  function closeMenu() {
    $('chat-options').hidden = true;
    host.querySelector('[data-action="menu"]')?.setAttribute('aria-expanded', 'false');
  }

  function backToMenu() {
    if (S.disposed || (document.activeElement && document.activeElement !== document.body)) return;
    /** @type {HTMLElement | null} */ (host.querySelector('[data-action="menu"]'))?.focus();
  }

  // The control that opened the details (the pill, the avatar or Details).
  /** @type {HTMLElement | null} */ let detailsOpener = null;

  /** Whether the keyboard stands on nothing: its control went with a redrawing. */
  const keyboardLost = () => !document.activeElement || document.activeElement === document.body;

  /** Closing the details gives the keyboard back to the control that opened them. */
  function closeDetails() {
    ctx.setDetails(false);
    // Their Close may hold the keyboard still, hidden with them.
    if (!keyboardLost() && !$('chat-details').contains(document.activeElement)) return;
    const opener = detailsOpener?.isConnected && detailsOpener.getClientRects().length ? detailsOpener : host.querySelector('.chat-quiet[data-action="details"]');
    /** @type {HTMLElement | null} */ (opener)?.focus();
  }

  /** A reference removed leaves the keyboard on the next one's button, else in the composer. @param {string} id */
  function removeReference(id) {
    const at = S.refs.findIndex((/** @type {any} */ r) => r.id === id);
    S.refs = S.refs.filter((/** @type {any} */ r) => r.id !== id);
    ctx.drawComposer();
    if (!keyboardLost()) return;
    const left = /** @type {HTMLElement[]} */ ([...host.querySelectorAll('[data-action="unref"]')]);
    (left[Math.min(at, left.length - 1)] ?? input).focus();
  }

  /** The reply bar put away: the keyboard goes on in the composer it belonged to. */
  function keyboardToComposer() {
    // Its Clear reply may hold the keyboard still, hidden with it.
    if ((keyboardLost() || $('chat-reply').contains(document.activeElement)) && !input.disabled) input.focus();
  }

  /**
   * Once the title form is saved or put away, the keyboard goes back to the
   * options button the form was opened from; while a refused save keeps the
   * form open, to its field. (The form's buttons hide with it.)
   */
  function afterTitleForm() {
    const form = $('chat-title-form');
    const at = document.activeElement;
    // A button of the form hidden a moment ago may hold the keyboard still.
    if (S.disposed || (at && at !== document.body && !(form.hidden && form.contains(at)))) return;
    if (form.hidden) /** @type {HTMLElement | null} */ (host.querySelector('[data-action="menu"]'))?.focus();
    else $('chat-title-input').focus();
  }

  /** A conversation deleted from its menu leaves the keyboard on the welcome's button, not on the page. */
  function toWelcome() {
    if (S.disposed || $('chat-welcome').hidden || (document.activeElement && document.activeElement !== document.body)) return;
    $('chat-welcome-start').focus();
  }

  /** Up and Down step through the menu's entries, round at its ends; Home and End go to the first and the last. @param {HTMLElement} menu @param {string} key */
  function moveInMenu(menu, key) {
    const entries = /** @type {HTMLElement[]} */ ([...menu.querySelectorAll('[role="menuitem"]:not([hidden]):not([disabled])')]);
    if (!entries.length) return;
    const at = entries.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    const next = key === 'Home' ? 0 : key === 'End' ? entries.length - 1 : (at + (key === 'ArrowUp' ? -1 : 1) + entries.length) % entries.length;
    entries[next].focus();
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    if (S.disposed) return;
    const inside = host.contains(/** @type {Node} */ (document.activeElement)) || document.activeElement === document.body;
    if (!inside) return;
    const menu = $('chat-options');
    const inMenu = !menu.hidden && menu.contains(document.activeElement);
    if (inMenu && MENU_KEYS.has(event.key)) {
      event.preventDefault();
      moveInMenu(menu, event.key);
      return;
    }
    if (event.key === 'Escape') {
      if (!menu.hidden) {
        closeMenu();
        // The entry that had the keyboard is hidden with the menu.
        if (inMenu) /** @type {HTMLElement | null} */ (host.querySelector('[data-action="menu"]'))?.focus();
      } else if (S.picker) ctx.dismissPicker();
      else if (S.detailsOpen) closeDetails();
      else if (S.reply) { S.reply = null; ctx.drawComposer(); keyboardToComposer(); }
      return;
    }
    // The details cover a narrow page; Tab then stays inside them.
    if (event.key === 'Tab' && S.detailsOpen && window.matchMedia('(max-width: 700px)').matches) {
      const focusable = [...$('chat-details').querySelectorAll('button, select, textarea, input, a[href]')]
        .filter((node) => !(/** @type {HTMLButtonElement} */ (node).disabled) && /** @type {HTMLElement} */ (node).offsetParent !== null);
      if (!focusable.length) return;
      const first = /** @type {HTMLElement} */ (focusable[0]), last = /** @type {HTMLElement} */ (focusable.at(-1));
      const inside = $('chat-details').contains(document.activeElement);
      if (!inside || (event.shiftKey ? document.activeElement === first : document.activeElement === last)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
      return;
    }
    if (local && event.ctrlKey && (event.key === 'n' || event.key === 'N')) {
      event.preventDefault();
      const agent = S.agents.find((a) => a.id === (S.rosterOpen ?? ctx.conversationAgent()?.id)) ?? S.agents.find((a) => a.main);
      if (agent) ctx.act(() => ctx.createConversation(chatWith(agent.name), agent.id, true));
      return;
    }
    if (local && event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      const roster = rosterAgents(S.agents, S.conversations);
      if (!roster.length) return;
      const at = roster.findIndex((a) => a.id === S.rosterOpen);
      const step = event.key === 'ArrowUp' ? -1 : 1;
      ctx.openAgent(roster[(at + step + roster.length) % roster.length].id);
      return;
    }
    const row = /** @type {HTMLElement} */ (document.activeElement);
    if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && row?.closest?.('#chat-conversations') && row.tagName === 'BUTTON') {
      event.preventDefault();
      const buttons = [...$('chat-conversations').querySelectorAll('button')];
      const next = buttons[buttons.indexOf(/** @type {HTMLButtonElement} */ (row)) + (event.key === 'ArrowUp' ? -1 : 1)];
      next?.focus();
    }
  }

  return { onClick, onKey, afterTitleForm };
}
