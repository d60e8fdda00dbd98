// The Compute application: the devices panel and the environments panel
// (and, on the hosted workspace computer only, the fixed environment check).
import { el, mountDevices } from './devices.js';
import { mountEnvironments } from './environments.js';

function loadStyle(href) {
  if (document.querySelector(`link[href="${href}"]`)) return;
  document.head.append(el('link', { rel: 'stylesheet', href }));
}

export function mountCompute(host, shell) {
  loadStyle(new URL('./devices.css', import.meta.url).pathname);
  loadStyle(new URL('./environments.css', import.meta.url).pathname);
  const route = (error, notice) => {
    if (error.status === 401) { shell.sessionExpired(); return; }
    if (error.status === 403) shell.validateSession().catch(() => {});
    notice(error.message);
  };
  const devicesArea = el('section', { class: 'compute-area', 'aria-label': 'Devices' });
  const environmentsArea = el('section', { class: 'compute-area', 'aria-label': 'Sandboxes' });
  host.replaceChildren(devicesArea, environmentsArea);
  let environments = null;
  const devices = mountDevices(devicesArea, shell, {
    onError: route,
    manageSandbox: (id) => environments?.open(id),
    createSandbox: () => environments?.create(),
  });
  environments = mountEnvironments(environmentsArea, shell, {
    onError: route,
    changed: () => devices.refresh(),
  });
  let checks = null;
  if (!shell.local) {
    loadStyle(new URL('./inspector.css', import.meta.url).pathname);
    host.append(el('hr', { class: 'compute-rule' }));
    const checksArea = el('section', { class: 'compute-area', 'aria-label': 'Environment check' });
    host.append(checksArea);
    import('./checks.js').then(({ mountChecks }) => { checks = mountChecks(checksArea, shell, { onError: route }); });
  }
  const sandbox = shell.route?.().sandbox;
  if (sandbox) environments.open(sandbox);
  return {
    // Reads the devices overview again, after the host page changed what it shows.
    refresh: () => devices.refresh(),
    canLeave: () => devices.canLeave() && environments.canLeave() && (!checks || checks.canLeave()),
    destroy: () => { devices.destroy(); environments.destroy(); checks?.destroy(); host.replaceChildren(); },
  };
}
