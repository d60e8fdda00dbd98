// The buttons, fields and panels of the chrome wired to their parts.
import { narrow, program, RESIZE_DELAY, S } from "./state.js";
import { $, acceptDrops } from "./dom.js";
import { reportLayout } from "./layout.js";
import { openMemory } from "./opening.js";
import { closeMenu, onMenuKey } from "./menu.js";
import { closePopups, POPUPS } from "./surface.js";
import { runAction, togglePopup } from "./popups.js";
import { drawToolbar } from "./toolbar.js";
import { onFieldKey } from "./address.js";
import { toggleFavorite } from "./favorites.js";
import { dropOnFavorites, setSidebar, toggleSidebar } from "./sidebar.js";
import { browseFolder, onEditorInput, openFolder, saveFile } from "./files.js";
import { applyAction, onKey } from "./keys.js";
import { reflectMaximized } from "./window.js";
import { watchOverflow } from "./strip.js";
import { ops } from "./ops.js";
import { panelKey } from "./panel_keys.js";
import { removeGames } from "./settings.js";
import { saveBeforeLeaving } from "./saving.js";
import { keepEngineMenuToText } from "./engine_menu.js";

let resizeTimer = null;

function onResize() {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    if (S.sidebarOpen && S.overlay !== narrow()) setSidebar(true);
    reportLayout();
  }, RESIZE_DELAY);
}

export function wire() {
  $("chrome-new").addEventListener("click", () => applyAction({ type: "new" }));
  $("games-optional-text").addEventListener("click", () => removeGames());
  $("chrome-minimize").addEventListener("click", () => program.minimize().catch(() => {}));
  $("chrome-maximize").addEventListener("click", async () => {
    await program.toggleMaximize().catch(() => {});
    reflectMaximized();
  });
  $("chrome-close").addEventListener("click", () => program.closeWindow().catch(() => {}));
  // The window follows the pointer only once a held button moves it: a
  // quick click, a tap or the first click of a double click leaves the
  // window where it is (a drag begun after the button went up would keep
  // the window on the pointer), and no text is selected on the way.
  let pressed = null;
  $("chrome-bar").addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.target.closest(".tab, button, input, select")) return;
    event.preventDefault();
    pressed = { x: event.screenX, y: event.screenY };
  });
  window.addEventListener("mousemove", (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.hypot(event.screenX - pressed.x, event.screenY - pressed.y) < 4) return;
    pressed = null;
    program.startDragging().catch(() => {});
  });
  window.addEventListener("mouseup", () => { pressed = null; });
  // The window's size changes when it is maximised or restored by any
  // means (the window manager's keys too): the button follows.
  let sized = 0;
  window.addEventListener("resize", () => {
    clearTimeout(sized);
    sized = setTimeout(reflectMaximized, 150);
  });
  $("chrome-bar").addEventListener("dblclick", (event) => {
    if (event.target.closest(".tab, button")) return;
    $("chrome-maximize").click();
  });
  watchOverflow();
  $("chrome-sidebar").addEventListener("click", toggleSidebar);
  $("sb-update").addEventListener("click", () => (S.host.openUpdates ?? S.host.checkForUpdates)?.());
  $("chrome-back").addEventListener("click", () => applyAction({ type: "back" }));
  $("chrome-forward").addEventListener("click", () => applyAction({ type: "forward" }));
  $("chrome-reload").addEventListener("click", () => applyAction({ type: "reload" }));
  $("chrome-favorite").addEventListener("click", () => toggleFavorite(S.session.active()));
  for (const name of Object.keys(POPUPS)) $(POPUPS[name].button).addEventListener("click", () => togglePopup(name));
  $("chrome-nav").addEventListener("submit", (event) => event.preventDefault());
  const field = $("chrome-address");
  field.addEventListener("keydown", onFieldKey);
  field.addEventListener("input", () => {
    field.setCustomValidity("");
    S.selected = -1;
    ops.drawRows();
  });
  field.addEventListener("focus", () => {
    const tab = S.session.active();
    const display = S.session.displayOf(tab);
    if (display.app) field.value = display.real;
    field.select();
    ops.drawRows();
  });
  field.addEventListener("blur", () => {
    $("nt-suggest").hidden = true;
    if (S.session.active()?.kind !== "new") drawToolbar();
  });
  // Choices in the page's own popups and menus run the same actions the
  // popup surface reports.
  for (const id of ["sb-launcher", "account-menu", "settings-menu", "tab-menu"]) {
    const panel = $(id);
    panel.addEventListener("click", (event) => {
      const target = event.target.closest("[data-act]");
      if (!target || target.disabled || target.matches("input, select")) return;
      runAction(target.dataset.act);
    });
    panel.addEventListener("change", (event) => {
      const target = event.target.closest("[data-act]");
      if (!target) return;
      runAction(target.dataset.act, target.type === "radio" || target.type === "checkbox" ? target.checked : target.value);
    });
  }
  for (const [name, popup] of Object.entries(POPUPS)) {
    $(popup.panel).addEventListener("keydown", (event) => panelKey(event, $(popup.panel), name));
  }
  $("tab-menu").addEventListener("keydown", onMenuKey);
  document.addEventListener("mousedown", (event) => {
    if (event.target.closest(".popup, .chrome-popup-button, #tab-menu, dialog")) return;
    closePopups();
    closeMenu();
  });
  document.addEventListener("keydown", onKey);
  keepEngineMenuToText(document);
  window.addEventListener("resize", onResize);
  window.addEventListener("pagehide", saveBeforeLeaving);
  $("sb-memory-home").addEventListener("click", () => openMemory({}));
  $("sb-chats-home").addEventListener("click", () => openMemory({ app: "chat" }));
  acceptDrops($("sb-favorite-list"));
  $("sb-favorite-list").addEventListener("drop", (event) => {
    event.preventDefault();
    dropOnFavorites(event, undefined);
  });
  $("nt-folder-browse").addEventListener("click", browseFolder);
  $("nt-folder-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const path = $("nt-folder-path").value.trim();
    if (path) openFolder(path);
  });
  $("file-editor").addEventListener("input", onEditorInput);
  $("file-save").addEventListener("click", () => saveFile(false));
  $("file-save-anyway").addEventListener("click", () => saveFile(true));
}
