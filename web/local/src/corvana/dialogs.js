// @ts-check
// The window's dialogs: describing an app, a new project, the project's
// settings and a new contribution. A dialog closes on success and keeps
// what was typed on failure.
import { confirmAction } from "../../../shared/dialog.js";
import { focusPlace, returnFocus } from "../../../shared/focus.js";
import { api, mayHaveArrived } from "./api.js";
import { button, element } from "./dom.js";
import { readDraft, saveDraft } from "./drafts.js";
import { slug } from "./model.js";
import { AREA_FOCUS, state } from "./state.js";

/**
 * A modal dialog with a title, its fields and the buttons Cancel and `confirm`
 * (only Close when there is nothing to confirm).
 * @param {{title: string, fields: any[], confirm: string, onConfirm: (close: () => void) => void, extra?: any[], wide?: boolean}} spec
 */
export function showDialog(spec) {
  const dialog = /** @type {HTMLDialogElement} */ (element("dialog", { class: spec.wide ? "wide" : undefined }));
  const close = () => dialog.close();
  const problem = element("p", { class: "dialog-error", role: "alert" });
  dialog.append(
    element("form", { method: "dialog", onsubmit: (/** @type {Event} */ event) => { event.preventDefault(); spec.onConfirm(close); } },
      element("h2", {}, spec.title),
      spec.fields,
      problem,
      element("div", { class: "actions" },
        spec.extra || [],
        element("span", { class: "spacer" }),
        button(spec.confirm ? "Cancel" : "Close", close),
        spec.confirm ? element("button", { type: "submit", class: "primary" }, spec.confirm) : null)));
  // The control that opened the dialog may be drawn anew by the time it
  // closes (a save redraws the area): the keyboard goes back to its place.
  const main = /** @type {HTMLElement} */ (document.getElementById("main"));
  const opener = focusPlace(main, AREA_FOCUS);
  dialog.addEventListener("close", () => {
    dialog.remove();
    state.focusAfterDialog = opener;
    returnFocus(main, opener);
  });
  document.body.append(dialog);
  dialog.showModal();
  return { dialog, close, problem };
}

/** A labelled input. */
export function field(/** @type {string} */ label, /** @type {HTMLElement} */ input, /** @type {string} */ hint = "") {
  return element("label", {}, element("span", {}, label), input, hint ? element("small", { class: "muted" }, hint) : null);
}

const DIALOG_TITLES = { create: "Create an app", variation: "Ask for a variation", combine: "Combine releases" };

/**
 * The request for a job: a new app, a variation of one release or a combination of several.
 * `project` is the project the job belongs to; null asks for a new project.
 * @param {{kind: "create"|"variation"|"combine", bases: string[], project: string | null, act: Function, openProject: (id: string) => void}} request
 */
export function describeApp({ kind, bases, project, act, openProject }) {
  const purpose = `request:${project || "new"}:${kind}:${bases.join(",")}`;
  const draft = readDraft(purpose) || {};
  const prompt = /** @type {HTMLTextAreaElement} */ (element("textarea", { maxlength: 16000, rows: 7, required: true }));
  prompt.value = draft.prompt || "";
  const name = /** @type {HTMLInputElement} */ (element("input", { maxlength: 64 }));
  name.value = draft.name || "";
  const keep = () => saveDraft(purpose, { prompt: prompt.value, name: name.value, project: draft.project });
  prompt.addEventListener("input", keep);
  name.addEventListener("input", keep);
  const question = kind === "combine" ? "How should these releases come together?" : "What should it do?";
  const note = bases.length ? element("p", { class: "muted" },
    kind === "combine" ? `Starts from ${bases.length} releases.` : "Starts from the chosen release.") : null;
  showDialog({
    title: DIALOG_TITLES[kind],
    fields: [note, field(question, prompt), field("Release name (optional)", name)],
    confirm: "Start",
    onConfirm: (close) => act("Starting the job", async () => {
      if (!prompt.value.trim()) throw new Error("Describe what the app should do.");
      state.submitting = true;
      try {
        let target = project || draft.project;
        if (!target) {
          const base = slug(name.value || prompt.value);
          const body = { name: base, kind: "software", description: prompt.value.slice(0, 200) };
          const made = await api.createProject(body).catch((/** @type {any} */ error) => {
            if (error.status !== 409) throw error;
            return api.createProject({ ...body, name: `${base}-${crypto.randomUUID().slice(0, 8)}` });
          });
          target = made.id;
          draft.project = target;
          keep();
        }
        /** @type {Record<string, any>} */
        const job = { kind, prompt: prompt.value, baseReleaseIds: bases };
        if (name.value.trim()) job.name = name.value.trim();
        /** @type {any} */
        let started;
        try {
          started = await api.startJob(/** @type {string} */ (target), job);
        } catch (error) {
          const failure = /** @type {any} */ (error);
          if (mayHaveArrived(failure)) {
            failure.message += " The request may already have reached the computer. Check Jobs before submitting again.";
          }
          throw failure;
        }
        saveDraft(purpose, null);
        if (kind === "combine" && project) {
          state.selection[project] = new Set();
          saveDraft(`selection:${project}`, null);
        }
        close();
        openProject(/** @type {string} */ (target));
        // A job that cannot start yet (a missing grant) is not queued: the
        // notice says why, as its card does, for as long as that holds.
        const blocked = started?.state === "blocked" && started.blocker?.message;
        return { notice: blocked ? started.blocker.message : "The job is queued.", job: started };
      } finally {
        state.submitting = false;
      }
    }),
  });
}

