// @ts-check
// One contribution under "Developer details": its standing, its folder, the
// work not yet captured, runs of commands or agents in it, its changes and
// the decision on it.
import { api } from "./api.js";
import { button, element, fill, kept, place } from "./dom.js";
import { relationText, shortCommit, when } from "./model.js";
import { state } from "./state.js";

/**
 * The open contribution. Each part is kept while what it shows is the same,
 * and the fields a person types in are kept for the contribution, so a
 * refresh (a run that ended, an action elsewhere) leaves typed text alone.
 * @param {any} detail
 * @param {import("./developer.js").DeveloperActions} actions
 */
export function contributionPanel(detail, actions) {
  const status = state.contribution;
  if (!status || status.id !== state.route.contribution) {
    return kept("contribution-reading", null, () => element("p", { class: "muted" }, "Reading the contribution…"));
  }
  const id = status.id;
  const open = status.state === "open";
  const act = (/** @type {string} */ name, /** @type {string} */ action, /** @type {object} */ body, /** @type {string} */ done) =>
    actions.act(name, async () => { await api.contributionAction(detail.id, id, action, body); return done; });
  const panel = kept(`contribution:${id}`, null, () => element("div", { class: "contribution" }));
  place(panel,
    kept(`contribution-head:${id}`, [status.title, status.state, status.against?.relation, status.actor, status.createdAt, status.base, status.tip],
      () => element("div", {},
        element("div", { class: "card-head" }, element("h4", {}, status.title), element("span", { class: `badge state-${status.state}` }, status.state)),
        element("p", {}, relationText(status.against?.relation)),
        element("p", { class: "muted small" }, `${status.actor?.kind === "agent" ? `Agent ${status.actor.name}` : "You"} · started ${when(status.createdAt)} · `,
          element("span", { class: "mono" }, `${shortCommit(status.base)} → ${shortCommit(status.tip)}`)))),
    kept(`contribution-folder:${id}`, [status.folder, status.folderPresent], () => folderPart(status)),
    open ? capturePart(status, act) : null,
    open ? runPart(detail, status, actions) : null,
    kept(`contribution-changes:${id}`, [status.changes, status.base, status.tip], () => changesPart(detail, status)),
    decidePart(status, act));
  return panel;
}

/** A field of the contribution that keeps what the person typed across rebuilds of its part. */
const field = (/** @type {string} */ name, /** @type {string} */ id, /** @type {() => HTMLElement} */ build) =>
  kept(`contribution-${name}:${id}`, null, build);

function folderPart(/** @type {any} */ status) {
  return element("div", { class: "part" }, element("h5", {}, "Folder"),
    element("p", { class: "mono small" }, status.folder),
    status.folderPresent
      ? button("Open folder here", () => window.open(`/?desktop=folder&contribution=${encodeURIComponent(status.id)}`, "_blank"))
      : element("p", { class: "muted" }, "The folder is not on this computer any more."));
}

function capturePart(/** @type {any} */ status, /** @type {Function} */ act) {
  const changed = status.uncaptured?.changed || [];
  const leftOut = status.uncaptured?.leftOut || [];
  const message = /** @type {HTMLInputElement} */ (field("capture-message", status.id, () =>
    element("input", { maxlength: 200, placeholder: "What changed", "aria-label": "Capture message" })));
  return kept(`contribution-capture:${status.id}`, [changed, leftOut], () => element("div", { class: "part" }, element("h5", {}, "Uncaptured changes"),
    changed.length ? element("ul", { class: "mono small plain" }, changed.slice(0, 50).map((/** @type {any} */ file) =>
      element("li", {}, `${file.status || ""} ${file.path || file}`)))
      : element("p", { class: "muted" }, "Nothing new in the folder since the last capture."),
    leftOut.length ? element("div", { class: "left-out" }, element("p", { class: "small" }, "Not stored by any capture:"),
      element("ul", { class: "small plain" }, leftOut.slice(0, 50).map((/** @type {any} */ left) =>
        element("li", {}, element("span", { class: "mono" }, left.path), ` — ${left.reason}`)))) : null,
    element("div", { class: "inline-form" }, message,
      button("Capture", async () => {
        if (await act("Capturing the work", "capture", { message: message.value.trim() }, "The work is captured.")) message.value = "";
      }, { disabled: !changed.length }))));
}

