// @ts-check
// The fixed environment check of the hosted workspace computer: a blank
// isolated environment, created with optional Memory inputs, started,
// checked, saved to Memory and discarded. Never mounted on this computer,
// whose API refuses these routes.
import { actionRunner, el, formatSize, formatTime, noticeSayer, spaced } from './devices.js';
import { mountInspector } from './inspector.js';
import { confirmAction } from '../../../shared/dialog.js';
import { keepFocus } from '../../../shared/focus.js';
import { pressHold } from '../../../shared/press_hold.js';

const REFRESH_EVERY = 2000;
const CHECK_TITLE = 'Environment check';

/**
 * The body of a create. A create that failed is sent again with the same
 * request id, so a create the server did finish is not made twice; other
 * inputs make it a new create.
 * @param {{requestId: string, computerId: string, inputs: {id: string, revision: string}[], includeExample: boolean} | null} pending
 * @param {{computerId: string, inputs: {id: string, revision: string}[], includeExample: boolean}} wanted
 * @param {() => string} newId
 */
export function createBody(pending, wanted, newId) {
  const same = pending && pending.computerId === wanted.computerId && pending.includeExample === wanted.includeExample
    && JSON.stringify(pending.inputs) === JSON.stringify(wanted.inputs);
  return same && pending ? pending : { requestId: newId(), ...wanted };
}

/** @param {{job?: {result?: unknown, saved?: boolean}}} env */
const hasUnsavedResult = (env) => Boolean(env.job && env.job.result && !env.job.saved);

/**
 * @param {HTMLElement} root
 * @param {any} shell
 * @param {{onError: (error: any, notice: (text: string, error?: boolean) => void) => void}} hooks
 */
