// @ts-check
// The Memory application: mount(root, shell) builds the desk inside `root`
// and returns its controller. This is the only module with effects at load:
// everything else is drawn from the state by the views.
import { element } from '../../../shared/dom.js';
import { besideModule } from '../../../shared/module_address.js';
import { UNCHANGED } from '../../../shared/http.js';
import { followChanges } from '../../../shared/held_look.js';
import { noticeLine } from '../../../shared/notice.js';
import { canTakeFocus } from '../../../shared/focus.js';
import { memoryApi } from './api.js';
import { createState, endSearch } from './state.js';
import { collectionQuery, recordChanges, viewConfig } from './model/records.js';
import { drawSidebar, refreshSidebar, sidebarTag } from './views/sidebar.js';
import { drawCollection, drawLoading } from './views/collection.js';
import { drawTrash } from './views/trash.js';
import { RecordPage } from './views/record.js';
import { openDraftStore } from './drafts.js';

export { collectionQuery, recordChanges };

const CONFLICT = 'This changed elsewhere. Your text is kept here; reload the record to see the latest.';
const LEAVE = 'Some changes are saved only on this device. Leave anyway?';
const REFRESH_MS = 6000;
const NARROW = '(max-width: 900px)';
// How long the tab waits for its first screen before it shows the desk loading.
const FIRST_SCREEN_MS = 800;

/**
 * @param {HTMLElement} root
 * @param {any} shell the host's shell interface 1
 */
