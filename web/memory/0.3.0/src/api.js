// @ts-check
// One function per Memory API route the application calls, through the host's request.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

const enc = encodeURIComponent;
const ifMatch = (/** @type {string} */ revision) => ({ 'If-Match': revision });

/** @param {HostRequest} request */
export function memoryApi(request) {
  const memory = (/** @type {string} */ route, /** @type {any} */ options) => request(`memory/${route}`, options);
  return {
    // With `changes`, the listing's tag is kept there; see the request's `changes` option.
    list: (/** @type {string} */ query, /** @type {{ tag: string | null, wait?: number } | undefined} */ changes) =>
      memory(`records?${query}`, changes ? { changes } : undefined),
    placeDetails: (/** @type {string} */ scope) => memory(`records?${new URLSearchParams({ scope, limit: '1' })}`),
    children: (/** @type {string} */ scope, /** @type {{ tag: string | null } | undefined} */ changes) =>
      memory(`records?${new URLSearchParams({ scope, sort: 'title', dir: 'asc', limit: '100' })}`, changes ? { changes } : undefined),
    graph: (/** @type {number} */ depth, /** @type {string | null} */ root) =>
      memory(`graph?${new URLSearchParams(root ? { depth: String(depth), root } : { depth: String(depth) })}`),
    views: (/** @type {string} */ scope) => memory(`views?${new URLSearchParams({ scope })}`),
    saveView: (/** @type {any} */ view, /** @type {any} */ body) =>
      memory(`views/${enc(view.id)}`, { method: 'PUT', body, headers: ifMatch(view.revision) }),
    createView: (/** @type {any} */ body) => memory('views', { method: 'POST', body }),
    choose: (/** @type {string} */ scope, /** @type {string | null} */ viewId) =>
      memory('choice', { method: 'PUT', body: { scope, viewId } }),
    deleteView: (/** @type {any} */ view) => memory(`views/${enc(view.id)}`, { method: 'DELETE', headers: ifMatch(view.revision) }),
    schema: (/** @type {string} */ scope) => memory(`schema?${new URLSearchParams({ scope })}`),
    // The place is the route's query; the body holds the declarations alone.
    saveSchema: (/** @type {string} */ scope, /** @type {any[]} */ properties, /** @type {string | null} */ revision) =>
      memory(`schema?${new URLSearchParams({ scope })}`, { method: 'PUT', body: { properties }, headers: revision ? ifMatch(revision) : {} }),
    search: (/** @type {string} */ q, /** @type {number} */ limit = 0) =>
      memory(`search?${new URLSearchParams(limit ? { q, limit: String(limit) } : { q })}`),
    create: (/** @type {any} */ body) => memory('records', { method: 'POST', body }),
    read: (/** @type {string} */ id) => memory(`records/${enc(id)}`),
    update: (/** @type {string} */ id, /** @type {string} */ revision, /** @type {any} */ body) =>
      memory(`records/${enc(id)}`, { method: 'PUT', body, headers: ifMatch(revision) }),
    move: (/** @type {string} */ id, /** @type {string} */ revision, /** @type {any} */ placement) =>
      memory(`records/${enc(id)}/move`, { method: 'POST', body: placement, headers: ifMatch(revision) }),
    remove: (/** @type {string} */ id, /** @type {string} */ revision) =>
      memory(`records/${enc(id)}`, { method: 'DELETE', headers: ifMatch(revision) }),
    history: (/** @type {string} */ id) => memory(`records/${enc(id)}/history`),
    links: (/** @type {string} */ id) => memory(`records/${enc(id)}/links`),
    fork: (/** @type {string} */ id, /** @type {number | undefined} */ seq) =>
      memory(`records/${enc(id)}/fork`, { method: 'POST', body: seq === undefined ? {} : { seq } }),
    link: (/** @type {string} */ sourceId, /** @type {string} */ targetId, /** @type {string} */ type) =>
      memory('edges', { method: 'POST', body: { sourceId, targetId, type } }),
    unlink: (/** @type {string} */ id) => memory(`edges/${enc(id)}`, { method: 'DELETE' }),
    upload: (/** @type {File} */ file) =>
      memory(`blobs?${new URLSearchParams({ name: file.name, type: file.type || 'application/octet-stream' })}`, {
        method: 'POST', raw: file, timeout: 180000,
      }),
    usage: () => memory('usage'),
    // One action of a record's live room (hosted only: this computer has none).
    live: (/** @type {string} */ room, /** @type {string} */ action, /** @type {any} */ body, /** @type {AbortSignal | undefined} */ signal) =>
      memory(`live/${enc(room)}/${enc(action)}`, { method: 'POST', body, signal, timeout: 9500 }),
    trash: () => memory('trash'),
    restore: (/** @type {string} */ id) => memory(`records/${enc(id)}/restore`, { method: 'POST', body: {} }),
    purge: (/** @type {string} */ id) => memory(`records/${enc(id)}/purge`, { method: 'POST', body: {} }),
    // The Canvas takes a card only under the revision it was read at, so the
    // home Canvas is read first.
    addToCanvas: async (/** @type {string} */ recordId) => {
      const home = await request('canvas/canvases/home');
      return request('canvas/canvases/home/cards', { method: 'POST', body: { recordId }, headers: { 'If-Match': `"${home.revision}"` } });
    },
  };
}

/** Where a stored file is shown and downloaded. @param {string} id @param {boolean} [download] */
export function contentAddress(id, download = false) {
  return `/elvast/api/memory/records/${enc(id)}/content${download ? '?download' : ''}`;
}
