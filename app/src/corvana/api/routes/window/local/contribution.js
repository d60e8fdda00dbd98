// @ts-check
// One contribution under "Developer details": its standing, its folder, the
// work not yet captured, runs of commands or agents in it, its changes and
// the decision on it.
import { api } from "./api.js";
import { button, element, fill } from "./dom.js";
import { relationText, shortCommit, when } from "./model.js";
import { state } from "./state.js";

/**
 * @param {any} detail
 * @param {import("./developer.js").DeveloperActions} actions
 */
export function contributionPanel(detail, actions) {
  const status = state.contribution;
  if (!status || status.id !== state.route.contribution) return element("p", { class: "muted" }, "Reading the contribution…");
  const open = status.state === "open";
  const act = (/** @type {string} */ name, /** @type {string} */ action, /** @type {object} */ body, /** @type {string} */ done) =>
    actions.act(name, async () => { await api.contributionAction(detail.id, status.id, action, body); return done; });
  return element("div", { class: "contribution" },
    element("div", { class: "card-head" }, element("h4", {}, status.title), element("span", { class: `badge state-${status.state}` }, status.state)),
    element("p", {}, relationText(status.against?.relation)),
    element("p", { class: "muted small" }, `${status.actor?.kind === "agent" ? `Agent ${status.actor.name}` : "You"} · started ${when(status.createdAt)} · `,
      element("span", { class: "mono" }, `${shortCommit(status.base)} → ${shortCommit(status.tip)}`)),
    folderPart(status),
    open ? capturePart(status, act) : null,
    open ? runPart(detail, status, actions) : null,
    changesPart(detail, status),
    decidePart(status, act));
}

function folderPart(/** @type {any} */ status) {
  return element("div", { class: "part" }, element("h5", {}, "Folder"),
    element("p", { class: "mono small" }, status.folder),
    status.folderPresent
      ? button("Open folder here", () => window.open(`/?desktop=folder&contribution=${encodeURIComponent(status.id)}`, "_blank"))
      : element("p", { class: "muted" }, "The folder is not on this computer any more."));
}

function capturePart(/** @type {any} */ status, /** @type {Function} */ act) {
  const changed = status.uncaptured?.changed || [];
  const message = /** @type {HTMLInputElement} */ (element("input", { maxlength: 200, placeholder: "What changed", "aria-label": "Capture message" }));
  return element("div", { class: "part" }, element("h5", {}, "Uncaptured changes"),
    changed.length ? element("ul", { class: "mono small plain" }, changed.slice(0, 50).map((/** @type {any} */ file) =>
      element("li", {}, `${file.status || ""} ${file.path || file}`)))
      : element("p", { class: "muted" }, "Nothing new in the folder since the last capture."),
    element("div", { class: "inline-form" }, message,
      button("Capture", () => act("Capturing the work", "capture", { message: message.value.trim() }, "The work is captured."), { disabled: !changed.length })));
}

function runPart(/** @type {any} */ detail, /** @type {any} */ status, /** @type {import("./developer.js").DeveloperActions} */ actions) {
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
    return "The run started.";
  });
  const watched = state.watchedRun;
  return element("div", { class: "part" }, element("h5", {}, "Run work"),
    state.targets === null ? element("p", { class: "muted" }, "Runs are not available in this window.") : [
      element("div", { class: "inline-form" }, target, sandbox, kind), boundary, text,
      element("div", { class: "actions" }, button("Start run", start, { disabled: !targets.length }))],
    state.runs.length ? element("ul", { class: "list runs" }, state.runs.map((/** @type {any} */ run) =>
      element("li", {},
        element("span", { class: `badge state-${run.state}` }, run.state),
        element("span", { class: "mono small" }, ` ${run.task?.text || ""} `),
        element("span", { class: "muted small" }, when(run.createdAt)),
        button(watched?.id === run.id ? "Shown" : "Output", () => actions.watchRun(run.id), { class: "link" }),
        run.active ? button("Cancel", () => actions.act("Cancelling the run", async () => { await api.cancelRun(run.id); return "Cancel requested."; }), { class: "link" }) : null)))
      : element("p", { class: "muted" }, "No runs in this contribution yet."),
    watched ? element("pre", { class: "run-output", "data-run-output": watched.id }, watched.text || (watched.live ? "Waiting for output…" : "No output.")) : null);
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
    return element("div", { class: "part" }, element("h5", {}, "Decide"),
      status.decisionReason ? element("p", { class: "muted" }, `Rejected: ${status.decisionReason}`) : null,
      button("Reopen", () => act("Reopening", "reopen", { revision }, "The contribution is open again.")));
  }
  if (status.state !== "open") return null;
  const label = /** @type {HTMLInputElement} */ (element("input", { maxlength: 80, placeholder: "Label (optional)", "aria-label": "Version label" }));
  const reason = /** @type {HTMLInputElement} */ (element("input", { maxlength: 500, placeholder: "Reason (optional)", "aria-label": "Reason" }));
  const relation = status.against?.relation;
  return element("div", { class: "part" }, element("h5", {}, "Decide"),
    element("div", { class: "inline-form" }, label,
      button("Accept", () => act("Accepting", "accept", { revision, label: label.value.trim() }, "The contribution is accepted."),
        { class: "primary", disabled: !["fast-forward", "mergeable"].includes(relation) })),
    element("div", { class: "inline-form" }, reason,
      button("Reject", () => act("Rejecting", "reject", { revision, reason: reason.value.trim() }, "The contribution is rejected."))),
    relation === "conflicts" || relation === "mergeable"
      ? button("Bring the accepted version in", () => act("Bringing the accepted version in", "refresh", { revision }, "The accepted version was brought in."))
      : null);
}
