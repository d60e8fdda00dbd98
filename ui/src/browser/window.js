// The window: its maximise state, closing it, and whether an update may
// restart it now.
import { ACCEPT_WEBSITES_FOR, errorText, program, S } from "./state.js";
import { $ } from "./dom.js";
import { ask, tell } from "./dialogs.js";
import { saveNow, saveQuietly } from "./saving.js";
import { parkActive } from "./showing.js";
import { otherWindows } from "./moving.js";

export async function reflectMaximized() {
  const state = await program.windowState().catch(() => null);
  const button = $("chrome-maximize");
  const maximized = state?.maximized === true;
  button.textContent = maximized ? "❐" : "□";
  button.title = maximized ? "Restore" : "Maximize";
  button.setAttribute("aria-label", button.title);
}

function touchedWebsites() {
  return S.session.state.tabs.filter((tab) => tab.kind === "web" && tab.touched && !tab.app);
}

function websitesSentence(tabs, tail) {
  return tabs.length === 1
    ? `The website tab “${tabs[0].title}” may hold an unfinished form Elvast cannot see.${tail}`
    : `${tabs.length} website tabs may hold an unfinished form Elvast cannot see.${tail}`;
}

// A window closed while others stay open is forgotten with its tabs, so an
// unsaved file draft in it would be lost; the last window keeps its drafts
// for the next start.
function draftsSentence(tabs) {
  return tabs.length === 1
    ? `The file tab “${tabs[0].title}” has unsaved changes. Closing this window discards them.`
    : `${tabs.length} file tabs have unsaved changes. Closing this window discards them.`;
}

const anySaving = () => [...S.editors.values()].some((state) => state.saving);

export async function closeWindow() {
  if (S.closing) return;
  S.closing = true;
  try {
    if (anySaving()) {
      await tell("Still saving", "A file is still saving. Wait a moment before closing the window.");
      return;
    }
    await parkActive();
    await saveNow();
    const others = await otherWindows();
    const word = others.length ? "this window" : "Elvast";
    let work;
    try {
      work = await program.windowWork();
    } catch (_) {
      work = { work: "unknown" };
    }
    // One question names everything that may be lost, so the person
    // answers once, whatever holds it.
    const reasons = [];
    const unsaved = work?.work === "unsaved";
    if (unsaved) reasons.push(`${work.reason || "A tab holds unfinished work."} Closing now loses what is not saved.`);
    else if (work?.work === "unknown") reasons.push(`${work.reason || "A tab could not be checked for unsaved work."} Nothing that was saved is lost.`);
    const drafts = others.length ? S.session.state.tabs.filter((tab) => tab.kind === "file" && tab.dirty) : [];
    if (drafts.length) reasons.push(draftsSentence(drafts));
    const touched = touchedWebsites();
    if (touched.length) reasons.push(websitesSentence(touched, " Website addresses reopen next time; local file drafts are kept."));
    if (reasons.length) {
      const yes = await ask({ title: `Close ${word}?`, danger: unsaved || drafts.length > 0, confirm: `Close ${word}`, cancel: "Keep it open", message: reasons.join(" ") });
      if (!yes) return;
    }
    await saveNow();
    await program.closeConfirmed();
  } catch (error) {
    await tell("Elvast stayed open", `The tabs could not be saved: ${errorText(error)}`);
  } finally {
    S.closing = false;
  }
}

export function readiness() {
  if (!S.started || !S.session || S.saveTimer || S.saving > 0 || S.saveError) {
    return { ready: false, reason: "Wait until the browser has saved its tabs, then try again." };
  }
  if (anySaving()) return { ready: false, reason: "A local file is still saving. Wait a moment, then update again." };
  const touched = touchedWebsites();
  if (touched.length && Date.now() >= S.acceptedUntil) {
    return { ready: false, askable: true, count: touched.length, reason: websitesSentence(touched, " Finish it, or confirm the update anyway.") };
  }
  return { ready: true };
}

// The program asks this as it quits: a save still waiting for its delay
// runs at once, so the tabs come back as they were at the quit. True while
// a save is under way.
export function saveBeforeQuit() {
  if (!S.started || !S.session) return false;
  if (S.saveTimer) saveQuietly();
  return S.saving > 0;
}

export async function confirmWebsiteWork() {
  const state = readiness();
  if (state.ready || !state.askable) return true;
  const yes = await ask({
    title: "Update anyway?", confirm: "Update and restart", cancel: "Not yet",
    message: `${state.reason} Website addresses reopen after the restart; local file drafts and your work in Elvast are kept.`,
  });
  if (yes) S.acceptedUntil = Date.now() + ACCEPT_WEBSITES_FOR;
  return yes;
}
