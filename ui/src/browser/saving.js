// Saving the window's tabs: saves are chained so they reach the program in
// order, and frequent changes wait a moment so one save covers them.
import { errorText, program, S, SAVE_DELAY } from "./state.js";
import { $ } from "./dom.js";

// What the program keeps for the window, copied as plain data.
const savedValue = () => JSON.parse(JSON.stringify({ session: S.session.persist(), recents: S.recents, sidebarOpen: S.sidebarOpen }));

export function saveNow() {
  clearTimeout(S.saveTimer);
  S.saveTimer = null;
  const value = savedValue();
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

// A page going away (a reload) runs no more of its scripts, so a change still
// waiting for its delay, for the saves before it or for an answer it awaits
// would be lost: the tabs as they stand are sent at once. The saves already
// sent reach the program before them.
export function saveBeforeLeaving() {
  if (!S.session) return;
  clearTimeout(S.saveTimer);
  S.saveTimer = null;
  program.saveState(savedValue()).catch(() => {});
}

export function saveSoon() {
  if (S.saveTimer) return;
  S.saveTimer = setTimeout(() => {
    S.saveTimer = null;
    saveQuietly();
  }, SAVE_DELAY);
}
