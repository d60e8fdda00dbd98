// @ts-check
// The project's releases and jobs. Each section stays the same node for its
// project and only its list and counts are brought up to date; a card is
// kept while what it shows is the same, so a poll leaves open details, typed
// answers, keyboard focus and a click under way alone.
import { button, element, kept, place } from "./dom.js";
import { readDraft, saveDraft } from "./drafts.js";
import { GOING_JOB_STATES, JOB_KIND_NAMES, JOB_STATES, MAX_COMBINED, RESUMABLE_JOB_STATES, shortCommit, when } from "./model.js";
import { state } from "./state.js";
import { STAGES } from "../../../chat/0.1.0/src/model/jobs.js";

/**
 * @typedef {{
 *   openRelease: (release: any) => void, closeRelease: (release: any) => void, releaseData: (release: any) => void,
 *   describeApp: (kind: "create"|"variation"|"combine", bases: string[], project?: string | null) => void, toggleSelected: (release: any, on: boolean) => boolean,
 *   inspectSource: (release: any) => void, releaseChanges: (release: any, parent: string, into: HTMLElement) => void,
 *   stopJob: (job: any) => void, resumeJob: (job: any) => void, answerJob: (job: any, body: object) => void,
 * }} DeliveryActions
 */

/** @param {any} release @param {Record<string, any>} names @param {DeliveryActions} actions */
function releaseCard(release, names, actions) {
  const project = /** @type {string} */ (state.route.project);
  const verified = release.verification?.status === "passed";
  const running = state.runtimes[release.id]?.state === "running";
  const selected = state.selection[project]?.has(release.id) || false;
  const card = kept(`release:${release.id}`, [release, running, names], () => {
    const choose = /** @type {HTMLInputElement} */ (element("input", { type: "checkbox",
      "aria-label": `Combine ${release.name}` }));
    choose.addEventListener("change", () => { if (!actions.toggleSelected(release, choose.checked)) choose.checked = false; });
    const parents = release.parentReleaseIds.length
      ? release.parentReleaseIds.map((/** @type {string} */ id) => names[id] || id.slice(0, 8)).join(", ") : "Started from scratch";
    const changesArea = element("div");
    const checks = release.verification?.checks || [];
    return element("li", { class: "card release", "data-release": release.id },
      element("div", { class: "card-head" },
        element("strong", {}, release.name),
        element("span", { class: `badge ${verified ? "ok" : "warn"}` }, verified ? "Verified release" : "Verification unavailable"),
        running ? element("span", { class: "badge live" }, "Open") : null,
        element("label", { class: "select" }, choose, "Combine")),
      element("p", { class: "muted" }, `${when(release.createdAt)} · ${release.parentReleaseIds.length ? "From " + parents : parents}`),
      element("div", { class: "actions" },
        verified ? button(running ? "Open again" : "Open", () => actions.openRelease(release), { class: "primary" }) : null,
        running ? button("Close", () => actions.closeRelease(release)) : null,
        button("Ask for a variation", () => actions.describeApp("variation", [release.id])),
        release.dataBranchId ? button("Memory data…", () => actions.releaseData(release)) : null),
      element("details", {},
        element("summary", {}, "Release details"),
        element("dl", { class: "facts" },
          element("dt", {}, "Identity"), element("dd", { class: "mono" }, release.id),
          element("dt", {}, "Parents"), element("dd", {}, parents),
          element("dt", {}, "Exact source"), element("dd", { class: "mono" }, shortCommit(release.sourceRevision)),
          element("dt", {}, "Artifact"), element("dd", { class: "mono" }, shortCommit(release.artifact?.id)),
          element("dt", {}, "Checks"), element("dd", {}, checks.length
            ? checks.map((/** @type {any} */ c) => `${c.passed ? "✓" : "✗"} ${c.name}`).join(" · ") : "None recorded")),
        element("div", { class: "actions" },
          button("Inspect source files", () => actions.inspectSource(release)),
          release.parentReleaseIds.map((/** @type {string} */ parent) =>
            button(`Changes from ${names[parent] || parent.slice(0, 8)}`, () => actions.releaseChanges(release, parent, changesArea)))),
        changesArea,
        element("details", { class: "manifest" }, element("summary", {}, "Artifact manifest"),
          element("ul", { class: "mono small" }, Object.keys(release.artifact?.manifest || {}).sort().map((path) => element("li", {}, path))))));
  });
  // The selection is the person's own: it is set on the kept box, never by rebuilding the card.
  const choose = /** @type {HTMLInputElement} */ (card.querySelector(".select input"));
  if (choose.checked !== selected) choose.checked = selected;
  return card;
}

