// @ts-check
// One function per route the Server page calls, through the host's request.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

/** @param {HostRequest} request */
export function serverApi(request) {
  const post = (/** @type {string} */ route, /** @type {any} */ body) => request(route, { method: 'POST', body });
  return {
    status: () => request('server'),
    tools: () => request('tools'),
    packages: () => request('packages'),
    install: (/** @type {string} */ path) => post('packages/install', { path }),
    activate: (/** @type {string} */ id, /** @type {string} */ version) => post('packages/activate', { id, version }),
    rollback: (/** @type {string} */ id) => post('packages/rollback', { id }),
    curation: () => request('curation'),
    schedule: (/** @type {any} */ body) => post('curation/schedule', body),
    reviewNow: () => post('curation/run', {}),
  };
}
