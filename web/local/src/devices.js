// The Devices window of this computer: mounts the Compute application and
// adds the panels only this computer has: direct work with its folder
// grants, the sandbox image, the connection of each kept remote computer,
// and the runs. Every request is same-origin HTTP to the Devices API.
import { el, kindLabel, limitsBlock } from '../../compute/0.2.0/src/devices.js';
import { confirmAction } from '../../shared/dialog.js';
import { noticeLine } from '../../shared/notice.js';
import { computeApi } from '../../compute/0.2.0/src/api.js';
import { formatDateTime } from '../../shared/dates.js';
import { keepFocus } from '../../shared/focus.js';
import { awaitRunEnd } from './run_end.js';
import { OUTPUT_WAIT, runOutputBox } from './run_output.js';
import { followChanges } from '../../shared/held_look.js';
import { pressHold } from '../../shared/press_hold.js';
import { devicesRequest } from './devices_request.js';
import { focusedField, restoreTyped, typedFields } from './typed_fields.js';

const IMAGE_TIMEOUT = 25 * 60 * 1000;
// How long a cancelled run's card waits for the run to end before it is drawn.
const CANCEL_WAIT = 10000;

const $ = (id) => document.getElementById(id);
const state = {
  mount: 0, module: null, session: null, overview: null, host: null, runs: [], targets: null,
  connections: new Map(), scans: new Map(), busy: false, endedDuringAction: false, edited: new Set(), watching: null,
  watchToken: 0, output: null, presses: null, forceLater: false,
  overviewAsked: 0, overviewShown: 0, overviewTag: null, follow: null,
};

// Every request of the window; one that answers after the window mounted
// the application again is refused.
const request = devicesRequest(() => state.mount);

// Every route of the Devices window, as the Compute module names them.
const api = computeApi((route, options) => request(`api/${route}`, options));

// The window's one notice line. A step under way ("Granting…") stays until
// its result replaces it, however long the step takes.
let say = null;
function notice(text, error = false) {
  say ??= noticeLine($('local-notice'));
  say(text || '', error, { stay: Boolean(text) && text.endsWith('…') });
}

function drawTopRow() {
  const execution = state.overview?.computer?.execution || [];
  const isolated = execution.find((target) => target.kind === 'isolated');
  if (!isolated) return;
  const grants = state.overview.computer.hostControl?.grants ?? 0;
  const direct = grants ? `Direct work: ${grants} ${grants === 1 ? 'folder granted' : 'folders granted'}` : 'Direct work: no folder granted';
  const words = { available: 'ready', 'setup-required': 'setup required', unavailable: 'unavailable' };
  const row = $('local-runtime');
  row.textContent = `${direct} · ${isolated.label}: ${words[isolated.status] ?? isolated.status}`;
  row.dataset.status = isolated.status;
}

async function loadPanels() {
  const [host, runs, targets] = await Promise.all([
    api.host(), api.runs(), api.runTargets(),
  ]);
  state.host = host;
  state.runs = runs.runs || [];
  state.targets = targets;
  takeConnections();
}

// Each kept computer's connection comes with its card in the overview; a
// computer no longer kept takes its connection with it.
function takeConnections() {
  state.connections.clear();
  for (const computer of state.overview?.computers || []) {
    if (computer.ssh) state.connections.set(computer.id, computer.ssh);
  }
}

// The host and the module both read the overview, and their answers may
// arrive out of order: an answer older than the one shown is dropped, so the
// top row never goes back to how things stood before an action.
// Each read takes the tag of the state it shows, and the window looks on for
// changes from there.
async function readOverview(route = 'api/compute/devices', options = {}) {
  const asked = ++state.overviewAsked;
  const read = { tag: null };
  const answer = await request(route, { ...options, changes: read });
  if (asked > state.overviewShown) {
    state.overviewShown = asked;
    state.overview = answer;
    state.overviewTag = read.tag;
    drawTopRow();
  }
  state.follow?.send();
  return answer;
}

async function refreshAll({ keepTyping = false } = {}) {
  // The Devices cards below show the same runtime: they are read again too.
  await Promise.all([readOverview(), state.module?.refresh?.()]);
  await loadPanels();
  drawPanels(keepTyping);
}

