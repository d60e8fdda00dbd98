// Saving the window's tabs: saves are chained so they reach the program in
// order, and frequent changes wait a moment so one save covers them.
import { errorText, program, S, SAVE_DELAY } from "./state.js";
import { $ } from "./dom.js";

export function saveNow() {
  clearTimeout(S.saveTimer);
  S.saveTimer = null;
  const value = JSON.parse(JSON.stringify({ session: S.session.persist(), recents: S.recents, sidebarOpen: S.sidebarOpen }));
  S.saving += 1;
  const run = S.saveChain.catch(() => {}).then(() => program.saveState(value))
    .then(() => {
      S.saveError = null;
    }, (error) => {
      S.saveError = errorText(error);
      $("file-status").textContent = `Could not preserve the tabs: ${S.saveError}. Keep this window open and save your files.`;
      throw error;
    })
    .finally(() => {
      S.saving -= 1;
    });
  S.saveChain = run;
  return run;
}

export const saveQuietly = () => saveNow().catch(() => {});

export function saveSoon() {
  if (S.saveTimer) return;
  S.saveTimer = setTimeout(() => {
    S.saveTimer = null;
    saveQuietly();
  }, SAVE_DELAY);
}
