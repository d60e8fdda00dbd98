// The two tabs of a window without the browser chrome, and the report of the
// stage's rectangle the room keeps the player's window over.
import { $, commands } from "./bridge.js";
import { page } from "./state.js";
import { show } from "./text.js";

export function inBrowserChrome() {
  return document.documentElement.classList.contains("browser") || page.status?.app?.browser === true;
}

export function showTab(tab) {
  page.tab = tab;
  $("tab-elvast").setAttribute("aria-selected", String(tab === "elvast"));
  $("tab-games").setAttribute("aria-selected", String(tab === "games"));
  show($("games"), tab === "games");
  show($("elvast-area"), tab === "elvast");
  reportStage();
}

// At most one report per animation frame.
export function reportStage() {
  if (page.reporting) return;
  page.reporting = true;
  requestAnimationFrame(() => {
    page.reporting = false;
    const rect = $("stage").getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    // In the browser chrome the chrome shows the Games panel as one of its
    // tabs; without it the page's own two tabs decide.
    const shown = inBrowserChrome() ? !$("games").hidden : page.tab === "games";
    const visible = shown && !document.hidden && rect.width > 1 && rect.height > 1;
    commands.placeStage({
      x: rect.left * ratio,
      y: rect.top * ratio,
      width: rect.width * ratio,
      height: rect.height * ratio,
      visible,
    }).catch(() => {});
  });
}
