// @ts-check
// The workspace connection panel of the Memory window: whether this computer
// is connected, the choice of what to connect, the last sync with what it
// could not handle, the records changed on both sides, Sync now and
// Disconnect. It asks the sync routes only; a running sync is followed until
// it ends.
import { element } from '../../shared/dom.js';
import { canTakeFocus } from '../../shared/focus.js';
import { request } from '../../shared/http.js';
import { followChanges } from '../../shared/held_look.js';
import { syncApi } from './sync_api.js';
import { formatDateTime } from '../../shared/dates.js';

const api = syncApi((route, options) => request(`/elvast/api/${route}`, options));
// The panel says this itself beside its sign-in buttons.
const SIGN_IN = 'Sign in to your workspace in an Elvast tab first.';
// The main-site tab's sentence for a workspace it cannot reach.
const UNREACHABLE = 'Your workspace cannot be reached right now. Memory keeps working on this computer.';
const CREATE = '__create';
const byId = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/**
 * @type {{timer: number | null, running: boolean, connected: boolean, parked: boolean, memoryChanged: () => void,
 *   lastEnd: string | null | undefined}}
 */
const panel = { timer: null, running: false, connected: false, parked: false, memoryChanged: () => {}, lastEnd: undefined };

/**
 * Notes whether a sync runs, and tells the page when one has ended: one it
 * saw running, or one whose end it learns of only from the last result, as
 * a tab does of a short sync started in another tab.
 * @param {any} status
 */
function followRunning(status) {
  const end = status.lastResult?.at ?? null;
  const endedUnseen = !status.running && panel.lastEnd !== undefined && end !== panel.lastEnd;
  if ((panel.running && !status.running) || endedUnseen) panel.memoryChanged();
  panel.running = status.running;
  if (!status.running) panel.lastEnd = end;
}


/**
 * Connect hides the form it was pressed in, Disconnect the part it stands
 * in, and a running sync disables Sync now: the keyboard would be left on
 * nothing. It goes to what the panel offers next, `next` when it can take
 * it, else the panel's close button until the sync has ended.
 * @param {string} next
 */
function moveFocusOnward(next) {
  const dialog = byId('sync-dialog');
  if (!dialog.open) return;
  const close = /** @type {HTMLElement} */ (dialog.querySelector('.sync-head button'));
  const active = document.activeElement;
  const lost = !active || active === document.body || (dialog.contains(active) && !canTakeFocus(active));
  if (!lost && !(panel.parked && active === close)) return;
  const target = byId(next);
  panel.parked = !canTakeFocus(target);
  (panel.parked ? close : target).focus();
}

/** @param {string} text */
function say(text) {
  byId('sync-message').textContent = text;
}

/** @param {number} count @param {string} one @param {string} many */
function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

/** @param {{records: number, files: number}} size */
function sizeText(size) {
  return `${counted(size.records, 'record', 'records')}, ${counted(size.files, 'file', 'files')}`;
}

/** @param {string | null} at */
function whenText(at) {
  return formatDateTime(at) || 'Not yet';
}

/**
 * What the last pass did, in one sentence, with the records still changed on
 * both sides now (`open`): those settled since the pass are no longer counted.
 * The records it could not handle are listed under it, each with its reason.
 * @param {any} result @param {number} open
 */
export function resultText(result, open) {
  if (!result) return 'No sync has finished yet.';
  if (result.ok === false && result.error) return `The last sync did not run: ${result.error}`;
  const parts = [
    [result.pulled + result.createdHere, 'record brought here', 'records brought here'],
    [result.pushed + result.createdInWorkspace, 'record sent to the workspace', 'records sent to the workspace'],
    [result.trashedHere, 'record moved to the trash here', 'records moved to the trash here'],
    [result.trashedInWorkspace, 'record deleted in the workspace', 'records deleted in the workspace'],
  ].filter(([count]) => Number(count) > 0).map(([count, one, many]) => counted(Number(count), String(one), String(many)));
  const conflicts = open ? `${counted(open, 'record changed', 'records changed')} on both sides.` : '';
  const failed = (result.failures ?? []).length;
  const unsynced = failed ? `${counted(failed, 'record', 'records')} could not be synced.` : '';
  // A record changed on both sides, or one that failed, is not in step: nothing moved then says only that.
  const left = [conflicts, unsynced].filter(Boolean);
  if (!parts.length) return left.join(' ') || 'Everything was already in step.';
  return [`${parts.join(', ')}.`, ...left].join(' ');
}

