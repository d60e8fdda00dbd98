// @ts-check
// The open project: its name and line, its releases and jobs, and its
// developer details.
import { button, element } from "./dom.js";
import { developerSection } from "./developer.js";
import { jobsSection, releasesSection } from "./deliveries.js";
import { state } from "./state.js";

/**
 * @param {import("./deliveries.js").DeliveryActions & import("./developer.js").DeveloperActions &
 *   {openProject: (id: string|null) => void, refreshNow: () => void, settings: () => void}} actions
 */
export function projectView(actions) {
  const project = state.detail || state.projects.find((p) => p.id === state.route.project) || {};
  return element("section", { class: "project" },
    button("← Projects", () => actions.openProject(null), { class: "link crumb" }),
    element("div", { class: "project-head" },
      element("div", {},
        element("h2", {}, project.name || "Project"),
        element("p", { class: "muted" }, "Private releases · on this computer"),
        project.description ? element("p", {}, project.description) : null),
      element("div", { class: "actions" }, button("Refresh", actions.refreshNow), button("Settings…", actions.settings))),
    state.loadErrors.length ? element("p", { class: "dialog-error" }, state.loadErrors.join(" ")) : null,
    releasesSection(actions),
    jobsSection(actions),
    developerSection(actions));
}

/** Replaces the releases and jobs sections only: what a poll brings. */
export function updateDeliveries(/** @type {import("./deliveries.js").DeliveryActions} */ actions) {
  document.getElementById("releases")?.replaceWith(releasesSection(actions));
  document.getElementById("jobs")?.replaceWith(jobsSection(actions));
}
