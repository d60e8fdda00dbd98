// @ts-check
// "Your applications": one card per project, named after what it made.
// The section, each card and the developer fold are kept while what they
// show is the same, so a refresh leaves the fold open and a click under way
// lands on the node the person aimed at.
import { button, element, kept, place } from "./dom.js";
import { projectBadges, projectCardName } from "./model.js";
import { state } from "./state.js";

/** What a project's card shows, worked out before any node is made. */
function cardContent(/** @type {any} */ project) {
  const loaded = state.delivery[project.id];
  return {
    id: project.id,
    name: projectCardName(project, loaded?.releases || [], loaded?.jobs || []),
    line: [project.kindTitle || project.kind, project.description].filter(Boolean).join(" · "),
    badges: projectBadges(loaded ? { jobs: loaded.jobs, ready: loaded.jobsReady } : undefined),
    history: project.versionCount > 0,
  };
}

/** @param {ReturnType<typeof cardContent>} card @param {(id: string) => void} openProject */
const projectCard = (card, openProject) => kept(`home-card:${card.id}`, card, () =>
  element("li", { class: "card project", "data-project": card.id },
    element("button", { type: "button", class: "link title", onclick: () => openProject(card.id) }, card.name),
    element("p", { class: "muted" }, card.line),
    element("div", { class: "badges" },
      card.badges.map((badge) => element("span", { class: badge.state ? `badge state-${badge.state}` : "badge" }, badge.text)),
      card.history ? element("span", { class: "badge ok" }, "Source history kept") : null)));

/**
 * Shows the home view in `main`, replacing only the cards whose content changed.
 * @param {HTMLElement} main
 * @param {{openProject: (id: string) => void, newProject: () => void}} actions
 */
export function showHome(main, actions) {
  const view = kept("home", null, () => element("section", { class: "home" }));
  place(main, view);
  const cards = state.projects.map((project) => projectCard(cardContent(project), actions.openProject));
  const list = kept("home-cards", null, () => element("ul", { class: "cards" }));
  place(list, cards);
  place(view,
    kept("home-title", null, () => element("h2", {}, "Your applications")),
    cards.length ? list : kept("home-empty", null, () => element("div", { class: "empty-state" },
      element("p", {}, "No applications yet."),
      element("p", { class: "muted" }, "Use “Create an app” to describe one; an agent builds it and releases a verified version here."))),
    kept("home-developer", null, () => element("details", { class: "developer-home" }, element("summary", {}, "Developer details"),
      element("p", { class: "muted" }, "Start a project of your own, with its source kept in versions on this computer."),
      button("New project without an agent…", actions.newProject))));
}
