// The devices panel: this computer, its sandboxes, the computers kept here,
// the connected services, and the network view. Also the small page helpers
// the other panels of the application share.
import { computeApi } from './api.js';
import { formatDateTime } from '../../../shared/dates.js';
import { keepFocus } from '../../../shared/focus.js';
import { pressHold } from '../../../shared/press_hold.js';
import { eachSandbox, sandboxIntro } from './sandbox_words.js';
import { watchSetup } from './setup_watch.js';

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else node.setAttribute(key, value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function spaced(text) { return String(text ?? '').replace(/-/g, ' '); }

const SIZE_UNITS = [['GB', 2 ** 30], ['MB', 2 ** 20], ['KB', 2 ** 10]];

// Sizes read as a person writes them: "8 GB" and "1.5 MB", never "8192.0 MB".
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  for (const [unit, scale] of SIZE_UNITS) {
    if (n < scale) continue;
    const value = n / scale;
    const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
    return `${shown} ${unit}`;
  }
  return `${n} ${n === 1 ? 'byte' : 'bytes'}`;
}

// The function that shows a panel's notice line: an error is drawn as one,
// so a refusal never reads like the confirmation of a step done.
export function noticeSayer(line) {
  return (text, error = false) => {
    line.textContent = text || '';
    line.classList.toggle('error', Boolean(error && text));
  };
}

export function formatTime(text) {
  return formatDateTime(text) || '—';
}

// One action at a time, with every control of the panel disabled meanwhile;
// the keyboard comes back afterwards to where it was (`place` is the
// attribute that marks the panel's parts, see keepFocus; a panel without
// parts finds the control at its old place). `onStart` puts
// away what the last action left in the panel's notice, which the new one
// makes stale whatever its outcome.
export function actionRunner(root, onError, { onStart = () => {}, place = undefined } = {}) {
  let running = false;
  return {
    get running() { return running; },
    async run(work) {
      if (running) return undefined;
      running = true;
      onStart();
      const giveBack = keepFocus(root, { mark: place });
      const held = holdControls(root);
      try {
        return await work();
      } catch (error) {
        onError(error);
        return undefined;
      } finally {
        running = false;
        held.release();
        giveBack();
      }
    },
  };
}

const CONTROLS = 'button, input, select, textarea';

// Disables the controls of `root` until release(), those drawn there
// meanwhile too: an action that draws its panel before it is done (a
// sandbox opened once started) would otherwise offer buttons whose click
// is silently ignored. The drawing's own code has run to its end before
// the new controls are disabled, but no click can come in between. A
// control disabled for reasons of its own is left as it is.
function holdControls(root) {
  const held = new Set();
  const hold = (scope) => {
    const found = scope.matches(CONTROLS) ? [scope] : [...scope.querySelectorAll(CONTROLS)];
    for (const control of found) {
      if (control.disabled) continue;
      control.disabled = true;
      held.add(control);
    }
  };
  hold(root);
  const drawn = new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) if (node instanceof Element) hold(node);
    }
  });
  drawn.observe(root, { childList: true, subtree: true });
  return {
    release() {
      drawn.disconnect();
      for (const control of held) control.disabled = false;
    },
  };
}

const LIMIT_HOLDERS = { 'service-manager': 'your service manager', 'control-group': 'Elvast’s own control groups' };

function limitFigure(limit) {
  if (limit.kind === 'processes') return `${limit.value} processes`;
  if (limit.kind === 'processors') return `${limit.value} vCPU`;
  const mib = Math.round(Number(limit.value) / 2 ** 20);
  return mib >= 4096 && mib % 1024 === 0 ? `${mib / 1024} GiB memory` : `${mib} MiB memory`;
}

// What holds of a job's limits ({held, notHeld}): the figures that hold and
// who holds them, then one sentence for each that does not. `what` names
// the job ("Each run"); `extra` are further figures of it that always hold.
export function limitsBlock(holds, what, extra = []) {
  const held = holds?.held || [];
  const notHeld = holds?.notHeld || [];
  const figures = [...held.map(limitFigure), ...extra];
  if (!figures.length && !notHeld.length) return null;
  const holders = [...new Set(held.map((limit) => LIMIT_HOLDERS[limit.by] || limit.by))];
  return el('div', { class: 'limits', 'data-limits': what },
    figures.length ? el('div', { class: 'line' }, `${what}: ${figures.join(' · ')}`,
      holders.length ? `, held by ${holders.join(' and ')}.` : '.') : null,
    notHeld.length ? el('ul', { class: 'limits-not-held' }, notHeld.map((sentence) => el('li', {}, sentence))) : null);
}

