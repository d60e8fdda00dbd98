// @ts-check
// One function per route of the workspace connection panel, through the
// host's request (routes relative to /elvast/api/).

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

/** @param {HostRequest} request */
export function syncApi(request) {
  const post = (/** @type {string} */ route, /** @type {any} */ body = undefined) => request(route, { method: 'POST', body });
  return {
    // With `changes`, a look for changes of the status (shared/http.js).
    status: (/** @type {{changes?: {tag: string | null, wait?: number}}} */ options = {}) => request('local/sync/status', options),
    // What this computer could connect to: the workspace's top records.
    preview: () => request('local/sync/preview'),
    connect: (/** @type {{localRoot: string | null, remote: {create: string} | {existing: string}}} */ body) => post('local/sync/connect', body),
    run: () => post('local/sync/run'),
    disconnect: () => post('local/sync/disconnect'),
    resolve: (/** @type {string} */ conflictId, /** @type {string} */ choice) =>
      post(`local/sync/conflicts/${encodeURIComponent(conflictId)}/resolve`, { choice }),
  };
}
