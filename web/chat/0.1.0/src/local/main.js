// @ts-check
// What only this computer's Chat shows: the work a conversation started,
// beside the message that started it (job cards with their stages,
// questions and permission requests, turn notes, proposed work), the "Run
// work" and "Consult an agent" forms, a turn's recorded context, and the
// inspector with the agent's profile, the provider and model, the project
// and the Memory the agent reads. Jobs are the program's delivery records:
// nothing here infers a state or a permission from a message's text.
//
// Its parts (local/*.js) share one context, as the page's parts do: the
// state `L`, its elements, the API, and every part's functions.
import { chatApi } from '../../api.js';
import { mountProfile } from '../profile/main.js';
import { ensureStylesheet } from '../stylesheet.js';
import { inspectorHtml, localSectionHtml } from './markup.js';
import { identityLinePart } from './identity_line.js';
import { jobsPart } from './jobs.js';
import { actionsPart } from './actions.js';
import { formsPart } from './forms.js';
import { inspectorViewPart } from './inspector.js';
import { modelsPanelPart } from './models_panel.js';

// The served local.js keeps the exports it has always had beside `attach`.
export { JOB_STATES, STAGES, STAGE_BAR, ageText, durationText, elapsedText, totalText, waitingText } from '../model/jobs.js';
export { approvedLaunch, eventLine, projectNameFrom, shorten } from '../model/work.js';
export { manifestHtml } from './manifest.js';

/**
 * @param {HTMLElement} host
 * @param {any} shell
 * @param {{current: () => any, changed: () => Promise<any>, notice: (text: string, error?: boolean) => void,
 *   messages: () => any[], openDetails: (section?: string) => void, agents: () => any[], reloadAgents: () => Promise<any>,
 *   open: (id: string) => void}} page
 */