const KIND_LABELS = {
  computer: 'Computer', 'raspberry-pi': 'Raspberry Pi', 'cloud-computer': 'Cloud computer', phone: 'Phone',
  tablet: 'Tablet', storage: 'Storage', router: 'Router', other: 'Other',
};

// A kind as a person reads it ("Raspberry Pi"), never its stored key.
export function kindLabel(kind) {
  return KIND_LABELS[kind] || spaced(kind);
}

function connectionText(connections) {
  return (connections || []).map((c) => `${spaced(c.method)} ${spaced(c.status)}${c.path ? ` via ${c.path}` : ''}${c.reason ? ` (${c.reason})` : ''}`).join('; ');
}

function platformText(platform) {
  if (!platform) return '';
  const parts = [platform.edition || platform.os, platform.arch];
  if (!platform.edition && platform.build) parts.push(`build ${platform.build}`);
  return parts.filter(Boolean).join(' · ');
}

// A card of the panel: `kind` for its look, `device` naming the one card
// among them. The keyboard is given back on the card of the same device
// after a redraw, so every card must have a name of its own: one shared by
// the cards of a kind sent it to the first of them, onto the same Remove of
// another kept computer.
function deviceCard(kind, device, ...children) {
  return el('article', { class: 'device-card', 'data-card': kind, 'data-device': device }, ...children);
}