/** The form of a job that waits for the person: permission buttons, or one answer box per question. */
function inputForm(/** @type {any} */ job, /** @type {any} */ pending, /** @type {DeliveryActions} */ actions) {
  const project = state.route.project;
  if (pending.kind !== "question") {
    return element("div", { class: "input-form" },
      element("p", {}, element("strong", {}, "Permission asked: "), pending.summary || pending.tool),
      pending.reason ? element("p", { class: "muted" }, pending.reason) : null,
      element("div", { class: "actions" },
        button("Allow", () => actions.answerJob(job, { requestId: pending.requestId, decision: "allow" }), { class: "primary" }),
        pending.allowForJob ? button(pending.allowForJob.label || "Allow for this job",
          () => actions.answerJob(job, { requestId: pending.requestId, decision: "allow-for-job" })) : null,
        button("Deny", () => actions.answerJob(job, { requestId: pending.requestId, decision: "deny" }))));
  }
  const questions = Array.isArray(pending.questions) ? pending.questions : [];
  const boxes = questions.map((/** @type {any} */ question, /** @type {number} */ index) => {
    const purpose = `answer:${project}:${job.id}:${pending.requestId}:${index}`;
    const box = /** @type {HTMLTextAreaElement} */ (element("textarea", { rows: 2, "aria-label": question.question }));
    box.value = readDraft(purpose)?.text || "";
    box.addEventListener("input", () => saveDraft(purpose, { text: box.value }));
    const options = (question.options || []).map((/** @type {any} */ option) =>
      button(option.label, () => { box.value = option.label; saveDraft(purpose, { text: box.value }); }, { class: "chip-button" }));
    return { question, box, purpose, node: element("label", {}, element("span", {}, question.question), options.length ? element("div", { class: "options" }, options) : null, box) };
  });
  const send = () => {
    /** @type {Record<string, string>} */
    const answers = {};
    for (const { question, box } of boxes) answers[question.question] = box.value.trim();
    actions.answerJob(job, { requestId: pending.requestId, answers });
  };
  return element("div", { class: "input-form" }, element("p", {}, element("strong", {}, "The builder asks:")),
    boxes.map((b) => b.node), element("div", { class: "actions" }, button("Send answers", send, { class: "primary" })));
}

/**
 * What a job's card shows. A running job's answer also carries its usage,
 * activity and times, which change on every poll; the card is rebuilt only
 * when something it shows changed.
 */
function jobContent(/** @type {any} */ job) {
  const waiting = job.state === "waiting-input";
  return {
    id: job.id, state: job.state, name: job.name, kind: job.kind, prompt: job.prompt, phase: job.phase, message: job.message,
    blocker: job.blocker || null, session: { model: job.session?.model, effort: job.session?.effort },
    pendings: waiting ? (Array.isArray(job.pendings) ? job.pendings : job.pending ? [job.pending] : []) : [],
  };
}