// One action at a time. Its success changes what the panels show (a grant
// gone, a key prepared), so they are drawn anew at once, but only the form
// that was sent lets go of what was typed in it: a folder half typed into
// another form stays as it was.
async function act(label, work, result, form = null) {
  if (state.busy) return;
  state.busy = true;
  const giveBack = keepFocus($('local-panels'), { mark: 'data-place' });
  holdActions();
  notice(`${label}…`);
  try {
    const answer = await work();
    if (form) state.edited.delete(form);
    await refreshAll({ keepTyping: true });
    notice(typeof result === 'function' ? result(answer) : result || '');
  } catch (error) {
    // A refusal may still change what is kept: a connect that fails marks
    // the connection failed, with why, and it no longer takes runs. So
    // everything is read again, as after a success. A form typed in keeps
    // what was typed, so a refused command or folder can be corrected
    // instead of typed again.
    await refreshAll({ keepTyping: true }).catch(() => drawPanels(true));
    notice(error.message, true);
  } finally {
    state.busy = false;
    holdActions();
    giveBack();
    // A run that ended while this action was under way may have ended after
    // the action read the panels, which then show it still going.
    if (state.endedDuringAction) {
      state.endedDuringAction = false;
      refreshAll({ keepTyping: true }).catch((error) => notice(error.message, true));
    }
  }
}

// While an action runs, every button that starts another is shown
// unavailable: a click on it then would do nothing, and the person sees why
// instead of a step that silently never happened. A button that is
// unavailable for reasons of its own (Connect before a host key is
// confirmed) stays so afterwards.
function holdActions() {
  const host = $('local-panels');
  host.setAttribute('aria-busy', String(state.busy));
  for (const button of host.querySelectorAll('button[type="submit"], button[data-act]')) {
    if (state.busy && !button.disabled) {
      button.disabled = true;
      button.dataset.held = '';
    } else if (!state.busy && button.hasAttribute('data-held')) {
      button.disabled = false;
      button.removeAttribute('data-held');
    }
  }
}

function panel(title, chip, ...body) {
  return el('section', { class: 'local-panel', 'aria-label': title },
    el('header', {}, el('h2', {}, title), chip ? el('span', { class: `local-chip ${chip.kind || ''}` }, chip.text) : null),
    ...body);
}

// A form whose typing holds back redraws. Its last row of buttons (class
// "form-actions") gets "Reset fields", which lets the redraw happen again; a
// form with nothing to type in or choose (a lone button) has nothing to reset.
function trackedForm(name, onsubmit, ...fields) {
  const form = el('form', {
    'data-form': name,
    oninput: () => state.edited.add(name),
    onsubmit: (event) => { event.preventDefault(); onsubmit(new FormData(form), form); },
  }, ...fields);
  if (!form.querySelector('input, select, textarea')) return form;
  const reset = el('button', { type: 'button', class: 'secondary', onclick: () => { state.edited.delete(name); drawPanels(true); } }, 'Reset fields');
  const actions = [...form.querySelectorAll('.form-actions')].pop();
  if (actions) actions.append(reset);
  else form.append(el('div', { class: 'form-actions' }, reset));
  return form;
}

function grantCard(grant) {
  return el('li', { class: 'grant-card', 'data-place': `grant:${grant.id}` },
    el('div', { class: 'title' }, grant.name || grant.folder),
    el('code', { class: 'grant-folder' }, grant.folder, grant.present ? '' : ' (missing)'),
    el('div', { class: 'meta' }, 'Programs: ', grant.programs?.length ? grant.programs.map(programName).join(', ') : 'none',
      grant.apps ? ' · native applications may open files here' : ''),
    el('div', { class: 'buttons' }, el('button', {
      class: 'danger', type: 'button', 'data-act': true,
      onclick: () => act('Removing the grant', () => api.removeGrant(grant.id),
        'Grant removed for new runs. Any active run continues until you cancel it.'),
    }, 'Remove grant')));
}

// A granted program by the name the grant form gave it ("Shell (sh)"), not
// by its stored key, which for the shell is a word of another system.
function programName(key) {
  return (state.host?.programs || []).find((program) => program.id === key)?.label || key;
}