/**
 * The header chip's word for the status. Only a last pass that ended with
 * `ok` is "Synced": one that could not run, one that left records it could
 * not handle, and none finished yet are not.
 * @param {any} status
 */
export function chipText(status) {
  if (status.running) return 'Syncing…';
  if (status.conflicts.length) return 'Sync needs you';
  return status.lastResult?.ok === true ? 'Synced' : 'Not synced';
}

/** @param {any} status */
function showChip(status) {
  const chip = byId('local-sync-state');
  chip.hidden = !status.connected;
  chip.textContent = chipText(status);
}

/** @param {any} conflict */
function conflictItem(conflict) {
  const side = (/** @type {string} */ label, /** @type {any} */ state) =>
    element('div', { class: 'sync-side' }, element('strong', null, label), element('p', null, state ? state.body || state.title || '(empty)' : '(deleted)'));
  const settle = (/** @type {string} */ choice) => async () => {
    try {
      render(await api.resolve(conflict.id, choice));
      // The workspace's text may now be here, in a record the page shows.
      panel.memoryChanged();
    } catch (error) {
      say(error.message);
    }
  };
  return element('li', { class: 'sync-conflict' },
    element('p', { class: 'sync-conflict-title' }, conflict.title || '(untitled)'),
    element('div', { class: 'sync-sides' }, side('This computer', conflict.local), side('Workspace', conflict.remote)),
    element('div', { class: 'sync-buttons' },
      element('button', { type: 'button', onclick: settle('mine') }, 'Keep this computer’s'),
      element('button', { type: 'button', onclick: settle('theirs') }, 'Take the workspace’s')));
}

/**
 * Whether the last pass stopped because the workspace no longer accepts this
 * computer's sign-in: the person signs in again in the main-site tab, and the
 * next pass links this computer afresh. A workspace that could not be reached
 * is refused the same way, but signing in would not help: Sync now tries again.
 * @param {any} status
 */
export function needsSignInAgain(status) {
  const result = status.lastResult;
  return Boolean(status.connected && !status.running && result?.ok === false && result.status === 401 && result.error !== UNREACHABLE);
}

/**
 * The sign-in offer, `shown` or not. A workspace that cannot be reached is no
 * matter of signing in: then only Check again is offered, beside the sentence
 * that says so.
 * @param {boolean} shown @param {boolean} unreachable
 */
function showSignIn(shown, unreachable) {
  const offer = byId('sync-signin');
  offer.hidden = !shown;
  /** @type {HTMLElement} */ (offer.querySelector('p')).hidden = unreachable;
  byId('sync-open-workspace').hidden = unreachable;
}

/** @param {any} status */
function showConnected(status) {
  const link = status.link;
  byId('sync-summary').textContent = `This computer syncs with ${link.workspace ?? 'your workspace'}.`;
  byId('sync-fact-account').textContent = link.email ?? link.accountId;
  byId('sync-fact-local').textContent = link.localRoot ? link.localRoot.title : 'Everything on this computer';
  byId('sync-fact-remote').textContent = link.remoteRoot.title;
  byId('sync-fact-last').textContent = whenText(link.lastSyncAt);
  const progress = byId('sync-progress');
  progress.hidden = !status.progress;
  progress.textContent = status.progress?.step ?? '';
  byId('sync-result').textContent = status.running ? '' : resultText(status.lastResult, status.conflicts.length);
  const failures = status.running ? [] : status.lastResult?.failures ?? [];
  byId('sync-failures').replaceChildren(...failures.map((/** @type {any} */ failure) =>
    element('li', null, element('strong', null, failure.title || '(untitled)'), `: ${failure.reason}`)));
  byId('sync-conflicts-box').hidden = status.conflicts.length === 0;
  byId('sync-conflicts').replaceChildren(...status.conflicts.map(conflictItem));
  showSignIn(needsSignInAgain(status), false);
  /** @type {HTMLButtonElement} */ (byId('sync-run')).disabled = status.running;
  /** @type {HTMLButtonElement} */ (byId('sync-disconnect')).disabled = status.running;
  if (!status.running && !status.sameAccount && status.sessionAccount) {
    say('This computer is signed in to another workspace account than the one connected.');
  }
  moveFocusOnward(needsSignInAgain(status) ? 'sync-open-workspace' : 'sync-run');
}

