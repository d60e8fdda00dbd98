// The stable edition's plain Games window on the desktop, used through its
// native menu as a person uses it with the keyboard (F10 opens the menu bar):
// Games shows the Games tab, Home the Elvast tab, Check for updates… the
// update dialog, Play Room opens the room with the player over the stage,
// Leave the room ends the play saved, and Quit ends the program. The window
// is framed by the window manager alone: one title bar, with no second set of
// window controls drawn by the page. The screen is photographed from the X root.
// Usage (on a display): node desktop_games_window_check.mjs <stable elvast> <games service> <games player> <x probe> <screenshot folder>
import assert from "node:assert/strict";
import { join } from "node:path";

import { PERSON } from "../fakes/hosted_site/hosted_site.mjs";
import { desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, service, player, probe, shots] = process.argv.slice(2);
// The stand-in player's room colour.
const ROOM = "2e8b57";

// The games service writes the fixture the program plays under.
await desktopCheck("desktop-games-window", { probe, writeFixture: false }, async (check) => {
  const { screen, fixture } = check;
  const x = (...args) => screen.run(...args);
  const shoot = (name, area, colour = "000000") => screen.shot(join(shots, `desktop-games-window-${name}.png`), area, colour);

  await check.helpers.gamesService(service, { fixture, player, account: PERSON.id, email: PERSON.email });
  // The plain window's Elvast tab shows the hosted site, through which the
  // person signed in there plays.
  await check.hostedSite({ everyoneSignedIn: true });

  const session = await check.start(elvast, ["--fixture", fixture]);
  const shell = await shellView(session);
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
  // One title bar: the window manager's frame, and no window controls of the page's own.
  const [, , frameTop] = screen.main().frame;
  assert.ok(frameTop > 0, `the window manager frames the plain window: ${JSON.stringify(screen.main())}`);
  assert.deepEqual(await run(`return [...document.querySelectorAll("#tabbar button")].map((b) => b.id)`),
    ["tab-elvast", "tab-games", "update-chip", "download-chip"], "the plain header holds its tabs and chips, no window controls");
  shoot("window");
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

  // Games ▸ Play Room opens the room: the player's window stands over the
  // stage on the screen; Games ▸ Leave the room ends the play saved.
  const stageStatus = () => run(`return document.getElementById("stage-status")?.textContent ?? ""`);
  const sayingStage = async (error) => {
    throw new Error(`${error.message}: the stage says "${await stageStatus()}"`);
  };
  choose(["Right", "Down", "Down"]);
  await waitFor(async () => (await stageStatus()) === "The room is open.", "the room open after Games ▸ Play Room", 90_000)
    .catch(sayingStage);
  const room = () => screen.room();
  let target;
  await waitFor(async () => {
    target = await screen.stage(run);
    const seen = room();
    return seen?.shown && Math.abs(seen.x - target.x) <= 1 && Math.abs(seen.y - target.y) <= 1;
  }, "the player's window over the stage", 30_000).catch((error) => {
    throw new Error(`${error.message}: the windows ${JSON.stringify(screen.windows())}, the stage ${JSON.stringify(target)}`);
  });
  assert.ok(shoot("room", target, ROOM) > 0.95, "the room's colour fills the stage on the screen");
  // The player's window may hold the keyboard; a click on the main window's
  // title bar gives it back, as a person would click there.
  const framed = screen.main();
  x("click", framed.x + Math.round(framed.width / 2), framed.y - Math.ceil(framed.frame[2] / 2));
  await waitFor(async () => screen.state().active === framed.id, "the main window focused after a click on its title bar", 10_000);
  choose(["Right", "Down", "Down", "Down"]);
  await waitFor(async () => (await stageStatus()).startsWith("Saved."), "the play ended saved after Games ▸ Leave the room", 30_000)
    .catch(sayingStage);
  await waitFor(async () => room() === undefined, "the player's window gone", 30_000);

  // Elvast ▸ Quit ends the program.
  const program = screen.main().pid;
  choose(["Down", "Down", "Down", "Down"]);
  await waitFor(async () => !screen.windows().some((w) => w.pid === program && w.shown), "the window gone after Elvast ▸ Quit", 30_000);
  check.letGo(session);
});
