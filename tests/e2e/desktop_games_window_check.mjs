// The stable edition's plain Games window on the desktop, used through its
// native menu as a person uses it with the keyboard (F10 opens the menu bar):
// Games shows the Games tab, Home the Elvast tab, Check for updates… the
// update dialog, and Quit ends the program. A quick click on the window's own
// strip leaves the window free of the pointer. Menus are photographed from
// the X root.
// Usage (on a display): node desktop_games_window_check.mjs <stable elvast> <x probe> <screenshot folder>
import assert from "node:assert/strict";
import { join } from "node:path";

import { Helpers, Screen, desktopWork, removeWork } from "./desktop_check.mjs";
import { Driver, waitFor } from "./webdriver_client.mjs";

const [elvast, probe, shots] = process.argv.slice(2);

const { work, fixture } = desktopWork("desktop-games-window");
const screen = new Screen(probe);
const x = (...args) => screen.run(...args);
const shoot = (name) => x("shot", join(shots, `desktop-games-window-${name}.png`), 0, 0, 1, 1, "000000");

const helpers = new Helpers();
let driver;
let session;
try {
  await helpers.windowManager(screen);

  driver = await Driver.start();
  session = await driver.session(elvast, ["--fixture", fixture]);
  const shell = (await session.findView((url) => url === "elvast://localhost/index.html", "a view shows the shell page")).handle;
  const run = (script) => session.run(shell, script);
  const selectedTab = () => run(`return document.querySelector("#tabbar .tab[aria-selected=true]")?.id ?? ""`);
  // The menu is the window's, reached from the keyboard as a person would;
  // each choice is a path through the bar's two menus.
  const choose = (keys) => x("keys", "F10", ...keys, "Return");

  // Without --open the plain window shows the Elvast tab, under its menu bar.
  await waitFor(async () => (await selectedTab()) === "tab-elvast", "the Elvast tab", 90_000);
  assert.equal(await run(`return document.getElementById("chrome").hidden && !document.getElementById("tabbar").hidden`), true,
    "the stable edition shows the plain window, not the browser");
  await waitFor(async () => screen.main() !== undefined, "the main window on the screen", 30_000);
  x("keys", "F10", "Right", "Down");
  shoot("games-menu");
  x("keys", "Escape", "Escape");

  // Games ▸ Games, then Elvast ▸ Home.
  choose(["Right", "Down"]);
  await waitFor(async () => (await selectedTab()) === "tab-games", "the Games tab after Games ▸ Games", 30_000);
  shoot("games");
  choose(["Down"]);
  await waitFor(async () => (await selectedTab()) === "tab-elvast", "the Elvast tab after Elvast ▸ Home", 30_000);

  // Elvast ▸ Check for updates… opens the update dialog on the Games tab.
  choose(["Down", "Down", "Down"]);
  await waitFor(() => run(`return document.getElementById("update-dialog").open`), "the update dialog", 30_000);
  shoot("updates");
  await run(`document.getElementById("update-dialog").close()`);

  // A quick click on the strip's empty space leaves the window where it is,
  // free of the pointer.
  const before = screen.main();
  const [dragX, dragY] = await run(`const r = document.querySelector("#tabbar .plain-drag").getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
  const view = Screen.viewCorner(before, await run(`return [innerWidth, innerHeight]`));
  x("click", view.x + dragX, view.y + dragY);
  // The page's ask to move the window may come late on a busy machine; a
  // window carried along would hold the pointer and follow it as it moves.
  const until = Date.now() + 4_000;
  for (let step = 0; Date.now() < until; step++) {
    x("pointer", before.x + 40 + (step % 2) * 60, before.y + before.height + 60);
    assert.equal(x("grabbed").trim(), "free", "a quick click on the strip left the window on the pointer");
    const now = screen.main();
    assert.deepEqual([now.x, now.y], [before.x, before.y], "a quick click on the strip moved the window");
  }

  // Elvast ▸ Quit ends the program.
  const program = screen.main().pid;
  choose(["Down", "Down", "Down", "Down"]);
  await waitFor(async () => !screen.windows().some((w) => w.pid === program && w.shown), "the window gone after Elvast ▸ Quit", 30_000);
  session = null;
  console.log("ok");
} finally {
  await session?.close().catch(() => {});
  driver?.stop();
  helpers.stop();
  removeWork(work);
}