export function mount(root, shell) {
  if (!shell || shell.interfaceVersion !== 1) throw new Error('Memory requires shell interface 1.');
  const live = shell.live !== false;
  const writable = Array.isArray(shell.capabilities) && shell.capabilities.includes('memory:write');
  const store = createState(live);
  const { state } = store;
  const api = memoryApi(shell.request);
  let destroyed = false;
  let loadToken = 0;
  /** @type {{ query: string, tag: string | null } | null} the listing drawn now, with the tag it was read with */
  let drawn = null;
  let chain = Promise.resolve();
  // The tree read when the desk is built is still current while the first
  // place or record opens: that opening redraws the sidebar from it.
  let treeJustRead = true;
  /** @type {Array<() => void>} */
  const cleanups = [];

  const notice = element('div', { class: 'memory-notice' });
  const sidebar = element('aside', { class: 'memory-sidebar', 'aria-label': 'Memory pages' });
  const stage = element('main', { class: 'memory-stage' });
  const desk = element('div', { class: 'memory-desk' }, sidebar, stage);
  const app = element('section', { class: 'memory-app' }, notice, desk);
  const style = element('link', { rel: 'stylesheet', href: besideModule('./style.css', import.meta.url) });
  // The desk goes on the page once its first screen is drawn, the place with
  // its records beside the sidebar's tree: the tab then paints that screen
  // once, where it painted a bare sidebar, a loading shimmer, the tree and
  // the page one after another. A first screen that is slow to come is shown
  // loading after a moment, as every later load is.
  root.replaceChildren(style);
  let deskShown = false;
  const showDesk = () => {
    if (deskShown || destroyed) return;
    deskShown = true;
    clearTimeout(slowFirstScreen);
    root.append(app);
  };
  const slowFirstScreen = setTimeout(showDesk, FIRST_SCREEN_MS);
  const sayNotice = noticeLine(notice);
  /** @type {string} the place the notice on screen was said about */
  let noticePlace = '';
  /** The place or record on screen, as a key: a notice belongs to one. */
  const placeShown = () => (state.mode === 'record' ? `record:${record.id}` : state.mode === 'trash' ? 'trash' : `place:${state.scope}`);
  /**
   * A notice said about another place goes once the person has moved on: it
   * told of what was done there, and read here it would seem to be news of
   * this place.
   */
  const forgetNoticeElsewhere = () => {
    if (noticePlace && noticePlace !== placeShown()) {
      noticePlace = '';
      sayNotice('');
    }
  };
  /** @type {Promise<void>} the sidebar's latest drawing, settled once its tree's top level is drawn */
  let sidebarDrawn = Promise.resolve();
  const redrawSidebar = (reuse = false) => {
    sidebarDrawn = drawSidebar(ctx, sidebar, reuse);
  };

  const narrow = window.matchMedia(NARROW);
  // The drawer a narrow screen opens over the page closes with Escape, the
  // keyboard going back to "Menu", which opens it again.
  sidebar.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || !narrow.matches || desk.classList.contains('collapsed')) return;
    event.preventDefault();
    ctx.toggleSidebar(true);
    /** @type {HTMLElement | null} */ (sidebar.querySelector('.sidebar-menu'))?.focus();
  });
  const remembered = localStorage.getItem('elvast-memory-sidebar');
  desk.classList.toggle('collapsed', narrow.matches || remembered === 'collapsed');

  const ctx = {
    state, store, api, shell, live, writable, app, stage, forgetNoticeElsewhere,
    /**
     * Shows a notice over the page; `undo` offers to take the action back.
     * @param {string} text @param {'info' | 'error'} [tone] @param {() => any} [undo]
     */
    say(text, tone = 'info', undo) {
      noticePlace = placeShown();
      notice.dataset.tone = tone;
      sayNotice(text, tone === 'error', undo ? { action: { label: 'Undo', run: undo } } : {});
    },
    /** Tells the host the Memory usage after files came or went: its storage line follows. */
    usageChanged() {
      api.usage().then((/** @type {any} */ usage) => shell.storageChanged?.(usage)).catch(() => {});
    },
    /**
     * Runs an action after the ones before it; its error is reported. A quiet
     * action is one the person did not ask for (a background refresh): it shows
     * no busy pointer, which would flicker and restyle the whole page each time.
     * @param {() => Promise<any>} work @param {{ quiet?: boolean }} [options]
     */
    act(work, { quiet = false } = {}) {
      const run = chain.then(async () => {
        if (destroyed) return;
        state.busy = true;
        if (!quiet) app.classList.add('busy');
        try {
          await work();
        } catch (error) {
          ctx.fail(error);
        } finally {
          state.busy = false;
          if (!quiet) app.classList.remove('busy');
        }
      });
      chain = run;
      return run;
    },
    /** Puts the notice away while it still says `text`: what it told of is over. @param {string} text */
    unsay(text) {
      if (notice.querySelector('.notice-text')?.textContent === text) sayNotice('');
    },
    /** @param {any} error */
    fail(error) {
      if (destroyed) return;
      const status = error?.status;
      if (status === 401) {
        shell.sessionExpired?.();
        return;
      }
      if (status === 403) shell.validateSession?.();
      if (status === 412) {
        record.conflict();
        ctx.say(CONFLICT, 'error');
        return;
      }
      ctx.say(error?.message || 'Please try again.', 'error');
    },
    isDestroyed: () => destroyed,
    openPlace,
    openRecord,
    openTrash,
    loadCollection,
    drawCollection: () => drawCollection(ctx),
    reloadTree: () => redrawSidebar(),
    toggleSidebar(/** @type {boolean} */ collapse) {
      desk.classList.toggle('collapsed', collapse);
      if (!narrow.matches) localStorage.setItem('elvast-memory-sidebar', collapse ? 'collapsed' : 'open');
      redrawSidebar();
    },
    afterSidebarNavigation() {
      if (narrow.matches) ctx.toggleSidebar(true);
    },
    focusSearch,
    drafts: openDraftStore(),
    /** @param {Partial<typeof state.view>} view */
    setView(view) {
      state.view = { ...state.view, ...view, config: viewConfig(view.config ?? state.view.config) };
    },
  };
  const record = new RecordPage(ctx);

  /** Leaves an open record, asking when edits are kept only here. */
  async function leave() {
    if (state.mode !== 'record') return true;
    return record.leave(LEAVE);
  }

  /** @param {string} scope @param {{layout?: string, graphRoot?: string, keepResults?: boolean}} [options] */
  async function openPlace(scope, options = {}) {
    const fromStage = stage.contains(document.activeElement);
    if (!(await leave())) return;
    // A panel opened for one place (settings, a view's name, a new record)
    // is not left open over the next.
    // Another place opens at its top, not where the last one was scrolled to.
    if (state.mode !== 'collection' || state.scope !== (scope || 'home')) {
      state.panel = null;
      stage.scrollTop = 0;
    }
    state.mode = 'collection';
    state.scope = scope || 'home';
    forgetNoticeElsewhere();
    state.graphRoot = options.graphRoot ?? '';
    if (!options.keepResults) endSearch(state);
    shell.setRoute?.(state.scope === 'home' ? {} : { scope: state.scope });
    try {
      state.views = await api.views(state.scope);
    } catch (error) {
      ctx.fail(error);
      state.views = { views: [], chosen: null };
    }
    const chosen = state.views.views?.find((view) => view.id === state.views.chosen);
    ctx.setView(chosen ?? { id: null, name: '', layout: live ? 'list' : 'table', config: {}, revision: null });
    if (options.layout) state.view.layout = options.layout;
    try {
      state.schema = await api.schema(state.scope);
    } catch {
      state.schema = { scope: state.scope, properties: [], revision: null };
    }
    await loadCollection(false);
    keyboardToStageTop(fromStage);
  }

  /**
   * The control of the stage that led here (a crumb, "←", "Move to trash",
   * "Show in graph") went with what it stood in: the keyboard goes on at the
   * top of what the stage shows now rather than from the start of the window.
   * @param {boolean} fromStage whether the keyboard was in the stage before
   */
  function keyboardToStageTop(fromStage) {
    if (!fromStage || (document.activeElement && document.activeElement !== document.body)) return;
    /** @type {HTMLElement | undefined} */ ([...stage.querySelectorAll('button, a[href], input, select, summary')].find(canTakeFocus))?.focus();
  }

  /**
   * Reads a page of the place (appending for "More") and draws it; a late
   * answer is dropped. A refresh redraws without the loading shimmer.
   * @param {boolean} more @param {boolean} [quiet]
   */
  async function loadCollection(more, quiet = false) {
    const token = ++loadToken;
    if (!more && !quiet) drawLoading(stage);
    const layout = state.view.layout;
    try {
      if (layout === 'graph' || layout === 'canvas') {
        if (state.scope !== 'home') state.scopeInfo = (await api.placeDetails(state.scope)).scope ?? null;
      } else {
        const query = collectionQuery(state.scope, state.view.config, more ? state.cursor : null);
        const read = { tag: quiet && !more ? drawnTag(query) : null };
        if (!quiet && !more) drawn = null;
        const answer = await api.list(query, more ? undefined : read);
        // Nothing in Memory changed since what is drawn was read: there is
        // nothing to read or draw.
        if (answer === UNCHANGED) {
          lookForChanges();
          return;
        }
        if (token !== loadToken || destroyed) return;
        // Memory changed since the place was drawn, perhaps by files uploaded
        // or deleted for good in another tab: the storage line follows.
        if (quiet && !more) ctx.usageChanged();
        if (!more) drawn = { query, tag: read.tag };
        // A refresh that finds the place as it is drawn changes nothing on
        // screen: redrawing it all again every few seconds would keep the
        // tab laying out and painting while the person only looks.
        if (quiet && !more && sameAnswer(answer)) {
          if (state.mode === 'collection') refreshSidebar(ctx, sidebar).then(lookForChanges);
          return;
        }
        state.scopeInfo = answer.scope ?? null;
        state.records = more ? [...state.records, ...answer.records] : answer.records;
        state.cursor = answer.nextCursor ?? null;
      }
    } catch (error) {
      if (token === loadToken) ctx.fail(error);
      if (!more && token === loadToken) drawCollection(ctx);
      return;
    }
    if (token !== loadToken || destroyed || state.mode !== 'collection') return;
    drawCollection(ctx);
    redrawSidebar(treeJustRead);
    sidebarDrawn.then(lookForChanges);
  }

  /**
   * The tag a look for changes of `query` sends: that of the store's state
   * everything drawn was read at, when there is one. The place and each level
   * of the sidebar come with the tag of the state they were read at; when all
   * tags are one, nothing changed between those reads, and an unchanged store
   * since then means nothing drawn is out of date. Otherwise the look reads
   * everything again.
   * @param {string} query
   * @returns {string | null}
   */
  function drawnTag(query) {
    if (drawn?.query !== query || !drawn.tag) return null;
    return drawn.tag === sidebarTag(ctx) ? drawn.tag : null;
  }

  /** Whether a list answer holds exactly the records, place and cursor drawn now. @param {any} answer */
  function sameAnswer(answer) {
    return JSON.stringify([answer.records, answer.scope ?? null, answer.nextCursor ?? null]) ===
      JSON.stringify([state.records, state.scopeInfo, state.cursor]);
  }

  /** @param {string} id @param {string} [focus] */
  async function openRecord(id, focus) {
    if (state.mode === 'record' && record.id === id) {
      if (focus) record.focusBlock(focus);
      return;
    }
    if (!(await leave())) return;
    // A record's text areas take the height of their text, which only a
    // desk on the page can measure.
    showDesk();
    await record.open(id, focus);
    forgetNoticeElsewhere();
    redrawSidebar(treeJustRead);
  }

  async function openTrash() {
    const fromStage = stage.contains(document.activeElement);
    if (!(await leave())) return;
    const before = state.scope;
    state.trash = (await api.trash()).records ?? [];
    if (state.mode !== 'trash') stage.scrollTop = 0;
    state.mode = 'trash';
    endSearch(state);
    forgetNoticeElsewhere();
    drawTrash(ctx, before);
    redrawSidebar();
    keyboardToStageTop(fromStage);
  }

  async function focusSearch() {
    if (state.mode !== 'collection') await openPlace(state.scope);
    const field = /** @type {HTMLInputElement | null} */ (stage.querySelector('input[type="search"]'));
    // The last query is selected, so typing starts a new one and an arrow key keeps it.
    field?.focus();
    field?.select();
  }

  async function followRoute() {
    const route = shell.route?.() ?? {};
    if (route.record) await openRecord(route.record, route.focus);
    else await openPlace(route.scope || 'home');
  }

  /** Reloads what the stage shows, when nothing runs or waits and the tab is visible. */
  function refresh() {
    if (destroyed || state.busy || record.hasUnsavedChanges() || shell.visible?.() === false) return;
    const quietly = { quiet: true };
    // A record or the trash is read again whole, with no tag to tell that
    // nothing changed: the storage line is read with it (a collection reads
    // it only when its place's read finds Memory changed).
    if (state.mode !== 'collection') ctx.usageChanged();
    if (state.mode === 'record') ctx.act(() => record.reload({ unlessEdited: true }), quietly);
    else if (state.mode === 'trash') ctx.act(openTrash, quietly);
    else ctx.act(() => loadCollection(false, true), quietly);
  }

  /** Whether the place shown may be read again unasked, as the periodic look does. */
  function mayLook() {
    if (destroyed || live || state.mode !== 'collection' || state.results || document.hidden) return false;
    if (state.view.layout === 'graph' || state.view.layout === 'canvas') return false;
    const focused = document.activeElement;
    if (focused && app.contains(focused) && focused.matches('input, select, textarea')) return false;
    // Redrawing would throw away property rows typed but not yet saved.
    return !app.querySelector('.more-menu[open], .new-record-form, .properties-panel');
  }

  function periodicRefresh() {
    if (looks.held || !mayLook()) return;
    if (!lookForChanges()) refresh();
  }

  /**
   * Has the program hold a look for changes of the place drawn now: it answers
   * once Memory changed, and the place is read again, whose reads send the
   * next look. The tab at rest then wakes neither itself nor the program
   * every few seconds. Without the tag of what is drawn there is nothing to
   * hold, and the periodic look reads the place again instead. A look that
   * failed is sent again by the periodic look, and one answered at once, held
   * by nothing, on the periodic look's time rather than over and over.
   */
  const looks = followChanges({
    tag: () => (mayLook() ? drawnTag(collectionQuery(state.scope, state.view.config, null)) : null),
    look: (changes) => {
      // The periodic look has nothing to do while one is held.
      clearInterval(timer);
      return api.list(collectionQuery(state.scope, state.view.config, null), changes);
    },
    changed: () => {
      if (mayLook()) refresh();
      return false;
    },
    ended: () => {
      if (!destroyed) timer = setInterval(periodicRefresh, REFRESH_MS);
    },
    soon: REFRESH_MS,
  });

  /** True when a look is held. */
  function lookForChanges() {
    return looks.send();
  }

  /** @param {KeyboardEvent} event */
  function onKey(event) {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
      event.preventDefault();
      ctx.act(focusSearch);
    }
  }

  // The stage is read again when the person comes back to the tab. A tab also
  // gets focus once as it loads, at no fixed moment: that focus is no return,
  // and reading again then would redraw under the first opening's work.
  let away = false;
  const onAway = () => {
    away = true;
  };
  const onBack = () => {
    if (!away) return;
    away = false;
    refresh();
  };
  const onVisible = () => {
    if (document.hidden) onAway();
    else onBack();
  };
  window.addEventListener('blur', onAway);
  window.addEventListener('focus', onBack);
  document.addEventListener('visibilitychange', onVisible);
  // On the document, so the shortcut works wherever the caret is in the tab,
  // or when nothing has focus at all.
  document.addEventListener('keydown', onKey);
  let timer = setInterval(periodicRefresh, REFRESH_MS);
  // A window made narrow turns the sidebar into a drawer over the page: it
  // closes, as it starts closed on a narrow screen; made wide again, it takes
  // back the state the person chose.
  const onWidth = () => {
    desk.classList.toggle('collapsed', narrow.matches || localStorage.getItem('elvast-memory-sidebar') === 'collapsed');
    redrawSidebar();
  };
  narrow.addEventListener('change', onWidth);
  cleanups.push(() => {
    narrow.removeEventListener('change', onWidth);
    window.removeEventListener('blur', onAway);
    window.removeEventListener('focus', onBack);
    document.removeEventListener('visibilitychange', onVisible);
    document.removeEventListener('keydown', onKey);
    clearInterval(timer);
    clearTimeout(slowFirstScreen);
  });

  redrawSidebar();
  ctx.act(async () => {
    try {
      await followRoute();
      await sidebarDrawn;
    } finally {
      treeJustRead = false;
      showDesk();
    }
  });

  return {
    canLeave: () => leave(),
    hasUnsavedChanges: () => record.hasUnsavedChanges(),
    routeChanged: () => ctx.act(followRoute),
    // The host tells of a change to Memory made beside the application, such
    // as a sync that brought the workspace's text here: what the stage shows
    // is read again, as on the person's return to the tab, so a record open
    // meanwhile is not saved over at its old revision. A collection read
    // again draws the tree anew; beside a record or the trash it is drawn
    // here, with the records the change brought.
    memoryChanged() {
      refresh();
      if (state.mode !== 'collection') redrawSidebar();
    },
    destroy() {
      destroyed = true;
      looks.stop();
      sayNotice('');
      for (const cleanup of cleanups) cleanup();
      record.close();
      ctx.drafts.close();
      root.replaceChildren();
    },
  };
}
