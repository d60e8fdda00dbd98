// Showing the active tab: the page's own panels and the program's tab web
// view for it. Show and close requests go through one queue so the program
// receives them in the order they were made.
import { errorText, program, S, T } from "./state.js";
import { $, forgetNoteUnlessOn, note } from "./dom.js";
import { saveSoon } from "./saving.js";
import { inset } from "./layout.js";
import { noteHosted } from "./hosted.js";
import { drawToolbar } from "./toolbar.js";
import { drawFailure, failureOf } from "./failure.js";
import { ops } from "./ops.js";

export function queue(work) {
  const run = S.showChain.catch(() => {}).then(work);
  S.showChain = run.catch(() => {});
  return run;
}

// The address at which a tab's release is served in this run, when that is
// not where the tab was left: a preview's port lasts only as long as the
// program, so a release kept from an earlier run is opened again, at the
// same page. Asked once per tab and run; null when nothing moved.
async function releaseAddress(tab) {
  if (!tab.app || S.releasesChecked.has(tab.id)) return null;
  S.releasesChecked.add(tab.id);
  return liveReleaseAddress(tab.app, tab.location);
}

// The release of the person's own that a loopback address serves, named by
// the program; null for any other address, or when the program cannot say.
export async function releaseServedAt(address) {
  if (!/^http:\/\/127\.0\.0\.1:\d+/.test(address)) return null;
  return (await program.describe(address).catch(() => null))?.app ?? null;
}

export async function liveReleaseAddress(app, location) {
  const served = await program.describe(location || "http://127.0.0.1:1/").catch(() => null);
  if (served?.app && served.app.release === app.release) return null;
  const opened = await program.openRelease(app.project, app.release).catch(() => null);
  if (!opened?.url) return null;
  const base = new URL(opened.url);
  const old = location ? new URL(location, base) : base;
  return new URL(`${old.pathname}${old.search}${old.hash}`, base).href;
}

export function showPanel(name) {
  $("new-tab").hidden = name !== "new";
  $("file-tab").hidden = name !== "file";
  $("games").hidden = name !== "game";
  $("elvast-area").hidden = name !== "view";
  $("load-failed").hidden = name !== "failed";
  document.body.dataset.panel = name;
}

// Shows a website tab's view at the tab's address, loading it again when asked.
export function showSite(tab, navigate) {
  showPanel("view");
  return queue(() => program.showSite(tab.id, tab.location, navigate, inset()).catch(() => {}));
}

export function showActive() {
  const tab = S.session.active();
  // Another tab than a new one takes the keyboard: the field lets go of it,
  // so that it shows that tab's address and follows it, and keys typed while
  // the tab's page is still on its way are never spliced into the address.
  const field = $("chrome-address");
  if (tab && tab.kind !== "new" && document.activeElement === field) field.blur();
  ops.drawStrip();
  drawToolbar();
  forgetNoteUnlessOn(tab);
  if (!tab) return Promise.resolve();
  const { top, left } = inset();
  if (tab.kind === "new") {
    $("chrome-address").value = "";
    showPanel("new");
    ops.drawNewTab();
    $("chrome-address").focus();
  } else if (tab.kind === "file" || tab.kind === "game") {
    if (tab.kind === "game") ops.drawGamesRemoval();
    showPanel(tab.kind);
  } else if (failureOf(tab)) {
    drawFailure(tab);
    showPanel("failed");
  } else {
    showPanel("view");
  }
  return queue(async () => {
    if (S.session.active() !== tab) return;
    try {
      if (failureOf(tab)) {
        // The page about the failure is the chrome's own; the tab's view,
        // which holds the engine's error page, stays hidden behind it.
        await program.showOwnPanel(false);
      } else if (tab.kind === "web") {
        const moved = await releaseAddress(tab);
        if (S.session.active() !== tab) return;
        if (moved) S.session.releaseMoved(tab.id, moved);
        await program.showSite(tab.id, tab.location, Boolean(moved), { top, left });
      } else if (tab.kind === "workspace") {
        await program.showHosted(tab.id, tab.location, tab.request, { top, left });
      } else if (T.isLocalKind(tab.kind)) {
        await program.showLocal(tab.kind, tab.id, S.session.servedAddress(tab), { top, left });
      } else {
        await program.showOwnPanel(tab.kind === "game");
        if (S.session.active() !== tab) return;
        if (tab.kind === "file") await ops.showFile(tab);
        else if (tab.kind === "game") showGames(tab);
        else $("chrome-address").focus();
      }
    } catch (error) {
      if (T.isLocalKind(tab.kind)) note(errorText(error), "bad");
    }
  });
}

// The Games page is part of this page, with no view of its own to take the
// keyboard: reached from the launcher or the address, the focus would stay on
// nothing, so it goes to the room's action (Play, Install, Sign in) when it
// offers one.
async function showGames(tab) {
  await S.host.refreshGames?.();
  if (S.session.active() !== tab || (document.activeElement && document.activeElement !== document.body)) return;
  const action = ["extension-install", "play", "sign-in", "stage-previous"].map((id) => $(id))
    .find((button) => button && !button.disabled && button.getClientRects().length > 0);
  action?.focus();
}

export async function parkActive() {
  const tab = S.session.active();
  if (!tab) return;
  if (tab.kind === "file") ops.parkFile(tab);
  if (tab.kind !== "workspace" && !T.isLocalKind(tab.kind)) return;
  try {
    const answer = await program.locate(tab.id);
    if (!answer?.url) return;
    if (tab.kind === "workspace") noteHosted(tab, answer.url, false);
    else if (S.session.navigated(tab.id, answer.url, null)) saveSoon();
  } catch (_) {
    // a tab that cannot say where it is keeps its last address
  }
}