export function mountChecks(root, shell, hooks) {
  /** @type {any} */
  let state = null;
  let destroyed = false;
  /** @type {Map<string, string>} one job request per environment for the life of the page */
  const jobIds = new Map();
  /** @type {Map<string, {id: string, revision: string, title: string}>} the Memory records chosen as inputs */
  const chosen = new Map();
  /** @type {any[]} */
  let records = [];
  /** @type {string | null | undefined} */
  let nextCursor;
  /** @type {any} */
  let pendingCreate = null;
  let includeExample = false;
  const capabilities = Array.isArray(shell.capabilities) ? shell.capabilities : [];
  const canRead = capabilities.includes('memory:read');
  const canWrite = capabilities.includes('memory:write');

  const notice = el('p', { class: 'compute-notice', role: 'status' });
  const say = noticeSayer(notice);
  const actions = actionRunner(root, (error) => hooks.onError(error, say), { place: 'data-environment' });
  const computerBlock = el('div', { class: 'check-computer' });
  const createBlock = el('form', { class: 'environment-create', 'data-form': 'environment' });
  const list = el('ul', { class: 'local-list' });
  const inspection = el('div');
  // A button drawn anew between its press and its release loses the click
  // (Discard environment asked nothing): a reading that comes then is drawn
  // once the press is let go.
  const presses = pressHold(root);

  const act = (/** @type {() => Promise<unknown>} */ work) => actions.run(async () => { await work(); await refresh(); });
  const post = (/** @type {string} */ route, payload = {}) => act(() => shell.request(route, { method: 'POST', body: payload }));

  async function loadInputs() {
    if (!canRead || nextCursor === null) return;
    const query = nextCursor ? `?after=${encodeURIComponent(nextCursor)}` : '';
    const page = await shell.request(`compute/inputs${query}`);
    records = records.concat(page.records || []);
    nextCursor = page.nextCursor || null;
    drawCreate();
  }

  function createEnvironment() {
    const computer = state?.computer || {};
    const wanted = {
      computerId: computer.id,
      inputs: [...chosen.values()].map(({ id, revision }) => ({ id, revision })),
      includeExample,
    };
    pendingCreate = createBody(pendingCreate, wanted, () => crypto.randomUUID());
    const body = pendingCreate;
    return act(async () => {
      await shell.request('compute/workspaces', { method: 'POST', body });
      pendingCreate = null;
      chosen.clear();
      say('Environment created.');
    });
  }

  async function discard(/** @type {any} */ env) {
    const unsaved = hasUnsavedResult(env);
    if (unsaved && !await confirmAction('This result has not been saved. Cancel to save it first, or discard and lose the temporary result.',
      { title: 'Discard environment', confirm: 'Discard', danger: true })) return;
    post(`compute/workspaces/${encodeURIComponent(env.id)}/discard`, unsaved ? { confirmUnsaved: true } : {});
  }

  function inputChoices() {
    if (!canRead) return el('p', { class: 'muted' }, 'Input copying is disabled in Apps. You can run with no records.');
    return el('fieldset', { class: 'check-inputs' },
      el('legend', {}, 'Memory inputs (optional)'),
      records.length ? el('ul', { class: 'file-list' }, records.map((record) => el('li', {},
        el('label', { class: 'check' },
          el('input', {
            type: 'checkbox',
            checked: chosen.has(record.id),
            onchange: (/** @type {Event} */ event) => {
              const box = /** @type {HTMLInputElement} */ (event.target);
              if (box.checked) chosen.set(record.id, { id: record.id, revision: record.revision, title: record.title });
              else chosen.delete(record.id);
            },
          }),
          record.title || record.id),
        record.type ? el('span', { class: 'muted' }, spaced(record.type)) : null)))
        : el('p', { class: 'muted' }, 'No records to copy in.'),
      nextCursor ? el('button', { type: 'button', class: 'secondary', onclick: () => actions.run(loadInputs) }, 'More records') : null);
  }

  function drawCreate() {
    if (destroyed) return;
    createBlock.replaceChildren(
      el('h3', {}, 'Blank environment'),
      el('p', { class: 'muted' }, 'A new isolated environment with nothing of yours in it but the inputs you choose.'),
      inputChoices(),
      el('label', { class: 'check' },
        el('input', { type: 'checkbox', name: 'example', checked: includeExample, onchange: (/** @type {Event} */ event) => {
          includeExample = /** @type {HTMLInputElement} */ (event.target).checked;
        } }),
        'Include example repository'),
      el('div', { class: 'buttons' }, el('button', { type: 'submit', disabled: !state?.computer?.available }, 'Create environment')));
  }

  function jobBlock(/** @type {any} */ job) {
    if (!job || !job.state) return null;
    return el('div', { class: 'check-job' },
      el('div', { class: 'meta' }, `Check ${spaced(job.state)}`, job.result ? ` · ${job.result}` : '', job.saved ? ' · saved to Memory' : ''),
      job.log ? el('pre', { class: 'check-log' }, String(job.log)) : null);
  }

  function environmentBlock(/** @type {any} */ env) {
    const id = encodeURIComponent(env.id);
    const job = env.job || {};
    const inputs = Array.isArray(env.inputs) ? env.inputs : [];
    const repository = env.repository && (env.repository.name || env.repository.url);
    return el('li', { 'data-environment': env.id },
      el('div', { class: 'title' }, env.name || env.id, ' ', el('span', { class: 'local-chip' }, spaced(env.state))),
      el('div', { class: 'meta' }, `Image ${env.image || '—'} · created ${formatTime(env.createdAt)}`),
      el('div', { class: 'meta' }, inputs.length
        ? `Inputs: ${inputs.map((/** @type {any} */ input) => input.title || input.id).join(', ')}`
        : 'No inputs', repository ? ` · repository ${repository}` : ''),
      jobBlock(job),
      el('div', { class: 'buttons' },
        el('button', { type: 'button', class: 'secondary', onclick: () => mountInspector(inspection, shell, env.id, hooks) }, 'Inspect environment'),
        ['created', 'stopped'].includes(env.state) && !job.state ? el('button', { type: 'button', onclick: () => post(`compute/workspaces/${id}/start`) }, 'Start environment') : null,
        env.state === 'ready' ? el('button', { type: 'button', onclick: () => {
          if (!jobIds.has(env.id)) jobIds.set(env.id, crypto.randomUUID());
          post(`compute/workspaces/${id}/jobs`, { requestId: jobIds.get(env.id) });
        } }, 'Run environment check') : null,
        ['created', 'ready', 'running', 'stopping'].includes(env.state) ? el('button', { type: 'button', class: 'secondary', onclick: () => post(`compute/workspaces/${id}/stop`) }, 'Stop environment') : null,
        ['created', 'stopped'].includes(env.state) ? el('button', { type: 'button', class: 'danger', onclick: () => discard(env) }, 'Discard environment') : null,
        hasUnsavedResult(env) ? el('button', {
          type: 'button',
          disabled: !canWrite,
          title: canWrite ? null : 'Saving to Memory is not allowed for this application.',
          onclick: () => post(`compute/jobs/${encodeURIComponent(job.id)}/save`, { title: CHECK_TITLE }),
        }, 'Save result to Memory') : null));
  }

  // The list is drawn anew every two seconds: the keyboard stays with the
  // environment it was on, which would otherwise drop to the page.
  function draw() {
    if (destroyed || !state) return;
    const giveBack = keepFocus(root, { mark: 'data-environment' });
    drawAreas();
    giveBack();
  }

  function drawAreas() {
    const computer = state.computer || {};
    const limits = computer.limits || {};
    const reasons = Array.isArray(computer.reasons) ? computer.reasons : [];
    computerBlock.replaceChildren(
      el('h3', {}, computer.name || 'Workspace computer'),
      el('p', { class: computer.available ? 'execution available' : 'execution unavailable' },
        computer.available ? 'Ready to run an isolated Linux environment' : 'Execution unavailable'),
      reasons.length ? el('ul', {}, reasons.map((/** @type {string} */ reason) => el('li', {}, reason))) : null,
      computer.isolation ? el('p', { class: 'muted' }, computer.isolation) : null,
      limits.vcpus || limits.memoryMiB || limits.volumeBytes
        ? el('p', { class: 'muted' }, `Each environment: ${limits.vcpus ?? '—'} vCPU · ${limits.memoryMiB ?? '—'} MiB memory · ${formatSize(limits.volumeBytes)} filesystem`)
        : null);
    const environments = Array.isArray(state.workspaces) ? state.workspaces : [];
    list.replaceChildren(...(environments.length ? environments.map(environmentBlock)
      : [el('li', { class: 'muted' }, 'No environments yet.')]));
    if (!createBlock.childElementCount) drawCreate();
    else createBlock.querySelector('button[type="submit"]')?.toggleAttribute('disabled', !computer.available);
  }

  async function refresh() {
    await shell.validateSession();
    state = await shell.request('compute');
    presses.draw(draw);
  }

  createBlock.addEventListener('submit', (event) => { event.preventDefault(); createEnvironment(); });
  root.replaceChildren(el('header', {}, el('h2', {}, CHECK_TITLE)), notice, computerBlock, createBlock, list, inspection);
  const report = (/** @type {any} */ error) => hooks.onError(error, say);
  const timer = setInterval(() => { if (!actions.running) refresh().catch(report); }, REFRESH_EVERY);
  const onFocus = () => { if (!actions.running) refresh().catch(report); };
  window.addEventListener('focus', onFocus);
  refresh().then(loadInputs).catch(report);
  return {
    canLeave: () => !actions.running,
    destroy: () => { destroyed = true; clearInterval(timer); window.removeEventListener('focus', onFocus); presses.stop(); },
  };
}