// One program a grant may run: its box, its name and what granting it means.
function programChoice(program) {
  return el('label', { class: `program${program.found ? '' : ' missing'}` },
    el('input', { type: 'checkbox', name: 'programs', value: program.id, disabled: !program.found }),
    el('span', {}, el('span', { class: 'program-name' }, program.label, program.found ? '' : ' (not found on this computer)'),
      el('small', {}, program.note)));
}

// The programs in three readable groups instead of one long column: the
// programs found here, the shells (any command at all), and the ones this
// computer does not have, folded away since they cannot be ticked.
function programGroups(programs) {
  const found = programs.filter((program) => program.found && !program.shell);
  const shells = programs.filter((program) => program.found && program.shell);
  const missing = programs.filter((program) => !program.found);
  return el('div', { class: 'program-groups' },
    found.length ? el('fieldset', { class: 'programs' }, el('legend', {}, 'Programs the work may start'), found.map(programChoice)) : null,
    shells.length ? el('fieldset', { class: 'programs shells' }, el('legend', {}, 'Shells: any command, as you'), shells.map(programChoice)) : null,
    missing.length ? el('details', { class: 'programs-missing' },
      el('summary', {}, `Not found on this computer (${missing.length})`),
      el('div', { class: 'programs' }, missing.map(programChoice))) : null);
}

function directPanel() {
  const host = state.host;
  if (!host) return null;
  const grants = host.grants || [];
  const list = grants.length
    ? el('ul', { class: 'grant-cards' }, grants.map(grantCard))
    : el('div', { class: 'ui-empty' }, el('strong', {}, 'No folder granted'),
      el('p', {}, 'No folder is granted. Nothing runs directly on this computer until you grant one.'));
  const folder = el('input', { name: 'folder', required: true, maxlength: 400, placeholder: '~/projects/site' });
  const form = trackedForm('grant', (data) => act('Granting', () => api.grantFolder({
    folder: data.get('folder'), programs: data.getAll('programs'), apps: data.get('apps') === 'on',
  }), 'Folder granted for direct work. Nothing ran.', 'grant'),
  el('h3', {}, 'Grant a folder'),
  el('div', { class: 'row' },
    el('label', {}, 'Folder to grant', folder),
    (host.projectFolders || []).length ? el('button', {
      type: 'button', class: 'secondary', onclick: () => { folder.value = host.projectFolders[0]; state.edited.add('grant'); },
    }, 'Use the Corvana project folders') : null),
  programGroups(host.programs || []),
  el('label', { class: 'check' }, el('input', { type: 'checkbox', name: 'apps' }), 'Native applications may open files in this folder'),
  el('div', { class: 'form-actions' }, el('button', { type: 'submit' }, 'Grant folder')));
  return panel('Direct work on this computer', { text: 'not isolated', kind: 'warn' },
    el('p', {}, host.note), el('p', { class: 'muted' }, el('strong', {}, 'Boundary: '), host.isolation),
    limitsBlock(host.limits, 'Each run'),
    host.agentConfinement ? el('p', { 'data-agent-confinement': '' }, host.agentConfinement) : null,
    el('div', { class: 'direct-columns' }, el('div', { class: 'direct-grants' }, el('h3', {}, 'Granted folders'), list), form));
}

function imagePanel() {
  const isolated = state.targets?.targets?.find((target) => target.kind === 'isolated');
  if (!isolated || isolated.provider !== 'bubblewrap') return null;
  const prepared = !(isolated.reasons || []).some((reason) => /sandbox image/i.test(reason));
  const form = prepared ? null : trackedForm('image', () => act('Preparing the sandbox image',
    () => api.prepareImage({ timeout: IMAGE_TIMEOUT }),
    (answer) => (answer?.prepared ? 'Image prepared and verified.' : 'The image was made but did not verify; see the card.'), 'image'),
  el('div', { class: 'form-actions' }, el('button', { type: 'submit' }, 'Prepare image')));
  return panel('Sandbox image', { text: prepared ? 'prepared' : 'not prepared', kind: prepared ? 'good' : 'warn' },
    el('p', {}, `Sandboxes start from the image ${isolated.imageVersion || 'bubblewrap-0.1.0'}: this computer’s own system folders, read-only, and Elvast’s guest agent. Preparing copies and checks the agent under this program’s data folder; nothing is downloaded.`), form);
}

