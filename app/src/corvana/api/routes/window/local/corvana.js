// The Corvana window: describe an application, follow the delivery job that
// builds it and open its verified releases. Every request is same-origin to
// the corvana scheme; nothing here calls a command of the shell.
const API = "/elvast/api/corvana";
const DRAFTS_KEY = "elvast.corvana.delivery-drafts.v1";
const MAX_DRAFTS = 64;
const JOB_STATES = {
  "waiting-input": "Needs your input", queued: "Queued", running: "Working", blocked: "Blocked",
  interrupted: "Interrupted", failed: "Failed", canceled: "Canceled", released: "Released",
};

const state = { projects: [], engine: null, project: null, releases: [], jobs: [], busy: false, submitting: false, draftFailed: false };
const main = document.getElementById("main");
const notice = document.getElementById("notice");

class RequestError extends Error {
  constructor(message, status) { super(message); this.status = status; }
}

async function request(path, body) {
  const options = { cache: "no-store", headers: { Accept: "application/json" }, signal: AbortSignal.timeout(30000) };
  if (body !== undefined) {
    options.method = "POST";
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(API + path, options);
  if (response.status === 204) return null;
  let value;
  try { value = await response.json(); } catch {
    throw new RequestError(response.ok ? "Corvana on this computer gave an unreadable answer."
                                       : "Corvana on this computer could not complete this request.", response.status);
  }
  if (!response.ok) throw new RequestError(value?.error || "Please try again.", response.status);
  return value;
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "onclick") node.addEventListener("click", value);
    else if (value !== undefined && value !== null) node.setAttribute(key, value);
  }
  for (const child of children.flat()) if (child !== null && child !== undefined) node.append(child);
  return node;
}

function say(text) { notice.textContent = text || ""; }

// Drafts survive a closed tab: the newest 64 are kept by purpose.
function saveDraft(purpose, value) {
  try {
    const drafts = JSON.parse(localStorage.getItem(DRAFTS_KEY) || "{}");
    if (value === null) delete drafts[purpose];
    else drafts[purpose] = { ...value, savedAt: Date.now() };
    const kept = Object.entries(drafts).sort((a, b) => b[1].savedAt - a[1].savedAt).slice(0, MAX_DRAFTS);
    localStorage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(kept)));
    state.draftFailed = false;
  } catch { state.draftFailed = true; }
}

function readDraft(purpose) {
  try { return JSON.parse(localStorage.getItem(DRAFTS_KEY) || "{}")[purpose] || null; } catch { return null; }
}

function slug(text) {
  const cleaned = text.normalize("NFKD").replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40);
  return cleaned.replace(/-+$/, "") || "app";
}

// Every write goes through one guard: busy, the action's name, the request, a refresh, the outcome.
async function act(name, work) {
  if (state.busy) return;
  state.busy = true;
  main.inert = true;
  say(name + "…");
  try {
    const outcome = await work();
    await refresh();
    say(typeof outcome === "string" ? outcome : "");
  } catch (error) {
    if (error.status === 409) await refresh().catch(() => {});
    say(error.message);
  } finally {
    state.busy = false;
    main.inert = false;
  }
}

async function refresh() {
  const overview = await request("");
  state.projects = overview.projects || [];
  state.engine = overview.engine;
  const engine = document.getElementById("engine");
  engine.textContent = state.engine?.available
    ? `git ${state.engine.version} · ${state.projects.length} projects on this computer` : state.engine?.reason || "";
  document.getElementById("create-app").disabled = !state.engine?.available;
  if (state.project) {
    try {
      state.releases = (await request(`/projects/${state.project}/releases`)).releases;
      state.jobs = await request(`/projects/${state.project}/jobs`).then((a) => a.jobs, () => []);
    } catch (error) {
      if (error.status === 404) { state.project = null; location.hash = ""; } else throw error;
    }
  }
  render();
}

function render() {
  main.replaceChildren(state.project ? projectView() : homeView());
}

function homeView() {
  const cards = state.projects.map((project) => element("li", { class: "card" },
    element("button", { type: "button", class: "link", onclick: () => openProject(project.id) }, project.name),
    element("p", { class: "muted" }, `${project.kindTitle || project.kind} · ${project.description || ""}`)));
  return element("section", {}, element("h2", {}, "Your applications"),
    cards.length ? element("ul", { class: "cards" }, cards) : element("p", { class: "muted" }, "No applications yet."));
}

function projectView() {
  const project = state.projects.find((p) => p.id === state.project);
  return element("section", {},
    element("button", { type: "button", class: "link", onclick: () => openProject(null) }, "← Projects"),
    element("h2", {}, project?.name || "Project"),
    element("p", { class: "muted" }, "Private releases · on this computer"),
    element("button", { type: "button", onclick: () => act("Refreshing", async () => {}) }, "Refresh"),
    element("h3", {}, "Releases"),
    element("ul", { class: "cards" }, state.releases.slice().reverse().map(releaseCard)),
    element("h3", {}, "Jobs"),
    element("ul", { class: "cards" }, state.jobs.map(jobCard)));
}

