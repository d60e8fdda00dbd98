// @ts-check
// The panel "Conversation provider": Claude Code as signed in on this
// computer, and the person's ChatGPT plan through its own sign-in. The panel
// never holds a token; the program keeps the sign-in and the panel only reads
// its state and asks for actions.
import { escapeHtml as e } from '../identity.js';
import { chatApi } from '../api.js';
import { formatTime } from '../../../shared/dates.js';

const POLL_MS = 2000;
const MAX_POLLS = 150;
/** The account service whose sign-in pages the panel opens; the sign-in uses the same host. */
export const ACCOUNT_HOST = 'auth.openai.com';

export const SIGNIN_TEXTS = {
  idle: 'Not signed in',
  pending: 'Waiting for the sign-in to finish…',
  expired: 'The sign-in expired before it finished',
  cancelled: 'Sign-in cancelled',
  failed: 'Sign-in failed',
  complete: 'Signed in',
};
const ENDED = new Set(['failed', 'expired', 'cancelled']);

/** Whether the panel may open this sign-in address. @param {any} address @param {string} [host] */
export function signinAddressAllowed(address, host = ACCOUNT_HOST) {
  try {
    const url = new URL(String(address));
    return url.protocol === 'https:' && url.hostname === host && !url.username && !url.password;
  } catch {
    return false;
  }
}

/**
 * The host of the account service the program signs in with, as its answer
 * names it (a test's own service in test mode); the public one otherwise.
 * @param {any} answer
 */
export function accountHostOf(answer) {
  try {
    return answer?.accountsOrigin ? new URL(String(answer.accountsOrigin)).hostname : ACCOUNT_HOST;
  } catch {
    return ACCOUNT_HOST;
  }
}

/** The sign-in state of a status answer. @param {any} status */
export function signinStateOf(status) {
  return status?.signinState || (status?.signedIn ? 'complete' : 'idle');
}

/** The active account of a status answer. @param {any} status */
export function activeAccountOf(status) {
  const accounts = status?.accounts ?? [];
  return accounts.find((/** @type {any} */ a) => a.id === status?.activeAccount) ?? accounts.find((/** @type {any} */ a) => a.active) ?? null;
}

/** A model list answer made uniform: id, label and provider. @param {any} answer @param {string} provider */
export function modelsFrom(answer, provider) {
  const list = Array.isArray(answer) ? answer : Array.isArray(answer?.models) ? answer.models : [];
  return list.map((/** @type {any} */ m) => (typeof m === 'string'
    ? { id: m, label: m, provider }
    : { ...m, label: m.label || m.name || m.id, provider }));
}

/**
 * @param {HTMLElement} host
 * @param {any} shell
 * @param {{selectable?: boolean, chosen?: string, onChoose?: (id: string) => void, onChange?: (status: any) => void}} [options]
 */