function connectionBlock(computer) {
  const ssh = state.connections.get(computer.id);
  const parts = [el('div', { class: 'title' }, computer.name, ' ', el('span', { class: 'meta' }, kindLabel(computer.kind)))];
  if (ssh?.clientReason) parts.push(el('p', { class: 'muted' }, ssh.clientReason));
  if (!ssh || ssh.state === 'none') {
    parts.push(trackedForm(`prepare-${computer.id}`, (data) => act('Preparing a key', () => api.prepareConnection(computer.id, {
      user: data.get('user'), host: data.get('host'), port: Number(data.get('port') || 22),
    }), 'Key prepared. Install the public key on the computer, then scan and confirm its host key.', `prepare-${computer.id}`),
    el('div', { class: 'row' },
      el('label', {}, 'Account', el('input', { name: 'user', required: true, maxlength: 32, placeholder: 'pi' })),
      el('label', {}, 'Host', el('input', { name: 'host', required: true, maxlength: 253, value: computer.connection?.address || computer.address || '' })),
      el('label', {}, 'Port', el('input', { name: 'port', type: 'number', min: 1, max: 65535, value: 22 }))),
    el('div', { class: 'form-actions' }, el('button', { type: 'submit' }, 'Prepare key'))));
    return el('li', { 'data-place': `computer:${computer.id}` }, ...parts);
  }
  const stateKind = ssh.state === 'connected' ? 'good' : ssh.state === 'failed' ? 'bad' : '';
  parts.push(el('div', { class: 'meta' }, el('span', { class: `local-chip ${stateKind}` }, ssh.state.replace(/-/g, ' ')), ' ', ssh.label || '',
    ssh.platform ? ` · ${ssh.platform}` : '', ssh.programs?.length ? ` · has ${ssh.programs.join(', ')}` : ''));
  if (ssh.lastError) parts.push(el('p', { class: 'muted' }, ssh.lastError));
  if (ssh.publicKey) {
    parts.push(el('p', {}, `Install this public key in ~/.ssh/authorized_keys of ${ssh.user} on the computer:`),
      el('div', { class: 'key-text' }, ssh.publicKey));
  }
  parts.push(el('p', {}, 'Host key: ', ssh.hostFingerprint ? [el('code', {}, ssh.hostFingerprint), ' confirmed'] : 'not confirmed yet'));
  const scan = state.scans.get(computer.id);
  if (scan) {
    // The key already confirmed says so in place of a button that would
    // confirm it again.
    parts.push(el('ul', { class: 'local-list' }, (scan.keys || []).map((key) => el('li', {},
      el('code', {}, key.fingerprint), ' ', el('span', { class: 'meta' }, key.kind), ' ',
      key.fingerprint === ssh.hostFingerprint ? el('span', { class: 'local-chip good' }, 'confirmed')
        : el('button', { type: 'button', class: 'secondary', 'data-act': true, onclick: () => act('Confirming the host key', () => api.confirmHostKey(computer.id, key.fingerprint),
          'Host key confirmed. Connect when the public key is installed there.') }, 'Confirm this one')))));
    if (scan.note) parts.push(el('p', { class: 'muted' }, ...withCode(scan.note)));
  }
  const connected = ssh.state === 'connected';
  parts.push(el('div', { class: 'buttons' },
    el('button', { type: 'button', class: 'secondary', 'data-act': true, onclick: () => act('Scanning the host key', async () => {
      state.scans.set(computer.id, await api.scanHostKey(computer.id));
    }, 'Compare a fingerprint with the one the computer shows, then confirm it.') }, 'Scan host key'),
    el('button', { type: 'button', 'data-act': true, disabled: !ssh.hostFingerprint, onclick: () => act('Connecting', () => api.connect(computer.id),
      (answer) => `Connected as ${answer.label} (${answer.platform}).`) }, connected ? 'Connect again' : 'Connect'),
    connected ? el('button', { type: 'button', class: 'secondary', 'data-act': true, onclick: () => act('Disconnecting', () => api.disconnect(computer.id),
      'Disconnected. The key stays; connect again when you want.') }, 'Disconnect') : null,
    el('button', { type: 'button', class: 'danger', 'data-act': true, onclick: async () => {
      const sure = await confirmAction('Revoke the key for this computer? The key pair and the pinned host key are deleted here; the computer stays kept.',
        { title: 'Revoke key', confirm: 'Revoke key', danger: true });
      if (sure) act('Revoking', () => api.revokeKey(computer.id), 'Key revoked.');
    } }, 'Revoke key')));
  if (connected) parts.push(el('p', { class: 'muted' }, `Target: direct work on ${computer.name} as ${ssh.label}. `, computer.executionReason || ''));
  return el('li', { 'data-place': `computer:${computer.id}` }, ...parts);
}