/** The places the run form offers; a sandbox that only changed its state leaves the form and its typed text alone. */
function runPlaces() {
  if (state.targets === null) return null;
  return { targets: state.targets?.targets || [],
    sandboxes: (state.targets?.sandboxes || []).filter((/** @type {any} */ s) => s.ready).map((/** @type {any} */ s) => [s.id, s.name]) };
}

/** Where and what to run: kept while the places to run are the same. */
function runForm(/** @type {any} */ detail, /** @type {any} */ status, /** @type {import("./developer.js").DeveloperActions} */ actions) {
  const targets = state.targets?.targets || [];
  const sandboxes = (state.targets?.sandboxes || []).filter((/** @type {any} */ s) => s.ready);
  const target = /** @type {HTMLSelectElement} */ (element("select", { "aria-label": "Where it runs" },
    targets.map((/** @type {any} */ t) => element("option", { value: t.id, disabled: !t.available, "data-kind": t.kind },
      `${t.label}${t.available ? "" : ` (${t.reason || "unavailable"})`}`))));
  const sandbox = /** @type {HTMLSelectElement} */ (element("select", { "aria-label": "Sandbox" },
    sandboxes.map((/** @type {any} */ s) => element("option", { value: s.id }, s.name || s.id))));
  const kind = /** @type {HTMLSelectElement} */ (element("select", { "aria-label": "Kind of work" },
    element("option", { value: "command" }, "Command"), element("option", { value: "agent" }, "Agent prompt")));
  const text = /** @type {HTMLTextAreaElement} */ (element("textarea", { rows: 2, "aria-label": "Command or prompt", maxlength: 8000 }));
  const boundary = element("p", { class: "muted small" });
  const sync = () => {
    const chosen = targets.find((/** @type {any} */ t) => t.id === target.value);
    sandbox.hidden = chosen?.kind !== "isolated";
    boundary.textContent = chosen ? (chosen.kind === "isolated" ? `Runs isolated in a sandbox (${chosen.isolation || chosen.label}).`
      : "Runs directly in the contribution's folder with your access.") : "No place to run work is available.";
  };
  target.addEventListener("change", sync);
  sync();
  const start = () => actions.act("Starting the run", async () => {
    const chosen = targets.find((/** @type {any} */ t) => t.id === target.value);
    /** @type {Record<string, any>} */
    const body = { targetId: target.value, task: kind.value === "agent" ? { kind: "agent", prompt: text.value } : { kind: "command", command: text.value } };
    if (chosen?.kind === "isolated") body.sandboxId = sandbox.value;
    const run = await api.startRun(detail.id, status.id, body);
    actions.watchRun(run.id);
    text.value = "";
    return "The run started.";
  });
  return element("div", {}, state.targets === null ? element("p", { class: "muted" }, "Runs are not available in this window.") : [
    element("div", { class: "inline-form" }, target, sandbox, kind), boundary, text,
    element("div", { class: "actions" }, button("Start run", start, { disabled: !targets.length }))]);
}

