// A narrow desktop window keeps every tab within reach, as a person meets it
// on the screen: the window is narrowed by dragging its right edge with the
// pointer, tabs are added until they no longer fit, and they shrink before the
// control after the strip shows; that control is drawn on the screen, a click
// of the pointer on it lists every tab, and the first tab, scrolled out of
// sight, is chosen from the list with the pointer, then the last; after a
// restart the window is as narrow and the last tab still wholly in sight.
// A window manager runs.
// Usage (on a display): node desktop_tabs_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";
import { readFileSync } from "node:fs";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// The control's face in the default shade: a tenth of white over the strip's #294b3d.
const CONTROL_FACE = "3e5d50";

await desktopCheck("desktop-tabs", { probe }, async (check) => {
  const { screen } = check;
  check.onFailure(async () => screen.shot(join(shots, "desktop-tabs-failed.png"), undefined, CONTROL_FACE));
  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  const tabs = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab")].map((tab) => tab.dataset.tab)`);
  await waitFor(async () => (await tabs()).length > 0, "the first tab");
  const main = await waitFor(async () => screen.main(), "the program's window");

  // The right edge, dragged in with the pointer as far as the window goes.
  const middle = main.y + Math.round(main.height / 2);
  screen.run("drag", main.x + main.width - 2, middle, main.x + 480, middle);
  await waitFor(async () => screen.main().width <= 700 &&
    (await session.run(shell, "return innerWidth")) <= 700, `the window narrowed by its right edge (${JSON.stringify(screen.main())})`, 20_000);

  // Each application in a tab of its own, opened from a new tab's address
  // rows, until the strip cannot show them all.
  const overflowShown = () => session.run(shell, `return !document.getElementById("chrome-overflow").hidden`);
  const kinds = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab")].map((tab) => tab.dataset.kind)`);
  const rows = [["memory", "Pages, notes, canvases"], ["chats", "Talk with your assistant"], ["agents", "Your assistant, your builder"],
    ["server", "Engines, tools"], ["devices", "This computer, its sandboxes"], ["corvana", "Your applications, releases"]];
  for (const [at, [typed, hint]] of rows.entries()) {
    if (await overflowShown()) break;
    if (at > 0) {
      await session.click(shell, "#chrome-new", "the new-tab button");
      await waitFor(async () => (await kinds()).length === at + 1, "a new tab");
    }
    await session.type(shell, "#chrome-address", typed);
    // Clicked again when the rows were drawn anew under the click.
    await waitFor(async () => {
      if (!(await kinds()).includes("new")) return true;
      await session.click(shell, `//*[@id="nt-suggest"]//*[contains(@class, "row")][contains(., "${hint}")]`, `the ${typed} row`).catch(() => {});
      return waitFor(async () => !(await kinds()).includes("new"), `the ${typed} tab`, 5_000).catch(() => false);
    }, `the ${typed} tab`, 60_000);
  }
  assert.ok(await overflowShown(), `${(await kinds()).length} tabs fit in the narrow strip`);
  const all = await tabs();
  // The tabs shrank to their narrowest before the control was needed.
  const widths = await session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab")]
    .map((tab) => [tab.getBoundingClientRect().width, parseFloat(getComputedStyle(tab).minWidth)])`);
  assert.ok(widths.every(([width, narrowest]) => width <= narrowest + 1), `the tabs shrank first: ${widths.join(" ")}`);

  // Where an element of a view is on the screen, and how large.
  const placeOf = async (handle, window, css) => {
    const [box, inner] = await session.run(handle, `const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect();
      return [[r.left, r.top, r.width, r.height], [innerWidth, innerHeight]]`);
    const corner = Screen.viewCorner(window, inner);
    return { x: Math.round(corner.x + box[0]), y: Math.round(corner.y + box[1]), width: Math.round(box[2]), height: Math.round(box[3]) };
  };
  // The control is drawn inside the window, its mark on the screen.
  const window = screen.main();
  const control = await placeOf(shell, window, "#chrome-overflow");
  assert.ok(control.x >= window.x && control.x + control.width <= window.x + window.width, `the control is inside the window: ${JSON.stringify({ control, window })}`);
  const face = screen.shot(join(shots, "desktop-tabs-narrow.png"),
    { x: control.x + 5, y: control.y + 5, width: control.width - 10, height: control.height - 10 }, CONTROL_FACE);
  assert.ok(face > 0.5, `the control is not drawn on the screen (${face} of its face shows its colour)`);

  // A click on it lists every tab on the popup surface; a tab is chosen there.
  const chooseFromList = async (at) => {
    const before = new Set(await session.handles());
    screen.run("click", control.x + Math.round(control.width / 2), control.y + Math.round(control.height / 2));
    const popup = await waitFor(async () => screen.windows().find((w) => w.shown && w.id !== window.id), "the list of every tab on the screen", 20_000);
    const list = await waitFor(async () => {
      for (const handle of await session.handles()) {
        if (before.has(handle) && !(await session.run(handle, "return location.pathname").catch(() => "")).endsWith("popup.html")) continue;
        if ((await session.run(handle, `return document.querySelectorAll(".menu-item").length`).catch(() => 0)) > 0) return handle;
      }
      return null;
    }, "the list's page");
    const entries = await session.run(list, `return [...document.querySelectorAll(".menu-item")].map((item) => item.textContent)`);
    // With no compositor the list's window is exactly its panel, with nothing blank under it.
    const panel = await session.run(list, `const r = document.getElementById("popup").getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)]`);
    assert.ok(Math.abs(popup.width - panel[0]) <= 1 && Math.abs(popup.height - panel[1]) <= 1,
      `the list's window is ${popup.width}×${popup.height} for a panel of ${panel.join("×")}`);
    assert.equal(entries.length, all.length, `every tab is listed: ${entries.join(" | ")}`);
    screen.shot(join(shots, "desktop-tabs-list.png"), popup, CONTROL_FACE);
    const item = await placeOf(list, popup, `.menu-item:nth-of-type(${at + 1})`);
    screen.run("click", item.x + Math.round(item.width / 2), item.y + Math.round(item.height / 2));
    await waitFor(async () => (await session.run(shell,
      `return document.querySelector("#chrome-tabs .tab.selected")?.dataset.tab`)) === all[at], `tab ${at + 1} chosen from the list`);
  };
  // The chosen tab is brought wholly into the strip's sight.
  const inSight = (s, h, what) => waitFor(() => s.run(h, `const strip = document.getElementById("chrome-tabs").getBoundingClientRect();
    const tab = document.querySelector("#chrome-tabs .tab.selected").getBoundingClientRect();
    return tab.left >= strip.left - 1 && tab.right <= strip.right + 1`), what, 10_000).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await s.run(h, `const strip = document.getElementById("chrome-tabs");
      const tab = document.querySelector("#chrome-tabs .tab.selected").getBoundingClientRect(), sight = strip.getBoundingClientRect();
      return { tab: [tab.left, tab.right], strip: [sight.left, sight.right], scrolled: strip.scrollLeft }`))}`);
  });
  await chooseFromList(0);
  await inSight(session, shell, "the first tab in sight");
  screen.shot(join(shots, "desktop-tabs-chosen.png"), undefined, CONTROL_FACE);
  await chooseFromList(all.length - 1);
  await inSight(session, shell, "the last tab in sight");

  // After a restart the window is as narrow and its chosen tab, the last,
  // again wholly in sight, not cut by the control that the narrow strip
  // shows once its tabs are drawn.
  const saved = () => JSON.parse(readFileSync(join(check.work, "data", "desktop", "browser-tabs.json"), "utf8")).windows.main;
  await waitFor(async () => saved().session.activeId === all.at(-1) && saved().bounds.width <= 700, "the last tab and the narrow window saved");
  await session.close();
  check.letGo(session);
  await waitFor(async () => !screen.main(), "the window gone after the program ended", 30_000);
  const again = await check.start(elvast, ["--fixture", check.fixture]);
  const shellAgain = await shellView(again);
  await waitFor(async () => (await again.run(shellAgain, `return document.querySelectorAll("#chrome-tabs .tab").length`)) === all.length,
    "every tab back in the strip");
  assert.ok((await again.run(shellAgain, "return innerWidth")) <= 700, "the window came back narrow");
  assert.equal(await again.run(shellAgain, `return document.querySelector("#chrome-tabs .tab.selected")?.dataset.tab`), all.at(-1),
    "the last tab chosen after the restart");
  await inSight(again, shellAgain, "the last tab in sight after the restart");
  screen.shot(join(shots, "desktop-tabs-restarted.png"), undefined, CONTROL_FACE);
});
