// @ts-check
// The open project: its name and line, its releases and jobs, and its
// developer details. Each part is kept while what it shows is the same.
import { button, element, kept, place } from "./dom.js";
import { developerSection } from "./developer.js";
import { jobsSection, releasesSection } from "./deliveries.js";
import { projectTitle } from "./model.js";
import { state } from "./state.js";

/**
 * Shows the open project in `main`, replacing only the parts whose data changed.
 * @param {HTMLElement} main
 * @param {import("./deliveries.js").DeliveryActions & import("./developer.js").DeveloperActions &
 *   {openProject: (id: string|null) => void, refreshNow: () => void, settings: () => void}} actions
 */
export function showProject(main, actions) {
  const project = state.detail || state.projects.find((p) => p.id === state.route.project) || {};
  const view = kept("project", null, () => element("section", { class: "project" }));
  place(main, view);
  place(view,
    kept("project-back", null, () => button("← Projects", () => actions.openProject(null), { class: "link crumb" })),
    kept("project-head", [project.name, project.description], () => element("div", { class: "project-head" },
      element("div", {},
        element("h2", {}, projectTitle(project)),
        element("p", { class: "muted" }, "Private releases · on this computer"),
        // A title made of the description says it already.
        project.description && project.description !== projectTitle(project) ? element("p", {}, project.description) : null),
      element("div", { class: "actions" }, button("Refresh", actions.refreshNow), button("Settings…", actions.settings)))),
    state.loadErrors.length
      ? kept("project-errors", state.loadErrors, () => element("p", { class: "dialog-error" }, state.loadErrors.join(" "))) : null,
    releasesSection(actions),
    jobsSection(actions),
    developerSection(actions));
}

/** Replaces the releases and jobs sections only: what a poll brings. */
export function updateDeliveries(/** @type {import("./deliveries.js").DeliveryActions} */ actions) {
  for (const fresh of [releasesSection(actions), jobsSection(actions)]) {
    const shown = document.getElementById(fresh.id);
    if (shown && shown !== fresh) shown.replaceWith(fresh);
  }
}
