// @ts-check
// The applications installed on this computer: each package's versions,
// the buttons that change which one is served, and the form that installs
// a package folder.
import { element } from '../../../shared/dom.js';
import { packageRow } from './packages.js';
import { section } from './sections.js';

/**
 * @param {any} list the package list, or null when packages are not available here
 * @param {{activate: (id: string, version: string) => void, rollback: (id: string) => void, install: (path: string) => void}} actions
 * @param {{id: string, version: string} | null} installed the version installed last, offered for use
 */
export function drawPackages(list, actions, installed) {
  const packages = (list?.packages ?? []).map(packageRow);
  const path = /** @type {HTMLInputElement} */ (element('input', { type: 'text', name: 'path', id: 'server-package-path',
    placeholder: '/home/you/my-package', autocomplete: 'off', spellcheck: 'false' }));
  const form = element('form', { class: 'server-install' },
    element('label', { for: 'server-package-path' }, 'Install a package folder'),
    element('div', { class: 'server-install-row' }, path, element('button', { type: 'submit' }, 'Install')),
    installed ? element('div', { class: 'server-installed' },
      element('button', { type: 'button', class: 'primary', onclick: () => actions.activate(installed.id, installed.version) }, `Use ${installed.version}`)) : null);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const folder = path.value.trim();
    if (folder) actions.install(folder);
  });
  return section('Applications', 'packages', 'The built-in applications and the package versions installed beside them. Versions are never changed in place.',
    list === null ? element('p', { class: 'server-muted' }, 'Packages are not available in this window.') : null,
    element('ul', { class: 'server-packages' }, packages.map((row) => element('li', { class: 'server-package', dataset: { package: row.id } },
      element('div', { class: 'server-agent-head' },
        element('strong', null, row.name),
        row.name !== row.id ? element('code', { class: 'server-muted' }, row.id) : null,
        row.active ? element('span', { class: 'server-chip accent' }, `Active ${row.active}`) : element('span', { class: 'server-chip' }, 'Not active')),
      element('dl', { class: 'server-facts compact' },
        element('dt', null, 'Built-in'), element('dd', null, row.bundled ?? 'none'),
        element('dt', null, 'Known good'), element('dd', null, row.knownGood ?? 'none'),
        element('dt', null, 'Installed'), element('dd', null, row.installed.length
          ? row.installed.map((v) => element('span', { class: `server-chip${v.active ? ' accent' : ''}` }, v.active ? `${v.version} · active` : v.version))
          : 'none')),
      row.failed.length ? element('ul', { class: 'server-failures' }, row.failed.map((f) =>
        element('li', null, element('strong', null, f.version), ` ${f.reason}`))) : null,
      row.usable.length || row.rollbackTo ? element('div', { class: 'server-buttons' },
        row.usable.map((version) => element('button', { type: 'button', onclick: () => actions.activate(row.id, version) }, `Use ${version}`)),
        row.rollbackTo ? element('button', { type: 'button', onclick: () => actions.rollback(row.id) }, `Back to ${row.rollbackTo}`) : null) : null))),
    list === null ? null : form);
}
