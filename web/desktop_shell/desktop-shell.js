// The desktop's additions to the website's pages in tab web views of the
// beta edition: the update pill, the Games entry, the tab title, and
// carrying a request from the desktop into a new Chat conversation. It runs
// before the page's own scripts. The program is asked for things by opening
// a window at /elvast/?desktop=<what> on the page's own origin; the shell
// recognises those addresses, acts, and refuses the window.
(() => {
  'use strict';

  const options = window.__elvastBetaOptions || {};
  // A page evaluated again must not keep two copies.
  window.__elvastBeta?.dispose?.();

  const PRODUCT = 'Elvast';
  const APP_NAMES = {
    memory: 'Memory', chat: 'Chat', agents: 'Agents', canvas: 'Canvas', compute: 'Devices',
    corvana: 'Corvana', server: 'Server', people: 'People', apps: 'Apps',
  };
  const BUSY_PHASES = new Set(['downloading', 'confirming', 'saving', 'installing']);
  const LOADING_CONVERSATION = 'Loading conversation…';
  const CARRY_KEY = 'elvast.desktop.carry';
  const STEP_MS = 150;
  const PATIENCE_MS = 30000;
  const NAME_CHARS = 200;

  // What the script relies on in the website's pages.
  const PAGE = {
    navigationToggle: 'navigation-toggle',
    navigationPanel: 'navigation-panel',
    accountActions: 'account-actions',
    workspaceName: '[data-workspace-name]',
    conversationTitle: '[data-conversation-title]',
    newConversation: '[data-action="new-conversation"]',
    renameConversation: '[data-action="rename-conversation"]',
    titleInput: 'input[name="conversation-title"]',
    messageBox: 'textarea[name="message"]',
    notices: '[role="status"], [role="alert"], [aria-live]',
  };

  const cleanups = [];
  let disposed = false;
  let pill = null;
  let games = null;
  let updateStatus = null;
  let examineQueued = false;
  let carrying = false;
  // After a failed attempt the request waits for the next load, the next
  // sign-in or a new request: retrying on every change of the page would make
  // a conversation every 30 seconds on a page that never answers.
  let carryHeld = false;
  let wasSignedIn = false;

  const ask = (what) => window.open(`${location.origin}/elvast/?desktop=${what}`);
  const shown = (element) => !!element && !element.hidden && element.getClientRects().length > 0;
  const signedIn = () => shown(document.getElementById(PAGE.navigationToggle));
  const textOf = (selector) => (document.querySelector(selector)?.textContent || '').trim();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function listen(target, type, handler, capture) {
    target.addEventListener(type, handler, capture);
    cleanups.push(() => target.removeEventListener(type, handler, capture));
  }

  // The site's policy allows no inline styles, so the sheet is a constructed one.
  function adoptSheet() {
    if (!options.css) return;
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(String(options.css));
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      cleanups.push(() => {
        document.adoptedStyleSheets = document.adoptedStyleSheets.filter((adopted) => adopted !== sheet);
      });
    } catch {
      // A page without constructed sheets still gets the behaviour.
    }
  }

  function ensurePill() {
    const area = document.getElementById(PAGE.accountActions);
    if (!area) return;
    if (!pill) {
      pill = document.createElement('button');
      pill.type = 'button';
      pill.className = 'elvast-desktop-pill';
      pill.hidden = true;
      pill.addEventListener('click', () => ask('update'));
    }
    if (area.firstElementChild !== pill) area.prepend(pill);
    renderPill();
  }

  // Changes only what differs: every change is a mutation the observer sees.
  function renderPill() {
    if (!pill) return;
    const phase = updateStatus?.phase;
    let text = null;
    let kind = null;
    if (updateStatus?.version && phase === 'available') [text, kind] = ['Update available', 'available'];
    else if (BUSY_PHASES.has(phase)) [text, kind] = ['Updating…', 'busy'];
    if (pill.hidden !== !text) pill.hidden = !text;
    if (!text) return;
    if (pill.textContent !== text) pill.textContent = text;
    if (pill.dataset.phase !== kind) pill.dataset.phase = kind;
  }

  function ensureGames() {
    const panel = document.getElementById(PAGE.navigationPanel);
    if (!options.desktop || !panel) return;
    if (!games) {
      games = document.createElement('button');
      games.type = 'button';
      games.className = 'elvast-desktop-games';
      games.textContent = 'Games';
      games.addEventListener('click', () => {
        document.getElementById(PAGE.navigationToggle)?.click();
        ask('games');
      });
    }
    if (panel.lastElementChild !== games) panel.append(games);
  }

  function pageTitle() {
    if (!signedIn()) return PRODUCT;
    const app = new URLSearchParams(location.hash.replace(/^#/, '')).get('app') || 'memory';
    if (app === 'chat') {
      const conversation = textOf(PAGE.conversationTitle);
      if (conversation && conversation !== LOADING_CONVERSATION) return `${conversation} · Chat`;
    }
    return APP_NAMES[app] || textOf(PAGE.workspaceName) || PRODUCT;
  }

  function examine() {
    examineQueued = false;
    if (disposed) return;
    const beta = signedIn();
    if (beta && !wasSignedIn) carryHeld = false;
    wasSignedIn = beta;
    if (document.documentElement.classList.contains('elvast-beta') !== beta) {
      document.documentElement.classList.toggle('elvast-beta', beta);
    }
    ensurePill();
    ensureGames();
    const title = pageTitle();
    if (document.title !== title) document.title = title;
    if (beta && !carryHeld && pendingCarry()) placeCarried();
  }

  function queueExamine() {
    if (examineQueued || disposed) return;
    examineQueued = true;
    requestAnimationFrame(examine);
  }

  // ---- carrying a request into Chat ----------------------------------------

  function pendingCarry() {
    try {
      return JSON.parse(sessionStorage.getItem(CARRY_KEY) || 'null');
    } catch {
      return null;
    }
  }

  function carry(request) {
    if (!request || request.kind !== 'chat' || typeof request.text !== 'string' || !request.text.trim()) return false;
    try {
      sessionStorage.setItem(CARRY_KEY, JSON.stringify({ kind: 'chat', text: request.text }));
    } catch {
      return false;
    }
    carryHeld = false;
    queueExamine();
    return true;
  }

  function conversationName(text) {
    const line = text.split(/\r?\n/).find((piece) => piece.trim()) || '';
    return Array.from(line.trim()).slice(0, NAME_CHARS).join('');
  }

  async function waitFor(found) {
    for (const deadline = Date.now() + PATIENCE_MS; Date.now() < deadline; await sleep(STEP_MS)) {
      if (disposed) return null;
      const value = found();
      if (value) return value;
    }
    return null;
  }

  // Watches for the page's notice in answer to the step about to be taken: a
  // notice still shown from an earlier action (the person's own "Conversation
  // created." a moment ago) must not pass for it, or the next step would act
  // on the conversation that was open before.
  function watchNotice(notice) {
    let seen = false;
    const says = (element) => !!element && element.textContent.includes(notice);
    const region = (node) => (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement)?.closest(PAGE.notices);
    const added = (node) =>
      node.nodeType === Node.ELEMENT_NODE &&
      [node, ...node.querySelectorAll(PAGE.notices)].some((element) => element.matches(PAGE.notices) && says(element));
    const watcher = new MutationObserver((records) => {
      seen ||= records.some((record) => says(region(record.target)) || Array.from(record.addedNodes).some(added));
    });
    watcher.observe(document.documentElement, { childList: true, subtree: true, characterData: true, attributes: true });
    return {
      seen: () => seen,
      stop: () => watcher.disconnect(),
    };
  }

  // Acts and waits for the notice the action brings.
  async function actForNotice(act, notice) {
    const watch = watchNotice(notice);
    try {
      act();
      return await waitFor(watch.seen);
    } finally {
      watch.stop();
    }
  }

  // Sets a field's value the way typing does, so the page's own code sees it.
  function typeInto(field, text) {
    const prototype = Object.getPrototypeOf(field);
    const setter = Object.getOwnPropertyDescriptor(prototype, 'value')?.set;
    if (setter) setter.call(field, text);
    else field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Each step waits for the page; one that fails or times out leaves the
  // request pending.
  async function placeCarried() {
    if (carrying) return;
    carrying = true;
    let placed = false;
    try {
      placed = await placeSteps();
    } catch {
      // The request stays pending.
    } finally {
      carrying = false;
    }
    if (!placed && !disposed) carryHeld = true;
  }

  async function placeSteps() {
    const stored = sessionStorage.getItem(CARRY_KEY);
    const request = pendingCarry();
    if (!request) return true;
    const params = new URLSearchParams(location.hash.replace(/^#/, ''));
    if (params.get('app') !== 'chat') {
      params.set('app', 'chat');
      params.delete('conversation');
      location.hash = params.toString();
    }
    const create = await waitFor(() => document.querySelector(PAGE.newConversation));
    if (!create) return false;
    if (!(await actForNotice(() => create.click(), 'Conversation created.'))) return false;
    const rename = await waitFor(() => document.querySelector(PAGE.renameConversation));
    if (!rename) return false;
    rename.click();
    const input = await waitFor(() => document.querySelector(PAGE.titleInput));
    if (!input) return false;
    typeInto(input, conversationName(request.text));
    const submit = () => {
      if (input.form?.requestSubmit) input.form.requestSubmit();
      else input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    };
    if (!(await actForNotice(submit, 'Conversation renamed.'))) return false;
    const box = await waitFor(() => document.querySelector(PAGE.messageBox));
    if (!box) return false;
    typeInto(box, request.text);
    box.focus();
    // A request carried meanwhile stays for its own turn.
    if (sessionStorage.getItem(CARRY_KEY) === stored) sessionStorage.removeItem(CARRY_KEY);
    else queueExamine();
    ask('carried');
    return true;
  }

  // ---- life of the script ----------------------------------------------------

  function dispose() {
    disposed = true;
    observer.disconnect();
    for (const cleanup of cleanups.splice(0)) cleanup();
    pill?.remove();
    games?.remove();
    document.documentElement.classList.remove('elvast-beta');
    if (window.__elvastBeta === api) delete window.__elvastBeta;
  }

  const api = Object.freeze({
    update(status) {
      updateStatus = status && typeof status === 'object' ? status : null;
      renderPill();
    },
    carry,
    dispose,
  });
  window.__elvastBeta = api;

  const observer = new MutationObserver(queueExamine);
  const start = () => {
    if (disposed) return;
    observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
    queueExamine();
  };
  adoptSheet();
  listen(window, 'hashchange', queueExamine);
  listen(window, 'popstate', queueExamine);
  for (const method of ['pushState', 'replaceState']) {
    const original = history[method];
    history[method] = function (...args) {
      const result = original.apply(this, args);
      queueExamine();
      return result;
    };
    cleanups.push(() => {
      history[method] = original;
    });
  }
  if (document.readyState === 'loading') listen(document, 'DOMContentLoaded', start);
  else start();
  listen(window, 'load', queueExamine);
})();
