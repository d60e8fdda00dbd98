// The launcher, account and settings popups and the actions chosen in them.
import { errorText, S, SHADES, SURFACE_GUARD, T } from "./state.js";
import { $, el, note, quietTooltip } from "./dom.js";
import { glyphOf } from "./glyphs.js";
import { modalOpen } from "./dialogs.js";
import { saveQuietly } from "./saving.js";
import { destinations, openDestination, openMemory } from "./opening.js";
import { closeMenu } from "./menu.js";
import { closePopups, hidePopup, POPUPS, showOnSurface } from "./surface.js";
import { chooseShade, describeLines, setGamesEnabled } from "./settings.js";
import { askFolder } from "./files.js";
import { ops, provide } from "./ops.js";

function setPopup(name, open) {
  const popup = POPUPS[name];
  if (!open || S.popup === name) {
    if (S.popup === name) closePopups();
    return;
  }
  if (S.popup) closePopups();
  if (S.surfaceClosed && S.surfaceClosed.name === name && Date.now() - S.surfaceClosed.at < SURFACE_GUARD) {
    S.surfaceClosed = null;
    return;
  }
  closeMenu();
  const panel = $(popup.panel);
  DRAW[name](panel);
  $(popup.button).setAttribute("aria-expanded", "true");
  quietTooltip($(popup.button));
  S.popup = name;
  if (S.nativePopups) {
    S.popupInPage = false;
    showOnSurface(name, panel, popup.label, "right", $(popup.button));
    return;
  }
  S.popupInPage = true;
  panel.hidden = false;
  modalOpen();
  panel.querySelector("button:not([disabled]), select, input")?.focus();
}

export const togglePopup = (name) => setPopup(name, S.popup !== name);

function tile(destination) {
  return el("button", { type: "button", class: "tile", title: destination.hint, dataset: { act: `dest:${destination.id}` } }, [
    el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyphOf(destination.id) }),
    el("span", { class: "tile-name", text: destination.name }),
  ]);
}

function wide(act, title, hint, glyph) {
  return el("button", { type: "button", class: "wide-entry", dataset: { act } }, [
    el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyph }),
    el("span", {}, [el("strong", { text: title }), el("small", { text: hint })]),
  ]);
}

function drawLauncher(panel) {
  const grid = el("div", { class: "tiles" });
  for (const entry of destinations().filter((item) => item.group === "apps" || item.group === "extension")) grid.append(tile(entry));
  // `replaceChildren` would write a missing entry as the text "null".
  panel.replaceChildren(...[
    el("p", { class: "popup-head", text: "Applications" }), grid,
    wide("open-folder", "Open a folder", "Edit files on this computer. They stay here.", "▰"),
    S.marketplace ? wide("marketplace", "Marketplace", "Applications and extensions for this computer", "◈") : null,
    S.gamesEnabled ? null : wide("add-games", "Add Games", "An optional extension, installed from its page when you ask; your saves stay either way.", "♞"),
  ].filter(Boolean));
}

function drawAccount(panel) {
  const rows = [
    el("p", { class: "popup-head", text: "Account" }),
    el("p", { class: "profile-name", text: S.host.profileName || "This computer" }),
    el("p", { class: "muted", text: S.knownAccount ? "Quorvel account signed in for this window" : "No Quorvel account connected" }),
  ];
  for (const entry of T.DESTINATIONS.filter((item) => item.group === "online")) {
    rows.push(el("button", { type: "button", class: "menu-item", title: `${entry.hint} · on the company server, signed in when you open it`, dataset: { act: `dest:${entry.id}` } }, [
      el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyphOf(entry.app) }), el("span", { text: entry.name }), el("small", { text: "online" }),
    ]));
  }
  // The Server page of this computer: what it holds is its engines, tools
  // and connections (syncing Memory lives in Memory's own Workspace panel).
  rows.push(el("button", { type: "button", class: "menu-item", dataset: { act: "sync" } }, [el("span", { class: "tile-glyph", "aria-hidden": "true", text: "⇅" }), el("span", { text: "Engines, tools and connections (Server)…" })]));
  rows.push(el("p", { class: "muted small", text: "An optional company connection. Your local Elvast works independently." }));
  for (const entry of T.DESTINATIONS.filter((item) => item.group === "admin")) {
    rows.push(el("button", { type: "button", class: "menu-item", title: entry.hint, dataset: { act: `dest:${entry.id}` } }, [
      el("span", { class: "tile-glyph", "aria-hidden": "true", text: glyphOf(entry.app) }), el("span", { text: entry.name }), el("small", { text: "administration · online" }),
    ]));
  }
  panel.replaceChildren(...rows);
}

