// @ts-check
// One function per Canvas route the board calls, through the host's request.
// Every change sends the revision of the view it was made on.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

const enc = encodeURIComponent;
const ifMatch = (/** @type {string} */ revision) => ({ 'If-Match': `"${revision}"` });

/** @param {HostRequest} request */
export function canvasApi(request) {
  const canvas = (/** @type {string} */ route, /** @type {any} */ options) => request(`canvas/${route}`, options);
  return {
    list: () => canvas('canvases'),
    open: (/** @type {string} */ id) => canvas(`canvases/${enc(id)}`),
    openAnchor: (/** @type {string} */ kind, /** @type {string} */ id) => canvas(`anchors/${enc(kind)}/${enc(id)}`),
    addCard: (/** @type {any} */ view, /** @type {any} */ body) =>
      canvas(`canvases/${enc(view.id)}/cards`, { method: 'POST', body, headers: ifMatch(view.revision) }),
    changeCard: (/** @type {any} */ view, /** @type {string} */ cardId, /** @type {any} */ body) =>
      canvas(`canvases/${enc(view.id)}/cards/${enc(cardId)}`, { method: 'PUT', body, headers: ifMatch(view.revision) }),
    removeCard: (/** @type {any} */ view, /** @type {string} */ cardId) =>
      canvas(`canvases/${enc(view.id)}/cards/${enc(cardId)}`, { method: 'DELETE', headers: ifMatch(view.revision) }),
    addNote: (/** @type {any} */ view, /** @type {{title: string, text: string}} */ body) =>
      canvas(`canvases/${enc(view.id)}/notes`, { method: 'POST', body, headers: ifMatch(view.revision) }),
    remove: (/** @type {any} */ view) => canvas(`canvases/${enc(view.id)}`, { method: 'DELETE', headers: ifMatch(view.revision) }),
    sources: (/** @type {string} */ q, /** @type {string | null} */ after) =>
      canvas(`memory?${new URLSearchParams(after ? { q, after } : { q })}`),
    readRecord: (/** @type {string} */ id) => canvas(`memory/${enc(id)}`),
    saveRecord: (/** @type {any} */ record, /** @type {{title: string, text: string}} */ body) =>
      canvas(`memory/${enc(record.id)}`, { method: 'PUT', body, headers: ifMatch(record.revision) }),
  };
}