export function mountDevices(root, shell, hooks) {
  const api = computeApi(shell.request);
  let overview = null;
  let view = 'devices';
  let destroyed = false;
  const notice = el('p', { class: 'compute-notice', role: 'status' });
  const body = el('div');
  const say = noticeSayer(notice);
  const actions = actionRunner(root, (error) => hooks.onError(error, say), { onStart: () => say(''), place: 'data-device' });
  // The cards are read again at any moment (another window's change): a
  // press held on one of them is let go before they are drawn anew.
  const presses = pressHold(root);

  const viewButton = (name, label) => el('button', {
    type: 'button', class: 'secondary', 'aria-pressed': String(view === name),
    onclick: () => { view = name; draw(); },
  }, label);

  function isolatedTarget() {
    return (overview?.computer?.execution || []).find((target) => target.kind === 'isolated');
  }

  const setup = watchSetup({
    needed: () => isolatedTarget()?.status === 'setup-required',
    visible: () => (shell.visible ? shell.visible() : document.visibilityState !== 'hidden'),
    read: () => refresh(),
  });

  // This system's image is made here from what the computer has, so Compute
  // offers to make it whenever it is the missing piece.
  function imageNeeded(isolated) {
    return isolated?.provider === 'bubblewrap' && (isolated.reasons || []).some((reason) => /sandbox image/.test(reason));
  }

  function computerCard() {
    const computer = overview.computer || {};
    const isolated = isolatedTarget();
    const execution = (computer.execution || []).map((t) => `${t.label}: ${spaced(t.status)}${t.reason ? `. ${t.reason}` : ''}`).join(' ')
      || computer.executionReason || 'Runs nothing from this workspace.';
    const kicker = computer.role === 'local' ? 'This computer' : computer.role === 'workspace' ? 'Workspace computer' : 'Computer';
    return deviceCard('computer', 'computer',
      el('span', { class: 'kicker' }, kicker),
      el('h3', {}, computer.name || 'This computer'),
      el('div', { class: 'line' }, [platformText(computer.platform), connectionText(computer.connections)].filter(Boolean).join(' · ')),
      el('div', { class: 'execution', 'data-status': isolated?.status || 'unavailable' }, execution),
      isolated?.fixture ? el('div', { class: 'line' }, 'Fixture runtime: no machine is started and nothing is isolated. Explicit local test mode only.') : null,
      isolated?.status === 'setup-required' ? el('details', {},
        el('summary', {}, `What to set up (${(isolated.setup || []).length})`),
        el('ol', {}, (isolated.setup || []).map((step) => el('li', {}, step))),
        el('p', {}, 'Elvast does not install packages, change system settings or restart this computer. Once these are done, this card changes by itself.'),
        imageNeeded(isolated) ? el('div', { class: 'buttons' }, el('button', {
          type: 'button',
          onclick: () => actions.run(async () => {
            say('Preparing the sandbox image from this computer’s own system folders…');
            const answer = await api.prepareImage();
            await refresh();
            say(answer?.prepared ? 'Sandbox image prepared and verified.' : 'The sandbox image was made but did not verify.');
          }),
        }, 'Prepare sandbox image')) : null) : null,
      computer.note ? el('div', { class: 'line' }, computer.note) : null,
      computer.hostControl?.note ? el('div', { class: 'line' }, computer.hostControl.note) : null);
  }

  function sandboxCard(sandbox) {
    return deviceCard('sandbox', `sandbox:${sandbox.id}`,
      el('span', { class: 'kicker' }, 'Sandbox on this computer'),
      el('h3', {}, sandbox.name),
      el('div', { class: 'line' }, [spaced(sandbox.state), `image ${sandbox.imageVersion || ''}`, connectionText(sandbox.connections),
        sandbox.network ? `network: ${sandbox.network}` : ''].filter(Boolean).join(' · ')),
      overview.notes?.discard ? el('div', { class: 'line' }, overview.notes.discard) : null,
      el('div', { class: 'buttons' }, el('button', { type: 'button', class: 'secondary', onclick: () => hooks.manageSandbox(sandbox.id) }, 'Manage sandbox')));
  }

  function createCard(sandboxes) {
    const isolated = isolatedTarget();
    const available = isolated?.available;
    const text = sandboxes.length
      ? (available ? eachSandbox(isolated) : null)
      : (available ? sandboxIntro(isolated) : 'None can be created until isolated execution is ready on this computer.');
    return deviceCard('create', 'create',
      el('span', { class: 'kicker' }, 'Sandboxes'),
      el('h3', {}, sandboxes.length ? 'Another sandbox' : 'No sandboxes yet'),
      text ? el('div', { class: 'line' }, text) : null,
      !available && isolated?.reason ? el('div', { class: 'line' }, isolated.reason) : null,
      available ? limitsBlock(isolated.limits?.holds, 'Each sandbox',
        isolated.limits?.volumeBytes ? [`${formatSize(isolated.limits.volumeBytes)} filesystem`] : []) : null,
      available ? el('div', { class: 'buttons' }, el('button', { type: 'button', onclick: () => hooks.createSandbox() }, 'Create a sandbox')) : null);
  }

  function remoteCard(computer) {
    // The card's own connection names its label and address; the list beside it only the states.
    const connection = computer.connection || (computer.connections || [])[0];
    return deviceCard('remote', `remote:${computer.id}`,
      el('span', { class: 'kicker' }, 'Remote computer'),
      el('h3', {}, computer.name),
      el('div', { class: 'line' }, kindLabel(computer.kind)),
      connection ? el('div', { class: 'line' }, `${connection.label || spaced(connection.method)}: ${connection.address || ''} · ${spaced(connection.status)}`) : el('div', { class: 'line' }, connectionText(computer.connections)),
      connection?.reason ? el('div', { class: 'line' }, connection.reason) : null,
      computer.executionReason ? el('div', { class: 'line' }, computer.executionReason) : null,
      el('div', { class: 'buttons' }, el('button', {
        type: 'button', class: 'danger',
        onclick: async (event) => {
          const next = placeAfterRemoval(event.currentTarget.closest('[data-card]'));
          await actions.run(async () => {
            await api.removeComputer(computer.id);
            await refresh();
          });
          // Only once the step has given the cards' buttons back: one still
          // held takes no keyboard.
          focusOnDevice(next);
        },
      }, 'Remove from this computer')));
  }

  // The card that takes a removed kept computer's place, named before the
  // removal takes the card away: the next kept computer, else the one before,
  // else the keep form.
  function placeAfterRemoval(card) {
    const cards = [...root.querySelectorAll('[data-card="remote"]')];
    const at = cards.indexOf(card);
    return (cards[at + 1] ?? cards[at - 1])?.dataset.device ?? 'keep';
  }

  // Where the keyboard goes once its card is gone, unless the person took it
  // elsewhere meanwhile.
  function focusOnDevice(device) {
    if (document.activeElement && document.activeElement !== document.body) return;
    const card = root.querySelector(`[data-device="${CSS.escape(device)}"]`);
    card?.querySelector('button, input, select, textarea')?.focus({ preventScroll: true });
  }

  // The keep form is drawn once and carried into every later drawing, so a
  // refresh (after another window's change, say) keeps what is typed in it,
  // and the caret where it was; only its own submit empties it.
  let keepForm = null;

  function keepFormElement() {
    const kinds = overview.kinds || Object.keys(KIND_LABELS).map((id) => ({ id, label: KIND_LABELS[id] }));
    const methods = overview.connectionMethods || [];
    const form = el('form', {
      onsubmit: (event) => {
        event.preventDefault();
        const data = new FormData(form);
        const body = { name: data.get('name'), kind: data.get('kind') };
        if (methods.length) body.connection = { method: data.get('method'), address: data.get('address') || '' };
        actions.run(async () => {
          await api.keepComputer(body);
          form.reset();
          await refresh();
          say('Computer kept. Connect it from the connections panel when you want to run work there.');
        });
      },
    },
    el('label', {}, 'Computer', el('input', { name: 'name', required: true, maxlength: 60, placeholder: 'Workshop Pi' })),
    el('label', {}, 'Kind', el('select', { name: 'kind' }, kinds.map((k) => (typeof k === 'string'
      ? el('option', { value: k }, KIND_LABELS[k] || k) : el('option', { value: k.id }, k.label || KIND_LABELS[k.id]))))),
    methods.length ? el('label', {}, 'Reached through', el('select', { name: 'method' }, methods.map((m) => el('option', { value: m.id }, m.label)))) : null,
    methods.length ? el('label', {}, 'Address', el('input', { name: 'address', maxlength: 200 }),
      el('small', { class: 'muted' }, 'A host name or address; leave it empty with “No address yet”. Nothing is contacted.')) : null,
    el('div', { class: 'buttons' }, el('button', { type: 'submit' }, 'Add remote computer')));
    return form;
  }

  function keepCard() {
    keepForm ??= keepFormElement();
    return deviceCard('keep', 'keep',
      el('span', { class: 'kicker' }, 'Keep a computer'),
      el('h3', {}, 'Keep a computer'),
      el('div', { class: 'line' }, 'Keeping a computer here runs nothing on it. Connect it over SSH with its own key before any work goes there.'),
      keepForm);
  }

  function serviceCards() {
    return (overview.services || []).map((service) => deviceCard('service', `service:${service.id}`,
      el('span', { class: 'kicker' }, 'Connected service'),
      el('h3', {}, service.name),
      el('div', { class: 'line' }, spaced(service.status), service.account?.email ? ` as ${service.account.email}` : ''),
      service.reason ? el('div', { class: 'line' }, service.reason) : null,
      el('div', { class: 'line' }, service.note),
      service.action ? el('div', { class: 'buttons' }, el('button', {
        type: 'button', class: 'secondary', onclick: () => shell.openWorkspace(service.action === 'open-workspace-devices' ? 'compute' : 'memory'),
      }, service.actionLabel || 'Open')) : null));
  }

  function networkView() {
    const discovery = overview.discovery || {};
    return el('div', { class: 'device-cards' }, el('article', { class: 'device-card' },
      el('h3', {}, 'Network'),
      discovery.reason ? el('div', { class: 'line' }, discovery.reason) : null,
      // This computer's note repeats the reason word for word; it is said once.
      overview.notes?.discovery && overview.notes.discovery !== discovery.reason ? el('div', { class: 'line' }, overview.notes.discovery) : null,
      shell.local ? el('div', { class: 'line' }, 'The computers you keep are on the Devices view with how they would be reached. Connecting one, or finding one nearby, is a later step; neither permits execution.') : null));
  }

  function draw() {
    if (destroyed) return;
    const giveBack = keepFocus(root, { mark: 'data-device' });
    drawViews();
    giveBack();
  }

  function drawViews() {
    const header = el('header', {}, el('h2', {}, 'Devices'),
      el('div', { class: 'compute-views' }, viewButton('devices', 'Devices'), viewButton('network', 'Network')));
    if (!overview) { root.replaceChildren(header, notice, body); return; }
    if (view === 'network') { body.replaceChildren(networkView()); root.replaceChildren(header, notice, body); return; }
    const sandboxes = overview.sandboxes || [];
    const computers = overview.computers || [];
    body.replaceChildren(el('div', { class: 'device-cards' },
      computerCard(), sandboxes.map(sandboxCard), createCard(sandboxes),
      computers.map(remoteCard), keepCard(), serviceCards()));
    root.replaceChildren(header, notice, body);
  }

  async function refresh() {
    try {
      overview = await api.devices();
    } catch (error) {
      if (error.status === 404) {
        overview = null;
        body.replaceChildren(el('article', { class: 'device-card' }, el('h3', {}, 'Devices is not on this workspace server yet')));
        return;
      }
      hooks.onError(error, say);
    }
    presses.draw(draw);
    setup.plan();
  }

  draw();
  refresh();
  return { refresh, canLeave: () => !actions.running, destroy: () => { destroyed = true; setup.stop(); presses.stop(); } };
}
