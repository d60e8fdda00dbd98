// The application update: the chip both tabs show, and the dialog that checks
// for, installs or cancels an update while the window holds its other tabs.
import { $, commands } from "./bridge.js";
import { CANCELLABLE, page } from "./state.js";
import { productName, setLine, show, size } from "./text.js";
import { showModalKeepingFocus } from "../browser/modal_focus.js";

export function offered(update) {
  return Boolean(update?.version) && (update.phase === "available" || CANCELLABLE.includes(update.phase) || update.phase === "installing");
}

export function updateStatusLine(update) {
  const name = productName();
  const cancellable = CANCELLABLE.includes(update.phase);
  switch (true) {
    case update.phase === "checking":
      return ["Checking…"];
    case cancellable && update.cancelling:
      return ["Cancelling… Nothing will be installed."];
    case update.phase === "downloading":
      return [update.total ? `Downloading ${size(update.received)} of ${size(update.total)}…` : `Downloading ${size(update.received)}…`];
    case update.phase === "confirming":
      return ["Checking the Elvast tab for unsaved work…"];
    case update.phase === "saving":
      return ["Saving the room…"];
    case update.phase === "failed":
      return [update.error || "The update check did not work.", "bad"];
    case update.phase === "installing":
      return [`Verified. Installing and restarting ${name}…`, "good"];
    case update.phase === "up-to-date":
      return [`${name} ${update.current} is up to date.`, "good"];
    case update.phase === "available":
      if (update.rehearsed) return ["Verified and saved. Test mode: the installer was not started.", "good"];
      if (update.error) return [update.error, "bad"];
      return [update.notice || `${name} ${update.version} is ready to install.`];
    default:
      return [""];
  }
}

// An update found, installed or cancelled after the window started: the
// chrome's version lines (settings and sidebar) name it as the chip does.
// The shade is left out, since the window may have been given another one
// since the status was read.
export function followUpdate(update) {
  renderUpdate(update);
  const chrome = window.ElvastBrowser;
  const app = page.status?.app;
  if (update && app && page.chromeStarted && typeof chrome?.describe === "function") chrome.describe({ ...app, settings: undefined, update });
}

export function renderUpdate(update) {
  page.update = update;
  if (!update) return;
  const name = productName();
  const cancellable = CANCELLABLE.includes(update.phase);
  const busy = cancellable || update.phase === "installing";
  const isOffered = offered(update);
  const chip = $("update-chip");
  show(chip, isOffered);
  chip.textContent = busy ? "Updating…" : "Update available";
  chip.classList.toggle("busy", busy);

  $("update-title").textContent = `${name} update`;
  $("update-version").textContent = `${name} ${isOffered ? update.version : update.current}`;
  $("update-notes").textContent = isOffered ? update.notes || "" : "";
  const [text, tone] = updateStatusLine(update);
  setLine($("update-status"), text, tone);
  const bar = $("update-progress");
  show(bar, update.phase === "downloading");
  if (update.total) {
    bar.value = Math.floor((100 * update.received) / update.total);
  } else {
    bar.removeAttribute("value");
  }
  show($("update-keep"), isOffered);
  const now = $("update-now");
  show(now, isOffered && !busy && !update.rehearsed);
  now.disabled = false;
  now.textContent = update.phase === "available" && update.error ? "Try again" : "Update and restart";
  show($("update-later"), isOffered && !busy);
  const cancel = $("update-cancel");
  show(cancel, cancellable);
  cancel.disabled = Boolean(update.cancelling);
  cancel.textContent = update.cancelling ? "Cancelling…" : "Cancel update";
  show($("update-hide"), cancellable);
  show($("update-close"), !isOffered || update.rehearsed);
  keepFocusInDialog();

  if (!page.dialogOpen) {
    const configured = page.status?.app?.updates?.configured;
    let message = "";
    let messageTone;
    if (configured === false) message = "App updates are not published for this build yet.";
    else if (update.phase === "up-to-date") message = `${name} ${update.current} is up to date.`;
    else if (isOffered) message = `${name} ${update.version} is available.`;
    // The reason, not only that it failed: a person can act on "could not
    // be reached", and has nothing to go on from a bare "did not work".
    else if (update.phase === "failed") [message, messageTone] = [update.error || "The last update check did not work.", "bad"];
    setLine($("app-message"), message, messageTone);
  }
}

// The button pressed hides while the update runs and comes back as Try again
// after a refusal; the keyboard would be left on nothing in between, so it
// goes to the dialog's next action: Try again, Hide while it runs, or Close.
function keepFocusInDialog() {
  const dialog = $("update-dialog");
  if (!dialog.open) return;
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== dialog && dialog.contains(focused) && !focused.hidden && !focused.disabled) return;
  const next = ["update-now", "update-hide", "update-close", "update-later"].map((id) => $(id)).find((button) => !button.hidden && !button.disabled);
  next?.focus();
}

// With the browser chrome the window counts its modal dialogs, so the
// update dialog closing never lifts another dialog's hold on the tabs.
export function holdModal(open) {
  const chrome = window.ElvastBrowser;
  if (page.chromeStarted && chrome && typeof chrome.holdModal === "function") {
    chrome.holdModal(open);
    return Promise.resolve();
  }
  return commands.setModal(open).catch(() => {});
}

export async function openDialog(check) {
  // The check's answer comes only once it has ended; until then the dialog
  // says it is checking, not the line of an earlier state or none at all.
  // It says so before it opens, so the keyboard lands on a control the
  // check shows, not on the Update and restart of an earlier offer.
  const phase = page.update?.phase;
  if (check && page.update && !CANCELLABLE.includes(phase) && phase !== "installing") renderUpdate({ ...page.update, phase: "checking" });
  if (!page.dialogOpen) {
    page.dialogOpen = true;
    await holdModal(true);
    showModalKeepingFocus($("update-dialog"));
  }
  if (!check) return;
  try {
    followUpdate(await commands.checkAppUpdate());
  } catch (reason) {
    followUpdate({ ...(page.update ?? {}), phase: "failed", error: String(reason) });
  }
}

export function closeDialog() {
  if (!page.dialogOpen) return;
  page.dialogOpen = false;
  if ($("update-dialog").open) $("update-dialog").close();
  holdModal(false);
  renderUpdate(page.update);
}

export function wireUpdate() {
  $("update-chip").addEventListener("click", () => openDialog(false));
  $("app-update").addEventListener("click", () => openDialog(true));
  for (const id of ["update-later", "update-hide", "update-close"]) $(id).addEventListener("click", closeDialog);
  $("update-dialog").addEventListener("cancel", (event) => {
    if (page.update?.phase === "installing") event.preventDefault();
  });
  $("update-dialog").addEventListener("close", closeDialog);

  $("update-now").addEventListener("click", async () => {
    const chrome = window.ElvastBrowser;
    if (chrome?.confirmWebsiteWork && !(await chrome.confirmWebsiteWork())) return;
    $("update-now").disabled = true;
    try {
      followUpdate(await commands.installAppUpdate(page.update?.version ?? null));
    } catch (reason) {
      const status = await commands.appUpdateStatus().catch(() => null);
      followUpdate(status ?? { ...(page.update ?? {}), phase: "available", error: String(reason) });
    }
  });

  $("update-cancel").addEventListener("click", async () => {
    $("update-cancel").disabled = true;
    try {
      followUpdate(await commands.cancelAppUpdate());
    } catch (reason) {
      const status = await commands.appUpdateStatus().catch(() => null);
      followUpdate(status ?? page.update);
      setLine($("update-status"), String(reason), "bad");
    }
  });
}
