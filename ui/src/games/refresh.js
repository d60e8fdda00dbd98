// Following the program: a fresh status redraws the page and starts the
// browser chrome once the program says the window has it; opening a tab asks
// the program to show it.
import { commands, invoke, listen } from "./bridge.js";
import { renderSide } from "./side.js";
import { renderStage } from "./stage.js";
import { page } from "./state.js";
import { inBrowserChrome, showTab } from "./tabs.js";
import { openDialog } from "./update.js";

export async function openTab(tab) {
  if (inBrowserChrome()) {
    if (tab === "elvast" && window.ElvastBrowser?.showWorkspace) window.ElvastBrowser.showWorkspace();
    return;
  }
  showTab(tab);
  await commands.showTab(tab).catch(() => {});
  if (tab === "games") await refreshGames();
}

export async function refresh() {
  const status = await commands.status();
  page.status = status;
  page.room = status.room ?? page.room;
  const browser = status.app?.browser === true;
  document.body.classList.toggle("classic", !browser);
  if (!browser && !document.documentElement.classList.contains("browser") && status.tab && status.tab !== page.tab) showTab(status.tab);
  renderSide();
  renderStage();
  startChrome();
}

export async function refreshGames() {
  await refresh().catch(() => {});
  await commands.identityCheck().catch(() => {});
  await refresh().catch(() => {});
}

export function startChrome() {
  const app = page.status?.app;
  const chrome = window.ElvastBrowser;
  if (!app?.browser || !chrome || typeof chrome.start !== "function") return;
  if (!page.chromeStarted) {
    page.chromeStarted = true;
    let origin = null;
    try {
      origin = new URL(app.website).origin;
    } catch (_) {
      origin = null;
    }
    chrome.start({
      invoke,
      listen,
      showTab: openTab,
      launch: app.launch,
      website: app.website,
      websiteOrigin: origin,
      refreshGames,
      gamesEnabled: app.gamesEnabled,
      extension: () => page.status?.extension,
      arrivals: app.arrivals ?? [],
      firstTab: app.firstTab ?? null,
      checkForUpdates: () => openDialog(true),
      shade: app.settings?.shade ?? "forest",
      popups: app.popups,
      // Where this window engine serves the program's own applications.
      localOrigins: {
        memory: app.localMemory?.origin ?? null,
        devices: app.localDevices?.origin ?? null,
        corvana: app.localCorvana?.origin ?? null,
      },
      profileName: page.status?.identity?.label ?? "This computer",
    });
  }
  if (typeof chrome.describe === "function") chrome.describe(app);
}
