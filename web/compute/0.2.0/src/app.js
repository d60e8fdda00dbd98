// The Compute application: the devices panel and the environments panel
// (and, on the hosted workspace computer only, the fixed environment check).
import { el, mountDevices } from './devices.js';
import { mountEnvironments } from './environments.js';
import { besideModule } from '../../../shared/module_address.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';

const sheet = (name) => linkStylesheet(besideModule(name, import.meta.url));

export function mountCompute(host, shell) {
  // The areas are put in place, and a sandbox named by the route opened
  // (its terminal measures its cells), only once the sheets have loaded: a
  // busy computer would otherwise show them unstyled first.
  const sheets = [sheet('./devices.css'), sheet('./environments.css')];
  if (!shell.local) sheets.push(sheet('./inspector.css'));
  let destroyed = false;
  const route = (error, notice) => {
    if (error.status === 401) { shell.sessionExpired(); return; }
    if (error.status === 403) shell.validateSession().catch(() => {});
    notice(error.message, true);
  };
  const devicesArea = el('section', { class: 'compute-area', 'aria-label': 'Devices' });
  const environmentsArea = el('section', { class: 'compute-area', 'aria-label': 'Sandboxes' });
  const areas = [devicesArea, environmentsArea];
  host.replaceChildren();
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
    const checksArea = el('section', { class: 'compute-area', 'aria-label': 'Environment check' });
    areas.push(el('hr', { class: 'compute-rule' }), checksArea);
    import('./checks.js').then(({ mountChecks }) => { checks = mountChecks(checksArea, shell, { onError: route }); });
  }
  Promise.all(sheets).then(() => {
    if (destroyed) return;
    host.replaceChildren(...areas);
    const sandbox = shell.route?.().sandbox;
    if (sandbox) environments.open(sandbox);
  });
  return {
    // Reads the devices overview and the sandboxes again, after the host
    // page changed what they show.
    refresh: () => Promise.all([devices.refresh(), environments.refresh()]),
    canLeave: () => devices.canLeave() && environments.canLeave() && (!checks || checks.canLeave()),
    destroy: () => { destroyed = true; devices.destroy(); environments.destroy(); checks?.destroy(); host.replaceChildren(); },
  };
}
