// The environments panel: this computer's sandboxes, created, started,
// stopped, restarted and discarded here, and a running one used through its
// terminal sessions, its files and its details.
import { actionRunner, el, formatSize, formatTime, noticeSayer, spaced } from './devices.js';
import { Terminal } from './terminal.js';
import { computeApi } from './api.js';
import { sandboxIntro } from './sandbox_words.js';
import { askText, confirmAction } from '../../../shared/dialog.js';
import { keepFocus } from '../../../shared/focus.js';
import { pressHold } from '../../../shared/press_hold.js';

const OUTPUT_WAIT = 6000;
const REFRESH_EVERY = 4000;

function newRequestId() {
  return crypto.randomUUID ? crypto.randomUUID() : `req-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function decodeBase64(text) {
  const binary = atob(text || '');
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function mountEnvironments(root, shell, hooks) {
  const api = computeApi(shell.request);
  let answer = null;
  let open = null;     // {id, view}
  let tab = 'terminal';
  let folder = '';
  let listing = null;
  let file = null;
  let diagnostics = null;
  let attached = null; // session id
  let streamToken = 0;
  let pending = '';
  let sending = false;
  let destroyed = false;
  const requestIds = new Map();
  const notice = el('p', { class: 'compute-notice', id: 'environment-notice', role: 'status' });
  const say = noticeSayer(notice);
  // A refused step says why where the person looks: the notice stands above
  // the list, out of view of a detail's Files tab further down.
  const actions = actionRunner(root, (error) => {
    hooks.onError(error, say);
    draw();
    notice.scrollIntoView?.({ block: 'nearest' });
  }, { onStart: () => say(''), place: 'data-environment' });
  const list = el('div', { class: 'environment-list' });
  const detail = el('div', { class: 'environment-detail' });
  const createSlot = el('div');
  const runtimeLine = el('p', { class: 'muted environment-runtime' });
  const intro = el('p', { 'data-sandbox-intro': '' });
  const terminalElement = el('div');
  const terminal = new Terminal(terminalElement, (data) => typeInput(data), (cols, rows) => postResize(cols, rows));
  const sessionState = el('p', { class: 'muted', 'data-session-state': '' });
  // The panel is read again every few seconds, and whenever the window's
  // other panels change: a drawing of its own accord waits while a press is
  // held on it, since a button drawn anew under the pointer loses the click.
  const presses = pressHold(root);
  const redraw = () => presses.draw(draw);

  const environments = () => answer?.environments || [];

  function measure() {
    const probe = el('span', { class: 'terminal-probe' }, 'M'.repeat(20));
    terminalElement.append(probe);
    const width = probe.getBoundingClientRect().width / 20 || 8;
    const height = probe.getBoundingClientRect().height || 16;
    probe.remove();
    const box = terminalElement.getBoundingClientRect();
    const fit = (value, fallback, low, high) => Math.min(high, Math.max(low, Number.isFinite(value) && value > 0 ? value : fallback));
    return [fit(Math.floor((box.width - 8) / width), 80, 20, 400), fit(Math.floor((box.height - 8) / height), 24, 5, 60)];
  }

  async function refreshList() {
    answer = await api.sandboxes();
    if (open && !environments().some((env) => env.id === open.id)) { closeDetail(); }
    if (open) open.view = environments().find((env) => env.id === open.id);
  }

  function runtimeText() {
    const runtime = answer?.runtime;
    if (!runtime) return '';
    if (runtime.fixture) return runtime.isolation;
    if (runtime.available) return '';
    return `${runtime.label}: ${runtime.status === 'setup-required' ? 'setup required.' : 'unavailable.'} ${(runtime.reasons || []).join(' ')}`;
  }

  function createForm() {
    const runtime = answer?.runtime;
    if (!runtime?.available) return null;
    const networkOn = runtime.network?.available;
    const name = el('input', { name: 'name', maxlength: 60, placeholder: 'Sandbox' });
    const form = el('form', {
      class: 'environment-create',
      onsubmit: (event) => {
        event.preventDefault();
        const data = new FormData(form);
        const typed = String(data.get('name') || '');
        if (!requestIds.has(typed)) requestIds.set(typed, newRequestId());
        const body = { requestId: requestIds.get(typed), computerId: answer.computerId, network: data.get('network') };
        if (typed) body.name = typed;
        actions.run(async () => {
          await api.createSandbox(body);
          requestIds.delete(typed);
          name.value = '';
          await refreshList();
          await hooks.changed();
          say('Sandbox created. Start it to use it.');
          draw();
          // The new sandbox's card among the devices above grows the page; an
          // engine that keeps no scroll anchor then pushes this answer out of view.
          notice.scrollIntoView({ block: 'nearest' });
        });
      },
    },
    el('h3', {}, 'New sandbox'),
    el('div', { class: 'row' },
      el('label', {}, 'Name', name),
      el('label', {}, 'Network', el('select', { name: 'network' },
        el('option', { value: 'internet', disabled: !networkOn, selected: networkOn }, 'Internet only (never this computer or its network)'),
        el('option', { value: 'none', selected: !networkOn }, 'No network')))),
    el('div', { class: 'row' }, el('button', { type: 'submit' }, 'Create sandbox')));
    return form;
  }

  function lifecycle(env, action, label) {
    return el('button', {
      type: 'button', class: action === 'start' ? '' : 'secondary',
      onclick: () => actions.run(async () => {
        const reopen = open?.id === env.id && (action === 'stop' || action === 'restart');
        if (reopen) endSession();
        await api.sandboxAction(env.id, action);
        await refreshList();
        hooks.changed();
        if (action === 'start' && !open) await openSandbox(env.id);
        draw();
        // A restart ends every session of the open sandbox: its terminal
        // comes back as on opening, instead of a dead screen taking keys.
        if (reopen && action === 'restart' && tab === 'terminal') await openTerminal();
      }),
    }, label);
  }

  function environmentItem(env) {
    const live = (env.sessions || []).filter((s) => s.state === 'live').length;
    const buttons = [];
    if (env.state === 'running') buttons.push(el('button', { type: 'button', onclick: () => actions.run(() => openSandbox(env.id)) }, 'Open environment'));
    if (['created', 'stopped', 'failed'].includes(env.state)) buttons.push(lifecycle(env, 'start', 'Start'));
    if (env.state === 'running') buttons.push(lifecycle(env, 'stop', 'Stop'), lifecycle(env, 'restart', 'Restart'));
    if (env.capabilities?.discard) {
      buttons.push(el('button', {
        type: 'button', class: 'danger',
        onclick: async () => {
          if (!await confirmAction('Discarding deletes this sandbox’s private disk and every file on it. This cannot be undone.',
            { title: `Discard ${env.name}?`, confirm: 'Discard', danger: true })) return;
          actions.run(async () => {
            if (open?.id === env.id) closeDetail();
            await api.discardSandbox(env.id);
            await refreshList();
            hooks.changed();
            draw();
          });
        },
      }, 'Discard'));
    }
    return el('li', { 'data-environment': env.id },
      el('div', { class: 'title' }, env.name, ' ', el('span', { class: `local-chip ${env.state === 'running' ? 'good' : ''}` }, spaced(env.state))),
      el('div', { class: 'meta' }, `image ${env.imageVersion} · created ${formatTime(env.createdAt)} · ${env.starts} ${env.starts === 1 ? 'start' : 'starts'}`,
        live ? ` · ${live} live terminal ${live === 1 ? 'session' : 'sessions'}` : ''),
      el('div', { class: 'meta' }, `Private filesystem ${env.persistent?.path} · ${formatSize(env.persistent?.sizeBytes)} · ${formatSize(env.persistent?.allocatedBytes)} stored`),
      env.reason ? el('div', { class: 'meta' }, env.reason) : null,
      env.unsavedFiles ? el('div', { class: 'unsaved', role: 'status' }, env.unsavedFiles) : null,
      el('div', { class: 'buttons' }, buttons));
  }

  function endStream() { streamToken += 1; attached = null; }

  // The attached session is gone (closed, or its sandbox stopped or
  // restarted): its screen and its "Live session." go with it, since a
  // prompt left there would invite keys that no session takes.
  function endSession() {
    endStream();
    terminal.startOver();
    sessionState.textContent = '';
  }

  // The one terminal is shared by every sandbox opened here: what it showed
  // goes with the sandbox, so another one's detail never shows an old screen
  // (whose prompt would invite keys that no session is there to take).
  function closeDetail() { endStream(); terminal.startOver(); open = null; file = null; listing = null; diagnostics = null; }

  async function openSandbox(id) {
    await refreshList();
    const view = environments().find((env) => env.id === id);
    if (!view) { say('That sandbox is gone: a run’s machine is discarded when the run ends, and its files with it.'); draw(); return; }
    if (open?.id !== id) closeDetail();
    open = { id, view };
    tab = 'terminal';
    folder = '';
    file = null;
    draw();
    detail.scrollIntoView?.({ block: 'nearest' });
    await openTerminal();
  }

  async function openTerminal() {
    const env = open?.view;
    if (!env || env.state !== 'running' || env.capabilities?.terminal === false) return;
    const live = (env.sessions || []).filter((s) => s.state === 'live');
    if (live.length) { attach(live[0].id); return; }
    await newSession();
  }

  async function newSession() {
    const [cols, rows] = measure();
    const session = await api.openSession(open.id, cols, rows);
    await refreshList();
    attach(session.id);
  }

  function attach(sessionId) {
    endStream();
    attached = sessionId;
    const token = streamToken;
    // The session's output is read again from its start: nothing of another
    // session's stays above it.
    terminal.startOver();
    draw();
    const [cols, rows] = measure();
    terminal.resize(cols, rows);
    (async () => {
      let cursor = 0;
      while (token === streamToken && !destroyed) {
        let output;
        try {
          output = await api.sessionOutput(open.id, sessionId, cursor, OUTPUT_WAIT);
        } catch (error) {
          if (token === streamToken) hooks.onError(error, say);
          return;
        }
        if (token !== streamToken) return;
        cursor = output.cursor;
        if (output.trimmed) say('Earlier terminal output was dropped because this environment produced more than the stored scrollback.');
        if (output.base64) terminal.write(decodeBase64(output.base64));
        sessionState.textContent = output.live ? 'Live session.' : (output.endReason || 'This session ended.');
        if (!output.live || output.state === 'ended') {
          await refreshList().catch(() => {});
          if (token === streamToken) redraw();
          return;
        }
      }
    })();
  }

  function typeInput(data) {
    if (!attached || !open) return;
    pending += data;
    if (!sending) flushInput();
  }

  async function flushInput() {
    while (pending && attached && open) {
      const text = pending;
      pending = '';
      sending = true;
      try {
        await api.typeInto(open.id, attached, text);
      } catch (error) {
        hooks.onError(error, say);
      } finally {
        sending = false;
      }
    }
  }

  function postResize(cols, rows) {
    if (!attached || !open) return;
    api.resize(open.id, attached, cols, rows).catch(() => {});
  }

  function terminalTab(env) {
    if (env.state !== 'running') return [el('p', {}, 'This sandbox is not running.')];
    if (env.capabilities?.terminal === false) return [el('p', {}, env.inGuest || 'A terminal in this machine is not available from here.')];
    const sessions = (env.sessions || []).filter((s) => s.state === 'live');
    const bar = el('div', { class: 'session-bar' }, sessions.length
      ? sessions.map((s) => el('button', { type: 'button', class: 'secondary', 'aria-pressed': String(s.id === attached), onclick: () => attach(s.id) }, `Session ${s.id.slice(0, 8)}`))
      : el('span', { class: 'muted' }, 'No live sessions.'));
    return [bar, sessionState, terminalElement,
      el('div', { class: 'buttons' },
        el('button', { type: 'button', onclick: () => actions.run(newSession) }, 'New terminal session'),
        el('button', { type: 'button', class: 'secondary', disabled: !attached, onclick: () => actions.run(() => api.interrupt(env.id, attached)) }, 'Interrupt'),
        el('button', { type: 'button', class: 'secondary', disabled: !attached, onclick: () => actions.run(async () => {
          const closing = attached;
          endSession();
          await api.closeSession(env.id, closing);
          await refreshList();
          draw();
        }) }, 'Close session')),
      el('p', { class: 'muted' }, 'Typing goes straight to the shell in this environment. Terminal sessions keep running while this screen is closed, and reconnecting continues where the output left off.')];
  }

  async function loadFolder(path) {
    folder = path;
    file = null;
    listing = await api.files(open.id, path);
    draw();
  }

  async function openFile(path) {
    const read = await api.readFile(open.id, path);
    file = { ...read, path, status: '' };
    draw();
  }

  const joinPath = (name) => (folder ? `${folder}/${name}` : name);

  function filesTab(env) {
    if (env.state !== 'running') return [el('p', {}, 'Start this sandbox to browse its files.')];
    if (env.capabilities?.files === false) return [el('p', {}, env.inGuest || 'Files in this machine are not available from here.')];
    if (!listing) { actions.run(() => loadFolder(folder)); return [el('p', { class: 'muted' }, 'Reading the folder…')]; }
    const parts = folder ? folder.split('/') : [];
    const crumbs = el('nav', { class: 'breadcrumb' },
      el('button', { type: 'button', class: 'secondary', onclick: () => actions.run(() => loadFolder('')) }, listing.root),
      parts.map((part, i) => el('button', { type: 'button', class: 'secondary', onclick: () => actions.run(() => loadFolder(parts.slice(0, i + 1).join('/'))) }, part)));
    const entries = listing.entries || [];
    const rows = entries.length ? el('ul', { class: 'file-list' }, entries.map((entry) => el('li', {},
      el('button', {
        type: 'button', class: 'link',
        onclick: () => actions.run(async () => {
          if (entry.kind === 'folder') await loadFolder(joinPath(entry.name));
          else if (entry.kind === 'file') await openFile(joinPath(entry.name));
          else say('Only regular files can be opened from the file browser.');
        }),
      }, entry.kind === 'folder' ? '📁 ' : '📄 ', entry.name),
      el('span', { class: 'meta' }, entry.kind === 'folder' ? 'folder' : formatSize(entry.bytes), ' · ', formatTime(entry.modifiedAt)))))
      : el('p', { class: 'muted' }, 'This folder is empty.');
    const ask = (question, work) => async () => {
      const name = await askText(question, { confirm: 'Create', maxLength: 255 });
      if (name) actions.run(() => work(name));
    };
    const tools = el('div', { class: 'buttons' },
      el('button', { type: 'button', class: 'secondary', onclick: () => actions.run(() => loadFolder(folder)) }, 'Refresh'),
      el('button', { type: 'button', class: 'secondary', onclick: ask('Name of the new folder', async (name) => {
        await api.makeFolder(env.id, joinPath(name));
        await loadFolder(folder);
      }) }, 'New folder'),
      el('button', { type: 'button', class: 'secondary', onclick: ask('Name of the new file', async (name) => {
        await api.writeFile(env.id, joinPath(name), '', '');
        await loadFolder(folder);
      }) }, 'New file'));
    const out = [crumbs, rows, listing.truncated ? el('p', { class: 'muted' }, `Showing ${entries.length} of ${listing.total} entries.`) : null, tools];
    if (file) out.push(fileView(env));
    return out;
  }

  function fileView(env) {
    const editable = file.complete && !file.binary;
    const editor = el('textarea', { class: 'file-editor', readonly: !editable, spellcheck: 'false' });
    editor.value = file.text ?? '';
    const status = el('p', { class: 'muted' }, file.status);
    return el('div', { class: 'file-view' },
      el('h3', {}, file.path),
      el('p', { class: 'meta' }, formatSize(file.bytes), ' · changed ', formatTime(file.modifiedAt), file.complete ? '' : ` · showing the first ${formatSize(file.chunkBytes)}`),
      file.binary ? el('p', {}, 'This file is not text, so it cannot be shown or edited here.') : editor,
      status,
      el('div', { class: 'buttons' },
        editable ? el('button', { type: 'button', onclick: () => actions.run(async () => {
          const saved = await api.writeFile(env.id, file.path, editor.value, file.revision);
          file = { ...file, text: editor.value, revision: saved.revision, bytes: saved.bytes ?? file.bytes, modifiedAt: saved.modifiedAt ?? file.modifiedAt, status: `Saved in the environment. ${saved.warning || 'A terminal in this environment sees the new contents immediately.'}` };
          draw();
        }) }, 'Save to the environment') : null,
        el('button', { type: 'button', class: 'secondary', onclick: async () => {
          const name = await askText('New name', { title: `Rename ${file.path}`, value: file.path.split('/').pop(), confirm: 'Rename', maxLength: 255 });
          if (!name) return;
          actions.run(async () => {
            await api.renameFile(env.id, file.path, joinPath(name));
            await loadFolder(folder);
          });
        } }, 'Rename'),
        el('button', { type: 'button', class: 'danger', onclick: async () => {
          if (!await confirmAction(`Delete ${file.path} from this environment? This cannot be undone.`, { confirm: 'Delete', danger: true })) return;
          actions.run(async () => {
            await api.deleteFile(env.id, file.path);
            await loadFolder(folder);
          });
        } }, 'Delete')));
  }

  // Only the figures that hold; the sentences of the others follow the line.
  // The limits carry no figure (0) for terminal sessions and their stored
  // output: the sessions are counted by the sandbox's own limit, and no
  // figure is shown for the output rather than a false "0 bytes".
  function limitsLine(limits, sessionLimit) {
    const sessions = limits.sessions || sessionLimit;
    return [limits.vcpus != null ? `${limits.vcpus} vCPU` : null, limits.memoryMiB != null ? `${limits.memoryMiB} MiB memory` : null,
      limits.processes != null ? `${limits.processes} processes` : null, `${formatSize(limits.volumeBytes)} private filesystem`,
      sessions ? `${sessions} terminal ${sessions === 1 ? 'session' : 'sessions'}` : null,
      limits.uptimeSeconds === null ? 'No automatic uptime stop' : `${limits.uptimeSeconds / 3600} hour maximum uptime`,
      limits.idleSeconds === null ? 'No automatic idle stop' : `${limits.idleSeconds / 60} minute idle stop`,
      limits.scrollbackBytes ? `${formatSize(limits.scrollbackBytes)} stored terminal output` : null].filter(Boolean).join(' · ');
  }

  function detailsTab() {
    if (!diagnostics) { actions.run(async () => { diagnostics = await api.diagnostics(open.id); draw(); }); return [el('p', { class: 'muted' }, 'Reading the details…')]; }
    const d = diagnostics;
    const p = d.persistent || {};
    const guest = d.guest;
    const runtime = d.runtime || {};
    return [
      el('h3', {}, 'Configured limits'), el('p', { 'data-configured-limits': '' }, limitsLine(d.limits || {}, open.view?.sessionLimit)),
      (d.limits?.holds?.notHeld || []).length
        ? el('ul', { class: 'limits-not-held' }, d.limits.holds.notHeld.map((sentence) => el('li', {}, sentence))) : null,
      el('h3', {}, 'Measured'),
      el('p', {}, `${p.path} · `, p.guestUsedBytes !== null && p.guestUsedBytes !== undefined ? `${formatSize(p.guestUsedBytes)} used, ${formatSize(p.guestFreeBytes)} free` : 'guest usage unavailable while stopped',
        ` · ${formatSize(p.hostAllocatedBytes)} allocated on the computer`),
      el('p', {}, guest ? `Guest: ${guest.kernel ?? 'unknown kernel'}, up ${guest.uptimeSeconds} seconds, ${guest.guestSessions} ${guest.guestSessions === 1 ? 'shell session' : 'shell sessions'}` : (d.unavailable?.guest || 'The guest is not reachable.')),
      // A label that already names its provider ("… (bubblewrap)") is not followed by it again.
      el('p', {}, `Runtime: ${runtime.label}${runtime.label?.includes(`(${runtime.provider})`) ? '' : ` (${runtime.provider})`} · ${runtime.status}${runtime.fixture ? ' · fixture' : ''}`),
      el('h3', {}, 'Isolation and limitations'), el('p', {}, d.isolation),
      el('ul', {}, Object.values(d.notes || {}).map((note) => el('li', {}, note))),
      el('h3', {}, 'Terminal sessions'),
      (d.sessions || []).length ? el('ul', {}, d.sessions.map((s) => el('li', {}, `${s.id.slice(0, 8)} · ${s.state} · ${s.cols}×${s.rows} · opened ${formatTime(s.createdAt)}${s.endReason ? ` · ${s.endReason}` : ''}`))) : el('p', { class: 'muted' }, 'No sessions yet.'),
      el('h3', {}, 'Recent activity'),
      el('ul', {}, (d.activity || []).map((a) => el('li', {}, `${formatTime(a.at)} — ${a.event}`))),
    ];
  }

  function detailView() {
    const env = open.view;
    const stateLine = env.state === 'running'
      ? `${spaced(env.state)} · ${env.persistent?.path} is kept across stop and start. ${env.inGuest || (env.git?.paired ? `Git is signed in to your repositories on ${env.git.host}.` : env.git?.reason || '')}`
      : `${spaced(env.state)} · Start this sandbox to browse files or open a terminal.`;
    const tabButton = (name, label) => el('button', {
      type: 'button', class: 'secondary', role: 'tab', 'aria-selected': String(tab === name),
      onclick: () => { tab = name; if (name === 'files') listing = null; if (name === 'details') diagnostics = null; draw(); if (name === 'terminal' && !attached) actions.run(openTerminal); },
    }, label);
    const content = tab === 'terminal' ? terminalTab(env) : tab === 'files' ? filesTab(env) : detailsTab();
    return [el('h3', {}, env.name), el('p', { class: 'muted' }, stateLine),
      el('div', { class: 'tabs', role: 'tablist' }, tabButton('terminal', 'Terminal'), tabButton('files', 'Files'), tabButton('details', 'Details'),
        el('button', { type: 'button', class: 'secondary', onclick: () => { closeDetail(); draw(); } }, 'Close')),
      el('div', { class: 'tab-body' }, content)];
  }

  // The list and the detail are drawn anew every few seconds: the keyboard
  // stays on the control it was on, which would otherwise drop to the page.
  function draw() {
    if (destroyed) return;
    const giveBack = keepFocus(root, { mark: 'data-environment' });
    drawPanel();
    giveBack();
  }

  function drawPanel() {
    runtimeLine.textContent = runtimeText();
    const words = answer?.runtime ? sandboxIntro(answer.runtime) : null;
    intro.textContent = words ? `${words} It starts empty: no project and no agent.` : '';
    intro.hidden = !words;
    if (!createSlot.querySelector('input:focus')) createSlot.replaceChildren(...[createForm()].filter(Boolean));
    const envs = environments();
    list.replaceChildren(envs.length ? el('ul', { class: 'local-list' }, envs.map(environmentItem)) : el('p', { class: 'muted' }, 'No environments yet.'));
    // Redrawing moves the terminal screen; it keeps the keyboard if it had it.
    const typing = document.activeElement === terminalElement;
    if (open?.view) detail.replaceChildren(...detailView()); else detail.replaceChildren();
    if (typing && terminalElement.isConnected) terminalElement.focus();
    detail.classList.toggle('hidden', !open);
  }

  root.replaceChildren(
    el('header', {}, el('h2', {}, 'Sandboxes on this computer')),
    intro,
    el('p', { class: 'muted', 'data-notes': '' }),
    runtimeLine, notice, createSlot, list, detail);

  const refreshTimer = setInterval(() => {
    if (actions.running || !shell.visible()) return;
    refreshList().then(() => {
      if (tab === 'details' && open) return api.diagnostics(open.id).then((d) => { diagnostics = d; });
      return undefined;
    }).then(() => { if (tab === 'terminal' || !open) redraw(); }).catch((error) => hooks.onError(error, say));
  }, REFRESH_EVERY);
  const onResize = () => { if (attached) { const [cols, rows] = measure(); terminal.resize(cols, rows); } };
  window.addEventListener('resize', onResize);

  // The first read is no action: closing the page while it is on its way
  // loses nothing, and the person is not asked to wait for it.
  refreshList().then(() => {
    root.querySelector('[data-notes]').textContent = [answer?.notes?.persistent, answer?.notes?.network].filter(Boolean).join(' ');
    redraw();
  }).catch((error) => { hooks.onError(error, say); redraw(); });

  return {
    open: (id) => actions.run(() => openSandbox(id)),
    create: () => { const input = createSlot.querySelector('input[name="name"]'); input?.scrollIntoView({ block: 'center' }); input?.focus(); },
    // Reads the sandboxes again at once, as the timer does, after the host
    // page changed what they depend on (the image prepared, say).
    refresh: () => refreshList().then(() => { if (tab === 'terminal' || !open) redraw(); }).catch((error) => hooks.onError(error, say)),
    canLeave: () => !actions.running,
    destroy: () => { destroyed = true; endStream(); clearInterval(refreshTimer); window.removeEventListener('resize', onResize); presses.stop(); },
  };
}
