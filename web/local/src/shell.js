// @ts-check
// The host of the Memory window on this computer: reads the session, mounts
// the chosen built-in application into `app-host` with shell interface 1,
// follows the address's fragment, and shows the storage line.
import { request as httpRequest } from '../../shared/http.js';
import { noticeLine } from '../../shared/notice.js';
import { readRoute, writeRoute } from './route.js';
import { formatStorage } from './storage_line.js';
import { openSyncPanel, setUpSyncPanel, showSyncState } from './sync_panel.js';

const BUILT_IN = { memory: '0.3.0', agents: '0.2.0', chat: '0.1.0', canvas: '0.2.0' };
const NAMES = { memory: 'Memory', agents: 'Agents', chat: 'Chats', canvas: 'Canvas', server: 'Server' };
// The window's title names the application it shows, as the tab that opened
// it does, so two tabs of this window on different applications stay apart.
const TITLES = { memory: 'Memory', agents: 'Agents', chat: 'Chat', canvas: 'Canvas', server: 'Server' };
const CAPABILITIES = [
  'memory:read', 'memory:write', 'agents:read', 'agents:write',
  'chat:read', 'chat:write', 'canvas:read', 'canvas:write',
];

const byId = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** @type {{app: string, controller: any, mountNumber: number, accountId: string | null, versions: Record<string, string>}} */
const host = { app: 'memory', controller: null, mountNumber: 0, accountId: null, versions: { ...BUILT_IN } };

/** @type {import('../../shared/notice.js').Say | null} */
let sayNotice = null;

/** @param {string} text @param {boolean} [error] */
function notice(text, error = false) {
  sayNotice ??= noticeLine(byId('local-notice'));
  sayNotice(text, error);
}

/** @param {any} usage */
function storageChanged(usage) {
  // Every read of the session tells the usage again, each of Chat's polls
  // among them; the same words written again would have the line drawn anew
  // every two seconds with nothing on it changed.
  const line = byId('local-storage');
  const text = formatStorage(usage);
  if (line.textContent !== text) line.textContent = text;
}

/** A request of the mounted application; an answer after a remount is refused. */
function requestFor(/** @type {number} */ mountNumber) {
  return (/** @type {string} */ route, /** @type {any} */ options = {}) =>
    httpRequest(`/elvast/api/${route}`, { ...options, current: () => mountNumber === host.mountNumber });
}

/**
 * The requests the page's first script sent as the document arrived, by
 * route: each answer is read once, by the first request for its route.
 * @type {Record<string, Promise<Response>>}
 */
const sentEarly = { .../** @type {any} */ (window).__elvastFirstRequests };

/** @param {string} route */
function sentAlready(route) {
  const sent = sentEarly[route];
  delete sentEarly[route];
  return sent;
}

async function readSession() {
  const person = await httpRequest('/elvast/api/session', { started: sentAlready('session') });
  host.accountId = typeof person?.id === 'string' ? person.id : null;
  if (person?.storage) storageChanged(person.storage);
  return person;
}

/** The active version of each application, from the package list; built-in ones when it cannot be read. */
async function readVersions() {
  try {
    const list = await httpRequest('/elvast/api/packages', { started: sentAlready('packages') });
    const packages = Array.isArray(list?.packages) ? list.packages : [];
    for (const id of Object.keys(BUILT_IN)) {
      const found = packages.find((/** @type {any} */ entry) => entry?.id === id);
      if (found && typeof found.active === 'string' && found.active) host.versions[id] = found.active;
    }
  } catch {
    // Without a package list the versions that come with the program are mounted.
  }
}

/** @param {string} app */
function shellFor(app) {
  const mountNumber = host.mountNumber;
  return {
    interfaceVersion: 1,
    accountId: host.accountId,
    capabilities: CAPABILITIES,
    local: true,
    embedded: false,
    live: false,
    version: host.versions[app] ?? '',
    request: requestFor(mountNumber),
    storageChanged,
    visible: () => document.visibilityState !== 'hidden',
    validateSession: () => readSession().catch(() => undefined),
    sessionExpired: () => location.reload(),
    route: () => readRoute(location.hash),
    setRoute: (/** @type {Record<string, string>} */ params) => {
      // An application still loading when another was chosen finishes its
      // first steps after that one took the host: it must not move the
      // address back to itself.
      if (mountNumber !== host.mountNumber) return;
      const next = writeRoute(app === 'memory' ? params : { app, ...params });
      if (next !== location.hash) history.pushState(null, '', next || location.pathname);
    },
    reloadApplication: () => mount(app, true),
    openRecord: (/** @type {string} */ id) => openApplication('memory', { record: id }),
    openApplication,
    embed: async (/** @type {string} */ name, /** @type {HTMLElement} */ element, /** @type {any} */ options) => {
      if (name !== 'canvas') throw new Error('Only Canvas can be embedded here.');
      const module = await import(modulePath('canvas'));
      return module.embed(element, shellFor('canvas'), options);
    },
  };
}

/** @param {string} app */
function modulePath(app) {
  return app === 'server' ? '/local/server.js' : `/elvast/${app}/${host.versions[app]}/app.js`;
}

/** @param {string} app @param {Record<string, string>} [params] */
async function openApplication(app, params = {}) {
  if (!(app in NAMES)) {
    notice('This application is available in your hosted workspace.');
    return;
  }
  if (host.controller?.canLeave && !(await host.controller.canLeave())) return;
  const next = writeRoute(app === 'memory' ? params : { app, ...params });
  history.pushState(null, '', next || location.pathname);
  // Asked once: an application that keeps its unsaved work after "Discard"
  // (Chat's drafts) would otherwise ask the same question again at once.
  await mount(app, true);
}

