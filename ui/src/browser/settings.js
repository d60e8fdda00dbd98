// The shade, Games in the launcher, and the version line.
import { errorText, program, S, SHADES } from "./state.js";
import { $, note } from "./dom.js";
import { openGames } from "./opening.js";
import { ops } from "./ops.js";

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
  if (S.popup === "launcher" && S.popupInPage) ops.drawLauncher($("sb-launcher"));
  ops.drawSidebar();
  if (S.session.active()?.kind === "new") ops.drawNewTab();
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
