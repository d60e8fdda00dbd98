// @ts-check
// The one state of the Corvana window and the guard every write runs through.
import { focusPlace, returnFocus } from "../../../shared/focus.js";
import { noticeLine } from "../../../shared/notice.js";
import { readRoute, writeRoute } from "./model.js";

export const state = {
  /** @type {any[]} */ projects: [],
  /** @type {any} */ engine: null,
  route: readRoute(location.hash),
  /** @type {any} */ detail: null,
  /** per project: its releases and jobs with whether the last load succeeded */
  /** @type {Record<string, {releases: any[], jobs: any[], releasesReady: boolean, jobsReady: boolean}>} */ delivery: {},
  /** @type {Record<string, any>} the preview state of each release of the open project */ runtimes: {},
  /** @type {Record<string, Set<string>>} releases chosen for combining, per project */ selection: {},
  /** @type {string[]} */ loadErrors: [],
  /** @type {any} */ contribution: null,
  /** @type {any} */ targets: null,
  /** @type {any[]} */ runs: [],
  /** @type {{id: string, text: string, live: boolean}|null} */ watchedRun: null,
  busy: false,
  /** @type {import("../../../shared/focus.js").FocusPlace | null} where a dialog closed during a write was opened from */
  focusAfterDialog: null,
  submitting: false,
  draftFailed: false,
  epoch: 0,
};

/**
 * How the keyboard's place in the main area is noted: by its place among the
 * area's children, and for the page shown, so that it is never looked for on
 * another page.
 * @type {import("../../../shared/focus.js").FocusOptions}
 */
export const AREA_FOCUS = { page: () => writeRoute(state.route) };

const listeners = new Set();
/** @param {() => void} listener */
export function subscribe(listener) { listeners.add(listener); }
export function changed() { for (const listener of listeners) listener(); }

/** @type {import("../../../shared/notice.js").Say | null} */
let shown = null;

/**
 * The job the notice shown speaks of, and the state it was in then.
 * @type {{id: string, state: string} | null}
 */
let noticeJob = null;

/**
 * Shows the outcome of the last action in the window's notice (the one every
 * application shows). A step under way ("Deleting the project…") stays until
 * its outcome replaces it; a confirmation fades; an error stays. A notice
 * about a job (`job`, as the job stood when it was said) lasts only while
 * the job stays in that state.
 * @param {string} text
 * @param {{id: string, state: string} | null} [job]
 */
export function say(text, error = false, job = null) {
  const notice = document.getElementById("notice");
  if (!notice) return;
  shown ??= noticeLine(notice);
  noticeJob = text && job?.id ? { id: job.id, state: job.state } : null;
  shown(text || "", error, { stay: Boolean(text) && text.endsWith("…") });
  withdrawStaleNotice();
}

/**
 * Takes the notice down once the jobs read since show that the job it
 * speaks of has moved on ("The job is queued." under a released job's card
 * would tell the person something no longer true).
 */
export function withdrawStaleNotice() {
  if (!noticeJob) return;
  const { id, state: said } = noticeJob;
  const now = Object.values(state.delivery).flatMap((delivery) => delivery.jobs).find((job) => job.id === id);
  if (!now || now.state === said) return;
  noticeJob = null;
  shown?.("");
}

/**
 * Every write goes through one guard: busy (the main area inert), the
 * action's name, the request, a refresh, the outcome. A 409 refreshes
 * before the error shows, so the person sees what changed.
 * @param {string} name
 * @param {() => Promise<string|void|{notice: string, job: {id: string, state: string}}>} work
 * @param {() => Promise<void>} refresh
 * @returns {Promise<boolean>} whether the work succeeded
 */
export async function guarded(name, work, refresh) {
  if (state.busy) return false;
  const main = /** @type {HTMLElement} */ (document.getElementById("main"));
  const before = focusPlace(main, AREA_FOCUS);
  state.busy = true;
  main.inert = true;
  say(name + "…");
  try {
    const outcome = await work();
    await refresh().catch(() => {});
    if (typeof outcome === "string") say(outcome);
    else say(outcome?.notice ?? "", false, outcome?.job);
    return true;
  } catch (error) {
    const failure = /** @type {{status?: number, message: string}} */ (error);
    if (failure.status === 409) await refresh().catch(() => {});
    say(failure.message, true);
    return false;
  } finally {
    state.busy = false;
    main.inert = false;
    if (!returnFocus(main, before ?? state.focusAfterDialog)) focusHeading(main);
    state.focusAfterDialog = null;
  }
}

/**
 * An action that moved the window to another page (a project made, one
 * deleted) leaves the keyboard on nothing, the control it came from being
 * gone with its page: it starts again from the new page's heading, as a
 * person reading the page would.
 * @param {HTMLElement} main
 */
function focusHeading(main) {
  const heading = /** @type {HTMLElement | null} */ (main.querySelector("h2"));
  if (!heading) return;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

/**
 * Runs a read for the current page; its answer is dropped once the page
 * moved on (another project or tab opened meanwhile).
 * @template T
 * @param {Promise<T>} pending
 * @returns {Promise<T>}
 */
export async function forThisPage(pending) {
  const epoch = state.epoch;
  const value = await pending;
  if (epoch !== state.epoch) throw new Error("This page moved on.");
  return value;
}
