// @ts-check
// One function per route the Compute application calls for this computer's
// devices and sandboxes, through the host's request.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

const enc = encodeURIComponent;

/** @param {HostRequest} request */
export function computeApi(request) {
  const post = (/** @type {string} */ route, /** @type {any} */ body = {}) => request(route, { method: 'POST', body });
  const sandbox = (/** @type {string} */ id, rest = '') => `compute/environments/${enc(id)}${rest}`;
  const session = (/** @type {string} */ id, /** @type {string} */ sessionId, /** @type {string} */ rest) =>
    sandbox(id, `/sessions/${enc(sessionId)}${rest}`);
  const connection = (/** @type {string} */ id, /** @type {string} */ rest) => `compute/devices/computers/${enc(id)}/connection${rest}`;
  return {
    devices: () => request('compute/devices'),
    keepComputer: (/** @type {any} */ body) => post('compute/devices/computers', body),
    removeComputer: (/** @type {string} */ id) => post(`compute/devices/computers/${enc(id)}/remove`),
    sandboxes: () => request('compute/environments'),
    createSandbox: (/** @type {any} */ body) => post('compute/environments', body),
    // start, stop, restart and the other actions a sandbox's card offers
    sandboxAction: (/** @type {string} */ id, /** @type {string} */ action) => post(sandbox(id, `/${action}`)),
    discardSandbox: (/** @type {string} */ id) => post(sandbox(id, '/discard'), { confirmDiscard: true }),
    diagnostics: (/** @type {string} */ id) => request(sandbox(id, '/diagnostics')),
    openSession: (/** @type {string} */ id, /** @type {number} */ cols, /** @type {number} */ rows) =>
      post(sandbox(id, '/sessions'), { cols, rows }),
    sessionOutput: (/** @type {string} */ id, /** @type {string} */ sessionId, /** @type {number} */ after, /** @type {number} */ wait) =>
      request(session(id, sessionId, `/output?after=${after}&wait=${wait}`)),
    typeInto: (/** @type {string} */ id, /** @type {string} */ sessionId, /** @type {string} */ text) =>
      post(session(id, sessionId, '/input'), { text }),
    resize: (/** @type {string} */ id, /** @type {string} */ sessionId, /** @type {number} */ cols, /** @type {number} */ rows) =>
      post(session(id, sessionId, '/resize'), { cols, rows }),
    interrupt: (/** @type {string} */ id, /** @type {string} */ sessionId) => post(session(id, sessionId, '/interrupt'), { signal: 'INT' }),
    closeSession: (/** @type {string} */ id, /** @type {string} */ sessionId) => post(session(id, sessionId, '/close')),
    files: (/** @type {string} */ id, /** @type {string} */ path) => request(sandbox(id, `/files?path=${enc(path)}`)),
    readFile: (/** @type {string} */ id, /** @type {string} */ path) => request(sandbox(id, `/file?path=${enc(path)}`)),
    makeFolder: (/** @type {string} */ id, /** @type {string} */ path) => post(sandbox(id, '/folder'), { path }),
    // An empty revision creates the file; a file's revision replaces what was read.
    writeFile: (/** @type {string} */ id, /** @type {string} */ path, /** @type {string} */ text, /** @type {string} */ revision) =>
      post(sandbox(id, '/file'), { path, text, revision }),
    renameFile: (/** @type {string} */ id, /** @type {string} */ path, /** @type {string} */ to) => post(sandbox(id, '/file/rename'), { path, to }),
    deleteFile: (/** @type {string} */ id, /** @type {string} */ path) => post(sandbox(id, '/file/delete'), { path, confirmDelete: true }),

    // The panels only this computer's Devices window has: its session, its
    // folder grants, the sandbox image, the connection of each kept computer
    // and the runs.
    session: () => request('session'),
    host: () => request('compute/host'),
    grantFolder: (/** @type {{folder: string, programs: string[], apps: boolean}} */ body) => post('compute/host/grants', body),
    removeGrant: (/** @type {string} */ id) => post(`compute/host/grants/${enc(id)}/remove`),
    // Made from this computer's own system folders: nothing to send.
    prepareImage: (/** @type {any} */ options = {}) => request('compute/environments/image/prepare', { ...options, method: 'POST', body: {} }),
    prepareConnection: (/** @type {string} */ id, /** @type {{user: string, host: string, port: number}} */ body) =>
      post(connection(id, '/prepare'), body),
    scanHostKey: (/** @type {string} */ id) => post(connection(id, '/scan')),
    confirmHostKey: (/** @type {string} */ id, /** @type {string} */ fingerprint) => post(connection(id, '/confirm'), { fingerprint }),
    connect: (/** @type {string} */ id) => post(connection(id, '/connect')),
    disconnect: (/** @type {string} */ id) => post(connection(id, '/disconnect')),
    revokeKey: (/** @type {string} */ id) => post(connection(id, '/revoke')),
    runs: () => request('compute/runs'),
    runTargets: () => request('compute/runs/targets'),
    startRun: (/** @type {any} */ body) => post('compute/runs', body),
    run: (/** @type {string} */ id) => request(`compute/runs/${enc(id)}`),
    runOutput: (/** @type {string} */ id, /** @type {number} */ after, /** @type {number} */ wait) =>
      request(`compute/runs/${enc(id)}/output?after=${after}&wait=${wait}`),
    cancelRun: (/** @type {string} */ id) => post(`compute/runs/${enc(id)}/cancel`),
  };
}
