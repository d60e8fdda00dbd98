// @ts-check
// Every request of the Corvana window: same-origin JSON to the corvana
// scheme, one function per route the page calls.
import { request as httpRequest } from "../../../shared/http.js";

const API = "/elvast/api/corvana";

// Corvana's answers (a release's runtime started, a run's output held until
// it has new lines) take longer than Memory's.
const TIMEOUT = 30000;

// A request that ran out of time reads as one that was never answered; its
// status (408) tells it apart.
const UNREACHABLE = "Corvana on this computer could not be reached. Please try again.";
/** @type {import('../../../shared/http.js').FailureWords} */
const CORVANA_WORDS = {
  unreachable: UNREACHABLE,
  timedOut: UNREACHABLE,
  unreadable: "Corvana on this computer gave an unreadable answer.",
  notCompleted: "Corvana on this computer could not complete this request.",
};

/**
 * @param {string} path after the API prefix
 * @param {unknown} [body] sent as JSON with POST when given
 * @returns {Promise<any>}
 */
function request(path, body) {
  return httpRequest(API + path, body === undefined
    ? { timeout: TIMEOUT, words: CORVANA_WORDS }
    : { method: "POST", body, timeout: TIMEOUT, words: CORVANA_WORDS });
}

/**
 * Whether a failed request may have done its work all the same: nothing
 * answered, the answer did not come in time, or the program failed on its way.
 * @param {any} failure
 */
export function mayHaveArrived(failure) {
  return !failure.status || failure.status === 408 || failure.status >= 500;
}

/** @param {Record<string, string|number|undefined>} pairs */
function query(pairs) {
  const kept = Object.entries(pairs).filter(([, value]) => value !== undefined && value !== "");
  return kept.length ? "?" + new URLSearchParams(kept.map(([k, v]) => [k, String(v)])).toString() : "";
}

const project = (/** @type {string} */ id) => `/projects/${encodeURIComponent(id)}`;

export const api = {
  overview: () => request(""),
  detail: (/** @type {string} */ p) => request(project(p)),
  createProject: (/** @type {object} */ body) => request("/projects", body),
  saveSettings: (/** @type {string} */ p, /** @type {object} */ body) => request(project(p) + "/settings", body),
  deleteProject: (/** @type {string} */ p) => request(project(p) + "/delete", { confirmDelete: true }),

  releases: (/** @type {string} */ p) => request(project(p) + "/releases"),
  releaseChanges: (/** @type {string} */ p, /** @type {string} */ r) => request(`${project(p)}/releases/${r}/changes`),
  openRelease: (/** @type {string} */ p, /** @type {string} */ r) => request(`${project(p)}/releases/${r}/open`, {}),
  releaseRuntime: (/** @type {string} */ p, /** @type {string} */ r) => request(`${project(p)}/releases/${r}/runtime`),
  closeRelease: (/** @type {string} */ p, /** @type {string} */ r) => request(`${project(p)}/releases/${r}/close`, {}),

  jobs: (/** @type {string} */ p) => request(project(p) + "/jobs"),
  startJob: (/** @type {string} */ p, /** @type {object} */ body) => request(project(p) + "/jobs", body),
  stopJob: (/** @type {string} */ p, /** @type {string} */ j) => request(`${project(p)}/jobs/${j}/stop`, {}),
  resumeJob: (/** @type {string} */ p, /** @type {string} */ j) => request(`${project(p)}/jobs/${j}/resume`, {}),
  answerJob: (/** @type {string} */ p, /** @type {string} */ j, /** @type {object} */ body) =>
    request(`${project(p)}/jobs/${j}/input`, body),

  dataBranch: (/** @type {string} */ p, /** @type {string} */ b) => request(`${project(p)}/data-branches/${b}`),
  reconcile: (/** @type {string} */ p, /** @type {string} */ b, /** @type {object} */ body) =>
    request(`${project(p)}/data-branches/${b}/reconcile`, body),

  contribution: (/** @type {string} */ p, /** @type {string} */ c) => request(`${project(p)}/contributions/${c}`),
  startContribution: (/** @type {string} */ p, /** @type {object} */ body) => request(project(p) + "/contributions", body),
  contributionAction: (/** @type {string} */ p, /** @type {string} */ c, /** @type {string} */ action,
                       /** @type {object} */ body) => request(`${project(p)}/contributions/${c}/${action}`, body),
  targets: () => request("/targets"),
  runs: (/** @type {string} */ p, /** @type {string} */ c) => request(`${project(p)}/contributions/${c}/runs`),
  startRun: (/** @type {string} */ p, /** @type {string} */ c, /** @type {object} */ body) =>
    request(`${project(p)}/contributions/${c}/run`, body),
  run: (/** @type {string} */ run) => request(`/runs/${run}`),
  runOutput: (/** @type {string} */ run, /** @type {number} */ after) => request(`/runs/${run}/output${query({ after, wait: 5000 })}`),
  cancelRun: (/** @type {string} */ run) => request(`/runs/${run}/cancel`, {}),

  createVersion: (/** @type {string} */ p, /** @type {object} */ body) => request(project(p) + "/versions", body),
  labelVersion: (/** @type {string} */ p, /** @type {string} */ v, /** @type {object} */ body) =>
    request(`${project(p)}/versions/${v}/label`, body),
  acceptVersion: (/** @type {string} */ p, /** @type {string} */ v, /** @type {object} */ body) =>
    request(`${project(p)}/versions/${v}/accept`, body),

  tree: (/** @type {string} */ p, /** @type {string} */ at, /** @type {string} */ path) => request(project(p) + "/tree" + query({ at, path })),
  file: (/** @type {string} */ p, /** @type {string} */ at, /** @type {string} */ path) => request(project(p) + "/file" + query({ at, path })),
  history: (/** @type {string} */ p, /** @type {string} */ at) => request(project(p) + "/history" + query({ at, limit: 100 })),
  compare: (/** @type {string} */ p, /** @type {string} */ from, /** @type {string} */ to) => request(project(p) + "/compare" + query({ from, to })),
};

/** The preview address of a project file at a commit, for frames, images and videos. */
export function previewAddress(/** @type {string} */ p, /** @type {string} */ commit, /** @type {string} */ path) {
  return `/view/${p}/${commit}/${path.split("/").map(encodeURIComponent).join("/")}`;
}
