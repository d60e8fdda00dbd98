// The inspection view of one environment of the fixed environment check:
// its limits and measurements, and the files it exported.
import { el, formatSize } from './devices.js';

export function mountInspector(root, shell, environmentId, hooks) {
  const id = encodeURIComponent(environmentId);
  const say = (text) => { root.querySelector('.compute-notice').textContent = text || ''; };
  root.replaceChildren(el('section', { class: 'inspector' }, el('h3', {}, 'Environment inspection'),
    el('p', { class: 'compute-notice', role: 'status' }), el('div', { class: 'inspector-body' })));
  const body = root.querySelector('.inspector-body');
  Promise.all([shell.request(`compute/workspaces/${id}/diagnostics`), shell.request(`compute/workspaces/${id}/files`)])
    .then(([diagnostics, files]) => {
      const limits = diagnostics.limits || {};
      body.replaceChildren(
        el('p', {}, `${limits.vcpus ?? '—'} vCPU · ${limits.memoryMiB ?? '—'} MiB memory · ${formatSize(limits.volumeBytes)} filesystem`),
        el('ul', {}, (files.files || []).map((file) => el('li', {}, `${file.key} · ${formatSize(file.bytes)}`))),
        diagnostics.terminalReason ? el('p', { class: 'muted' }, diagnostics.terminalReason) : null);
    })
    .catch((error) => hooks.onError(error, say));
}