// A text whose `quoted` runs are commands to type, shown as code rather
// than with their quotation marks.
function withCode(text) {
  const parts = String(text).split('`');
  if (parts.length % 2 === 0) return [String(text)];
  return parts.map((part, index) => (index % 2 ? el('code', {}, part) : part));
}

function remotePanel() {
  const computers = state.overview?.computers || [];
  if (!computers.length) return null;
  return panel('Remote computers: connections', { text: 'SSH, your own key' },
    el('ul', { class: 'local-list' }, computers.map(connectionBlock)));
}

function firstLine(text) {
  const line = String(text || '').split('\n')[0];
  return line.length > 120 ? `${line.slice(0, 120)}…` : line;
}

function runForm() {
  const targets = (state.targets?.targets || []).filter((target) => target.available && target.capabilities?.run !== false);
  const grants = state.host?.grants || [];
  if (!targets.length || !grants.length) {
    return el('p', { class: 'muted' }, 'Grant a folder to start a run; a run works in a granted folder on one of the targets above.');
  }
  const sandboxes = (state.targets?.sandboxes || []);
  const form = trackedForm('run', (data) => {
    const targetId = data.get('target');
    const body = {
      targetId,
      task: { kind: data.get('kind'), [data.get('kind') === 'agent' ? 'prompt' : 'command']: data.get('task') },
      folder: { kind: 'grant', grantId: data.get('grant'), path: data.get('path') || undefined },
      timeoutSeconds: Number(data.get('timeout') || 1800),
    };
    if (targetId.endsWith(':sandbox')) body.sandboxId = data.get('sandbox');
    act('Starting the run', async () => {
      const run = await api.startRun(body);
      state.watching = run.id;
      return run;
    }, 'Run started. Its output follows below.', 'run');
  },
  el('div', { class: 'row' },
    el('label', { class: 'wide' }, 'Where', el('select', { name: 'target' }, targets.map((target) => el('option', { value: target.id }, target.label)))),
    sandboxes.length ? el('label', { 'data-sandbox-choice': '' }, 'Sandbox', el('select', { name: 'sandbox' }, sandboxes.map((sandbox) => el('option', { value: sandbox.id }, `${sandbox.name} (${sandbox.state})`)))) : null,
    el('label', {}, 'Folder', el('select', { name: 'grant' }, grants.map((grant) => el('option', { value: grant.id }, grant.folder)))),
    el('label', {}, 'Task', el('select', { name: 'kind' }, el('option', { value: 'command' }, 'Command'), el('option', { value: 'agent' }, 'Agent prompt'))),
    el('label', {}, 'Time limit (seconds)', el('input', { name: 'timeout', type: 'number', min: 1, max: 21600, value: 1800 }))),
  el('label', {}, 'Command or prompt', el('textarea', { name: 'task', required: true })),
  el('div', { class: 'form-actions' }, el('button', { type: 'submit' }, 'Start run')));
  // The sandbox is asked for only where a sandbox runs the work, and the
  // example follows the target: direct work here names its granted program
  // first, a sandbox or another computer takes a script for its shell.
  const followTarget = () => {
    const target = form.elements.namedItem('target').value;
    const choice = form.querySelector('[data-sandbox-choice]');
    if (choice) choice.hidden = !target.endsWith(':sandbox');
    const agent = form.elements.namedItem('kind').value === 'agent';
    form.elements.namedItem('task').placeholder = agent ? 'What the agent should do in this folder'
      : target === `${state.targets?.computerId}:direct` ? 'sh echo hello; sleep 1; echo done' : 'echo hello; sleep 1; echo done';
  };
  form.addEventListener('change', followTarget);
  followTarget();
  return form;
}