/** @param {any} preview */
function showChoice(preview) {
  const unreachable = preview.reason === UNREACHABLE;
  showSignIn(Boolean(preview.needsSignIn), unreachable);
  byId('sync-form').hidden = Boolean(preview.needsSignIn);
  if (preview.needsSignIn) {
    say(preview.reason === SIGN_IN ? '' : preview.reason);
    moveFocusOnward(unreachable ? 'sync-retry' : 'sync-open-workspace');
    return;
  }
  byId('sync-account').textContent = preview.account.workspace ?? preview.account.email ?? preview.account.id ?? '';
  byId('sync-local-all').textContent = sizeText(preview.local.all);
  byId('sync-local-folders').replaceChildren(...preview.local.folders.map((/** @type {any} */ folder) =>
    element('label', null, element('input', { type: 'radio', name: 'local-root', value: folder.id }),
      ` ${folder.title} (${sizeText(folder)})`)));
  byId('sync-remote-folders').replaceChildren(...preview.remoteFolders.map((/** @type {any} */ folder) =>
    element('label', null, element('input', { type: 'radio', name: 'remote-root', value: folder.id }),
      ` ${folder.title ?? '(untitled)'}`)));
  byId('sync-plan').textContent = 'The first sync starts as soon as you connect.';
  moveFocusOnward('sync-connect');
}

/** @param {any} status */
function render(status) {
  // A look that had stopped (the program was away) starts again with the panel.
  followStatus();
  followRunning(status);
  panel.connected = status.connected;
  showChip(status);
  byId('sync-offer').hidden = status.connected;
  byId('sync-connected').hidden = !status.connected;
  if (status.connected) showConnected(status);
  if (panel.timer !== null) clearTimeout(panel.timer);
  panel.timer = status.running ? window.setTimeout(refresh, 1000) : null;
  if (!status.connected) {
    byId('sync-summary').textContent = 'This computer is not connected to a workspace.';
    api.preview().then(showChoice, (error) => say(error.message));
  }
}

async function refresh() {
  try {
    render(await api.status());
  } catch (error) {
    say(error?.message || 'Please try again.');
  }
}

/** Runs one of the panel's actions and shows the status it answers. @param {() => Promise<any>} call */
async function act(call) {
  say('');
  try {
    render(await call());
  } catch (error) {
    say(error.message);
  }
}

function connect(/** @type {SubmitEvent} */ event) {
  event.preventDefault();
  const form = /** @type {HTMLFormElement} */ (byId('sync-form'));
  const local = new FormData(form).get('local-root');
  const remote = new FormData(form).get('remote-root');
  const name = /** @type {HTMLInputElement} */ (byId('sync-create-name')).value;
  act(() => api.connect({ localRoot: local || null, remote: remote === CREATE ? { create: name } : { existing: remote } }));
}

/**
 * Wires the panel's controls once; `memoryChanged` is called when a sync
 * the page saw running has ended, or the workspace's side of a conflict was
 * taken: either may have brought records and files here.
 * @param {() => void} memoryChanged
 */
export function setUpSyncPanel(memoryChanged) {
  panel.memoryChanged = memoryChanged;
  byId('sync-form').addEventListener('submit', connect);
  byId('sync-run').addEventListener('click', () => act(api.run));
  byId('sync-disconnect').addEventListener('click', () => act(api.disconnect));
  // Connected, checking again is a pass: it is what asks the workspace.
  byId('sync-retry').addEventListener('click', () => (panel.connected ? act(api.run) : openSyncPanel()));
  // The window opens the workspace in its main-site tab, where the person
  // signs in and which sync then asks for the account.
  byId('sync-open-workspace').addEventListener('click', () => window.open('/?desktop=workspace', '_blank'));
}

/** The tag of the status the chip shows. @type {string | null} */
let chipTag = null;

/**
 * Keeps the header's chip on the status, whichever tab changed it: the
 * program holds a look at the status and answers once a pass started, moved
 * on or ended, or the link or its conflicts changed, and the next look goes
 * out from what the answer showed. A tab at rest costs one held request. The
 * first look, without a tag, is a plain read of the status. Without a status
 * (a failed look) the chip stays as it is; opening the panel looks again.
 */
const statusLooks = followChanges({
  tag: () => chipTag,
  readFirst: true,
  look: (changes) => api.status({ changes }),
  changed: (status, tag) => {
    chipTag = tag;
    followRunning(status);
    showChip(status);
  },
});
function followStatus() {
  statusLooks.send();
}

/**
 * The header's chip as the page opens, and from then on: whether this
 * computer syncs and how the last sync went. It reads the status only, so
 * opening Memory never asks the workspace anything.
 */
export function showSyncState() {
  followStatus();
}

/** Reads the status afresh each time the panel opens. */
export async function openSyncPanel() {
  say('');
  panel.parked = false;
  await refresh();
}
