// The browser chrome of a main window: the tab strip that is also the title
// bar, the toolbar with the address, the sidebar, the popups and menus, the
// new tab page, file tabs and the questions asked before anything is lost.
// It decides nothing about tabs itself (the session module does) and talks to
// the program only through the commands and events the host object carries.
// Bundled at build time into one classic script, published as
// `window.ElvastBrowser`.
import { invoke, narrow, program, S, T } from "./state.js";
import { $ } from "./dom.js";
import { modalClose, modalOpen } from "./dialogs.js";
import { reportLayout } from "./layout.js";
import { queue, showActive } from "./showing.js";
import { openDestination, openHosted, openLaunch } from "./opening.js";
import { chooseShade, describe } from "./settings.js";
import { setSidebar } from "./sidebar.js";
import { confirmWebsiteWork, readiness, reflectMaximized, saveBeforeQuit } from "./window.js";
import { listenAll } from "./events.js";
import { wire } from "./wiring.js";
// Parts that the others reach only through the operations table.
import "./strip.js";
import "./new_tab.js";

async function start(host) {
  if (S.started || !T || !host) return;
  S.started = true;
  S.host = {
    ...host,
    workspaceOrigin: host.workspaceOrigin ?? host.websiteOrigin ?? null,
    openUpdates: host.openUpdates ?? host.checkForUpdates,
  };
  dressAsBrowser();
  // Nothing of the first screen can be drawn before these four answers, and
  // none depends on another: asked at once, they cost one round trip.
  const [identity, saved, favorites, remembered] = await Promise.all([
    program.windowIdentity().catch(() => null),
    program.loadState().catch(() => null),
    program.loadFavorites().catch(() => []),
    program.remembered().catch(() => null),
  ]);
  if (identity && typeof identity === "object") S.identity = { ...S.identity, ...identity };
  // Only a window with a folder picker of its own offers Browse; elsewhere the path is typed.
  $("nt-folder-browse").hidden = S.identity.folderPicker !== true;
  S.recents = (Array.isArray(saved?.recents) ? saved.recents : []).filter((entry) => typeof entry === "string").slice(0, 6);
  S.session = T.createSession(saved?.session ?? null, { prefix: S.identity.prefix, origins: host.localOrigins ?? null });
  S.favorites = T.favoritesWith(favorites, null);
  if (T.validAccount(remembered?.id)) {
    S.knownAccount = remembered.id.toLowerCase();
    S.session.claimAccount(remembered.id);
  }
  const first = firstTabOf(host.firstTab);
  if (first) S.session.reserve(first.id);
  const arrivals = Array.isArray(host.arrivals) ? host.arrivals : [];
  for (const entry of arrivals) {
    const record = entry && entry.record ? entry.record : entry;
    const tab = S.session.adopt(record);
    if (tab && entry?.group) {
      const group = S.session.createGroup([tab.id], entry.group.name, entry.group.color);
      if (group) S.session.updateGroup(group.id, { collapsed: false });
    }
  }
  if (!S.session.active()) S.session.openNew();
  chooseShade(host.shade ?? "forest", false);
  S.gamesEnabled = host.gamesEnabled === true;
  S.marketplace = marketplaceOnDemand(host);
  wire();
  S.nativePopups = host.popups === true;
  const listening = listenAll();
  if (saved?.sidebarOpen === true && !narrow()) setSidebar(true);
  reportLayout();
  reflectMaximized();
  describe(S.app);
  const launch = S.identity.main ? host.launch : null;
  if (!(await openLaunch(launch, first?.id))) await showActive();
  if (first) closeUnlessShown(first);
  // The program holds what the tabs it opened for this page told it until
  // the page has placed them and listens; taking them only now keeps such an
  // event (a link in the first tab that opens another) from arriving while
  // the launch is still choosing which tab to show.
  await listening;
  program.adopted().catch(() => {});
}

// The marketplace, built the first time the person opens it: its dialog and
// stylesheet are for that moment only, and most starts never come to it.
function marketplaceOnDemand(host) {
  const market = window.ElvastMarketplace;
  if (!market || typeof market.mount !== "function") return null;
  let mounted = null;
  let held = false;
  const mount = () => market.mount({
    invoke: (name, args) => {
      if (name !== "set_modal") return invoke(name, args);
      const open = Boolean(args?.open);
      if (open && !held) modalOpen();
      if (!open && held) modalClose();
      held = open;
      return Promise.resolve(null);
    },
    listen: host.listen,
    open: (id) => openDestination(id),
  });
  return {
    open() {
      mounted ??= mount();
      return mounted.open();
    },
  };
}

// The page takes the browser's layout: its chrome shown, with the status
// chips in its title bar. `start` does it too, for a page that was not told
// early.
function dressAsBrowser() {
  document.documentElement.classList.add("browser");
  $("chrome").hidden = false;
  for (const id of ["room-chip", "update-chip", "edition", "fixture", "download-chip"]) {
    const chip = $(id);
    if (chip && chip.parentElement !== $("chrome-status")) $("chrome-status").append(chip);
  }
}

// The tab whose view the program opened beside this page, so that both
// loaded at once: {id, kind} of one of the program's applications, or null.
function firstTabOf(value) {
  if (!value || !T.isLocalKind(value.kind) || typeof value.id !== "string") return null;
  return { id: value.id, kind: value.kind };
}

// The program guessed the first tab from the same saved session and launch
// this page read; a view the page did not end up showing is closed again.
function closeUnlessShown(first) {
  const shown = S.session.active();
  if (shown && shown.id === first.id && shown.kind === first.kind) return;
  queue(() => program.closeView(first.kind, first.id).catch(() => {}));
}

function showWorkspace() {
  if (S.started) openHosted({ app: "memory" });
}

// A browser window's program says so before the page runs (the window is
// shown once the page has loaded), so the first screen is drawn in the
// browser's layout rather than the plain one and then again.
if (window.__elvastBrowserChrome === true) dressAsBrowser();

const holdModal = (open) => (open ? modalOpen() : modalClose());
window.ElvastBrowser = { start, readiness, confirmWebsiteWork, saveBeforeQuit, showWorkspace, describe, holdModal };
