// @ts-check
// The Corvana window's pure rules: names, routes, drafts and the checks of a
// release's launch address. Nothing here touches the page.
import { formatDateTime } from "../../../shared/dates.js";

export const JOB_STATES = {
  "waiting-input": "Needs your input", queued: "Queued", running: "Working", blocked: "Blocked",
  interrupted: "Interrupted", failed: "Failed", canceled: "Canceled", released: "Released",
};
export const GOING_JOB_STATES = ["queued", "running", "waiting-input"];
export const RESUMABLE_JOB_STATES = ["blocked", "interrupted", "failed", "canceled"];
export const JOB_KIND_NAMES = { create: "New application", variation: "Variation", combine: "Combination" };
export const VIEWS = ["overview", "contributions", "versions", "files", "history", "activity"];
export const MAX_COMBINED = 8;
export const MAX_DRAFTS = 64;

/** A project name made of the person's words: ASCII letters and digits joined by "-". */
export function slug(/** @type {string} */ text) {
  const cleaned = text.normalize("NFKD").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40);
  return cleaned.replace(/-+$/, "") || "app";
}

/** "1 project", "3 projects". */
export const projectCount = (/** @type {number} */ count) => `${count} ${count === 1 ? "project" : "projects"}`;

/** The place in the window, read from the address's fragment. */
export function readRoute(/** @type {string} */ hash) {
  const pairs = new URLSearchParams(hash.replace(/^#/, ""));
  const view = pairs.get("view") || "overview";
  return {
    project: pairs.get("project") || null,
    view: VIEWS.includes(view) ? view : "overview",
    contribution: pairs.get("contribution") || null,
    at: pairs.get("at") || "",
    path: pairs.get("path") || "",
    file: pairs.get("file") || "",
    compare: pairs.get("compare") || "",
  };
}

/** The fragment of a place; empty members are left out. */
export function writeRoute(/** @type {Record<string, string|null|undefined>} */ route) {
  if (!route.project) return "";
  const kept = Object.entries(route).filter(([key, value]) => value && !(key === "view" && value === "overview"));
  return new URLSearchParams(/** @type {[string, string][]} */ (kept)).toString();
}

/**
 * Only a loopback address on an ordinary port is opened from a release.
 * @returns {string} the address to open
 */
export function launchAddress(/** @type {any} */ answer) {
  const runtimeState = answer?.runtime?.state ?? answer?.state;
  const url = answer?.launch?.url;
  if (!["running", "ready"].includes(runtimeState) || typeof url !== "string") {
    throw new Error(answer?.message || answer?.blocker?.message || "The runtime did not return a ready launch reference.");
  }
  let address;
  try { address = new URL(url); } catch { throw new Error("The runtime returned an unsupported launch reference."); }
  const port = Number(address.port);
  if (address.protocol !== "http:" || address.hostname !== "127.0.0.1" || !(port >= 1024) || port === 8300 ||
      port === 8400 || address.username || address.password) {
    throw new Error("The runtime returned an unsupported launch reference.");
  }
  return address.href;
}

/** The newest `MAX_DRAFTS` drafts by their `savedAt`. */
export function keepNewestDrafts(/** @type {Record<string, {savedAt: number}>} */ drafts) {
  const kept = Object.entries(drafts).sort((a, b) => b[1].savedAt - a[1].savedAt).slice(0, MAX_DRAFTS);
  return Object.fromEntries(kept);
}

/** What a project card is called: its newest release, else its newest job, else the project. */
export function projectCardName(/** @type {any} */ project, /** @type {any[]} */ releases, /** @type {any[]} */ jobs) {
  const newest = (/** @type {any[]} */ list) => list.slice().sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt)))[0];
  const release = newest(releases || []);
  if (release?.name) return release.name;
  const job = newest(jobs || []);
  if (job?.name) return job.name;
  return personsWords(project) || JOB_KIND_NAMES[/** @type {keyof typeof JOB_KIND_NAMES} */ (job?.kind)] || project.name;
}

/** What the open project is called: the person's own words rather than the slug made of them. */
export function projectTitle(/** @type {any} */ project) {
  return personsWords(project) || project.name || "Project";
}

/**
 * A project named by a slug of its prompt reads better in the prompt's own
 * words, which its description keeps: the slug is cut and loses every
 * character outside ASCII. A name the person chose is kept as it is.
 */
function personsWords(/** @type {any} */ project) {
  const description = String(project.description || "").trim();
  const name = String(project.name || "");
  if (!description || !name) return "";
  const fromDescription = slug(description);
  const madeFromIt = name === fromDescription || name.startsWith(`${fromDescription}-`);
  return madeFromIt ? description : "";
}

/** The badges of a project card from what is known of its jobs. */
export function projectBadges(/** @type {{jobs: any[], ready: boolean}|undefined} */ loaded) {
  if (!loaded || !loaded.ready) return [{ text: "Open to reconnect to jobs", state: null }];
  const unfinished = loaded.jobs.filter((job) => job.state !== "released");
  if (!unfinished.length) return [{ text: "Open releases and jobs", state: null }];
  // Each state once, with the state itself, so the card shows it in the
  // tone the job's own card has: a job that needs the person stands out.
  const states = [...new Set(unfinished.map((job) => String(job.state)))];
  return states.map((state) => ({ text: JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (state)] || state, state }));
}

/** The standing of a contribution in the person's words. */
export function relationText(/** @type {string} */ relation) {
  return {
    "nothing-captured": "Nothing captured yet.",
    "fast-forward": "Ready to accept: it builds on the accepted version.",
    mergeable: "Ready to accept: it merges cleanly with the accepted version.",
    conflicts: "It conflicts with the accepted version. Bring the accepted version in first.",
    conflicted: "The accepted version was brought in with conflicts. Resolve them in the folder and capture.",
    accepted: "Accepted.",
    rejected: "Rejected.",
  }[relation] || relation;
}

/** A short commit id for the person. */
export const shortCommit = (/** @type {string|null|undefined} */ sha) => (sha ? sha.slice(0, 10) : "");

/** A stored time as the person's local date and time. */
export function when(/** @type {string|null|undefined} */ stamp) {
  if (!stamp) return "";
  return formatDateTime(stamp) || stamp;
}
