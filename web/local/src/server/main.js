// @ts-check
// The Server page of the Memory window: the engines, the review schedule,
// each agent's permissions, the tools and skills, the installed
// applications and this computer's connections. `mount(root, shell)` builds
// it inside `root`; this is the only module with effects at load.
import { element, replace } from '../../../shared/dom.js';
import { noticeLine } from '../../../shared/notice.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';
import { serverApi } from './api.js';
import { noticeAfter } from './packages.js';
import { drawPackages } from './package_view.js';
import { drawReview } from './review.js';
import { drawConnections, drawEngines, drawPermissions, drawSkills, drawTools } from './sections.js';

const REFRESH_MS = 15000;
// The conversation provider panel is Chat's own, served beside Chat's files.
const CHAT = '/elvast/chat/0.1.0/';

/**
 * @param {HTMLElement} root
 * @param {any} shell the host's shell interface 1
 */
export function mount(root, shell) {
  if (!shell || shell.interfaceVersion !== 1) throw new Error('Server requires shell interface 1.');
  const api = serverApi(shell.request);
  const P = {
    status: /** @type {any} */ (null), tools: /** @type {any} */ (null), packages: /** @type {any} */ (undefined),
    curation: /** @type {any} */ (null), installed: /** @type {{id: string, version: string} | null} */ (null), destroyed: false,
    // Counts the reads an action made of its own outcome, so that a timed
    // read sent before one never replaces what it drew.
    actions: 0,
  };
  const notice = element('p', { class: 'server-notice', role: 'status' });
  const body = element('div', { class: 'server-body' });
  const sections = [['engines', 'Engines'], ['review', 'Review schedule'], ['permissions', 'Permissions'], ['tools', 'Tools'],
    ['skills', 'Skills'], ['packages', 'Applications'], ['connections', 'Connections']];
  const page = element('section', { class: 'server-page' },
    element('header', { class: 'server-head' },
      element('h1', null, 'Server'),
      element('p', null, 'Engines, tools, skills, applications, the review schedule and connections on this computer'),
      element('nav', { class: 'server-jump', 'aria-label': 'Sections' }, sections.map(([id, label]) =>
        element('a', { href: `#app=server`, dataset: { jump: id }, onclick: (/** @type {Event} */ event) => {
          event.preventDefault();
          page.querySelector(`#server-${id}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
        } }, label)))),
    notice, body);

  // The engines section holds Chat's provider panel, drawn with Chat's
  // sheet: the page is put in place once that has loaded, so a busy computer
  // never shows the panel unstyled first.
  const chatBase = new URL(CHAT, import.meta.url).href;
  root.replaceChildren();
  linkStylesheet(new URL('style.css', chatBase).href).then(() => {
    if (!P.destroyed) root.replaceChildren(page);
  });
  const providersSlot = element('div', { class: 'chat-app server-providers' });
  /** @type {any} */ let providers = null;
  import(new URL('providers.js', chatBase).href).then((module) => {
    if (P.destroyed) return;
    providers = module.mountProviders(providersSlot, shell, { onChange: () => {} });
    // The review schedule says whether reviews can run at all here.
    providers.ready.then(draw);
  }, () => { providersSlot.textContent = 'The conversation providers could not be shown.'; });

  const say = noticeLine(notice);

  // What each field showed when the page was last drawn, by id: a field that
  // shows something else now holds what the person typed, which a redraw
  // after an action or a read must not take back before it is saved.
  /** @type {Map<string, string | boolean>} */
  let drawnFields = new Map();
  const ownFields = () => /** @type {HTMLInputElement[]} */ ([...body.querySelectorAll('input[id]')])
    .filter((field) => !providersSlot.contains(field));
  const shown = (/** @type {HTMLInputElement} */ field) => (field.type === 'checkbox' ? field.checked : field.value);

  function draw() {
    if (P.destroyed) return;
    if (!P.status) {
      replace(body, element('p', { class: 'server-muted' }, 'Reading this computer’s status…'));
      return;
    }
    const packages = P.packages === undefined ? P.status.packages : P.packages;
    const typed = ownFields().filter((field) => drawnFields.has(field.id) && shown(field) !== drawnFields.get(field.id))
      .map((field) => [field.id, shown(field)]);
    const focused = document.activeElement?.id ?? '';
    replace(body,
      drawEngines(P.status, providersSlot),
      drawReview(P.curation, { save: saveSchedule, run: reviewNow }, providers?.signinMissing() === true),
      drawPermissions(P.tools),
      drawTools(P.status),
      drawSkills(P.status),
      drawPackages(packages, { activate, rollback, install }, P.installed),
      drawConnections(P.status));
    drawnFields = new Map(ownFields().map((field) => [field.id, shown(field)]));
    for (const [id, value] of typed) {
      const field = /** @type {HTMLInputElement | null} */ (body.querySelector(`#${CSS.escape(String(id))}`));
      if (field?.type === 'checkbox') field.checked = Boolean(value);
      else if (field) field.value = String(value);
    }
    if (focused) /** @type {HTMLElement | null} */ (page.querySelector(`#${CSS.escape(focused)}`))?.focus();
  }

  async function loadAll() {
    const [status, tools, curation] = await Promise.all([
      api.status(), api.tools().catch(() => null), api.curation().catch(() => null),
    ]);
    if (P.destroyed) return;
    P.status = status;
    P.tools = tools;
    P.curation = curation;
    draw();
  }

  async function refreshPackages() {
    P.actions += 1;
    try {
      P.packages = await api.packages();
    } catch (error) {
      if (/** @type {any} */ (error)?.status === 503) P.packages = null;
    }
    draw();
  }

  /** @param {() => Promise<any>} action */
  async function run(action) {
    try {
      await action();
    } catch (error) {
      say(/** @type {any} */ (error)?.message || 'Please try again.', true);
    }
  }

  /** @param {string} id @param {string} version */
  function activate(id, version) {
    return run(async () => {
      const answer = await api.activate(id, version);
      P.installed = null;
      say(noticeAfter.activate(answer));
      await refreshPackages();
    });
  }

  /** @param {string} id */
  function rollback(id) {
    return run(async () => {
      say(noticeAfter.rollback(await api.rollback(id)));
      await refreshPackages();
    });
  }

  /** @param {string} path */
  function install(path) {
    return run(async () => {
      const answer = await api.install(path);
      P.installed = { id: answer.id, version: answer.version };
      const field = /** @type {HTMLInputElement | null} */ (page.querySelector('#server-package-path'));
      if (field) field.value = '';
      say(noticeAfter.install(answer));
      await refreshPackages();
    });
  }

  /** @param {any} change */
  function saveSchedule(change) {
    return run(async () => {
      await api.schedule(change);
      P.actions += 1;
      P.curation = await api.curation();
      say(change.enabled ? `Reviews run every ${change.everyMinutes} minutes.` : 'Scheduled reviews are off.');
      draw();
    });
  }

  function reviewNow() {
    return run(async () => {
      await api.reviewNow();
      P.actions += 1;
      P.curation = await api.curation();
      say('A review was asked for; the main agent starts it shortly.');
      draw();
    });
  }

  // While the page is visible the packages and reviews are read again; the
  // page is drawn again only when they changed, since a redraw under the
  // pointer takes a click half made with it, and waits while the person is
  // in one of the page's fields.
  const timer = setInterval(async () => {
    if (P.destroyed || !(shell.visible?.() ?? true)) return;
    const actions = P.actions;
    const [packages, curation] = await Promise.all([api.packages().catch(() => P.packages), api.curation().catch(() => P.curation)]);
    if (P.destroyed || actions !== P.actions) return;
    if (JSON.stringify([packages, curation]) === JSON.stringify([P.packages, P.curation])) return;
    P.packages = packages;
    P.curation = curation;
    const typing = document.activeElement instanceof HTMLInputElement && body.contains(document.activeElement);
    if (!typing) draw();
  }, REFRESH_MS);

  draw();
  loadAll().catch((error) => say(error?.message || 'This computer’s status could not be read.', true));
  return {
    destroy() {
      P.destroyed = true;
      clearInterval(timer);
      providers?.destroy?.();
    },
  };
}
