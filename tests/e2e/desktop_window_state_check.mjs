// The window and its tabs come back as the person left them, on a screen
// larger than the window, under a window manager. A tab carried with the
// pointer onto another tab's place stays there, in the strip and in the
// saved tabs, and is pictured as a tab while carried; the window moved and
// resized on the screen comes back at that place and size after a restart,
// maximised when it was (and restores to the size it had before); a window
// saved on a screen no longer present comes back on this one.
// Usage (on a display larger than the window): node desktop_window_state_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// A carried tab is pictured as the chosen tab is drawn, in the default
// shade: the toolbar's colour with its title in ink. A picture of the tab as
// it stands in the strip, see-through with a light title, shows on a screen
// without a compositor as a pale box with no ink in it.
const PICTURE_FACE = "f2f6f1";
const PICTURE_INK = "263e31";

await desktopCheck("desktop-window-state", { probe }, async (check) => {
  const { screen } = check;
  check.onFailure(async () => screen.shot(join(shots, "desktop-window-state-failed.png")));
  const site = await check.reportingSite("<!doctype html><title>Site</title><p>A website.</p>", () => {});
  const saved = join(check.work, "data", "desktop", "browser-tabs.json");
  const savedMain = () => {
    try {
      return JSON.parse(readFileSync(saved, "utf8")).windows.main ?? null;
    } catch {
      return null;
    }
  };

  // Three website tabs from an earlier run.
  const tab = (n) => ({ id: `tab-${n}`, kind: "web", title: `Site ${n}`, location: `${site}?${n}`, history: [`${site}?${n}`], index: 0 });
  mkdirSync(join(check.work, "data", "desktop"), { recursive: true });
  writeFileSync(saved, JSON.stringify({ version: 2, windows: { main: {
    session: { version: 2, activeId: "tab-1", tabs: [tab(1), tab(2), tab(3)], closed: [], groups: [], next: 4 },
    recents: [], sidebarOpen: false } } }));

  // Starts the program on the saved tabs and waits for its window and strip.
  const start = async (what) => {
    const session = await check.start(elvast, ["--fixture", check.fixture]);
    const shell = await shellView(session);
    const order = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab")].map((tab) => tab.dataset.tab)`);
    await waitFor(async () => (await order()).length === 3, `the three saved tabs in the strip (${what})`);
    const window = await waitFor(async () => screen.main(), `the window on the screen (${what})`);
    return { session, shell, order, window };
  };
  const stop = async (session) => {
    await session.close();
    check.letGo(session);
    await waitFor(async () => !screen.main(), "the window gone after the program ended", 30_000);
  };
  const settled = (what, test) => waitFor(async () => {
    const window = screen.main();
    return window && test(window) ? window : null;
  }, what, 20_000).catch((error) => {
    throw new Error(`${error.message}: the window stands at ${JSON.stringify(screen.main())}`);
  });

  // ---- a tab carried onto another place ----
  let run = await start("first run");
  const { session, shell } = run;
  const main = run.window;
  assert.ok(main.width < 1600 && main.height < 1000, `the first window fills the screen: ${JSON.stringify(main)}`);
  const places = await session.run(shell, `return [[innerWidth, innerHeight], [...document.querySelectorAll("#chrome-tabs .tab")]
    .map((t) => { const r = t.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })]`);
  const corner = Screen.viewCorner(main, places[0]);
  const middleOf = (at) => ({ x: Math.round(corner.x + places[1][at][0] + places[1][at][2] / 2),
    y: Math.round(corner.y + places[1][at][1] + places[1][at][3] / 2) });
  const from = middleOf(2), onto = middleOf(0);
  // Pressed on the third tab and carried left over the second onto the
  // first, as a quick hand does: in even steps that cross each tab's glyph
  // and title, let go as soon as it arrives.
  screen.run("press", from.x, from.y);
  for (let step = 1; step <= 3; step++) screen.run("pointer", from.x - step * 4, from.y);
  await waitFor(async () => screen.run("grabbed").trim() === "held", "the carried tab to hold the pointer", 10_000);
  // Meanwhile the picture of the tab follows the pointer: drawn as a tab, not a blank box.
  await sleep(500);
  // The part of the picture that holds the glyph and the start of the title:
  // a wide tab's room after a short title is face alone.
  const width = Math.round(places[1][2][2]);
  const picture = { x: from.x - 12 - Math.round(width / 2) + 12, y: from.y - 8, width: Math.min(width, 130) - 24, height: 16 };
  const face = screen.shot(join(shots, "desktop-window-state-carried.png"), picture, PICTURE_FACE);
  const ink = screen.shot(join(shots, "desktop-window-state-carried.png"), picture, PICTURE_INK);
  assert.ok(face > 0.5 && ink > 0.01, `the carried tab is pictured with ${face} of its face and ${ink} in ink at ${JSON.stringify(picture)}`);
  const setOff = from.x - 12;
  screen.run("path", setOff, from.y, onto.x, onto.y, 10, "let-go");
  await waitFor(async () => (await run.order()).join() === "tab-3,tab-1,tab-2", "the third tab dropped first", 10_000)
    .catch(async (error) => {
      throw new Error(`${error.message}: the strip shows ${await run.order()}`);
    });
  await waitFor(async () => savedMain()?.session?.tabs?.map((t) => t.id).join() === "tab-3,tab-1,tab-2",
    "the new order saved", 10_000);

  // ---- moved and resized on the screen ----
  screen.run("move", main.id, 150, 120);
  await settled("the window moved", (w) => w.x === 150 && w.y === 120);
  // The program has taken the move (and written it) before its edge is
  // pressed at the new place: a press that came first would miss the frame.
  await waitFor(async () => savedMain()?.bounds?.x === 150 && savedMain()?.bounds?.y === 120,
    `the new place saved (${JSON.stringify(savedMain()?.bounds)})`, 10_000);
  const edge = { x: 150 + main.width - 2, y: 120 + Math.round(main.height / 2) };
  screen.run("drag", edge.x, edge.y, edge.x - 300, edge.y);
  const resized = await settled("the window narrowed by its right edge", (w) => w.width <= main.width - 250);
  const innerOf = async (s, h) => (await s.run(h, "return [innerWidth, innerHeight]")).join("×");
  const inner = await innerOf(session, shell);
  await waitFor(async () => {
    const bounds = savedMain()?.bounds;
    return bounds && bounds.x === 150 && bounds.y === 120 && `${bounds.width}×${bounds.height}` === inner && bounds.maximized === false;
  }, `the place and size saved (${JSON.stringify(savedMain()?.bounds)} for ${inner})`, 10_000);
  await stop(session);

  // ---- after a restart: there again, then maximised ----
  run = await start("second run");
  let back = await settled("the window back at its place and size",
    (w) => w.x === resized.x && w.y === resized.y && w.width === resized.width && w.height === resized.height);
  assert.equal(await innerOf(run.session, run.shell), inner, "the page's size after the restart");
  assert.equal((await run.order()).join(), "tab-3,tab-1,tab-2", "the tabs' order after the restart");
  screen.shot(join(shots, "desktop-window-state-restored.png"));
  screen.run("ask", back.id, "maximize");
  await settled("the window maximised", (w) => w.maximized);
  await waitFor(async () => savedMain()?.bounds?.maximized === true, "the maximised state saved", 10_000);
  const kept = savedMain().bounds;
  assert.deepEqual([kept.x, kept.y], [150, 120], `a maximised window keeps the place it is restored to: ${JSON.stringify(kept)}`);
  await stop(run.session);

  run = await start("third run");
  back = await settled("the window maximised again", (w) => w.maximized && w.width >= 1500);
  screen.shot(join(shots, "desktop-window-state-maximised.png"));
  screen.run("ask", back.id, "restore");
  await settled("the window restored to its former place and size",
    (w) => !w.maximized && w.x === resized.x && w.y === resized.y && w.width === resized.width && w.height === resized.height);
  await stop(run.session);

  // ---- saved on a screen since unplugged ----
  const document = JSON.parse(readFileSync(saved, "utf8"));
  document.windows.main.bounds = { x: -2500, y: 1400, width: 900, height: 640, maximized: false };
  writeFileSync(saved, JSON.stringify(document));
  run = await start("fourth run");
  const present = await settled("the window on the screen present",
    (w) => w.x >= 0 && w.y >= 0 && w.x + w.width <= 1600 + 8 && w.y + w.height <= 1000 + 8);
  assert.equal(await innerOf(run.session, run.shell), "900×640", "the size kept on the screen present");
  screen.shot(join(shots, "desktop-window-state-brought-back.png"));
  return `a tab carried; the window back at ${resized.x},${resized.y} ${resized.width}×${resized.height}, maximised, and from an absent screen to ${present.x},${present.y}`;
});
