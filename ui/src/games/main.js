// The Games page of the shell: the Games tab where the person plays, signs in
// for Games, installs the Games extension, checks for a new pack and returns
// to the previous one, plus the application-update chip and dialog that both
// tabs show. It holds no credentials and starts nothing by itself: it calls
// the program's commands and follows its events. While a play runs, the room
// keeps the player's window over the stage element, so the page reports that
// element's rectangle whenever it may have changed. Bundled at build time
// into one classic script that publishes `window.ElvastGames`.
import { wireActions } from "./actions.js";
import { $, commands, listen } from "./bridge.js";
import { refresh, refreshGames } from "./refresh.js";
import { renderStage } from "./stage.js";
import { followStageFocus } from "./stage_focus.js";
import { page } from "./state.js";
import { reportStage, showTab } from "./tabs.js";
import { setLine } from "./text.js";
import { followUpdate, openDialog, renderUpdate, wireUpdate } from "./update.js";

wireActions();
wireUpdate();
followStageFocus();

listen("room", (room) => {
  page.room = room;
  renderStage();
  if (room?.phase === "idle" || room?.phase === "playing") refresh().catch(() => {});
});
listen("tab", (payload) => {
  if (payload?.tab && payload.tab !== page.tab) showTab(payload.tab);
  if (payload?.tab === "games") refreshGames();
});
listen("status", () => refresh().catch(() => {}));
listen("games-extension", (progress) => {
  if (!page.status?.extension) return;
  const extension = page.status.extension;
  extension.installing = { ...(extension.installing ?? {}), ...progress };
  if (progress?.phase === "installed") extension.installed = true;
  if (progress?.phase === "removed") extension.installed = false;
  renderStage();
  if (progress?.phase === "installed" || progress?.phase === "removed") refresh().catch(() => {});
});
listen("app-update", (update) => followUpdate(update));
listen("check-app-update", () => openDialog(true));
listen("open-app-update", () => openDialog(false));

new ResizeObserver(reportStage).observe($("stage"));
window.addEventListener("resize", reportStage);
document.addEventListener("visibilitychange", reportStage);

async function load() {
  commands.appUpdateStatus().then(renderUpdate, () => {});
  try {
    await refresh();
    if (page.tab === "games") await refreshGames();
  } catch (reason) {
    setLine($("stage-status"), String(reason), "bad");
  }
  reportStage();
}

window.ElvastGames = { refresh, refreshGames, showTab, openDialog };
load();