function runPart(/** @type {any} */ detail, /** @type {any} */ status, /** @type {import("./developer.js").DeveloperActions} */ actions) {
  const watched = state.watchedRun;
  const runs = kept(`contribution-runs:${status.id}`, [state.runs, watched?.id], () => state.runs.length
    ? element("ul", { class: "list runs" }, state.runs.map((/** @type {any} */ run) =>
      element("li", {},
        element("span", { class: `badge state-${run.state}` }, run.state),
        element("span", { class: "mono small" }, ` ${run.task?.text || ""} `),
        element("span", { class: "muted small" }, when(run.createdAt)),
        button(watched?.id === run.id ? "Shown" : "Output", () => actions.watchRun(run.id), { class: "link" }),
        run.active ? button("Cancel", () => actions.act("Cancelling the run", async () => { await api.cancelRun(run.id); return "Cancel requested."; }), { class: "link" }) : null)))
    : element("p", { class: "muted" }, "No runs in this contribution yet."));
  // The watched run's output grows in place as it arrives; a redraw shows what has arrived so far.
  const output = watched ? kept(`contribution-output:${status.id}`, watched.id, () =>
    element("pre", { class: "run-output", "data-run-output": watched.id })) : null;
  if (output && watched) output.textContent = watched.text || (watched.live ? "Waiting for output…" : "No output.");
  const part = kept(`contribution-run:${status.id}`, null, () => element("div", { class: "part" }, element("h5", {}, "Run work")));
  place(part, /** @type {Element} */ (part.firstElementChild),
    kept(`contribution-run-form:${status.id}`, runPlaces(), () => runForm(detail, status, actions)), runs, output);
  return part;
}

function changesPart(/** @type {any} */ detail, /** @type {any} */ status) {
  const changes = status.changes || [];
  const comparison = element("div");
  const compare = async () => {
    fill(comparison, element("p", { class: "muted" }, "Comparing…"));
    try {
      const result = await api.compare(detail.id, status.base, status.tip);
      fill(comparison, result.patches?.length
        ? result.patches.map((/** @type {any} */ patch) => element("pre", { class: "file-text small" }, typeof patch === "string" ? patch : patch.text || JSON.stringify(patch)))
        : element("p", { class: "muted" }, "No differences in text files."));
    } catch (error) {
      fill(comparison, element("p", { class: "dialog-error" }, /** @type {Error} */ (error).message));
    }
  };
  return element("div", { class: "part" }, element("h5", {}, "Changes since its base"),
    changes.length ? element("ul", { class: "mono small plain" }, changes.map((/** @type {any} */ file) =>
      element("li", {}, `${file.status} ${file.path}`, file.additions !== null && file.additions !== undefined ? element("span", { class: "muted" }, ` +${file.additions} −${file.deletions}`) : null)))
      : element("p", { class: "muted" }, "No captured changes."),
    changes.length ? button("Compare", compare) : null, comparison);
}

function decidePart(/** @type {any} */ status, /** @type {Function} */ act) {
  const revision = status.projectRevision;
  if (status.state === "rejected") {
    return kept(`contribution-decide:${status.id}`, [status.state, revision, status.decisionReason], () =>
      element("div", { class: "part" }, element("h5", {}, "Decide"),
        status.decisionReason ? element("p", { class: "muted" }, `Rejected: ${status.decisionReason}`) : null,
        button("Reopen", () => act("Reopening", "reopen", { revision }, "The contribution is open again."))));
  }
  if (status.state !== "open") return null;
  const label = /** @type {HTMLInputElement} */ (field("label", status.id, () =>
    element("input", { maxlength: 80, placeholder: "Label (optional)", "aria-label": "Version label" })));
  const reason = /** @type {HTMLInputElement} */ (field("reason", status.id, () =>
    element("input", { maxlength: 500, placeholder: "Reason (optional)", "aria-label": "Reason" })));
  const relation = status.against?.relation;
  return kept(`contribution-decide:${status.id}`, [status.state, revision, relation], () => element("div", { class: "part" }, element("h5", {}, "Decide"),
    element("div", { class: "inline-form" }, label,
      button("Accept", () => act("Accepting", "accept", { revision, label: label.value.trim() }, "The contribution is accepted."),
        { class: "primary", disabled: !["fast-forward", "mergeable"].includes(relation) })),
    element("div", { class: "inline-form" }, reason,
      button("Reject", () => act("Rejecting", "reject", { revision, reason: reason.value.trim() }, "The contribution is rejected."))),
    relation === "conflicts" || relation === "mergeable"
      ? button("Bring the accepted version in", () => act("Bringing the accepted version in", "refresh", { revision }, "The accepted version was brought in."))
      : null));
}