export function attach(host, shell, page) {
  const L = {
    disposed: false, busy: false, conversationId: /** @type {string | null} */ (null), conversation: /** @type {any} */ (null),
    turns: /** @type {any[]} */ ([]), jobs: /** @type {any[]} */ ([]), seenActive: new Set(), opened: new Set(),
    claudeFound: /** @type {boolean | null} */ (null), jobsSignature: '', refreshing: false,
    form: /** @type {'work' | 'consult' | 'context' | null} */ (null), workIds: /** @type {any} */ ({}), consultId: /** @type {string | null} */ (null),
    createdProject: /** @type {any} */ (null), logs: new Map(), catalogue: /** @type {any} */ (null),
    projects: /** @type {any[]} */ ([]), pickedProject: '', modelPanelFor: '', memoryFor: '', memoryFailed: false, memoryLoad: 0,
  };
  ensureStylesheet('profile.css');
  const api = chatApi((/** @type {string} */ route, /** @type {any} */ options) => shell.request(route, options));

  // ---- The local section and the menu ------------------------------------
  const section = document.createElement('div');
  section.className = 'chat-local chat-local-owned';
  section.hidden = true;
  section.innerHTML = localSectionHtml();
  const compose = host.querySelector('#chat-compose');
  compose?.before(section);
  const menu = /** @type {HTMLElement} */ (host.querySelector('#chat-options'));
  const entries = document.createElement('div');
  entries.className = 'chat-local-menu';
  entries.innerHTML = '<button type="button" role="menuitem" data-local="project">Project…</button>'
    + '<button type="button" role="menuitem" data-local="models">Model and provider…</button>'
    + '<button type="button" role="menuitem" data-local="run">Run work…</button>'
    + '<button type="button" role="menuitem" data-local="consult">Consult an agent…</button><hr>';
  menu.prepend(entries);
  const identity = /** @type {HTMLElement} */ (host.querySelector('#chat-identity'));
  const jobsBox = /** @type {HTMLElement} */ (host.querySelector('#chat-jobs'));
  jobsBox.classList.add('chat-local-owned');
  const $ = (/** @type {string} */ sel) => /** @type {HTMLElement} */ (section.querySelector(sel));

  // ---- The inspector ------------------------------------------------------
  // The agent's profile and its Memory card stand above the conversation's
  // own settings and are read after the details open: each grows the column
  // as it is drawn, which would leave the settings asked for pushed down and
  // the view in the middle of the agent's instructions. The section is kept
  // at the top while that happens, until the person scrolls or clicks there
  // or a few seconds have passed.
  /** @param {HTMLElement} target */
  function holdAtTop(target, ms = 4000) {
    const place = () => target.scrollIntoView({ block: 'start' });
    place();
    const watcher = new ResizeObserver(place);
    watcher.observe(inspector);
    const events = ['wheel', 'pointerdown', 'keydown', 'touchstart'];
    const stop = () => {
      watcher.disconnect();
      clearTimeout(timer);
      for (const name of events) inspector.removeEventListener(name, stop, true);
    };
    const timer = setTimeout(stop, ms);
    for (const name of events) inspector.addEventListener(name, stop, { capture: true, passive: true });
  }

  const inspector = document.createElement('div');
  inspector.className = 'chat-inspector chat-local-owned';
  inspector.innerHTML = inspectorHtml();
  const detailsBody = /** @type {HTMLElement} */ (host.querySelector('#chat-details-body'));
  const inspectorPart = (/** @type {string} */ sel) => /** @type {HTMLElement} */ (inspector.querySelector(sel));
  const profile = mountProfile(inspectorPart('#chat-profile'), shell, {
    notice: page.notice,
    openConversation: (/** @type {string} */ id) => page.open(id),
    // The page's own list of agents is read again first: the inspector is
    // drawn from it on every resynchronisation, and a list read before the
    // change would put the old settings back into the profile.
    onChange: () => {
      page.reloadAgents().catch(() => {}).then(() => {
        // Forgotten only now: a poll's redraw meanwhile would read the Memory card again for the agent as it was.
        L.memoryFor = '';
        return page.changed();
      });
    },
  });

  /** @type {any} */
  const ctx = { L, host, shell, page, api, section, entries, identity, jobsBox, $, inspector, detailsBody, inspectorPart, profile };
  for (const part of [identityLinePart, jobsPart, actionsPart, formsPart, inspectorViewPart, modelsPanelPart]) {
    Object.assign(ctx, part(ctx));
  }

  // ---- Status, identity line ---------------------------------------------
  api.status().then((/** @type {any} */ status) => {
    L.claudeFound = !!status?.connector?.found;
  }, () => { L.claudeFound = false; }).finally(ctx.drawIdentity);

  // ---- Wiring ----------------------------------------------------------------

  host.addEventListener('click', ctx.onClick);
  section.addEventListener('submit', (event) => {
    event.preventDefault();
    const form = /** @type {HTMLElement} */ (event.target);
    ctx.act(form.classList.contains('chat-work-form') ? ctx.submitWork : ctx.submitConsult);
  });
  const ticker = setInterval(ctx.tick, 1000);

  return {
    update: ctx.update,
    decorate: ctx.decorate,
    context: ctx.context,
    dirty() {
      if (L.busy || profile.dirty()) return true;
      if ([...host.querySelectorAll('textarea[data-question]')].some((t) => /** @type {HTMLTextAreaElement} */ (t).value)) return true;
      if (L.form === 'work' || L.form === 'consult') return [...section.querySelectorAll(`.chat-${L.form}-form :is(input, textarea)`)].some((f) => /** @type {HTMLInputElement} */ (f).value);
      return false;
    },
    openModels() { page.openDetails('models'); },
    refreshInspector: ctx.refreshInspector,
    /**
     * @param {string} [at] the section asked for: "models" shows this
     * conversation's provider and model, "project" the project it continues
     */
    inspectorOpened(at) {
      L.memoryFor = L.memoryFailed ? '' : L.memoryFor;
      if (at !== 'models' && at !== 'project') return;
      const fold = /** @type {HTMLDetailsElement | null} */ (inspector.querySelector('#chat-conversation-fold'));
      if (!fold) return;
      fold.open = true;
      const panel = /** @type {HTMLElement} */ (at === 'project' ? inspector.querySelector('#chat-project-panel') ?? fold : fold);
      holdAtTop(panel);
      // The keyboard goes to the section's first choice, or to the fold
      // while its choices are still being read, rather than staying on a menu that closed.
      const control = panel.querySelector(`${at === 'project' ? '#chat-project-panel' : '#chat-model-panel'} :is(select, button):not(:disabled):not([hidden])`)
        ?? fold.querySelector('summary');
      /** @type {HTMLElement | null} */ (control)?.focus({ preventScroll: true });
    },
    /** What to say after a message that no engine on this computer can answer, or null. */
    unanswered() {
      if (L.claudeFound !== false || ctx.providerOf() === 'chatgpt') return null;
      return {
        text: 'Message saved. Claude Code was not found on this computer. Install it, sign it in from a terminal, then ask again.',
        action: { label: 'Choose a provider', run: () => page.openDetails('models') },
      };
    },
    inspectorClosed() {},
    agentsChanged() { ctx.drawIdentity(); },
    destroy() {
      L.disposed = true;
      clearInterval(ticker);
      ctx.destroyProviders();
      profile.destroy();
      host.removeEventListener('click', ctx.onClick);
      section.remove();
      entries.remove();
      inspector.remove();
    },
  };
}
