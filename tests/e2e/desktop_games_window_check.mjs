// The stable edition's plain Games window on the desktop, used through its
// native menu as a person uses it with the keyboard (F10 opens the menu bar):
// Games shows the Games tab, Home the Elvast tab, Check for updates… the
// update dialog, and Quit ends the program. A quick click on the window's own
// strip leaves the window free of the pointer. Menus are photographed from
// the X root.
// Usage (on a display): node desktop_games_window_check.mjs <stable elvast> <x probe> <screenshot folder>
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Driver, waitFor, writeFixture } from "./webdriver_client.mjs";

const [elvast, probe, shots] = process.argv.slice(2);

const work = mkdtempSync(join(tmpdir(), "elvast-desktop-games-window-"));
const fixture = writeFixture(work);
process.env.XDG_DATA_HOME = join(work, "xdg");
process.env.XDG_CONFIG_HOME = join(work, "xdg-config");

const x = (...args) => execFileSync(probe, args.map(String), { encoding: "utf8" });
const screen = () => JSON.parse(x("windows"));
const shoot = (name) => x("shot", join(shots, `desktop-games-window-${name}.png`), 0, 0, 1, 1, "000000");

const helpers = [];
const start = (command, args) => {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
  helpers.push(child);
  return child;
};

let driver;
let session;
try {
  start("openbox", []);
  await waitFor(async () => screen().manager, "the window manager", 30_000);

  driver = await Driver.start();
  session = await driver.session(elvast, ["--fixture", fixture]);
  const shell = (await session.findView((url) => url === "elvast://localhost/index.html", "a view shows the shell page")).handle;
  const run = (script) => session.run(shell, script);
  const selectedTab = () => run(`return document.querySelector("#tabbar .tab[aria-selected=true]")?.id ?? ""`);
  const main = () => screen().windows.filter((w) => w.shown && w.name !== "Room")
    .sort((a, b) => b.width * b.height - a.width * a.height)[0];
  // The menu is the window's, reached from the keyboard as a person would;
  // each choice is a path through the bar's two menus.
  const choose = (keys) => x("keys", "F10", ...keys, "Return");

  // Without --open the plain window shows the Elvast tab, under its menu bar.
  await waitFor(async () => (await selectedTab()) === "tab-elvast", "the Elvast tab", 90_000);
  assert.equal(await run(`return document.getElementById("chrome").hidden && !document.getElementById("tabbar").hidden`), true,
    "the stable edition shows the plain window, not the browser");
  await waitFor(async () => main() !== undefined, "the main window on the screen", 30_000);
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
  const before = main();
  const [dragX, dragY] = await run(`const r = document.querySelector("#tabbar .plain-drag").getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
  const [innerWidth, innerHeight] = await run(`return [innerWidth, innerHeight]`);
  const side = (before.width - innerWidth) / 2;
  const top = before.height - innerHeight - side;
  x("click", before.x + side + dragX, before.y + top + dragY);
  // The page's ask to move the window may come late on a busy machine; a
  // window carried along would hold the pointer and follow it as it moves.
  const until = Date.now() + 4_000;
  for (let step = 0; Date.now() < until; step++) {
    x("pointer", before.x + 40 + (step % 2) * 60, before.y + before.height + 60);
    assert.equal(x("grabbed").trim(), "free", "a quick click on the strip left the window on the pointer");
    const now = main();
    assert.deepEqual([now.x, now.y], [before.x, before.y], "a quick click on the strip moved the window");
  }

  // Elvast ▸ Quit ends the program.
  const program = main().pid;
  choose(["Down", "Down", "Down", "Down"]);
  await waitFor(async () => !screen().windows.some((w) => w.pid === program && w.shown), "the window gone after Elvast ▸ Quit", 30_000);
  session = null;
  console.log("ok");
} finally {
  await session?.close().catch(() => {});
  driver?.stop();
  for (const child of helpers) child.kill();
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    console.warn(`${work} is left: ${error.message}`);
  }
}
