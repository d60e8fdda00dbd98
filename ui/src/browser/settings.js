// The shade, Games in the launcher, and the version line.
import { errorText, program, S, SHADES } from "./state.js";
import { $, note } from "./dom.js";
import { ask } from "./dialogs.js";
import { openGames } from "./opening.js";
import { ops, provide } from "./ops.js";

export function chooseShade(id, store = true) {
  const shade = SHADES.some((entry) => entry.id === id) ? id : "forest";
  S.shade = shade;
  document.documentElement.dataset.chromeShade = shade;
  document.querySelectorAll('input[name="chrome-shade"]').forEach((input) => { input.checked = input.value === shade; });
  if (store) program.setShade(shade).catch((error) => note(errorText(error), "bad"));
}

export async function setGamesEnabled(enabled) {
  let answer;
  try {
    answer = await program.setGamesEnabled(enabled);
  } catch (error) {
    note(errorText(error), "bad");
    return;
  }
  applyGamesEnabled(answer?.gamesEnabled === true);
  if (S.gamesEnabled) {
    note("Games is in the launcher now.", "good");
    await openGames();
  } else {
    note("Games left the launcher. Your saves and packs stay; add it again any time.", "good");
  }
}

export function applyGamesEnabled(enabled) {
  S.gamesEnabled = enabled;
  drawGamesRemoval();
  if (S.popup === "launcher" && S.popupInPage) ops.drawLauncher($("sb-launcher"));
  ops.drawSidebar();
  if (S.session.active()?.kind === "new") ops.drawNewTab();
}

// The Games page's line that takes Games out again, there while Games is in
// the launcher: the launcher's "Add Games" is the only other way in or out.
export function drawGamesRemoval() {
  const line = $("games-optional");
  // The keyboard that took Games out would be left on nothing: it goes to
  // the launcher, where Games can be added again.
  if (!S.gamesEnabled && line.contains(document.activeElement)) $("chrome-launcher").focus();
  line.hidden = !S.gamesEnabled;
}

// Without the player installed only the launcher lets go of Games; with it,
// the player's files go too, once the person agrees, and the program then
// takes Games out of the launcher itself.
export async function removeGames() {
  const extension = S.host.extension?.() ?? null;
  if (!extension?.installed) return setGamesEnabled(false);
  const freed = Number(extension.bytes) > 0 ? `${(extension.bytes / 1048576).toFixed(1)} MB freed` : "its files go";
  const remove = await ask({
    title: "Remove Games from this computer?",
    message: `The room's player is removed (${freed}). Your saves stay, and Games can be installed again from the launcher.`,
    confirm: "Remove Games", cancel: "Keep it",
  });
  if (!remove) return;
  await program.removeGames().catch((error) => note(errorText(error), "bad"));
}

export function describeLines() {
  const app = S.app ?? {};
  const version = app.edition === "beta" ? `Elvast Beta ${app.version ?? ""}` : `Elvast ${app.version ?? ""}`;
  const update = app.update ?? {};
  const line = update.version && update.phase === "available" ? `Update ${update.version} available` : update.phase === "installing" ? "Updating…" : "About and updates";
  return { version: version.trim(), update: line };
}

export function describe(app) {
  S.app = app ?? S.app;
  if (!S.started) return;
  const lines = describeLines();
  $("sb-version").textContent = lines.version;
  $("sb-update").textContent = lines.update;
  if (typeof app?.settings?.shade === "string" && app.settings.shade !== S.shade) chooseShade(app.settings.shade, false);
}

provide({ drawGamesRemoval });
