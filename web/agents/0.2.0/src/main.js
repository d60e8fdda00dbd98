// @ts-check
// The Agents application: the profile's agents (built-in ones first), a new
// agent, and one agent opened with its profile, settings, Canvas, activity
// and sub-agents. `mount(root, shell)` builds it inside `root`; this is the
// only module with effects at load.
import { element, replace } from '../../../shared/dom.js';
import { keepFocus } from '../../../shared/focus.js';
import { confirmAction } from '../../../shared/dialog.js';
import { noticeLine } from '../../../shared/notice.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';
import { besideModule } from '../../../shared/module_address.js';
import { agentsApi } from './api.js';
import { engineChoices, orderAgents, subAgentsOf } from './model/agents.js';
import { TABS, drawCreate, drawHead } from './views/detail.js';
import { drawList } from './views/list.js';
import { countText, drawSettings, savedSettings, settingsChanged } from './views/settings.js';
import { drawActivity, drawSubAgents } from './views/activity.js';

const LEAVE = 'Some changes to this agent are not saved. Leave anyway?';
const STALE = new Set([409, 412, 428]);
// The agent profile is Chat's own module, served beside Chat's files.
const CHAT = '../../chat/0.1.0/';

/**
 * @param {HTMLElement} root
 * @param {any} shell the host's shell interface 1
 */
