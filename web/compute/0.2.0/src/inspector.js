// @ts-check
// The inspection view of one environment of the fixed environment check: an
// overview of its limits and measurements, the read-only snapshots of its
// inputs, the results it exported (one can be exported or saved to Memory),
// and why its terminal is or is not offered.
import { actionRunner, el, formatSize, formatTime, noticeSayer } from './devices.js';

const CHECK_TITLE = 'Environment check';

const MEASUREMENTS = [
  ['cpuSeconds', 'CPU time', (/** @type {number} */ v) => `${v} s`],
  ['memoryPeakBytes', 'Peak memory', formatSize],
  ['diskBytes', 'Disk used', formatSize],
  ['networkBytes', 'Network', formatSize],
  ['startedAt', 'Started', formatTime],
  ['endedAt', 'Ended', formatTime],
];

/**
 * The bytes of an exported file as the answer carries them.
 * @param {{text?: string, base64?: string}} file
 */
function fileBytes(file) {
  if (typeof file.base64 === 'string') return Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  return new TextEncoder().encode(file.text ?? '');
}

/**
 * @param {HTMLElement} root
 * @param {any} shell
 * @param {string} environmentId
 * @param {{onError: (error: any, notice: (text: string, error?: boolean) => void) => void}} hooks
 */
export function mountInspector(root, shell, environmentId, hooks) {
  const id = encodeURIComponent(environmentId);
  const notice = el('p', { class: 'compute-notice', role: 'status' });
  const say = noticeSayer(notice);
  const body = el('div', { class: 'inspector-body' }, el('p', { class: 'muted' }, 'Reading the environment…'));
  const section = el('section', { class: 'inspector', 'aria-label': 'Environment inspection' },
    el('h3', {}, 'Environment inspection'), notice, body);
  root.replaceChildren(section);
  const actions = actionRunner(section, (error) => hooks.onError(error, say));
  /** @type {any} */
  let selected = null;

  function overview(/** @type {any} */ diagnostics) {
    const limits = diagnostics.limits || {};
    const measured = diagnostics.measurements || {};
    const rows = MEASUREMENTS.filter(([key]) => measured[/** @type {string} */ (key)] !== undefined && measured[/** @type {string} */ (key)] !== null)
      .map(([key, label, format]) => el('div', {}, el('dt', {}, /** @type {string} */ (label)),
        el('dd', {}, /** @type {(v: any) => string} */ (format)(measured[/** @type {string} */ (key)]))));
    return el('div', { class: 'inspector-overview' },
      el('p', {}, `${limits.vcpus ?? '—'} vCPU · ${limits.memoryMiB ?? '—'} MiB memory · ${formatSize(limits.volumeBytes)} filesystem`
        + (limits.timeoutSeconds ? ` · ${limits.timeoutSeconds} s time limit` : '')),
      rows.length ? el('dl', { class: 'inspector-measurements' }, rows) : el('p', { class: 'muted' }, 'Nothing measured yet.'));
  }

  function inputList(/** @type {any[]} */ inputs) {
    return el('div', {},
      el('h4', {}, 'Input snapshots (read-only)'),
      inputs.length ? el('ul', { class: 'file-list' }, inputs.map((input) => el('li', {},
        el('span', {}, input.title || input.key), el('span', { class: 'muted' }, formatSize(input.bytes)))))
        : el('p', { class: 'muted' }, 'No inputs were copied in.'));
  }

  function resultList(/** @type {any[]} */ results) {
    const exportButton = el('button', { type: 'button', class: 'secondary', disabled: true, onclick: () => exportSelected() }, 'Export selected file');
    const saveButton = el('button', { type: 'button', disabled: true, onclick: () => saveSelected() }, 'Save selected result to Memory');
    const canWrite = Array.isArray(shell.capabilities) && shell.capabilities.includes('memory:write');
    const choose = (/** @type {any} */ result) => {
      selected = result;
      exportButton.disabled = false;
      saveButton.disabled = !canWrite;
    };
    return el('div', {},
      el('h4', {}, 'Exported results'),
      results.length ? el('ul', { class: 'file-list' }, results.map((result) => el('li', {},
        el('label', { class: 'check' },
          el('input', { type: 'radio', name: `result-${environmentId}`, onchange: () => choose(result) }), result.key),
        el('span', { class: 'muted' }, formatSize(result.bytes)))))
        : el('p', { class: 'muted' }, 'The environment exported no results.'),
      results.length ? el('div', { class: 'buttons' }, exportButton, saveButton) : null);
  }

  function exportSelected() {
    if (!selected) return;
    const query = `key=${encodeURIComponent(selected.key)}&revision=${encodeURIComponent(selected.revision ?? '')}`;
    actions.run(async () => {
      const file = await shell.request(`compute/workspaces/${id}/file?${query}`);
      const blob = new Blob([fileBytes(file)], { type: file.contentType || 'application/octet-stream' });
      const link = el('a', { href: URL.createObjectURL(blob), download: String(selected.key).split('/').pop() || 'result' });
      link.click();
      setTimeout(() => URL.revokeObjectURL(/** @type {HTMLAnchorElement} */ (link).href), 0);
      say(`Exported ${selected.key}.`);
    });
  }

  function saveSelected() {
    if (!selected) return;
    actions.run(async () => {
      await shell.request(`compute/workspaces/${id}/files/save`,
        { method: 'POST', body: { key: selected.key, revision: selected.revision, title: CHECK_TITLE } });
      say(`Saved ${selected.key} to Memory.`);
    });
  }

  Promise.all([shell.request(`compute/workspaces/${id}/diagnostics`), shell.request(`compute/workspaces/${id}/files`)])
    .then(([diagnostics, files]) => {
      const listed = Array.isArray(files.files) ? files.files : [];
      const inputs = Array.isArray(files.inputs) ? files.inputs : listed.filter((file) => file.kind === 'input');
      const results = Array.isArray(files.results) ? files.results : listed.filter((file) => file.kind !== 'input');
      body.replaceChildren(
        overview(diagnostics),
        inputList(inputs),
        resultList(results),
        el('p', { class: 'muted' }, diagnostics.terminalReason || 'The terminal is offered while the environment runs.'));
    })
    .catch((error) => { body.replaceChildren(); hooks.onError(error, say); });
}
