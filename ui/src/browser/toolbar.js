// The toolbar: the address of the active tab, its place, the navigation
// buttons and the favorite star.
import { S, T } from "./state.js";
import { $ } from "./dom.js";

export function drawToolbar() {
  const tab = S.session.active();
  const field = $("chrome-address");
  const display = S.session.displayOf(tab);
  const typing = document.activeElement === field && field.dataset.tab === (tab?.id ?? "");
  if (!typing) {
    field.value = tab && ["web", "workspace", "file", "memory", "devices", "corvana"].includes(tab.kind) ? display.address : "";
  }
  field.dataset.tab = tab?.id ?? "";
  field.title = display.app ? `Address on this computer: ${display.real}` : "";
  const place = $("chrome-place");
  const label = !tab ? "" : tab.kind === "workspace" ? "Online" : display.app ? "Application" : T.isLocalKind(tab.kind) ? "This computer" : "";
  place.textContent = label;
  place.hidden = !label;
  // Workspace and local tabs keep their history in their web views, which
  // say where it leads with each page they show; until the first one, there
  // is no way forward.
  const host = tab && (tab.kind === "workspace" || T.isLocalKind(tab.kind));
  const viewHistory = host ? S.tabHistory.get(tab.id) : null;
  $("chrome-back").disabled = host ? viewHistory?.back === false : !(tab?.kind === "web" && tab.index > 0);
  $("chrome-forward").disabled = host ? viewHistory?.forward !== true : !(tab?.kind === "web" && tab.index < tab.history.length - 1);
  $("chrome-reload").disabled = !(tab && ["web", "workspace", "file", "memory", "devices", "corvana"].includes(tab.kind));
  drawStar();
}

function drawStar() {
  const star = $("chrome-favorite");
  const reference = T.referenceOf(S.session.active());
  const on = Boolean(reference) && S.favorites.some((entry) => entry.key === reference.key);
  star.disabled = !reference;
  star.textContent = on ? "★" : "☆";
  star.setAttribute("aria-pressed", String(on));
  const label = on ? "Remove this tab from favorites (Ctrl+Shift+D)" : "Add this tab to favorites (Ctrl+Shift+D)";
  star.title = label;
  star.setAttribute("aria-label", label);
}
