// @ts-check
// "Memory data": the records a release keeps, and the review that folds a
// variation's changes back into the data of the release it was copied from.
import { api } from "./api.js";
import { button, element, fill } from "./dom.js";
import { showDialog } from "./dialogs.js";

const STATUS_WORDS = { added: "Added", modified: "Changed", deleted: "Removed" };

/** Record values as short readable text. */
function recordText(/** @type {any} */ record) {
  if (record === null || record === undefined) return "(none)";
  const shown = { ...record };
  for (const key of ["id", "revision", "createdAt", "updatedAt"]) delete shown[key];
  const text = JSON.stringify(shown);
  return text.length > 240 ? text.slice(0, 239) + "…" : text;
}

function recordsTable(/** @type {Record<string, any>} */ records) {
  const keys = Object.keys(records).sort();
  if (!keys.length) return element("p", { class: "muted" }, "This release keeps no records yet.");
  const collections = new Map();
  for (const key of keys) {
    const collection = key.includes(".") ? key.slice(0, key.indexOf(".")) : key;
    collections.set(collection, (collections.get(collection) || 0) + 1);
  }
  return element("div", {},
    element("p", { class: "muted" }, [...collections].map(([name, count]) => `${name}: ${count}`).join(" · ")),
    element("table", { class: "records" },
      element("thead", {}, element("tr", {}, element("th", {}, "Record"), element("th", {}, "Content"))),
      element("tbody", {}, keys.slice(0, 200).map((key) =>
        element("tr", {}, element("td", { class: "mono" }, key), element("td", { class: "mono" }, recordText(records[key])))))),
    keys.length > 200 ? element("p", { class: "muted" }, `The first 200 of ${keys.length} records.`) : null);
}

/**
 * The dialog of one release's data branch.
 * @param {{project: string, release: any, act: (name: string, work: () => Promise<any>) => Promise<boolean>}} input
 */
export async function showReleaseData({ project, release, act }) {
  const body = element("div", { class: "data-body" }, element("p", { class: "muted" }, "Reading the data…"));
  const review = element("div", { class: "review" });
  showDialog({ title: `Memory data · ${release.name}`, fields: [body, review], confirm: "", onConfirm: () => {}, wide: true });
  let branch;
  try {
    branch = await api.dataBranch(project, release.dataBranchId);
  } catch (error) {
    fill(body, element("p", { class: "dialog-error" }, /** @type {Error} */ (error).message));
    return;
  }
  fill(body, 
    element("p", { class: "muted" }, branch.parentBranchId
      ? "Copied from the data of the release this one started from." : "This release started with empty data."),
    recordsTable(branch.records || {}));
  if (!branch.parentBranchId) return;
  const start = () => reviewIntegration({ project, branch, review, act });
  fill(review, element("h3", {}, "Integrate into the original"),
    element("p", { class: "muted" }, "Bring this release's data changes into the data of the release it was copied from."),
    button("Review integration", start));
}

/**
 * Reviews the changes the integration would make and offers a choice per conflict.
 * @param {{project: string, branch: any, review: HTMLElement, act: Function}} input
 */
async function reviewIntegration({ project, branch, review, act }) {
  fill(review, element("h3", {}, "Integrate into the original"), element("p", { class: "muted" }, "Reviewing…"));
  let preview;
  try {
    preview = await api.reconcile(project, branch.id, { targetBranchId: branch.parentBranchId, apply: false });
  } catch (error) {
    fill(review, element("p", { class: "dialog-error" }, /** @type {Error} */ (error).message));
    return;
  }
  /** @type {Record<string, string>} */
  const choices = {};
  const again = () => reviewIntegration({ project, branch, review, act });
  const changes = preview.changes.length
    ? element("ul", { class: "changes" }, preview.changes.map((/** @type {any} */ change) =>
      element("li", {}, element("span", { class: `badge ${change.status}` }, STATUS_WORDS[/** @type {keyof typeof STATUS_WORDS} */ (change.status)] || change.status),
        element("span", { class: "mono" }, change.id))))
    : element("p", { class: "muted" }, "No changes to bring over.");
  const integrate = /** @type {HTMLButtonElement} */ (button("Integrate", () => apply(), { class: "primary" }));
  const sync = () => { integrate.disabled = preview.conflicts.some((/** @type {any} */ c) => !choices[c.id]); };
  const conflicts = preview.conflicts.map((/** @type {any} */ conflict) => {
    const pick = (/** @type {string} */ side) => element("label", { class: "inline" },
      element("input", { type: "radio", name: `choice-${conflict.id}`, value: side,
        onchange: () => { choices[conflict.id] = side; sync(); } }),
      side === "source" ? "Keep this release's" : "Keep the original's");
    return element("div", { class: "conflict" },
      element("strong", { class: "mono" }, conflict.id),
      element("dl", {},
        element("dt", {}, "Before"), element("dd", { class: "mono" }, recordText(conflict.base)),
        element("dt", {}, "This release"), element("dd", { class: "mono" }, recordText(conflict.source)),
        element("dt", {}, "The original"), element("dd", { class: "mono" }, recordText(conflict.target))),
      element("div", {}, pick("source"), pick("target")));
  });
  const outcome = element("p", { role: "status" });
  async function apply() {
    await act("Integrating the data", async () => {
      try {
        const done = await api.reconcile(project, branch.id, {
          targetBranchId: branch.parentBranchId, sourceRevision: preview.sourceRevision,
          targetRevision: preview.targetRevision, apply: true, resolutions: choices,
        });
        if (!done.applied) throw new Error("Some conflicts still need a choice.");
      } catch (error) {
        outcome.textContent = `${/** @type {Error} */ (error).message} Review the integration again.`;
        throw error;
      }
      fill(review, element("h3", {}, "Integrate into the original"),
        element("p", {}, "The data was integrated. Both releases now hold the same records."), button("Review again", again));
      return "The data was integrated.";
    });
  }
  sync();
  fill(review, element("h3", {}, "Integrate into the original"),
    element("h4", {}, "Changes"), changes,
    conflicts.length ? element("h4", {}, `Conflicts (${conflicts.length})`) : null, conflicts,
    outcome,
    element("div", { class: "actions" }, button("Review again", again), integrate));
}
