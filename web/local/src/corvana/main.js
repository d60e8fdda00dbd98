// @ts-check
// The Corvana window: describe an application, follow the delivery job that
// builds it, open its verified releases, and work with the project's source
// under "Developer details". Every request is same-origin to the corvana
// scheme; nothing here calls a command of the shell.
import { focusPlace, returnFocus } from "../../../shared/focus.js";
import { outputCutNote } from "../run_output_cut.js";
import { api } from "./api.js";
import { showReleaseData } from "./data-dialog.js";
import { element, fill } from "./dom.js";
import { describeApp, newProject, projectSettings, startContribution } from "./dialogs.js";
import { closeLikeAMenu } from "./location.js";
import { readDraft, saveDraft } from "./drafts.js";
import { showHome } from "./home.js";
import { GOING_JOB_STATES, MAX_COMBINED, launchAddress, projectCount, readRoute, writeRoute } from "./model.js";
import { showProject, updateDeliveries } from "./project.js";
import { AREA_FOCUS, changed, forThisPage, guarded, say, state, subscribe, withdrawStaleNotice } from "./state.js";

const main = /** @type {HTMLElement} */ (document.getElementById("main"));
const POLL_MS = 2500;

const act = (/** @type {string} */ name, /** @type {() => Promise<any>} */ work) => guarded(name, work, refresh);

// ---- loading ----

/** Reads a project's releases and jobs; each keeps whether its last load succeeded. */
async function loadDelivery(/** @type {string} */ project) {
  const known = state.delivery[project] || { releases: [], jobs: [], releasesReady: false, jobsReady: false };
  const [releases, jobs] = await Promise.allSettled([api.releases(project), api.jobs(project)]);
  const next = {
    releases: releases.status === "fulfilled" ? releases.value.releases || [] : known.releases,
    jobs: jobs.status === "fulfilled" ? jobs.value.jobs || [] : known.jobs,
    releasesReady: releases.status === "fulfilled",
    jobsReady: jobs.status === "fulfilled",
  };
  state.delivery[project] = next;
  withdrawStaleNotice();
  const chosen = selectionOf(project);
  if (releases.status === "fulfilled") for (const id of chosen) if (!next.releases.some((r) => r.id === id)) chosen.delete(id);
  if (releases.status === "rejected" && /** @type {any} */ (releases.reason).status === 404) throw releases.reason;
  return next;
}

/** The preview state of each verified release of the open project. */
async function loadRuntimes(/** @type {string} */ project) {
  const releases = (state.delivery[project]?.releases || []).filter((r) => r.verification?.status === "passed");
  const answers = await Promise.allSettled(releases.map((r) => api.releaseRuntime(project, r.id)));
  /** @type {Record<string, any>} */
  const runtimes = {};
  answers.forEach((answer, index) => { if (answer.status === "fulfilled") runtimes[releases[index].id] = answer.value; });
  state.runtimes = runtimes;
}

async function loadContribution(/** @type {string} */ project) {
  const id = state.route.contribution;
  if (!id || state.route.view !== "contributions") { state.contribution = null; return; }
  const [status, targets, runs] = await Promise.allSettled([
    forThisPage(api.contribution(project, id)), api.targets(), api.runs(project, id)]);
  if (status.status === "rejected") throw status.reason;
  state.contribution = status.value;
  state.targets = targets.status === "fulfilled" ? targets.value : null;
  state.runs = runs.status === "fulfilled" ? runs.value.runs || [] : [];
}

/** Projects, then the home cards' jobs three projects at a time, or the open project in full. */
async function refresh() {
  const overview = await api.overview();
  state.projects = overview.projects || [];
  state.engine = overview.engine;
  showEngine();
  const project = state.route.project;
  if (!project) {
    for (let i = 0; i < state.projects.length; i += 3) {
      await Promise.allSettled(state.projects.slice(i, i + 3).map((p) => loadDelivery(p.id)));
    }
  } else {
    try {
      state.loadErrors = [];
      state.detail = await forThisPage(api.detail(project));
      await loadDelivery(project);
      await loadRuntimes(project);
      await loadContribution(project).catch((error) => {
        if (error.message !== "This page moved on.") state.loadErrors.push(error.message);
      });
    } catch (error) {
      const failure = /** @type {any} */ (error);
      if (failure.status !== 404) throw failure;
      openProject(null);
      return;
    }
  }
  changed();
}

function showEngine() {
  const engine = /** @type {HTMLElement} */ (document.getElementById("engine"));
  engine.textContent = state.engine?.available
    ? `git ${state.engine.version} · ${projectCount(state.projects.length)} on this computer` : state.engine?.reason || "";
  /** @type {HTMLButtonElement} */ (document.getElementById("create-app")).disabled = !state.engine?.available;
}