function releaseCard(release) {
  const verified = release.verification?.status === "passed";
  return element("li", { class: "card" },
    element("strong", {}, release.name),
    element("p", { class: "muted" }, `${verified ? "Verified release" : "Verification unavailable"} · ${release.createdAt}`),
    element("p", { class: "muted" }, release.parentReleaseIds.length ? `From ${release.parentReleaseIds.length} release(s)` : "Started from scratch"),
    verified ? element("button", { type: "button", onclick: () => openRelease(release) }, "Open") : null,
    element("button", { type: "button", onclick: () => describeApp("variation", [release.id]) }, "Ask for a variation"));
}

function jobCard(job) {
  const going = ["queued", "running", "waiting-input"].includes(job.state);
  const stopped = ["blocked", "interrupted", "failed", "canceled"].includes(job.state);
  const path = `/projects/${state.project}/jobs/${job.id}`;
  return element("li", { class: "card" },
    element("strong", {}, job.name || "New application"),
    element("span", { class: "badge" }, JOB_STATES[job.state] || job.state),
    element("p", {}, job.prompt || ""),
    job.message ? element("p", { class: "muted" }, job.message) : null,
    going ? element("button", { type: "button", onclick: () => act("Stopping", () => request(path + "/stop", {})) }, "Stop") : null,
    stopped ? element("button", { type: "button", onclick: () => act("Resuming", () => request(path + "/resume", {})) }, "Resume") : null);
}

// Only a loopback address on an ordinary port is opened from a release.
function launchAddress(answer) {
  const runtimeState = answer?.runtime?.state ?? answer?.state;
  const url = answer?.launch?.url;
  if (!["running", "ready"].includes(runtimeState) || typeof url !== "string") {
    throw new Error(answer?.message || answer?.blocker?.message || "The runtime did not return a ready launch reference.");
  }
  const address = new URL(url);
  const port = Number(address.port);
  if (address.protocol !== "http:" || address.hostname !== "127.0.0.1" || !(port >= 1024) || port === 8300 ||
      port === 8400 || address.username || address.password) {
    throw new Error("The runtime returned an unsupported launch reference.");
  }
  return address.href;
}

function openRelease(release) {
  act("Opening the release", async () => {
    const answer = await request(`/projects/${state.project}/releases/${release.id}/open`, {});
    window.open(launchAddress(answer), "_blank");
  });
}

function describeApp(kind = "create", bases = []) {
  const purpose = `request:${state.project || "new"}:${kind}:${bases.join(",")}`;
  const draft = readDraft(purpose) || {};
  const prompt = element("textarea", { maxlength: "16000", rows: "6", required: "" });
  prompt.value = draft.prompt || "";
  const name = element("input", { maxlength: "64" });
  name.value = draft.name || "";
  const keep = () => saveDraft(purpose, { prompt: prompt.value, name: name.value, project: draft.project });
  prompt.addEventListener("input", keep);
  name.addEventListener("input", keep);
  const dialog = element("dialog", {},
    element("h2", {}, kind === "create" ? "Create an app" : "Ask for a variation"),
    element("label", {}, "What should it do?", prompt), element("label", {}, "Release name (optional)", name),
    element("button", { type: "button", onclick: () => dialog.close() }, "Cancel"),
    element("button", { type: "button", onclick: () => submit() }, "Start"));
  const submit = () => act("Starting the job", async () => {
    state.submitting = true;
    try {
      let project = state.project || draft.project;
      if (!project) {
        const base = slug(name.value || prompt.value);
        const body = { name: base, kind: "software", description: prompt.value.slice(0, 200) };
        const made = await request("/projects", body).catch((error) => {
          if (error.status !== 409) throw error;
          return request("/projects", { ...body, name: `${base}-${crypto.randomUUID().slice(0, 8)}` });
        });
        project = made.id;
        draft.project = project;
        keep();
      }
      const job = { kind, prompt: prompt.value, baseReleaseIds: bases };
      if (name.value.trim()) job.name = name.value.trim();
      try {
        await request(`/projects/${project}/jobs`, job);
      } catch (error) {
        if (!error.status || error.status >= 500) {
          error.message += " The request may already have reached the computer. Check Jobs before submitting again.";
        }
        throw error;
      }
      saveDraft(purpose, null);
      dialog.close();
      state.project = project;
      location.hash = new URLSearchParams({ project }).toString();
      return "The job is queued.";
    } finally {
      state.submitting = false;
    }
  });
  dialog.addEventListener("close", () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}

function openProject(id) {
  state.project = id;
  state.releases = [];
  state.jobs = [];
  location.hash = id ? new URLSearchParams({ project: id }).toString() : "";
  refresh().catch((error) => say(error.message));
}

window.__elvastLocalCorvana = {
  unsaved: () => state.submitting || state.draftFailed || state.busy ||
    [...document.querySelectorAll("dialog[open] textarea, dialog[open] input")].some((field) => field.value.trim() !== ""),
};

document.getElementById("create-app").addEventListener("click", () => describeApp("create", []));
state.project = new URLSearchParams(location.hash.slice(1)).get("project");
refresh().catch((error) => say(error.message));
setInterval(() => {
  if (document.visibilityState === "visible" && state.project && !state.busy) refresh().catch(() => {});
}, 2500);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") refresh().catch(() => {}); });
window.addEventListener("online", () => refresh().catch(() => {}));