export function mountProviders(host, shell, options = {}) {
  const api = chatApi((/** @type {string} */ route, /** @type {any} */ opts) => shell.request(route, opts));
  const P = {
    catalogue: /** @type {any} */ ({ providers: [], models: [] }), status: /** @type {any} */ (null),
    unavailable: /** @type {string | null} */ (null), missing: false, address: /** @type {string | null} */ (null), host: ACCOUNT_HOST,
    chosen: options.chosen ?? 'claude-code', busy: false, polls: 0, timer: /** @type {any} */ (null),
    note: '', tone: '', destroyed: false,
  };
  const panel = document.createElement('div');
  panel.className = 'chat-providers';
  host.append(panel);

  async function loadCatalogue() {
    try {
      P.catalogue = (await api.models()) ?? P.catalogue;
    } catch {
      // The previous catalogue stays.
    }
  }

  async function loadStatus() {
    try {
      P.status = await api.chatgptStatus();
      P.unavailable = null;
      P.missing = false;
    } catch (error) {
      const status = /** @type {any} */ (error)?.status;
      P.missing = status === 404 || status === 501 || status === 503;
      P.unavailable = P.missing
        ? 'ChatGPT sign-in is not part of this build yet.' : /** @type {any} */ (error)?.message || 'Please try again.';
    }
  }

  /** @param {string} text @param {string} [tone] */
  function say(text, tone = '') {
    P.note = text;
    P.tone = tone;
  }

  function claudeRow() {
    const claude = (P.catalogue.providers ?? []).find((/** @type {any} */ p) => p.id === 'claude-code') ?? {};
    const found = claude.found !== false;
    const auth = claude.auth ?? {};
    const state = !found ? 'not installed' : !auth.known ? 'sign-in state unknown' : auth.signedIn ? `signed in · ${auth.label ?? ''}` : 'not signed in';
    const limits = claude.limits;
    const percent = (/** @type {any} */ v) => `${Math.round(Number(v?.utilization ?? v ?? 0) * (Number(v?.utilization ?? v) <= 1 ? 100 : 1))}%`;
    const limitLine = limits?.at
      ? `<p class="chat-hint">Reported at ${e(formatTime(limits.at))}: ${e(percent(limits.utilization))} used · 5-hour window ${e(percent(limits.fiveHour))} · 7-day window ${e(percent(limits.sevenDay))}${limits.status && limits.status !== 'allowed' ? ` · ${e(limits.status)}` : ''}</p>` : '';
    const name = options.selectable
      ? `<label class="chat-provider-name"><input type="radio" name="chat-provider" value="claude-code"${P.chosen !== 'chatgpt' ? ' checked' : ''}${found ? '' : ' disabled'} data-key="radio-claude"> Claude Code</label>`
      : '<strong class="chat-provider-name">Claude Code</strong>';
    return `<div class="chat-provider"><div class="chat-provider-head">${name}<span class="chat-provider-state">${e(state)}</span></div>
<p class="chat-hint">Conversations and the Builder's work run with Claude Code as signed in on this computer.${claude.reason ? ` ${e(claude.reason)}` : ''}</p>${limitLine}</div>`;
  }

  function chatgptRow() {
    if (P.unavailable) {
      return `<div class="chat-provider"><div class="chat-provider-head"><strong class="chat-provider-name">ChatGPT</strong><span class="chat-provider-state">not available</span></div><p class="chat-hint">${e(P.unavailable)}</p></div>`;
    }
    const status = P.status ?? {};
    const state = signinStateOf(status);
    const active = activeAccountOf(status);
    const text = status.signedIn ? `signed in · ${active?.label ?? ''}` : SIGNIN_TEXTS[/** @type {keyof typeof SIGNIN_TEXTS} */ (state)] ?? state;
    const signedAccounts = (status.accounts ?? []).filter((/** @type {any} */ a) => a.signedIn);
    const actions = [];
    if (state === 'pending') actions.push('<button type="button" class="chat-quiet" data-provider="cancel" data-key="p-cancel">Cancel sign-in</button>');
    else if (!status.signedIn) actions.push('<button type="button" class="chat-primary" data-provider="connect" data-key="p-connect">Continue with ChatGPT</button>');
    else actions.push('<button type="button" class="chat-quiet" data-provider="connect" data-key="p-connect">Add another account</button>');
    if (status.signedIn) actions.push('<button type="button" class="chat-quiet" data-provider="disconnect" data-key="p-disconnect">Sign out</button>');
    const picker = status.signedIn && signedAccounts.length > 1
      ? `<label class="chat-field">Account<select data-provider-select="account" data-key="p-account">${signedAccounts.map((/** @type {any} */ a) => `<option value="${e(a.id)}"${a.id === active?.id ? ' selected' : ''}>${e(a.label)}</option>`).join('')}</select></label>` : '';
    const pending = state === 'pending'
      ? `<p class="chat-hint">Finish signing in with ChatGPT in your browser.</p>${P.address ? '<p class="chat-hint">If no window opened: <button type="button" class="chat-link" data-provider="reopen">Open the sign-in page again</button> or <button type="button" class="chat-link" data-provider="copy">copy its address</button></p>' : ''}` : '';
    const error = ENDED.has(state) && status.error ? `<p class="chat-alert" role="alert">${e(status.error)}</p>` : '';
    const name = options.selectable
      ? `<label class="chat-provider-name"><input type="radio" name="chat-provider" value="chatgpt"${P.chosen === 'chatgpt' ? ' checked' : ''}${status.signedIn ? '' : ' disabled'} data-key="radio-chatgpt"> ChatGPT</label>`
      : '<strong class="chat-provider-name">ChatGPT</strong>';
    return `<div class="chat-provider"><div class="chat-provider-head">${name}<span class="chat-provider-state">${e(text)}</span></div>
${error}<div class="chat-row-buttons">${actions.join('')}</div>${picker}${pending}
<p class="chat-hint">Your ChatGPT plan answers in conversations. It does not build: the Builder keeps running with Claude Code.</p></div>`;
  }

  function draw() {
    if (P.destroyed) return;
    const focusKey = /** @type {HTMLElement | null} */ (panel.contains(document.activeElement) ? document.activeElement : null)?.dataset.key;
    panel.innerHTML = `<p class="chat-hint">Conversation provider: who answers when you write. Work (building, checking, packaging) always runs with Claude Code on this computer.</p>
${claudeRow()}${chatgptRow()}<p class="chat-provider-note${P.tone === 'error' ? ' error' : ''}" role="status">${e(P.note)}</p>`;
    for (const control of panel.querySelectorAll('button, select, input')) /** @type {HTMLButtonElement} */ (control).disabled ||= P.busy;
    if (focusKey) /** @type {HTMLElement | null} */ (panel.querySelector(`[data-key="${CSS.escape(focusKey)}"]`))?.focus();
  }

  /** @param {string} address @param {string} host */
  function openSignin(address, host) {
    if (!signinAddressAllowed(address, host)) return false;
    window.open(address, '_blank', 'noopener');
    return true;
  }

  /** Follows a pending sign-in every two seconds, for at most 151 polls. */
  function follow() {
    clearTimeout(P.timer);
    if (P.destroyed || P.unavailable || signinStateOf(P.status) !== 'pending') {
      P.polls = 0;
      return;
    }
    const before = P.polls;
    P.polls += 1;
    if (before > MAX_POLLS) {
      say('The sign-in is still pending. Cancel it, or try again.', 'error');
      draw();
      return;
    }
    P.timer = setTimeout(async () => {
      await loadStatus();
      if (P.destroyed) return;
      const state = signinStateOf(P.status);
      if (state !== 'pending') {
        P.address = null;
        await loadCatalogue();
        if (state === 'complete' && P.status?.signedIn) say('Signed in with ChatGPT. Its models are listed now.');
        else if (ENDED.has(state)) say(P.status?.error || SIGNIN_TEXTS[/** @type {keyof typeof SIGNIN_TEXTS} */ (state)], 'error');
        options.onChange?.(P.status);
      }
      draw();
      follow();
    }, POLL_MS);
  }

  /** @param {() => Promise<any>} action */
  async function act(action) {
    if (P.busy) return;
    P.busy = true;
    draw();
    try {
      await action();
    } catch (error) {
      say(/** @type {any} */ (error)?.message || 'Please try again.', 'error');
    } finally {
      P.busy = false;
      draw();
      follow();
    }
  }

  const post = (/** @type {string} */ action, /** @type {any} */ body = {}) => api.chatgptAction(action, body);

  async function connect() {
    const answer = await post('connect');
    P.status = answer;
    P.address = answer?.authorizationUrl ?? null;
    P.host = accountHostOf(answer);
    const state = signinStateOf(answer);
    if (ENDED.has(state)) say(answer?.error || SIGNIN_TEXTS[/** @type {keyof typeof SIGNIN_TEXTS} */ (state)], 'error');
    else if (!P.address) say('Sign-in started.');
    else if (openSignin(P.address, P.host)) say('A ChatGPT sign-in page opened in your browser. Finish there; this page follows.');
    else say(`That sign-in address is not one Elvast opens: an https address on ${P.host} is expected.`, 'error');
  }

  /** @param {MouseEvent} event */
  function onClick(event) {
    const button = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest('[data-provider]'));
    if (!button) return;
    switch (button.dataset.provider) {
      case 'connect': act(connect); break;
      case 'cancel': act(async () => { P.status = await post('cancel'); P.address = null; say('Sign-in cancelled.'); }); break;
      case 'disconnect': act(async () => {
        const picker = /** @type {HTMLSelectElement | null} */ (panel.querySelector('[data-provider-select="account"]'));
        const answer = await post('disconnect', picker ? { accountId: picker.value } : {});
        P.status = answer;
        say(answer?.remoteRevocation === 'unknown'
          ? answer?.notice || 'Signed out here. Whether ChatGPT revoked the session could not be confirmed.'
          : 'Signed out of ChatGPT.');
        options.onChange?.(P.status);
      }); break;
      case 'reopen':
        if (!P.address) say('That sign-in address is not one Elvast opens.', 'error');
        else if (openSignin(P.address, P.host)) say('The sign-in page was opened in your browser.');
        else say('That sign-in address is not one Elvast opens.', 'error');
        draw();
        break;
      case 'copy':
        navigator.clipboard.writeText(P.address ?? '').then(() => say('Address copied.'), () => say('The address could not be copied.', 'error')).finally(draw);
        break;
      default: break;
    }
  }

  /** @param {Event} event */
  function onChangeEvent(event) {
    const target = /** @type {HTMLInputElement} */ (event.target);
    if (target.name === 'chat-provider') {
      P.chosen = target.value;
      options.onChoose?.(P.chosen);
      return;
    }
    if (target.dataset.providerSelect === 'account') {
      act(async () => {
        P.status = await post('select', { accountId: target.value });
        say('Account selected.');
        options.onChange?.(P.status);
      });
    }
  }

  panel.addEventListener('click', onClick);
  panel.addEventListener('change', onChangeEvent);
  const ready = Promise.all([loadCatalogue(), loadStatus()]).then(() => {
    draw();
    follow();
  });
  draw();

  return {
    ready,
    async refresh() {
      await Promise.all([loadCatalogue(), loadStatus()]);
      draw();
      follow();
    },
    status: () => P.status,
    unavailable: () => P.unavailable,
    // Whether this build has no ChatGPT sign-in at all, rather than one
    // that failed to answer this time.
    signinMissing: () => P.missing,
    chosen: () => P.chosen,
    /** @param {string} provider */
    async models(provider) {
      await ready;
      if (provider === 'chatgpt') {
        if (P.unavailable || !P.status?.signedIn) return [];
        try {
          return modelsFrom(await api.chatgptModels(), 'chatgpt');
        } catch (error) {
          say(/** @type {any} */ (error)?.message || 'Please try again.', 'error');
          draw();
          return [];
        }
      }
      return (P.catalogue.models ?? [])
        .filter((/** @type {any} */ m) => !m.provider || m.provider === 'claude-code')
        .map((/** @type {any} */ m) => ({ ...m, label: m.label || m.name || m.id, provider: 'claude-code' }));
    },
    destroy() {
      P.destroyed = true;
      clearTimeout(P.timer);
      panel.remove();
    },
  };
}