function runsPanel() {
  const runs = state.runs;
  const list = el('ul', { class: 'local-list' }, runs.map((run) => {
    const item = el('li', { 'data-run': run.id, 'data-place': `run:${run.id}` },
      el('div', { class: 'title' }, run.task.kind === 'agent' ? 'Agent: ' : '', firstLine(run.task.text), ' ',
        el('span', { class: `local-chip ${run.state === 'finished' ? 'good' : run.state === 'failed' ? 'bad' : ''}` }, run.state)),
      el('div', { class: 'meta' }, run.target.label, ' · ', el('em', {}, run.target.boundary)),
      el('div', { class: 'meta' }, run.folder, ' · ', formatDateTime(run.createdAt),
        run.exitCode !== null && run.exitCode !== undefined ? ` · exit ${run.exitCode}` : '', run.reason ? ` · ${run.reason}` : ''),
      el('div', { class: 'buttons' },
        el('button', { type: 'button', class: 'secondary', onclick: () => { state.watching = state.watching === run.id ? null : run.id; stopWatching(); drawPanels(true); } },
          state.watching === run.id ? 'Hide output' : 'Output'),
        run.active ? el('button', { type: 'button', class: 'danger', 'data-act': true, onclick: () => act('Cancelling', () => cancelRun(run.id), 'Cancel requested.') }, 'Cancel') : null));
    if (state.watching === run.id) item.append(watchedOutput(run));
    return item;
  }));
  return el('section', { class: 'local-panel wide', 'aria-label': 'Runs' },
    el('header', {}, el('h2', {}, 'Runs'), el('span', { class: 'muted' }, runs.length ? `${runs.length} kept` : 'none yet')),
    runForm(), runs.length ? list : null);
}

// The watched run's screen outlives the panels' redraws, which every poll of
// the overview makes: a new screen would read the whole output again and
// blink under the person's eyes. It is made anew only when another run is
// watched or the watched one ends (its kept output is then read once).
function watchedOutput(run) {
  const key = `${run.id}:${run.active ? 'live' : 'ended'}`;
  if (state.output?.key !== key) state.output = { key, box: outputBox(run) };
  return state.output.box;
}

function stopWatching() {
  state.output = null;
  state.watchToken += 1;
}

// A cancel is only asked of the run: it ends a moment later, once its
// programs have stopped and their last output is in. The action waits for
// that end, for a while at most, so the card drawn after it says canceled
// instead of still going, whether its output is watched or not.
async function cancelRun(id) {
  await api.cancelRun(id);
  await awaitRunEnd(api, id, { most: CANCEL_WAIT, wait: OUTPUT_WAIT });
}

// The watched run's output, followed live while it goes.
function outputBox(run) {
  const token = ++state.watchToken;
  return runOutputBox(run, {
    api,
    label: `Output of ${firstLine(run.task.text)}`,
    watched: () => token === state.watchToken,
    ended: async () => {
      if (state.busy) state.endedDuringAction = true;
      else await refreshAll().catch((error) => notice(error.message, true));
    },
  });
}

// A redraw of its own accord (the overview read again) waits while anything
// is typed; a forced one (an action done, a run watched) draws at once and
// gives each form still being edited back what was typed in it. Either
// waits while a press is held on the panels, so that the click it becomes
// reaches the button pressed, not a stand-in drawn under the pointer.
function drawPanels(force = false) {
  if (state.edited.size && !force) return;
  const host = $('local-panels');
  state.presses ??= pressHold(host);
  state.forceLater ||= force;
  state.presses.draw(() => {
    const forced = state.forceLater;
    state.forceLater = false;
    drawPanelsNow(host, forced);
  });
}