function drawSettings(panel) {
  const select = el("select", { id: "chrome-provider", dataset: { act: "provider" }, "aria-label": "Search engine" });
  for (const entry of T.SEARCH) {
    select.append(el("option", { value: entry.id, text: entry.name, selected: entry.id === S.session.state.providerId }));
  }
  const shades = el("div", { class: "shades", role: "radiogroup", "aria-label": "Theme shade" });
  for (const shade of SHADES) {
    shades.append(el("label", { class: "shade" }, [
      el("input", { type: "radio", name: "chrome-shade", value: shade.id, checked: shade.id === S.shade, dataset: { act: `shade:${shade.id}` } }),
      el("span", { class: `shade-swatch shade-${shade.id}`, "aria-hidden": "true" }),
      el("span", { text: shade.label }),
    ]));
  }
  const about = describeLines();
  panel.replaceChildren(
    el("p", { class: "popup-head", text: "Settings" }),
    el("label", { class: "field-label", for: "chrome-provider", text: "Search engine" }), select,
    el("p", { class: "field-label", text: "Theme shade" }), el("p", { class: "muted small", text: "One shade for your tabs, menus and sidebar." }), shades,
    el("button", { type: "button", class: "menu-item about", dataset: { act: "about" } }, [
      el("span", { class: "tile-glyph" }, [el("span", { class: "info-mark", text: "ⓘ" })]), el("span", {}, [el("strong", { text: about.version }), el("small", { text: about.update })]),
    ]),
  );
}

// Each popup is drawn afresh when it opens, from the state of that moment.
const DRAW = { launcher: drawLauncher, account: drawAccount, settings: drawSettings };

export async function runAction(act, value) {
  const [verb, argument] = String(act).split(/:(.*)/s);
  if (verb === "menu") {
    const item = S.menu?.items[Number(argument)];
    closeMenu();
    if (item?.run && !item.disabled) await item.run();
    return;
  }
  if (verb === "provider") {
    S.session.setProvider(value ?? argument);
    ops.drawRows();
    saveQuietly();
    return;
  }
  if (verb === "shade") {
    chooseShade(argument);
    return;
  }
  closePopups();
  if (verb === "dest") await openDestination(argument);
  else if (verb === "open-folder") await askFolder();
  else if (verb === "sync") await openMemory({ app: "server" });
  else if (verb === "about") (S.host.openUpdates ?? S.host.checkForUpdates)?.();
  else if (verb === "add-games") await setGamesEnabled(true);
  else if (verb === "marketplace") {
    try {
      S.marketplace.open();
    } catch (error) {
      note(errorText(error), "bad");
    }
  }
}

export function onSurface(payload) {
  if (!payload || payload.nonce !== S.nonce) return;
  if (payload.type === "act") runAction(payload.act, payload.value);
  else if (payload.type === "key") {
    const anchor = S.menu?.anchor ?? (S.popup ? $(POPUPS[S.popup].button) : null);
    closePopups();
    closeMenu();
    if (payload.key === "Escape") anchor?.focus?.();
    else if (payload.ctrl) ops.applyShortcut({ key: payload.key, ctrl: true, shift: payload.shift, alt: payload.alt });
  } else if (payload.type === "closed") {
    S.nonce = null;
    if (S.popup) {
      const name = S.popup;
      S.popup = null;
      hidePopup(name);
      S.surfaceClosed = { name, at: Date.now() };
      if (payload.reason !== "blur") $(POPUPS[name].button).focus();
    }
    if (S.menu) closeMenu();
  }
}

provide({ drawLauncher });