/**
 * Mounts `app` into the host, after the mounted one agrees to leave (unless
 * `force`). An application takes a while to load, and another may be asked
 * for meanwhile (two quick changes in the switcher, or a choice made before
 * the page's own first mount is done): only the last one asked for is
 * mounted, since two in one host would both answer every click.
 */
async function mount(/** @type {string} */ app, /** @type {boolean} */ force) {
  if (!force && host.controller?.canLeave && !(await host.controller.canLeave())) return;
  host.controller?.destroy?.();
  host.controller = null;
  const mountNumber = ++host.mountNumber;
  const latest = () => mountNumber === host.mountNumber;
  host.app = app;
  document.title = titleOf(app);
  const select = /** @type {HTMLSelectElement} */ (byId('local-application'));
  select.value = app;
  fitSwitcher(select);
  const root = byId('app-host');
  root.replaceChildren();
  root.dataset.app = app;
  notice('');
  try {
    const controller = await importAndMount(app, root, latest);
    if (latest()) host.controller = controller;
  } catch (error) {
    if (!latest()) return;
    if (!(app in BUILT_IN) || host.versions[app] === BUILT_IN[app]) {
      notice(error?.message || `${NAMES[app]} could not be opened.`, true);
      return;
    }
    // An installed version that does not load is reported, and the version
    // the package list then names is mounted once more.
    await httpRequest('/elvast/api/packages/failed', {
      method: 'POST', body: { id: app, version: host.versions[app], reason: error?.message || 'It did not load.' },
    }).catch(() => {});
    host.versions[app] = BUILT_IN[app];
    await readVersions();
    if (!latest()) return;
    try {
      const controller = await importAndMount(app, root, latest);
      if (!latest()) return;
      host.controller = controller;
      notice(`The installed ${NAMES[app]} package did not load; the version that works is shown instead.`);
    } catch (again) {
      if (latest()) notice(again?.message || `${NAMES[app]} could not be opened.`, true);
    }
  }
}

/**
 * Loads `app` and mounts it into `root` while `latest()` holds; gives its
 * controller, or null when a later mount has taken the host meanwhile.
 * @param {string} app @param {HTMLElement} root @param {() => boolean} latest
 */
async function importAndMount(app, root, latest) {
  const module = await import(modulePath(app));
  if (!latest()) return null;
  root.replaceChildren();
  const controller = await module.mount(root, shellFor(app));
  // Overtaken while it loaded: let go of it, or its polls and listeners
  // would go on for a page no one sees.
  if (latest()) return controller;
  controller?.destroy?.();
  return null;
}

/** @type {CanvasRenderingContext2D | null} */
let measuring = null;

/**
 * Makes the switcher as wide as the application it names. A select is
 * otherwise as wide as its longest option, which leaves a gap between a
 * short name and the chevron beside it.
 * @param {HTMLSelectElement} select
 */
function fitSwitcher(select) {
  const style = getComputedStyle(select);
  measuring ??= document.createElement('canvas').getContext('2d');
  if (!measuring) return;
  measuring.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const text = measuring.measureText(select.selectedOptions[0]?.text ?? '').width;
  const frame = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
    .reduce((sum, side) => sum + (parseFloat(style[/** @type {any} */ (side)]) || 0), 0);
  select.style.setProperty('width', `${Math.ceil(text + frame)}px`);
}

const titleOf = (/** @type {string} */ app) => `${TITLES[app] ?? 'Memory'} · this computer`;

function appOfRoute() {
  const app = readRoute(location.hash).app;
  return app && app in NAMES ? app : 'memory';
}

// The program asks this before it closes the tab or applies an update: work
// the mounted application has not saved yet would be lost.
Object.defineProperty(window, '__elvastLocalMemory', {
  value: Object.freeze({ unsaved: () => Boolean(host.controller?.hasUnsavedChanges?.()) }),
});

async function start() {
  // Named at once rather than after the session is read, so the tab does not
  // show another application's name while this one loads.
  document.title = titleOf(appOfRoute());
  const switcher = /** @type {HTMLSelectElement} */ (byId('local-application'));
  switcher.addEventListener('change', () => {
    openApplication(switcher.value).then(() => {
      switcher.value = host.app;
      fitSwitcher(switcher);
    });
  });
  // The switcher names the application of the address at once, rather than
  // the document's first one until that application is mounted.
  switcher.value = appOfRoute();
  // A name measured before the page's font arrived is measured again.
  document.fonts?.ready.then(() => fitSwitcher(switcher));
  window.addEventListener('popstate', () => {
    const app = appOfRoute();
    if (app !== host.app) mount(app, false);
    else host.controller?.routeChanged?.();
  });
  const dialog = /** @type {HTMLDialogElement} */ (byId('sync-dialog'));
  // A sync may have brought records and files here: the storage line and
  // what the application shows are read again.
  setUpSyncPanel(() => {
    httpRequest('/elvast/api/memory/usage').then(storageChanged, () => {});
    host.controller?.memoryChanged?.();
  });
  const workspace = /** @type {HTMLButtonElement} */ (byId('local-workspace'));
  workspace.addEventListener('click', () => {
    dialog.showModal();
    openSyncPanel();
  });
  // The document keeps both off until their listeners are here: a choice or
  // a click before that would be lost (and the switcher would go back to the
  // address's application once it was mounted).
  switcher.disabled = false;
  workspace.disabled = false;
  // The package list is asked for beside the session, not after it: both are
  // needed before the application is mounted.
  const versions = readVersions();
  try {
    await readSession();
  } catch (error) {
    notice(error?.message || 'Memory on this computer could not be reached.', true);
    return;
  }
  await versions;
  showSyncState();
  await mount(appOfRoute(), true);
}

start();
