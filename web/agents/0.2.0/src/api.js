// @ts-check
// One function per route the Agents application calls, through the host's
// request. Changes send the revision of the agent or Canvas they were made on.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

const enc = encodeURIComponent;
const ifMatch = (/** @type {string} */ revision) => ({ 'If-Match': `"${revision}"` });

/** @param {HostRequest} request */
export function agentsApi(request) {
  return {
    list: () => request('agents'),
    read: (/** @type {string} */ id) => request(`agents/${enc(id)}`),
    create: (/** @type {any} */ body) => request('agents', { method: 'POST', body }),
    addManagers: () => request('agents/managers', { method: 'POST', body: {} }),
    edit: (/** @type {any} */ agent, /** @type {any} */ body) =>
      request(`agents/${enc(agent.id)}`, { method: 'PUT', body, headers: ifMatch(agent.revision) }),
    makeMain: (/** @type {any} */ agent) =>
      request(`agents/${enc(agent.id)}/main`, { method: 'POST', body: {}, headers: ifMatch(agent.revision) }),
    archive: (/** @type {any} */ agent) => request(`agents/${enc(agent.id)}`, { method: 'DELETE', headers: ifMatch(agent.revision) }),
    activity: (/** @type {string} */ id) => request(`agents/${enc(id)}/activity`),
    canvas: (/** @type {string} */ canvasId) => request(`canvas/canvases/${enc(canvasId)}`),
    putSetting: (/** @type {any} */ canvas, /** @type {string} */ setting, /** @type {any} */ value) =>
      request(`canvas/canvases/${enc(canvas.id)}/cards`, { method: 'POST', body: { setting, value }, headers: ifMatch(canvas.revision) }),
    models: () => request('chat/models'),
    chatgptStatus: () => request('chat/providers/chatgpt'),
    chatgptModels: () => request('chat/providers/chatgpt/models'),
  };
}
