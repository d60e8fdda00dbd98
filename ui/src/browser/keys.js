// Keys and the actions they stand for.
import { errorText, program, S, T } from "./state.js";
import { $, note } from "./dom.js";
import { saveSoon } from "./saving.js";
import { parkActive, showActive, showSite } from "./showing.js";
import { leaveFailure } from "./failure.js";
import { openFrom, openNewTab } from "./opening.js";
import { closeTab } from "./moving.js";
import { closePopups, POPUPS } from "./surface.js";
import { togglePopup } from "./popups.js";
import { drawToolbar } from "./toolbar.js";
import { toggleFavorite } from "./favorites.js";
import { toggleSidebar } from "./sidebar.js";
import { reloadFile, saveFile } from "./files.js";
import { provide } from "./ops.js";

async function applyShortcut(keys) {
  const action = S.session.shortcut(keys);
  if (action) await applyAction(action);
  return action;
}

export async function applyAction(action) {
  const session = S.session;
  const active = session.active();
  switch (action.type) {
    case "new":
      await openNewTab();
      return;
    case "reopen":
      if (session.state.closed.length) await openFrom(() => session.reopen());
      return;
    case "close":
      if (active) await closeTab(active.id);
      return;
    case "next":
    case "prev":
      await parkActive();
      session.cycle(action.type === "next" ? 1 : -1);
      await showActive();
      saveSoon();
      return;
    case "index":
      await parkActive();
      session.selectIndex(action.index);
      await showActive();
      saveSoon();
      return;
    case "address":
      await program.focusChrome().catch(() => {});
      $("chrome-address").focus();
      $("chrome-address").select();
      return;
    case "back":
    case "forward":
      if (!active) return;
      if (active.kind === "workspace" || T.isLocalKind(active.kind)) {
        program[action.type](active.id).catch(() => {});
      } else if (active.kind === "web") {
        // The view steps through its own history when it has the entry, so
        // an address that failed fails again (or loads, if it now answers) and
        // what lies beyond stays reachable; a view that lacks the entry (one
        // made afresh for a restored tab) is sent to the tab's address.
        const view = S.tabHistory.get(active.id);
        const viewCanStep = action.type === "back" ? view?.back === true : view?.forward === true;
        const moved = action.type === "back" ? session.back() : session.forward();
        if (moved.ok) {
          if (viewCanStep) {
            // Stepping away from the page about a failure shows the view
            // again at once: a page the view takes back from its own cache
            // reports no new load that would clear the failure. A step that
            // fails again reports so, and the page about it comes back.
            if (leaveFailure(active)) showActive();
            program[action.type](active.id).catch(() => {});
          } else {
            leaveFailure(active);
            await showSite(active, true);
          }
          drawToolbar();
          saveSoon();
        }
      }
      return;
    case "reload":
      if (!active) return;
      if (active.kind === "file") await reloadFile(active);
      else if (active.kind === "web" || active.kind === "workspace" || T.isLocalKind(active.kind)) {
        program.reload(active.id).catch(() => {});
      }
      return;
    case "favorite":
      await toggleFavorite(active);
      return;
    case "window":
      program.openWindow().catch((error) => note(errorText(error), "bad"));
      return;
    case "sidebar":
      await program.focusChrome().catch(() => {});
      toggleSidebar();
      return;
    case "launcher":
      await program.focusChrome().catch(() => {});
      togglePopup("launcher");
      return;
    default:
  }
}

export function onKey(event) {
  if (!S.started) return;
  if (event.defaultPrevented) return;
  const dialogOpen = $("ask-dialog").open || $("name-dialog").open;
  if (event.key === "Escape" && S.popup && !dialogOpen && !S.menu) {
    const button = $(POPUPS[S.popup].button);
    closePopups();
    button.focus();
    return;
  }
  if (dialogOpen) return;
  const ctrl = event.ctrlKey || event.metaKey;
  if (ctrl && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "s" && S.session.active()?.kind === "file") {
    event.preventDefault();
    saveFile(false);
    return;
  }
  const keys = { key: event.key, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey, alt: event.altKey };
  if (!S.session.shortcut(keys)) return;
  event.preventDefault();
  applyShortcut(keys);
}

provide({ applyShortcut, applyAction });