function refreshQuietly() {
  refresh().catch((error) => { if (error.message !== "This page moved on.") say(error.message, true); });
}

// ---- places ----

function openProject(/** @type {string|null} */ id) {
  setRoute({ project: id, view: "overview", contribution: null, at: null, path: null, file: null, compare: null });
}

/** Moves to another place in the window; what that place shows is read again. */
function setRoute(/** @type {Record<string, string|null>} */ change) {
  const next = { ...state.route, ...change };
  if (next.project !== state.route.project) { state.detail = null; state.loadErrors = []; }
  if (next.contribution !== state.route.contribution || next.view !== "contributions") {
    state.contribution = null;
    state.runs = [];
    stopWatching();
  }
  state.route = readRoute(writeRoute(next));
  state.epoch += 1;
  const hash = writeRoute(state.route);
  if (location.hash.replace(/^#/, "") !== hash) history.replaceState(null, "", hash ? `#${hash}` : location.pathname);
  changed();
  refreshQuietly();
}

// ---- runs ----

let watchToken = 0;
function stopWatching() { watchToken += 1; state.watchedRun = null; }

/** Shows a run's output: a finished run's kept tail once, a live run as it grows. */
async function watchRun(/** @type {string} */ id) {
  const token = ++watchToken;
  const shown = { id, text: "", live: true };
  state.watchedRun = shown;
  const paint = () => {
    const node = document.querySelector(`[data-run-output="${id}"]`);
    if (node) node.textContent = shown.text || (shown.live ? "Waiting for output…" : "No output.");
  };
  changed();
  try {
    const run = await api.run(id);
    if (!run.active) {
      const tail = run.outputTail || "";
      shown.text = tail + outputCutNote(run, tail);
      shown.live = false;
      paint();
      return;
    }
    let cursor = 0;
    let live = true;
    while (live && token === watchToken) {
      const part = await api.runOutput(id, cursor);
      if (token !== watchToken) return;
      if (part.text) { shown.text += part.text; paint(); }
      cursor = part.cursor;
      live = part.live;
    }
    // Only the ended run's record says whether what came was all it wrote.
    const note = token === watchToken ? outputCutNote(await api.run(id), shown.text) : "";
    if (note && token === watchToken) { shown.text += note; paint(); }
  } catch (error) {
    shown.text += `\n[${/** @type {Error} */ (error).message}]`;
  }
  if (token !== watchToken) return;
  shown.live = false;
  refreshQuietly();
}

// ---- actions ----

/** The releases chosen for combining, as the person left them, also across a reload. */
function selectionOf(/** @type {string} */ project) {
  if (!state.selection[project]) state.selection[project] = new Set(readDraft(`selection:${project}`)?.releaseIds || []);
  return state.selection[project];
}

const actions = {
  act,
  openProject,
  setRoute,
  watchRun,
  // Refresh only reads: it says so while it runs, but it is no write and
  // makes nothing busy, so closing the tab meanwhile asks nothing.
  refreshNow: async () => {
    say("Refreshing…");
    try {
      await refresh();
      say("");
    } catch (error) {
      const message = /** @type {Error} */ (error).message;
      say(message === "This page moved on." ? "" : message, message !== "This page moved on.");
    }
  },
  newProject: () => newProject({ act, openProject }),
  settings: () => projectSettings({ act, openProject }),
  startContribution: () => startContribution({ act, openContribution: (id) => setRoute({ view: "contributions", contribution: id }) }),
  describeApp: (/** @type {"create"|"variation"|"combine"} */ kind, /** @type {string[]} */ bases,
    /** @type {string | null} */ project = state.route.project ?? null) =>
    describeApp({ kind, bases, project, act, openProject: (id) => { if (id !== state.route.project) openProject(id); } }),
  openRelease: (/** @type {any} */ release) => act("Opening the release", async () => {
    const answer = await api.openRelease(/** @type {string} */ (state.route.project), release.id);
    window.open(launchAddress(answer), "_blank");
    return `${release.name} is open.`;
  }),
  closeRelease: (/** @type {any} */ release) => act("Closing the release", async () => {
    await api.closeRelease(/** @type {string} */ (state.route.project), release.id);
    return `${release.name} is closed.`;
  }),
  releaseData: (/** @type {any} */ release) => showReleaseData({ project: /** @type {string} */ (state.route.project), release, act }),
  toggleSelected: (/** @type {any} */ release, /** @type {boolean} */ on) => {
    const project = /** @type {string} */ (state.route.project);
    const chosen = selectionOf(project);
    if (on && !chosen.has(release.id) && chosen.size >= MAX_COMBINED) {
      say("Choose up to eight releases to combine. Your selection is kept.");
      return false;
    }
    if (on) chosen.add(release.id); else chosen.delete(release.id);
    saveDraft(`selection:${project}`, { releaseIds: [...chosen] });
    updateDeliveries(actions);
    return true;
  },
  inspectSource: (/** @type {any} */ release) =>
    setRoute({ view: "files", at: release.sourceRevision, path: "", file: "" }),
  releaseChanges: async (/** @type {any} */ release, /** @type {string} */ parent, /** @type {HTMLElement} */ into) => {
    fill(into, element("p", { class: "muted" }, "Comparing…"));
    try {
      const changes = await api.releaseChanges(/** @type {string} */ (state.route.project), release.id);
      const from = changes.parents.find((/** @type {any} */ p) => p.parentReleaseId === parent);
      const files = from?.source?.files || [];
      fill(into, files.length ? element("ul", { class: "mono small plain" }, files.map((/** @type {any} */ f) =>
        element("li", {}, `${f.status} ${f.path}`))) : element("p", { class: "muted" }, "The source did not change."));
    } catch (error) {
      fill(into, element("p", { class: "dialog-error" }, /** @type {Error} */ (error).message));
    }
  },
  // A job that has not started ends at once; one at work only takes the
  // request, and goes on until its agent stops. Its card still says it is
  // working, so the notice says the stop is on its way for as long as that lasts.
  stopJob: (/** @type {any} */ job) => act("Stopping the job", async () => {
    const stopping = await api.stopJob(/** @type {string} */ (state.route.project), job.id);
    return GOING_JOB_STATES.includes(stopping?.state) ? { notice: "Waiting for the agent to stop…", job: stopping } : "";
  }),
  resumeJob: (/** @type {any} */ job) => act("Resuming the job", async () => {
    await api.resumeJob(/** @type {string} */ (state.route.project), job.id);
  }),
  answerJob: (/** @type {any} */ job, /** @type {object} */ body) => act("Sending your answer", async () => {
    await api.answerJob(/** @type {string} */ (state.route.project), job.id, body);
    return "Your answer was sent.";
  }),
};

function render() {
  const place = focusPlace(main, AREA_FOCUS);
  if (state.route.project) showProject(main, actions);
  else showHome(main, actions);
  // While a write runs the area is inert; the guard gives the focus back after it.
  if (!state.busy) returnFocus(main, place);
}
subscribe(render);

// Polls only the releases and jobs, and only while nothing else is going on.
async function poll() {
  const project = state.route.project;
  if (document.visibilityState !== "visible" || state.busy) return;
  if (!project) return pollHome();
  try {
    await loadDelivery(project);
    await loadRuntimes(project);
    if (project === state.route.project && !state.busy) updateDeliveries(actions);
  } catch { /* the next refresh reports it */ }
}

// On the home view a card whose project has a job at work changes on its
// own (named after the release it made, its job asking for input), and stood
// as it was until the page was read again; only those projects are asked,
// three at a time as a refresh asks them.
async function pollHome() {
  const going = state.projects.filter((p) => (state.delivery[p.id]?.jobs || []).some((job) => GOING_JOB_STATES.includes(job.state)));
  for (let i = 0; i < going.length; i += 3) {
    await Promise.allSettled(going.slice(i, i + 3).map((p) => loadDelivery(p.id)));
  }
  if (going.length && !state.route.project && !state.busy) changed();
}

window.__elvastLocalCorvana = {
  unsaved: () => state.submitting || state.draftFailed || state.busy || state.runs.some((run) => run.active) ||
    [...document.querySelectorAll("dialog[open] textarea, dialog[open] input:not([type=radio]):not([type=checkbox])")]
      .some((field) => /** @type {HTMLInputElement} */ (field).value.trim() !== ""),
};

// The header's button makes a new app wherever the page stands; a project's
// own "Describe a new app" adds one to that project. The document keeps both
// of the header's buttons off until they are listened to here, so a click
// while the page starts is not lost; "Create an app" waits further for the
// engine to be known.
document.getElementById("create-app")?.addEventListener("click", () => actions.describeApp("create", [], null));
const placeMenu = /** @type {HTMLDetailsElement | null} */ (document.querySelector("details.location"));
if (placeMenu) closeLikeAMenu(placeMenu);
const openOnline = /** @type {HTMLButtonElement | null} */ (document.getElementById("open-online"));
openOnline?.addEventListener("click", () => {
  if (placeMenu) placeMenu.open = false;
  window.open("/?desktop=workspace-corvana", "_blank");
});
if (openOnline) openOnline.disabled = false;
window.addEventListener("hashchange", () => {
  const route = readRoute(location.hash);
  if (writeRoute(route) !== writeRoute(state.route)) setRoute(route);
});
render();
refreshQuietly();
setInterval(poll, POLL_MS);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") poll(); });
window.addEventListener("online", () => poll());
