// @ts-check
// One function per route Chat calls, through the host's request: the
// conversations, their jobs and turns, the agents and their pages, the
// engines, and the projects a job may be built in.

/** @typedef {(route: string, options?: any) => Promise<any>} HostRequest */

// A job, a turn's action or a conversation's settings may wait on the
// background runner: the request is given two minutes.
const RUNNER_TIMEOUT = 120000;
// Signing in and out of ChatGPT talks to the service.
const PROVIDER_TIMEOUT = 60000;
// Checking a model runs one short turn with it.
const MODEL_CHECK_TIMEOUT = 150000;

const enc = encodeURIComponent;
const ifMatch = (/** @type {string | number} */ revision) => ({ 'If-Match': String(revision) });
/** "?a=1&b=2" of the given pairs that have a value, or "". @param {Record<string, string | undefined | null>} pairs */
const query = (pairs) => {
  const kept = Object.entries(pairs).filter(([, value]) => value !== undefined && value !== null && value !== '');
  return kept.length ? `?${new URLSearchParams(/** @type {[string, string][]} */ (kept))}` : '';
};

/** @param {HostRequest} request */
export function chatApi(request) {
  const post = (/** @type {string} */ route, /** @type {any} */ body = {}) => request(route, { method: 'POST', body });
  const postToRunner = (/** @type {string} */ route, /** @type {any} */ body = {}) =>
    request(route, { method: 'POST', body, timeout: RUNNER_TIMEOUT });
  const chat = (/** @type {string} */ id, rest = '') => `chat/${enc(id)}${rest}`;
  return {
    // Conversations
    conversations: (/** @type {{q?: string, after?: string, agent?: string}} */ filter = {}) => request(`chat${query(filter)}`),
    conversation: (/** @type {string} */ id, /** @type {{after?: string, before?: string}} */ page = {}) => request(chat(id, query(page))),
    createConversation: (/** @type {any} */ body) => post('chat', body),
    rename: (/** @type {{id: string, revision: string | number}} */ conversation, /** @type {string} */ title) =>
      request(chat(conversation.id), { method: 'PUT', body: { title }, headers: ifMatch(conversation.revision) }),
    pin: (/** @type {string} */ id, /** @type {boolean} */ pinned) => post(chat(id, '/pin'), { pinned }),
    markRead: (/** @type {string} */ id) => post(chat(id, '/read')),
    exportConversation: (/** @type {string} */ id, /** @type {string} */ format) => request(chat(id, `/export${query({ format })}`)),
    remove: (/** @type {{id: string, revision: string | number}} */ conversation) =>
      request(chat(conversation.id), { method: 'DELETE', headers: ifMatch(conversation.revision) }),
    sendMessage: (/** @type {string} */ id, /** @type {any} */ body) => post(chat(id, '/messages'), body),
    followUp: (/** @type {string} */ id, /** @type {any} */ body) => post(chat(id, '/follow-up'), body),
    sources: (/** @type {string | null} */ after) => request(`chat/sources${query({ after: after ?? undefined })}`),
    status: () => request('chat/status'),
    settings: (/** @type {string} */ id, /** @type {any} */ body) => postToRunner(chat(id, '/settings'), body),
    consult: (/** @type {string} */ id, /** @type {any} */ body) => postToRunner(chat(id, '/consult'), body),
    context: (/** @type {string} */ id, /** @type {string} */ turnId) => request(chat(id, `/context/${enc(turnId)}`)),
    retryTurn: (/** @type {string} */ id, /** @type {string} */ turnId) => postToRunner(chat(id, `/turns/${enc(turnId)}/retry`)),
    stopTurn: (/** @type {string} */ id, /** @type {string} */ turnId) => postToRunner(chat(id, `/turns/${enc(turnId)}/stop`)),
    allowWork: (/** @type {string} */ id, /** @type {string} */ turnId) => postToRunner(chat(id, `/work/${enc(turnId)}/allow`)),
    declineWork: (/** @type {string} */ id, /** @type {string} */ turnId) => postToRunner(chat(id, `/work/${enc(turnId)}/decline`)),

    // Jobs started from a conversation
    jobs: (/** @type {string} */ id) => request(chat(id, '/jobs')),
    job: (/** @type {string} */ id, /** @type {string} */ jobId, /** @type {number} */ after) =>
      request(chat(id, `/jobs/${enc(jobId)}?after=${after}`)),
    startJob: (/** @type {string} */ id, /** @type {any} */ body) => postToRunner(chat(id, '/jobs'), body),
    openJob: (/** @type {string} */ id, /** @type {string} */ jobId) => postToRunner(chat(id, `/jobs/${enc(jobId)}/open`)),
    stopJob: (/** @type {string} */ id, /** @type {string} */ jobId) => postToRunner(chat(id, `/jobs/${enc(jobId)}/stop`)),
    resumeJob: (/** @type {string} */ id, /** @type {string} */ jobId) => postToRunner(chat(id, `/jobs/${enc(jobId)}/resume`)),
    answerJob: (/** @type {string} */ id, /** @type {string} */ jobId, /** @type {any} */ body) =>
      postToRunner(chat(id, `/jobs/${enc(jobId)}/input`), body),
    projects: () => request('corvana'),
    createProject: (/** @type {any} */ body) => post('corvana/projects', body),

    // Engines
    models: () => request('chat/models'),
    checkModel: (/** @type {any} */ body) => request('chat/models/check', { method: 'POST', body, timeout: MODEL_CHECK_TIMEOUT }),
    chatgptStatus: () => request('chat/providers/chatgpt'),
    chatgptModels: () => request('chat/providers/chatgpt/models'),
    chatgptAction: (/** @type {string} */ action, /** @type {any} */ body = {}) =>
      request(`chat/providers/chatgpt/${enc(action)}`, { method: 'POST', body, timeout: PROVIDER_TIMEOUT }),

    // Agents, their pages and Canvases
    agents: () => request('agents'),
    agent: (/** @type {string} */ id) => request(`agents/${enc(id)}`),
    agentPage: (/** @type {string} */ id) => request(`agents/${enc(id)}/page`),
    agentPreparation: (/** @type {string} */ id) => request(`agents/${enc(id)}/preparation`),
    agentRuns: (/** @type {string} */ id) => request(`agents/${enc(id)}/runs`),
    conversationRuns: (/** @type {string} */ conversationId) => request(`agents/runs${query({ conversation: conversationId })}`),
    record: (/** @type {string} */ id) => request(`memory/records/${enc(id)}`),
    createRecord: (/** @type {any} */ body) => post('memory/records', body),
    saveRecord: (/** @type {string} */ id, /** @type {string | number} */ revision, /** @type {any} */ fields) =>
      request(`memory/records/${enc(id)}`, { method: 'PUT', body: fields, headers: ifMatch(revision) }),
    deleteRecord: (/** @type {string} */ id, /** @type {string | number} */ revision) =>
      request(`memory/records/${enc(id)}`, { method: 'DELETE', headers: ifMatch(revision) }),
    canvas: (/** @type {string} */ id) => request(`canvas/canvases/${enc(id)}`),
    putSetting: (/** @type {string} */ canvasId, /** @type {string | number} */ revision, /** @type {string} */ setting, /** @type {any} */ value) =>
      request(`canvas/canvases/${enc(canvasId)}/cards`, { method: 'POST', body: { setting, value }, headers: ifMatch(revision) }),
    tools: () => request('tools'),
    server: () => request('server'),
  };
}
