// Events of the program, each routed to the part that handles it.
import { program, S } from "./state.js";
import { saveQuietly, saveSoon } from "./saving.js";
import { inset } from "./layout.js";
import { parkActive, queue, releaseServedAt, showActive, showPanel } from "./showing.js";
import { failureOf, noteLoad } from "./failure.js";
import { openCorvana, openDevices, openFrom, openGames, openHosted, openLaunch } from "./opening.js";
import { noteHosted } from "./hosted.js";
import { tabArrived } from "./moving.js";
import { onSurface } from "./popups.js";
import { applyGamesEnabled, chooseShade } from "./settings.js";
import { drawToolbar } from "./toolbar.js";
import { loadFavorites } from "./favorites.js";
import { refreshIndex } from "./sidebar.js";
import { openFolder } from "./files.js";
import { closeWindow } from "./window.js";
import { showDownload } from "./downloads.js";
import { ops } from "./ops.js";

function onSiteChanged(payload) {
  const tab = S.session.tab(payload?.tab);
  if (!tab) return;
  const changed = noteLoad(tab, payload);
  if (tab.kind === "workspace") {
    noteHosted(tab, payload.url, true, Boolean(failureOf(tab)));
  } else if (S.session.navigated(tab.id, payload.url, null)) {
    ops.drawStrip();
    saveSoon();
  }
  if (tab !== S.session.active()) return;
  // A page that failed, or loads again after failing, changes what the
  // active tab shows: the chrome's page about it, or the tab's own view.
  if (changed || failureOf(tab)) showActive();
  else drawToolbar();
}

async function onSitePopup(payload) {
  if (!payload?.url) return;
  // The program is asked before the new tab is opened: `navigate` acts on
  // whichever tab is current, so nothing may wait between opening the tab
  // and sending it to the address, or a tab chosen meanwhile would take it.
  const app = await releaseServedAt(payload.url);
  await parkActive();
  S.session.openNew();
  const result = S.session.navigate(payload.url, { app, workspaceOrigin: S.host.workspaceOrigin });
  if (!result.ok || !result.tab) return;
  if (app) S.releasesChecked.add(result.tab.id);
  showPanel("view");
  ops.drawStrip();
  drawToolbar();
  const { top, left } = inset();
  await queue(() => program.showSite(result.tab.id, result.url, true, { top, left }).catch(() => {}));
  saveQuietly();
}

// Settles once every listener is in place, so the program may send what it
// held for the page.
export function listenAll() {
  const listening = [];
  const on = (event, handler) => listening.push(S.host.listen(event, handler));
  on("chrome-popup", onSurface);
  on("chrome-key", (payload) => ops.applyShortcut({ key: payload?.key, ctrl: payload?.ctrl, shift: payload?.shift, alt: payload?.alt }));
  on("browser-close-request", closeWindow);
  on("site-changed", onSiteChanged);
  on("site-title", (payload) => {
    if (!S.session.retitle(payload?.tab, payload?.title)) return;
    ops.drawStrip();
    saveSoon();
  });
  on("site-touched", (payload) => {
    if (S.session.touched(payload?.tab)) saveSoon();
  });
  on("site-popup", onSitePopup);
  on("site-download", showDownload);
  on("hosted-carried", (payload) => {
    if (S.session.carried(payload?.tab)) saveQuietly();
  });
  on("tab-arrived", tabArrived);
  on("favorites-changed", loadFavorites);
  on("settings-changed", (payload) => {
    if (typeof payload?.gamesEnabled === "boolean") applyGamesEnabled(payload.gamesEnabled);
    if (typeof payload?.shade === "string") chooseShade(payload.shade, false);
  });
  on("workspace-changed", () => {
    if (S.sidebarOpen) refreshIndex();
    const tab = S.session.active();
    if (!tab || tab.kind === "new") ops.drawFeed();
  });
  on("open-games", openGames);
  on("open-launch", (payload) => openLaunch(payload?.target));
  on("open-workspace", () => openHosted({ app: "memory" }));
  on("open-local-project", (payload) => openCorvana(payload?.project ? { project: payload.project } : {}));
  on("open-workspace-devices", () => openHosted({ app: "compute" }));
  on("open-workspace-corvana", () => openHosted({ app: "corvana" }));
  on("open-local-devices", (payload) => openDevices(undefined, payload?.section));
  on("open-folder", async (payload) => {
    if (!payload?.path) return;
    await openFrom(() => S.session.openNew());
    await openFolder(payload.path);
  });
  return Promise.allSettled(listening);
}