function drawPanelsNow(host, force) {
  if (state.edited.size && !force) return;
  // A field of a form is found again by its form; any other control (a
  // run's Output, a connection's Scan host key) by the card it is on.
  const focused = focusedField(host) || keepFocus(host, { mark: 'data-place' });
  const typed = typedFields(host, state.edited);
  host.replaceChildren(...[directPanel(), imagePanel(), remotePanel(), runsPanel()].filter(Boolean));
  restoreTyped(host, typed, state.edited);
  holdActions();
  focused?.();
  showAskedSection();
}

// Another application sends the person here to grant a folder (`#grant`,
// Corvana's blocked job): the form comes into view, wherever the page was
// scrolled, once it is drawn. The address lets go of the wish, so the same
// request made again is a change the page hears.
let askedSection = null;
function takeAskedSection() {
  if (location.hash !== '#grant') return;
  askedSection = 'grant';
  history.replaceState(history.state, '', location.pathname + location.search);
  showAskedSection();
}
function showAskedSection() {
  const form = askedSection && document.querySelector(`form[data-form="${askedSection}"]`);
  if (!form) return;
  askedSection = null;
  form.scrollIntoView({ block: 'start' });
  form.querySelector('input[name="folder"]')?.focus({ preventScroll: true });
}
window.addEventListener('hashchange', takeAskedSection);
takeAskedSection();

function routeParameters() { return Object.fromEntries(new URLSearchParams(location.hash.slice(1))); }

async function mount() {
  state.mount += 1;
  try { state.module?.destroy?.(); } catch { /* a module that fails to let go is replaced anyway */ }
  state.module = null;
  state.follow?.stop();
  // The window follows what another Devices window, or a run, changes on
  // this computer: a look at the overview is answered as soon as the devices
  // changed (a computer kept or connected, a sandbox started).
  state.follow = followChanges({
    look: (changes) => request('api/compute/devices', { changes }),
    tag: () => state.overviewTag,
    changed: (answer, tag) => {
      // An action under way reads the overview itself, and its reads send
      // the next look with the tag they end at.
      if (state.busy) return false;
      // A read of the window's own (an action's, just ended) already shows
      // the state the look found: drawing it again would only replace what
      // the person is looking at.
      if (tag && tag === state.overviewTag) return true;
      return refreshAll({ keepTyping: true }).catch(() => {});
    },
  });
  notice('');
  try {
    state.session = await api.session();
    const { mountCompute } = await import('/elvast/compute/0.2.0/app.js');
    const shell = {
      interfaceVersion: 1,
      accountId: state.session.id,
      capabilities: ['compute:manage'],
      embedded: false,
      local: true,
      version: '0.2.0',
      request: async (route, options = {}) => {
        // A step taken in the module's panels (a sandbox made, a file saved)
        // puts away what the window's last own action left in its notice,
        // which would otherwise float over those panels' controls for good.
        if (options.method && options.method !== 'GET' && !state.busy) notice('');
        if (route !== 'compute/devices' || (options.method && options.method !== 'GET')) return request(`api/${route}`, options);
        const answer = await readOverview(`api/${route}`, options);
        // The module reads the overview after its own actions (a computer
        // kept or removed, a sandbox made or started): this computer's panels
        // follow at once, the run form's targets and sandboxes with them,
        // keeping what is typed in their forms.
        takeConnections();
        drawPanels(true);
        loadPanels().then(() => drawPanels(true), (error) => notice(error.message, true));
        return answer;
      },
      visible: () => document.visibilityState !== 'hidden',
      validateSession: () => api.session(),
      sessionExpired: () => location.reload(),
      reloadApplication: () => mount(),
      route: routeParameters,
      setRoute: () => {},
      openRecord: () => {},
      openApplication: () => {},
      openWorkspace: (name) => window.open(`/?desktop=${name === 'compute' ? 'workspace-devices' : 'workspace'}`),
    };
    state.module = mountCompute($('app-host'), shell);
    await refreshAll();
  } catch (error) {
    notice(error.message, true);
  }
}

window.__elvastLocalDevices = Object.freeze({
  busy: () => state.busy || state.edited.size > 0 || (state.module && state.module.canLeave && !state.module.canLeave())
    || state.runs.some((run) => run.active),
});
window.addEventListener('beforeunload', (event) => {
  if (state.module && state.module.canLeave && !state.module.canLeave()) { event.preventDefault(); event.returnValue = ''; }
});

mount();