const KINDS = [["software", "Software"], ["manuscript", "Manuscript"], ["film", "Film"], ["artwork", "Artwork"],
  ["game", "Game"], ["other", "Other"]];

function kindSelect(/** @type {string} */ chosen) {
  return element("select", {}, KINDS.map(([value, text]) => element("option", { value, selected: value === chosen }, text)));
}

/** A project made by the person, without an agent. */
export function newProject(/** @type {{act: Function, openProject: (id: string) => void}} */ { act, openProject }) {
  const name = /** @type {HTMLInputElement} */ (element("input", { maxlength: 64, required: true }));
  const kind = /** @type {HTMLSelectElement} */ (kindSelect("software"));
  const entry = /** @type {HTMLInputElement} */ (element("input", { maxlength: 200, placeholder: "index.html" }));
  const description = /** @type {HTMLInputElement} */ (element("input", { maxlength: 200 }));
  showDialog({
    title: "New project",
    fields: [field("Name", name), field("Type", kind), field("Result file (optional)", entry, "The file people open to see the result."),
      field("Description (optional)", description)],
    confirm: "Create project",
    onConfirm: (close) => act("Creating the project", async () => {
      /** @type {Record<string, string>} */
      const body = { name: name.value.trim(), kind: kind.value, description: description.value.trim() };
      if (entry.value.trim()) body.entry = entry.value.trim();
      const made = await api.createProject(body);
      close();
      openProject(made.id);
      return "The project is ready.";
    }),
  });
}

/** The open project's type, result file and description, and its deletion. */
export function projectSettings(/** @type {{act: Function, openProject: (id: string|null) => void}} */ { act, openProject }) {
  const detail = state.detail;
  if (!detail) return;
  const kind = /** @type {HTMLSelectElement} */ (kindSelect(detail.kind));
  const entry = /** @type {HTMLInputElement} */ (element("input", { maxlength: 200, placeholder: detail.entryDefault || "" }));
  entry.value = detail.entryChosen ? detail.entry || "" : "";
  const description = /** @type {HTMLInputElement} */ (element("input", { maxlength: 200 }));
  description.value = detail.description || "";
  const { close } = showDialog({
    title: "Project settings",
    fields: [field("Type", kind), field("Result file", entry, "Leave empty for the type's usual file."),
      field("Description", description)],
    confirm: "Save",
    extra: [button("Delete project…", async () => {
      if (!await confirmAction(`Delete ${detail.name}? Its source and history on this computer are removed.`,
        { confirm: "Delete project", danger: true })) return;
      act("Deleting the project", async () => {
        await api.deleteProject(detail.id);
        close();
        openProject(null);
        return "The project was deleted.";
      });
    }, { class: "danger" })],
    onConfirm: (done) => act("Saving the settings", async () => {
      await api.saveSettings(detail.id, { revision: detail.revision, kind: kind.value,
        entry: entry.value.trim() || null, description: description.value.trim() });
      done();
      return "The settings are saved.";
    }),
  });
}

/** A new contribution: what it sets out to do, by the person or an agent. */
export function startContribution(/** @type {{act: Function, openContribution: (id: string) => void}} */ { act, openContribution }) {
  const detail = state.detail;
  if (!detail) return;
  const title = /** @type {HTMLInputElement} */ (element("input", { maxlength: 120, required: true }));
  const agent = /** @type {HTMLInputElement} */ (element("input", { maxlength: 60, placeholder: "Agent", disabled: true }));
  const byAgent = /** @type {HTMLInputElement} */ (element("input", { type: "radio", name: "by", value: "agent" }));
  const byMe = /** @type {HTMLInputElement} */ (element("input", { type: "radio", name: "by", value: "me", checked: true }));
  const sync = () => { agent.disabled = !byAgent.checked; };
  byAgent.addEventListener("change", sync);
  byMe.addEventListener("change", sync);
  showDialog({
    title: "Start a contribution",
    fields: [field("What does it set out to do?", title),
      element("fieldset", { class: "choice" }, element("legend", {}, "Who works on it"),
        element("label", { class: "inline" }, byMe, "You"),
        element("label", { class: "inline" }, byAgent, "An agent named"), agent)],
    confirm: "Start",
    onConfirm: (close) => act("Starting the contribution", async () => {
      /** @type {Record<string, any>} */
      const body = { title: title.value.trim() };
      if (byAgent.checked) body.actor = { kind: "agent", name: agent.value.trim() || "Agent" };
      const made = await api.startContribution(detail.id, body);
      close();
      openContribution(made.id);
      return "The contribution is open.";
    }),
  });
}