/** @param {any} fullJob @param {DeliveryActions} actions */
function jobCard(fullJob, actions) {
  const job = jobContent(fullJob);
  return kept(`job:${job.id}`, job, () => {
    const pendings = job.pendings;
    const title = job.name || JOB_KIND_NAMES[/** @type {keyof typeof JOB_KIND_NAMES} */ (job.kind)] || "New application";
    const session = job.session;
    // A blocked job's message is its blocker's sentence, which the blocker
    // box below says already; an ended job's stage is its state's own word,
    // which the badge says already, and a stage the message starts with
    // ("Preparing the folder.") is said once.
    const message = job.message === job.blocker?.message ? null : job.message;
    const named = STAGES[/** @type {keyof typeof STAGES} */ (job.phase)] ?? (job.phase === job.state ? null : job.phase);
    const stage = named && !message?.startsWith(named) ? named : null;
    return element("li", { class: "card job", "data-job": job.id },
      element("div", { class: "card-head" }, element("strong", {}, title),
        element("span", { class: `badge state-${job.state}` }, JOB_STATES[/** @type {keyof typeof JOB_STATES} */ (job.state)] || job.state)),
      element("p", { class: "prompt" }, job.prompt || ""),
      stage || message ? element("p", { class: "muted job-message" }, [stage, message].filter(Boolean).join(" · ")) : null,
      job.blocker ? element("div", { class: "blocker" }, element("p", {}, job.blocker.message),
        job.blocker.action ? element("p", { class: "muted" }, job.blocker.action) : null,
        // A missing grant is mended in Devices: the way there is one click.
        job.blocker.code === "grant-required"
          ? element("div", { class: "actions" }, button("Open Devices", () => window.open("/?desktop=devices", "_blank"))) : null) : null,
      pendings.map((/** @type {any} */ pending) => inputForm(job, pending, actions)),
      session.model || session.effort ? element("p", { class: "muted small" },
        [session.model && `Model ${session.model}`, session.effort && `effort ${session.effort}`].filter(Boolean).join(" · ")) : null,
      element("div", { class: "actions" },
        GOING_JOB_STATES.includes(job.state) ? button("Stop", () => actions.stopJob(job)) : null,
        RESUMABLE_JOB_STATES.includes(job.state) ? button("Resume", () => actions.resumeJob(job)) : null));
  });
}

/** The "Releases" section: one node per project, whose head and list follow the data. @param {DeliveryActions} actions */
export function releasesSection(actions) {
  const project = /** @type {string} */ (state.route.project);
  const loaded = state.delivery[project];
  const releases = loaded?.releases || [];
  /** @type {Record<string, string>} */
  const names = {};
  for (const release of releases) names[release.id] = release.name;
  const chosen = [...(state.selection[project] || [])];
  const combine = kept(`releases-combine:${project}`, null, () =>
    button("Combine selected", () => actions.describeApp("combine", [...(state.selection[project] || [])])));
  combine.textContent = chosen.length ? `Combine selected (${chosen.length})` : "Combine selected";
  combine.toggleAttribute("disabled", chosen.length < 2);
  if (chosen.length < 2) combine.title = `Choose two to ${MAX_COMBINED} releases to combine.`;
  else combine.removeAttribute("title");
  const section = kept(`releases:${project}`, null, () => element("section", { id: "releases" },
    element("div", { class: "section-head" }, element("h3", {}, "Releases"),
      button("Describe a new app", () => actions.describeApp("create", [])), combine)));
  const list = kept(`releases-list:${project}`, null, () => element("ul", { class: "cards" }));
  place(list, releases.slice().reverse().map((release) => releaseCard(release, names, actions)));
  const releasesSaid = !loaded ? "Reading the releases…" : loaded.releasesReady === false
    ? "The releases could not be read. Refresh to try again." : "No releases yet. Describe the app you want and an agent builds it.";
  place(section, /** @type {Element} */ (section.firstElementChild), releases.length ? list
    : kept(`releases-empty:${project}`, releasesSaid, () => element("p", { class: "muted empty" }, releasesSaid)));
  return section;
}

/** The "Jobs" section, kept the same way. @param {DeliveryActions} actions */
export function jobsSection(actions) {
  const project = /** @type {string} */ (state.route.project);
  const loaded = state.delivery[project];
  const jobs = loaded?.jobs || [];
  const section = kept(`jobs:${project}`, null, () =>
    element("section", { id: "jobs" }, element("div", { class: "section-head" }, element("h3", {}, "Jobs"))));
  const list = kept(`jobs-list:${project}`, null, () => element("ul", { class: "cards" }));
  place(list, jobs.map((job) => jobCard(job, actions)));
  // Until the project's jobs are read, the page says so rather than that it has none.
  const jobsSaid = !loaded ? "Reading the jobs…" : loaded.jobsReady === false
    ? "The jobs could not be read. Refresh to reconnect." : "No jobs yet.";
  place(section, /** @type {Element} */ (section.firstElementChild), jobs.length ? list
    : kept(`jobs-empty:${project}`, jobsSaid, () => element("p", { class: "muted empty" }, jobsSaid)));
  return section;
}
