// @ts-check
// "Your applications": one card per project, named after what it made.
import { button, element } from "./dom.js";
import { projectBadges, projectCardName } from "./model.js";
import { state } from "./state.js";

/** @param {{openProject: (id: string) => void, newProject: () => void}} actions */
export function homeView(actions) {
  const cards = state.projects.map((project) => {
    const loaded = state.delivery[project.id];
    const ready = loaded ? { jobs: loaded.jobs, ready: loaded.jobsReady } : undefined;
    return element("li", { class: "card project", "data-project": project.id },
      element("button", { type: "button", class: "link title", onclick: () => actions.openProject(project.id) },
        projectCardName(project, loaded?.releases || [], loaded?.jobs || [])),
      element("p", { class: "muted" }, [project.kindTitle || project.kind, project.description].filter(Boolean).join(" · ")),
      element("div", { class: "badges" },
        projectBadges(ready).map((text) => element("span", { class: "badge" }, text)),
        project.versionCount > 0 ? element("span", { class: "badge ok" }, "Source history kept") : null));
  });
  return element("section", { class: "home" },
    element("h2", {}, "Your applications"),
    cards.length ? element("ul", { class: "cards" }, cards)
      : element("div", { class: "empty-state" },
        element("p", {}, "No applications yet."),
        element("p", { class: "muted" }, "Use “Create an app” to describe one; an agent builds it and releases a verified version here.")),
    element("details", { class: "developer-home" }, element("summary", {}, "Developer details"),
      element("p", { class: "muted" }, "Start a project of your own, with its source kept in versions on this computer."),
      button("New project without an agent…", actions.newProject)));
}
