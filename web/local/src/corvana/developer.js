// @ts-check
// "Developer details": the project's source and history in six tabs. Each
// tab reads what it shows when it opens, and again only when the project or
// the place in it changed; writes go through the page's guard.
import { api, previewAddress } from "./api.js";
import { button, element, fill, kept, place } from "./dom.js";
import { contributionPanel } from "./contribution.js";
import { VIEWS, shortCommit, when } from "./model.js";
import { forThisPage, state } from "./state.js";

const TAB_NAMES = { overview: "Overview", contributions: "Contributions", versions: "Versions", files: "Files",
  history: "History", activity: "Activity" };

/**
 * @typedef {{
 *   setRoute: (change: Record<string, string|null>) => void, act: (name: string, work: () => Promise<any>) => Promise<boolean>,
 *   startContribution: () => void, watchRun: (id: string) => void,
 * }} DeveloperActions
 */

/**
 * The tabs and the open tab's panel. The section, the tab row and each tab's
 * content are kept while what they show is the same, so a refresh after an
 * action elsewhere leaves the open tab, its typed text and its reads alone.
 * @param {DeveloperActions} actions
 */
export function developerSection(actions) {
  const view = state.route.view;
  // The row answers the keys its role promises: the arrows, Home and End
  // choose the next tab and take the keyboard to it; Tab leaves the row.
  const move = (/** @type {KeyboardEvent} */ event) => {
    const at = VIEWS.indexOf(view);
    const next = /** @type {Record<string, number>} */ ({ ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: VIEWS.length - 1 })[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const name = VIEWS[(next + VIEWS.length) % VIEWS.length];
    actions.setRoute({ view: name });
    /** @type {HTMLElement | null} */ (document.querySelector(`#developer [role="tab"][data-view="${name}"]`))?.focus();
  };
  const tabs = kept("developer-tabs", view, () => element("div", { class: "tabs", role: "tablist", onkeydown: move }, VIEWS.map((name) =>
    element("button", { type: "button", role: "tab", "aria-selected": String(name === view), class: name === view ? "active" : undefined,
      tabindex: name === view ? "0" : "-1", "data-view": name,
      onclick: () => actions.setRoute({ view: name }) }, TAB_NAMES[/** @type {keyof typeof TAB_NAMES} */ (name)]))));
  const panel = kept("developer-panel", null, () => element("div", { class: "tab-panel", role: "tabpanel" }));
  place(panel, tabContent(actions));
  const section = kept("developer", null, () => element("section", { id: "developer" },
    element("div", { class: "section-head" }, element("h3", {}, "Developer details · source and history"))));
  place(section, /** @type {Element} */ (section.firstElementChild), tabs, panel);
  return section;
}

/**
 * The open tab's content. Every move to another place starts a new epoch,
 * whose reads the tab shows; within it, a tab is rebuilt only when the part
 * of the project it shows changed.
 * @param {DeveloperActions} actions
 */
function tabContent(actions) {
  const detail = state.detail;
  if (!detail) return kept("developer-reading", null, () => element("p", { class: "muted" }, "Reading the project…"));
  const { view } = state.route;
  const key = `developer-${view}`;
  const epoch = state.epoch;
  if (view === "overview") {
    const open = detail.contributions.filter((/** @type {any} */ c) => c.state === "open").map((/** @type {any} */ c) => c.title);
    return kept(key, [epoch, detail.id, detail.accepted, detail.entry, detail.viewer, open], () => overviewTab(detail));
  }
  if (view === "contributions") return contributionsTab(detail, actions);
  if (view === "versions") return kept(key, [epoch, detail.id, detail.revision, detail.versions], () => versionsTab(detail, actions));
  if (view === "files") return kept(key, [epoch, detail.id, detail.accepted?.commit, revisionChoices(detail)], () => filesTab(detail, actions));
  if (view === "history") {
    return kept(key, [epoch, detail.id, detail.main, detail.versions, detail.contributions], () => loading((node) => historyTab(detail, node)));
  }
  return kept(key, [detail.id, detail.events], () => activityTab(detail));
}

/** A node that fills itself once its reading arrives; a failure shows in place. */
function loading(/** @type {(node: HTMLElement) => Promise<void>} */ read) {
  const node = element("div", {}, element("p", { class: "muted" }, "Reading…"));
  read(node).catch((error) => {
    if (error.message !== "This page moved on.") fill(node, element("p", { class: "dialog-error" }, error.message));
  });
  return node;
}

function overviewTab(/** @type {any} */ detail) {
  const accepted = detail.accepted;
  const open = detail.contributions.filter((/** @type {any} */ c) => c.state === "open");
  return element("div", { class: "overview" },
    element("div", { class: "facts-row" },
      element("div", {}, element("h4", {}, "Accepted version"), accepted
        ? element("p", {}, `${accepted.label || "Unlabelled"} · `, element("span", { class: "mono" }, shortCommit(accepted.commit)),
          ` · ${when(accepted.recordedAt)}`)
        : element("p", { class: "muted" }, "Nothing has been accepted yet. Accept a contribution or a version to see it here.")),
      element("div", {}, element("h4", {}, "Open contributions"), open.length
        ? element("ul", { class: "plain" }, open.map((/** @type {any} */ c) => element("li", {}, c.title)))
        : element("p", { class: "muted" }, "None"))),
    accepted && detail.entry ? resultPreview(detail, accepted.commit) : null);
}

/** The project's result file at the accepted commit. */
function resultPreview(/** @type {any} */ detail, /** @type {string} */ commit) {
  const address = previewAddress(detail.id, commit, detail.entry);
  let shown;
  if (detail.viewer === "preview") shown = element("iframe", { src: address, sandbox: "allow-scripts", title: detail.entry, class: "preview" });
  else if (detail.viewer === "media" && /\.mp4$/i.test(detail.entry)) shown = element("video", { src: address, controls: true, class: "preview" });
  else if (detail.viewer === "media") shown = element("img", { src: address, alt: detail.entry, class: "preview" });
  else shown = loading(async (node) => {
    const file = await forThisPage(api.file(detail.id, commit, detail.entry));
    fill(node, element("pre", { class: "file-text" }, file.text || ""));
  });
  return element("div", {}, element("h4", {}, `Result · ${detail.entry}`), shown);
}

/** @param {any} detail @param {DeveloperActions} actions */
function contributionsTab(detail, actions) {
  const chosen = state.route.contribution;
  const list = kept("developer-contributions-list", [detail.id, detail.contributions, chosen], () => detail.contributions.length
    ? element("ul", { class: "list" }, detail.contributions.map((/** @type {any} */ c) =>
      element("li", { class: c.id === chosen ? "chosen" : undefined },
        element("button", { type: "button", class: "link", onclick: () => actions.setRoute({ contribution: c.id }) }, c.title),
        element("span", { class: `badge state-${c.state}` }, c.state),
        element("span", { class: "muted small" }, `${actorWords(c.actor)} · ${when(c.updatedAt)}`))))
    : element("p", { class: "muted" }, "No contributions yet. A contribution is a folder of work that you or an agent capture and then accept."));
  const side = chosen ? contributionPanel(detail, actions)
    : kept("developer-contributions-none", null, () => element("p", { class: "muted" }, "Choose a contribution to see its standing."));
  const view = kept("developer-contributions", null, () => element("div", { class: "split" },
    element("div", {}, element("div", { class: "section-head" }, element("h4", {}, "Contributions"),
      button("Start a contribution…", actions.startContribution))), element("div")));
  const [left, right] = /** @type {Element[]} */ ([...view.children]);
  place(left, /** @type {Element} */ (left.firstElementChild), list);
  place(right, side);
  return view;
}

/** @param {any} detail @param {DeveloperActions} actions */
function versionsTab(detail, actions) {
  const label = /** @type {HTMLInputElement} */ (element("input", { maxlength: 80, placeholder: "Label (optional)", "aria-label": "Label of the recorded version" }));
  const record = () => actions.act("Recording the accepted commit", async () => {
    await api.createVersion(detail.id, { revision: detail.revision, at: "accepted", label: label.value.trim() });
    return "The accepted commit is recorded as a version.";
  });
  const rows = detail.versions.map((/** @type {any} */ version) => {
    const name = /** @type {HTMLInputElement} */ (element("input", { maxlength: 80, "aria-label": "Label" }));
    name.value = version.label || "";
    return element("tr", {},
      element("td", {}, version.accepted ? element("span", { class: "badge ok" }, "Accepted") : null),
      element("td", {}, element("span", { class: "mono" }, shortCommit(version.commit)), " ", version.summary || ""),
      element("td", { class: "muted small" }, `${version.recordedBy ? `${actorWords(version.recordedBy)} · ` : ""}${when(version.createdAt)}`),
      element("td", {}, element("div", { class: "inline-form" }, name,
        button("Label", () => actions.act("Labelling the version", async () => {
          await api.labelVersion(detail.id, version.id, { revision: detail.revision, label: name.value.trim() });
          return "The label is saved.";
        })),
        version.accepted ? null : button("Accept", () => actions.act("Accepting the version", async () => {
          await api.acceptVersion(detail.id, version.id, { revision: detail.revision });
          return "This version is now accepted.";
        })))));
  });
  return element("div", {},
    element("div", { class: "inline-form" }, label, button("Record the accepted commit", record)),
    rows.length ? element("table", { class: "grid" }, element("tbody", {}, rows)) : element("p", { class: "muted" }, "No versions recorded yet."));
}

/** The revisions a person picks from for the Files tab. */
function revisionChoices(/** @type {any} */ detail) {
  /** @type {[string, string][]} */
  const choices = [["", "Accepted version"]];
  for (const version of detail.versions) choices.push([version.commit, `Version ${version.label || shortCommit(version.commit)}`]);
  for (const c of detail.contributions) if (c.captured) choices.push([c.tip, `Contribution: ${c.title}`]);
  return choices;
}

/** @param {any} detail @param {DeveloperActions} actions */
function filesTab(detail, actions) {
  const { at, path, file } = state.route;
  const choices = revisionChoices(detail);
  const known = choices.some(([value]) => value === at);
  const select = /** @type {HTMLSelectElement} */ (element("select", { "aria-label": "Revision" },
    choices.map(([value, text]) => element("option", { value, selected: value === at }, text)),
    known ? null : element("option", { value: at, selected: true }, `Commit ${shortCommit(at)}`)));
  select.addEventListener("change", () => actions.setRoute({ at: select.value, path: "", file: "" }));
  const commit = /** @type {HTMLInputElement} */ (element("input", { placeholder: "or a commit id", "aria-label": "Commit", maxlength: 64 }));
  const crumbs = [button("(root)", () => actions.setRoute({ path: "", file: "" }), { class: "link" })];
  let so_far = "";
  for (const piece of path.split("/").filter(Boolean)) {
    so_far = so_far ? `${so_far}/${piece}` : piece;
    const target = so_far;
    crumbs.push(" / ", button(piece, () => actions.setRoute({ path: target, file: "" }), { class: "link" }));
  }
  return element("div", {},
    element("div", { class: "inline-form" }, select, commit, button("Show", () => actions.setRoute({ at: commit.value.trim(), path: "", file: "" }))),
    element("p", { class: "crumbs" }, crumbs),
    element("div", { class: "split" },
      loading(async (node) => {
        const tree = await forThisPage(api.tree(detail.id, at, path));
        fill(node, tree.entries.length ? element("ul", { class: "list files" }, tree.entries.map((/** @type {any} */ entry) =>
          element("li", { class: entry.path === file ? "chosen" : undefined },
            button(entry.kind === "folder" || entry.kind === "tree" ? `${entry.name}/` : entry.name,
              () => actions.setRoute(entry.kind === "folder" || entry.kind === "tree" ? { path: entry.path, file: "" } : { file: entry.path }), { class: "link" }),
            entry.kind === "file" ? element("span", { class: "muted small" }, `${entry.bytes} bytes`) : null)))
          : element("p", { class: "muted" }, "This folder is empty."),
          tree.truncated ? element("p", { class: "muted" }, `The first ${tree.entries.length} of ${tree.total} entries.`) : null);
      }),
      file ? loading(async (node) => {
        const shown = await forThisPage(api.file(detail.id, at, file));
        fill(node, element("h4", { class: "mono" }, shown.path),
          shown.binary ? element("p", { class: "muted" }, `A binary file of ${shown.bytes} bytes.`)
            : element("pre", { class: "file-text" }, shown.text),
          shown.complete === false ? element("p", { class: "muted" }, "Only the beginning of this file is shown.") : null);
      }) : element("p", { class: "muted" }, "Choose a file to read it.")));
}

async function historyTab(/** @type {any} */ detail, /** @type {HTMLElement} */ node) {
  const history = await forThisPage(api.history(detail.id, ""));
  fill(node, history.commits.length ? element("ol", { class: "history" }, history.commits.map((/** @type {any} */ commit) =>
    element("li", {},
      element("span", { class: "mono" }, shortCommit(commit.sha)), " ", element("strong", {}, commit.message),
      commit.versions.map((/** @type {any} */ v) => element("span", { class: `badge ${v.accepted ? "ok" : ""}` }, v.label || "version")),
      commit.contributions.map((/** @type {any} */ c) => element("span", { class: "badge" }, c.title)),
      element("div", { class: "muted small" }, `${commit.author} · ${when(commit.date)}`))))
    : element("p", { class: "muted" }, "No commits yet."));
}

const EVENT_WORDS = {
  "project.created": "Project created", "settings.changed": "Settings changed", "contribution.started": "Contribution started",
  "contribution.captured": "Work captured", "contribution.accepted": "Contribution accepted", "contribution.rejected": "Contribution rejected",
  "contribution.reopened": "Contribution reopened", "contribution.refreshed": "Accepted version brought in",
  "version.recorded": "Version recorded", "version.labelled": "Version labelled", "version.accepted": "Version accepted",
  "contribution.conflicted": "Accepted version brought in with conflicts",
};

/**
 * Who acted, as this page says it everywhere: "You" for the person, the
 * agent by its name. A contribution carries {kind, name}; the project's log
 * keeps the same as the text "kind:name".
 * @param {any} actor
 */
function actorWords(actor) {
  const [kind, name] = typeof actor === "string" ? [actor.slice(0, actor.indexOf(":")), actor.slice(actor.indexOf(":") + 1)]
    : [actor?.kind, actor?.name];
  return kind === "agent" ? name || "Agent" : "You";
}

function activityTab(/** @type {any} */ detail) {
  const events = detail.events || [];
  if (!events.length) return element("p", { class: "muted" }, "Nothing has happened in this project yet.");
  return element("ul", { class: "list activity" }, events.map((/** @type {any} */ event) => {
    const words = EVENT_WORDS[/** @type {keyof typeof EVENT_WORDS} */ (event.kind)] || event.kind;
    const about = event.data?.title || event.data?.label || event.data?.name || "";
    return element("li", {}, element("strong", {}, words), about ? ` · ${about}` : "",
      element("span", { class: "muted small" }, ` ${actorWords(event.actor)} · ${when(event.at)}`));
  }));
}