export function mount(root, shell) {
  if (!shell || shell.interfaceVersion !== 1) throw new Error('Agents requires shell interface 1.');
  const styled = linkStylesheet(besideModule('./style.css', import.meta.url));
  const api = agentsApi(shell.request);
  const S = {
    agents: /** @type {any[]} */ ([]), loaded: false, selected: /** @type {string | null} */ (null), creating: false,
    createDirty: false, tab: 'profile', activity: /** @type {any} */ (null), engines: /** @type {{claude: any[], chatgpt: any[]} | null} */ (null),
    draft: /** @type {{name: string, instructions: string, model: string} | null} */ (null),
    conflict: /** @type {string | null} */ (null), reopened: false, saving: false, destroyed: false,
    roleOf: /** @type {(agent: any) => string} */ (() => ''),
  };

  const notice = element('p', { class: 'agents-notice', role: 'status' });
  const list = element('div', { class: 'agents-list-slot' });
  const stage = element('main', { class: 'agents-stage' });
  const app = element('section', { class: 'agents-app' }, notice, element('div', { class: 'agents-desk' }, list, stage));
  root.replaceChildren();
  styled.then(() => {
    if (!S.destroyed) root.replaceChildren(app);
  });

  // The profile and the board keep their own state across redraws, so they
  // are made once per agent and moved into each redraw.
  const profileSlot = element('div', { class: 'chat-app agents-profile' });
  const boardSlot = element('div', { class: 'agents-board' });
  /** @type {any} */ let profile = null;
  /** @type {any} */ let board = null;
  /** @type {string | null} */ let boardFor = null;

  const chatModule = (/** @type {string} */ file) => besideModule(`${CHAT}${file}`, import.meta.url);
  const profileModule = import(chatModule('profile.js')).then(async (module) => {
    S.roleOf = module.roleOf;
    // The profile is drawn with Chat's sheets, as Chat is.
    await Promise.all([linkStylesheet(chatModule('style.css')), linkStylesheet(chatModule('profile.css'))]);
    return module;
  });

  const say = noticeLine(notice);
  /** @param {any} error */
  const failed = (error) => say(error?.message || 'Please try again.', true);

  const current = () => S.agents.find((agent) => agent.id === S.selected) ?? null;

  // ---- Loading --------------------------------------------------------------------

  async function loadAgents() {
    try {
      const answer = await api.list();
      if (S.destroyed) return;
      // Settings the person left as they were follow the agent as read now;
      // a draft stays as typed.
      const before = current();
      const clean = !!before && !!S.draft && !settingsChanged(before, S.draft);
      S.agents = answer?.agents ?? [];
      S.loaded = true;
      if (clean && current()) S.draft = savedSettings(current());
      const wanted = shell.route?.().agent;
      if (!S.creating && !current()) {
        const first = orderAgents(S.agents).active[0] ?? S.agents[0] ?? null;
        selectAgent(wanted && S.agents.some((a) => a.id === wanted) ? wanted : first?.id ?? null, false);
        return;
      }
      draw();
    } catch (error) {
      S.loaded = true;
      failed(error);
      draw();
    }
  }

  /** The agent as stored now, replacing the listed copy. @param {string} id */
  async function reloadAgent(id) {
    const agent = await api.read(id);
    replaceAgent(agent);
    return agent;
  }

  /** @param {any} agent */
  function replaceAgent(agent) {
    const at = S.agents.findIndex((a) => a.id === agent.id);
    if (at >= 0) S.agents[at] = agent;
    else S.agents.push(agent);
  }

  async function loadActivity() {
    const id = S.selected;
    if (!id) return;
    try {
      const activity = await api.activity(id);
      if (id !== S.selected || S.destroyed) return;
      S.activity = activity;
      draw();
    } catch (error) {
      failed(error);
    }
  }

  /** The Claude Code catalogue and, once ChatGPT is signed in here, its models; a failure of either offers none. */
  async function loadEngines() {
    if (S.engines) return;
    const [catalogue, status] = await Promise.all([api.models().catch(() => null), api.chatgptStatus().catch(() => null)]);
    const chatgpt = status?.signedIn ? await api.chatgptModels().catch(() => null) : null;
    const list = (/** @type {any} */ answer) => (Array.isArray(answer) ? answer : answer?.models ?? []);
    S.engines = { claude: list(catalogue), chatgpt: list(chatgpt) };
    draw();
  }

  // ---- Choosing ---------------------------------------------------------------------

  function dirty() {
    const agent = current();
    return (S.creating && S.createDirty) || (!!agent && !!S.draft && settingsChanged(agent, S.draft))
      || !!profile?.dirty?.() || !!board?.hasUnsavedChanges?.();
  }

  async function canLeave() {
    return !dirty() || confirmAction(LEAVE, { confirm: 'Leave', cancel: 'Stay' });
  }

  /** @param {string | null} id @param {boolean} [ask] */
  async function selectAgent(id, ask = true) {
    if (ask && id !== S.selected && !(await canLeave())) return;
    S.creating = false;
    S.createDirty = false;
    if (id !== S.selected) {
      S.activity = null;
      S.conflict = null;
      S.reopened = false;
      S.draft = null;
      board?.destroy?.();
      board = null;
      boardFor = null;
    }
    S.selected = id;
    const agent = current();
    S.draft = agent ? savedSettings(agent) : null;
    shell.setRoute?.(id ? { agent: id, ...(S.tab !== 'profile' ? { tab: S.tab } : {}) } : {});
    draw();
    if (agent) openTab(S.tab, false);
  }

  /** @param {string} tab @param {boolean} [focus] */
  function openTab(tab, focus = true) {
    S.tab = TABS.some(([name]) => name === tab) ? tab : 'profile';
    if (S.selected) shell.setRoute?.({ agent: S.selected, ...(S.tab !== 'profile' ? { tab: S.tab } : {}) });
    if (S.tab === 'activity') loadActivity();
    if (S.tab === 'settings') loadEngines();
    if (S.tab === 'canvas') openBoard();
    if (S.tab === 'profile') showProfile();
    draw();
    if (focus) /** @type {HTMLElement | null} */ (stage.querySelector(`#agents-tab-${S.tab}`))?.focus();
  }

  async function showProfile() {
    const agent = current();
    if (!agent) return;
    try {
      const module = await profileModule;
      if (S.destroyed) return;
      profile ??= module.mountProfile(profileSlot, shell, {
        notice: say,
        onChange: async () => {
          if (S.selected) await reloadAgent(S.selected).catch(() => {});
          draw();
        },
      });
      profile.show(current(), { state: 'idle', detail: '' });
      draw();
    } catch (error) {
      failed(error);
    }
  }

  async function openBoard() {
    const agent = current();
    if (!agent || boardFor === agent.id) return;
    boardFor = agent.id;
    boardSlot.replaceChildren();
    try {
      board = await shell.embed('canvas', boardSlot, {
        anchor: { kind: 'agent', id: agent.id },
        openRecord: (/** @type {string} */ id) => shell.openRecord?.(id),
        onChange: async () => {
          await reloadAgent(agent.id).catch(() => {});
          if (S.draft && agent.id === S.selected && !settingsChanged(agent, S.draft)) S.draft = savedSettings(current());
          draw();
        },
      });
    } catch (error) {
      boardSlot.textContent = /** @type {any} */ (error)?.message || 'The Canvas could not be opened.';
    }
  }

  // ---- Actions ----------------------------------------------------------------------

  /** @param {() => Promise<any>} action */
  async function run(action) {
    try {
      await action();
    } catch (error) {
      failed(error);
    }
  }

  async function startCreate() {
    if (S.creating) return;
    if (!(await canLeave())) return;
    S.creating = true;
    S.createDirty = false;
    // The form belongs to no agent yet, so the address names none; Cancel
    // puts the selected agent back into it.
    shell.setRoute?.({});
    draw();
    /** @type {HTMLElement | null} */ (stage.querySelector('#agents-new-name'))?.focus();
  }

  /** @param {string} name @param {string} instructions */
  function create(name, instructions) {
    return run(async () => {
      // Without a name the text is the agent's description, its instructions as written.
      const agent = await api.create(name.trim() ? { name, instructions } : { text: instructions });
      replaceAgent(agent);
      S.createDirty = false;
      say(`${agent.name} was created.`);
      S.tab = 'settings';
      await selectAgent(agent.id, false);
      keyboardToOpenAgent();
    });
  }

  function addManagers() {
    return run(async () => {
      await api.addManagers();
      await loadAgents();
      keyboardToOpenAgent();
      say('The starter managers are ready: Corvana manager, Devices manager and Server manager.');
    });
  }

  /**
   * The button an action was pressed with may go when the action is done
   * (an archived agent has no Archive, the starter managers are added once,
   * the new agent's form goes once it is made or put away): a keyboard left
   * on nothing goes on at the open agent's row rather than from the start of
   * the window.
   */
  function keyboardToOpenAgent() {
    if (document.activeElement && document.activeElement !== document.body) return;
    /** @type {HTMLElement | null} */ (list.querySelector(`[data-agent="${CSS.escape(S.selected ?? '')}"]`))?.focus();
  }

  /**
   * Runs an action on the agent as the page last read it, then lists the
   * agents again and says `done`. When the agent changed meanwhile, the
   * action's sentence is shown and the agent is read again, so the next
   * press acts on the current revision.
   * @param {any} agent @param {() => Promise<any>} action @param {string} done
   */
  function actOn(agent, action, done) {
    return run(async () => {
      try {
        await action();
      } catch (error) {
        if (STALE.has(/** @type {any} */ (error)?.status)) {
          await reloadAgent(agent.id).catch(() => {});
          draw();
        }
        throw error;
      }
      await loadAgents();
      keyboardToOpenAgent();
      say(done);
    });
  }

  function makeMain() {
    const agent = current();
    if (agent) actOn(agent, () => api.makeMain(agent), `${agent.name} is now the main agent.`);
  }

  async function archive() {
    const agent = current();
    if (!agent || !await confirmAction(`Archive ${agent.name}? It keeps its Canvas and history, and no longer takes new work.`,
      { confirm: 'Archive', danger: true })) return;
    actOn(agent, () => api.archive(agent), `${agent.name} was archived.`);
  }

  /**
   * Saves the name and instructions under the agent's revision, then the
   * engine on its Canvas. A stale revision keeps the draft on screen.
   */
  async function saveSettings() {
    const agent = current();
    const draft = S.draft;
    if (!agent || !draft || S.saving) return;
    const saved = savedSettings(agent);
    S.saving = true;
    S.conflict = null;
    S.reopened = false;
    draw();
    try {
      /** @type {Record<string, string>} */
      const body = {};
      if (draft.name !== saved.name) body.name = draft.name;
      if (draft.instructions !== saved.instructions) body.instructions = draft.instructions;
      if (Object.keys(body).length) replaceAgent(await api.edit(agent, body));
      if (draft.model !== saved.model) {
        const canvas = await api.canvas(agent.personality?.canvasId ?? agent.canvasId);
        await api.putSetting(canvas, 'model', draft.model.trim());
      }
      const fresh = await reloadAgent(agent.id);
      // What the person typed while the save was on its way stays their draft.
      if (S.draft === draft) S.draft = savedSettings(fresh);
      say('The settings were saved.');
      profile?.show(fresh, { state: 'idle', detail: '' });
      board?.reload?.();
    } catch (error) {
      if (STALE.has(/** @type {any} */ (error)?.status)) S.conflict = /** @type {any} */ (error)?.message;
      else failed(error);
    } finally {
      S.saving = false;
      draw();
    }
  }

  /**
   * Reads the agent again and keeps what the person typed. The form says so
   * where it said the revision was stale, beside the Save button it asks
   * for: the page's floating notice would lie over that button.
   */
  function reopen() {
    const id = S.selected;
    if (!id) return;
    run(async () => {
      await reloadAgent(id);
      S.conflict = null;
      S.reopened = true;
      draw();
    });
  }

  /** @param {string} field @param {string} value */
  function changeDraft(field, value) {
    const agent = current();
    if (!S.draft || !agent) return;
    S.draft = { ...S.draft, [field]: value };
    const changed = settingsChanged(agent, S.draft);
    const button = /** @type {HTMLButtonElement | null} */ (stage.querySelector('.agents-settings button[type="submit"]'));
    if (button) button.disabled = !changed || S.saving;
    const unsaved = /** @type {HTMLElement | null} */ (stage.querySelector('.agents-unsaved'));
    if (unsaved) unsaved.hidden = !changed;
    const count = stage.querySelector('#agents-instructions-count');
    if (count) count.textContent = countText(S.draft.instructions);
  }

  // ---- Drawing ----------------------------------------------------------------------

  function draw() {
    if (S.destroyed) return;
    // The row chosen with the keyboard keeps it when the list is drawn anew.
    const giveListFocusBack = keepFocus(list);
    replace(list, drawList({ agents: S.agents, selected: S.selected, creating: S.creating, loaded: S.loaded, roleOf: S.roleOf },
      { select: (id) => selectAgent(id), create: startCreate, managers: addManagers }));
    giveListFocusBack();
    if (S.creating) {
      if (!stage.querySelector('.agents-create')) {
        replace(stage, drawCreate({ submit: create, cancel: () => selectAgent(S.selected ?? null, true).then(keyboardToOpenAgent), changed: () => { S.createDirty = true; } }));
      }
      return;
    }
    const agent = current();
    if (!agent) {
      replace(stage, element('div', { class: 'agents-empty' }, S.loaded ? 'Choose an agent, or make a new one.' : 'Loading agents…'));
      return;
    }
    const giveFocusBack = keepFocus(stage);
    // Sub-agents is a tab only for an agent that has some: agents on this
    // computer each work on their own, and an empty tab would promise what is not there.
    const tabs = subAgentsOf(agent, S.agents).length ? TABS : TABS.filter(([name]) => name !== 'subagents');
    if (!tabs.some(([name]) => name === S.tab)) S.tab = 'profile';
    const head = drawHead(agent, S.roleOf(agent), S.tab, { makeMain, archive, tab: openTab }, tabs);
    const body = tabBody(agent);
    // The Canvas and the profile live in slots of their own. A slot already
    // shown stays in the page, since taking it out and back in would drop
    // what is under way inside it, such as a card being dragged while the
    // agent is reloaded after the board's last change.
    const shown = stage.querySelector(':scope > .agents-tab-body');
    if (shown && body.parentElement === shown && stage.firstElementChild?.classList.contains('agents-head')) {
      stage.firstElementChild.replaceWith(head);
    } else {
      replace(stage, head, element('div', { class: 'agents-tab-body', role: 'tabpanel', 'aria-labelledby': `agents-tab-${S.tab}` }, body));
    }
    giveFocusBack();
  }

  /** @param {any} agent */
  function tabBody(agent) {
    switch (S.tab) {
      case 'settings':
        return drawSettings(agent, S.draft ?? savedSettings(agent), engineChoices(S.engines, S.draft?.model ?? '', agent.personality?.provider),
          { conflict: S.conflict, reopened: S.reopened, saving: S.saving }, { change: changeDraft, save: saveSettings, reopen });
      case 'canvas':
        return boardSlot;
      case 'activity':
        return drawActivity(S.activity, {
          openRecord: (id) => shell.openRecord?.(id),
          openConversation: (id) => shell.openApplication?.('chat', { conversation: id }),
        });
      case 'subagents':
        return drawSubAgents(agent, subAgentsOf(agent, S.agents), S.roleOf, (id) => selectAgent(id));
      default:
        return profileSlot;
    }
  }

  /**
   * Reads the agents again when the person comes back to the tab: another
   * tab, or an agent, may have made, renamed or archived one meanwhile, and
   * the list and the open agent would otherwise stay as they were.
   */
  function refresh() {
    if (S.destroyed || S.saving || !S.loaded || document.hidden || shell.visible?.() === false) return;
    loadAgents().then(() => {
      const agent = current();
      if (!agent || S.creating) return;
      if (S.tab === 'activity') loadActivity();
      if (S.tab === 'profile') profile?.show(agent, { state: 'idle', detail: '' });
    });
  }
  const onVisible = () => {
    if (!document.hidden) refresh();
  };
  window.addEventListener('focus', refresh);
  document.addEventListener('visibilitychange', onVisible);

  const route = shell.route?.() ?? {};
  if (route.tab) S.tab = TABS.some(([name]) => name === route.tab) ? route.tab : 'profile';
  draw();
  loadAgents();
  profileModule.then(() => draw(), failed);

  return {
    canLeave,
    routeChanged() {
      const next = shell.route?.() ?? {};
      if (next.tab && next.tab !== S.tab) S.tab = next.tab;
      if (next.agent && next.agent !== S.selected) selectAgent(next.agent);
      else openTab(next.tab ?? 'profile', false);
    },
    destroy() {
      S.destroyed = true;
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisible);
      profile?.destroy?.();
      board?.destroy?.();
    },
  };
}
