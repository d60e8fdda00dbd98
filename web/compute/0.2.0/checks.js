// The fixed environment check of the hosted workspace computer: a blank
// isolated environment, created, started, checked and discarded. Never
// mounted on this computer, whose API refuses these routes.
import { actionRunner, el, formatTime, spaced } from './devices.js';
import { mountInspector } from './inspector.js';

const REFRESH_EVERY = 2000;

export function mountChecks(root, shell, hooks) {
  let state = null;
  let destroyed = false;
  const jobIds = new Map();
  const notice = el('p', { class: 'compute-notice', role: 'status' });
  const say = (text) => { notice.textContent = text || ''; };
  const actions = actionRunner(root, (error) => hooks.onError(error, say));
  const body = el('div');
  const inspection = el('div');

  const post = (route, payload = {}) => actions.run(async () => { await shell.request(route, { method: 'POST', body: payload }); await refresh(); });

  function environmentBlock(env) {
    const id = encodeURIComponent(env.id);
    const job = env.job || {};
    return el('li', {},
      el('div', { class: 'title' }, env.name || env.id, ' ', el('span', { class: 'local-chip' }, spaced(env.state))),
      el('div', { class: 'meta' }, `image ${env.image || ''} · created ${formatTime(env.createdAt)}`),
      job.state ? el('div', { class: 'meta' }, `check ${spaced(job.state)}${job.result ? ` · ${job.result}` : ''}`) : null,
      el('div', { class: 'buttons' },
        el('button', { type: 'button', class: 'secondary', onclick: () => mountInspector(inspection, shell, env.id, hooks) }, 'Inspect environment'),
        ['created', 'stopped'].includes(env.state) && !job.state ? el('button', { type: 'button', onclick: () => post(`compute/workspaces/${id}/start`) }, 'Start environment') : null,
        env.state === 'ready' ? el('button', { type: 'button', onclick: () => {
          if (!jobIds.has(env.id)) jobIds.set(env.id, crypto.randomUUID());
          post(`compute/workspaces/${id}/jobs`, { requestId: jobIds.get(env.id) });
        } }, 'Run environment check') : null,
        ['created', 'ready', 'running', 'stopping'].includes(env.state) ? el('button', { type: 'button', class: 'secondary', onclick: () => post(`compute/workspaces/${id}/stop`) }, 'Stop environment') : null,
        ['created', 'stopped'].includes(env.state) ? el('button', { type: 'button', class: 'danger', onclick: () => post(`compute/workspaces/${id}/discard`, {}) }, 'Discard environment') : null));
  }

  function draw() {
    if (destroyed || !state) return;
    const computer = state.computer || {};
    body.replaceChildren(
      el('h3', {}, computer.name || 'Workspace computer'),
      el('p', {}, computer.available ? 'Ready to run an isolated Linux environment' : 'Execution unavailable'),
      (computer.reasons || []).length ? el('ul', {}, computer.reasons.map((r) => el('li', {}, r))) : null,
      el('form', { onsubmit: (event) => {
        event.preventDefault();
        const includeExample = event.target.elements.example.checked;
        post('compute/workspaces', { requestId: crypto.randomUUID(), computerId: computer.id, inputs: [], includeExample });
      } },
      el('h3', {}, 'Blank environment'),
      el('label', { class: 'check' }, el('input', { type: 'checkbox', name: 'example' }), 'Include example repository'),
      el('div', { class: 'buttons' }, el('button', { type: 'submit' }, 'Create environment'))),
      el('ul', { class: 'local-list' }, (state.workspaces || []).map(environmentBlock)));
  }

  async function refresh() {
    await shell.validateSession();
    state = await shell.request('compute');
    draw();
  }

  root.replaceChildren(el('header', {}, el('h2', {}, 'Environment check')), notice, body, inspection);
  const timer = setInterval(() => { if (!actions.running) refresh().catch((error) => hooks.onError(error, say)); }, REFRESH_EVERY);
  const onFocus = () => refresh().catch((error) => hooks.onError(error, say));
  window.addEventListener('focus', onFocus);
  refresh().catch((error) => hooks.onError(error, say));
  return {
    canLeave: () => !actions.running,
    destroy: () => { destroyed = true; clearInterval(timer); window.removeEventListener('focus', onFocus); },
  };
}
