// The desktop window on Wayland, seen on the screen: under weston's headless
// compositor (a screen larger than the window the program first opens, drawn
// in software and photographed with its screenshooter), or with --gnome under
// GNOME's compositor (photographed on the X display it draws in with the X
// probe, so run on a virtual X display of 1920x1200 with a session bus; with
// --scale 2 the screen is one of twice the pixels each way, on a display of
// 3840x2400, as a laptop's screen at 200 %), the first window
// shows its chrome and its page; the launcher, settings and account popups
// are each drawn at their place, their panel under their button in the
// panel's own colour and not black, none showing the one before it as it
// opens, its page held up a moment; and the folder chooser of a new tab is
// drawn on the screen. The headless compositor has no pointer or keyboard:
// the buttons are pressed through the pages. With --x11 the same is checked
// on the X display itself (1920x1200) under its window manager, the way the
// program draws there, photographed with the X probe.
// Usage: node desktop_wayland_check.mjs <elvast> <screenshot folder> [--gnome <x probe> [--scale 2] | --x11 <x probe>]
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { SHELL_PAGE, desktopCheck } from "./desktop_check.mjs";
import {
  bandSame, cssColour, isBlack, mutterInstalled, near, photographed, readPng, startMutter, startWeston, westonInstalled,
} from "./wayland_screen.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, compositorChoice, probe, scaleChoice, scaleText] = process.argv.slice(2);
const gnome = compositorChoice === "--gnome";
const x11 = compositorChoice === "--x11";
// Screen pixels to a page's pixel: the pages' places and sizes are said in
// their own pixels and multiplied by it to be found on the screen.
const SCALE = gnome && scaleChoice === "--scale" ? Number(scaleText) : 1;
const SCREEN = { width: 1920 * SCALE, height: 1200 * SCALE };
const NAME = (x11 ? "desktop-x11" : gnome ? "desktop-wayland-gnome" : "desktop-wayland") + (SCALE === 1 ? "" : `-scale-${SCALE}`);
// A page's length on the screen.
const px = (length) => Math.round(length * SCALE);
// How long the popup's page is held up as it comes on the screen, in ms.
const DRAW_DELAY = 800;

// The largest difference of two colours in one channel.
const distance = (one, other) => Math.max(...[0, 8, 16].map((shift) => Math.abs(((one >> shift) & 0xff) - ((other >> shift) & 0xff))));

// How much of the `earlier` popup's panel the `picture` shows in the window
// of the popup shown `now`, as a window that kept its last frame draws it
// there: from its corner, at its size. Both are { screen, window, panel },
// the panel inside the window, all in screen pixels. Only pixels where that
// panel looks unlike both the screen before any popup (`start`) and the
// popup now shown tell; of those, the share closer to the earlier panel.
function earlierPanelShown(picture, { start, now, earlier }) {
  let all = 0, stale = 0;
  const inside = { x: earlier.panel.x + px(12), y: earlier.panel.y + px(12), width: earlier.panel.width - px(24),
    height: earlier.panel.height - px(24) };
  const room = { width: now.panel.x * 2 + now.panel.width, height: now.panel.y * 2 + now.panel.height };
  for (let y = inside.y; y < Math.min(inside.y + inside.height, room.height); y += 2) {
    for (let x = inside.x; x < Math.min(inside.x + inside.width, room.width); x += 2) {
      const was = earlier.screen.at(earlier.window.x + x, earlier.window.y + y);
      const at = [now.window.x + x, now.window.y + y];
      const before = start.at(...at), after = now.screen.at(...at);
      if (distance(was, before) < 48 || distance(was, after) < 48) continue;
      ++all;
      const seen = picture.at(...at);
      if (distance(seen, was) < Math.min(distance(seen, before), distance(seen, after))) ++stale;
    }
  }
  return { all, share: all === 0 ? 0 : stale / all };
}

await desktopCheck(NAME, { probe: x11 ? probe : undefined }, async (check) => {
  if (!x11 && (gnome ? !mutterInstalled() : !westonInstalled())) return `skipped: ${gnome ? "mutter" : "weston"} is not installed`;
  const compositor = x11 ? photographed(check.screen)
    : gnome ? await startMutter(check, { ...SCREEN, scale: SCALE, probe }) : await startWeston(check, SCREEN);
  // Photographs the screen into <shots>/<NAME>-<name>.png.
  const shoot = (name) => compositor.shoot(join(shots, `${NAME}-${name}.png`));

  const session = await check.start(elvast, ["--fixture", check.fixture, "--open", "app:memory"]);
  const shell = (await session.findView((url) => url === SHELL_PAGE, "a view shows the shell page")).handle;
  // The tab strip's colour and its place in the page: the window is found on
  // the screen by its strip, since nothing on Wayland tells where it is.
  const strip = await waitFor(async () => session.run(shell, `const bar = document.getElementById("chrome-bar");
    const r = bar.getBoundingClientRect();
    return r.width > 300 ? { x: r.left, y: r.top, width: r.width, colour: getComputedStyle(bar).backgroundColor } : null`),
  "the chrome's strip laid out");
  const stripColour = cssColour(strip.colour);
  const isStrip = near(stripColour);
  const findWindow = (screen) => {
    for (let y = 0; y < screen.height; ++y) {
      for (let x = 0; x + 200 < screen.width; x += 4) {
        if (isStrip(screen.at(x, y)) && isStrip(screen.at(x + 200, y)) && isStrip(screen.at(x, y + 6))) {
          let left = x;
          while (left > 0 && isStrip(screen.at(left - 1, y))) --left;
          return { x: left - px(strip.x), y: y - px(strip.y) };
        }
      }
    }
    return null;
  };

  // The bands round each popup are compared with this first picture, so it
  // waits for the Memory page's own drawing, not just its empty background.
  const memory = (await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory tab")).handle;
  await waitFor(() => session.run(memory, "return !!document.querySelector('.memory-app .items .empty')"), "Memory drawn");

  // The first window, smaller than the screen, drawn whole: its strip and
  // the Memory page below it.
  // A compositor may bring a new window in growing and fading in (GNOME's
  // does, slower on a busy computer): the window is taken where it stays, at
  // the same place on two pictures in a row.
  let start, origin;
  await waitFor(async () => {
    const before = origin;
    start = shoot("start");
    origin = findWindow(start);
    return origin && before && origin.x === before.x && origin.y === before.y && start.share({ x: origin.x + px(20), y: origin.y + px(140), width: px(600), height: px(300) }, (c) => !isBlack(c)) > 0.95;
  }, "the first window drawn on the screen", 60_000).catch((error) => {
    throw new Error(`${error.message} (window found at ${JSON.stringify(origin)})`);
  });
  const [innerWidth, innerHeight] = await session.run(shell, "return [innerWidth, innerHeight]");
  if (px(innerWidth) >= SCREEN.width || px(innerHeight) >= SCREEN.height) {
    throw new Error(`the first window (${innerWidth}×${innerHeight}) fills the screen; the check wants it smaller`);
  }

  const popupPage = async () => (await session.findView((url) => url.endsWith("/popup.html"), "the popup's page")).handle;
  const popup = await popupPage();
  // Each popup, opened from its button: its panel is drawn on the screen
  // under the button, right-aligned with it, 6 px below it.
  let previous = null;
  for (const [name, button] of [["launcher", "chrome-launcher"], ["settings", "chrome-settings"], ["account", "chrome-account"]]) {
    const anchor = await session.run(shell, `const r = document.getElementById(${JSON.stringify(button)}).getBoundingClientRect();
      return { x: r.left, y: r.top, right: r.right, bottom: r.bottom }`);
    // The popup window serves each popup in turn. Its page is held up as it
    // comes on the screen, for less than the program waits for a page's
    // frame, so that a window shown with the frame its view kept from the
    // popup before is seen on the pictures taken as it opens.
    if (previous) {
      const state = await session.run(popup, `document.addEventListener("visibilitychange", function late() {
        if (document.visibilityState !== "visible") return;
        document.removeEventListener("visibilitychange", late);
        const until = performance.now() + ${DRAW_DELAY};
        while (performance.now() < until);
      });
      return document.visibilityState`);
      if (state !== "hidden") throw new Error(`the closed popup's page is ${state}, not hidden`);
    }
    await session.run(shell, `document.getElementById(${JSON.stringify(button)}).click()`);
    // Pictures in quick succession while it opens, read once it is open.
    const opening = [];
    for (const until = Date.now() + DRAW_DELAY + 800; Date.now() < until;) {
      opening.push(join(shots, `${NAME}-${name}-opening-${opening.length}.png`));
      compositor.take(opening.at(-1));
    }
    // The panel is measured in its page on every look, since it grows as its
    // rows fill in after it opens: the screen is compared with the panel as
    // it stands once two looks in a row find it the same size.
    const measure = () => session.run(popup, `const panel = document.getElementById("popup").firstElementChild;
      if (!panel) return null;
      const r = panel.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
        colour: getComputedStyle(panel).backgroundColor }`);
    let panel = await waitFor(measure, `the ${name} popup's panel in its page`);
    const areaOf = (panel) => ({ x: origin.x + px(anchor.right - panel.width), y: origin.y + px(anchor.bottom + 6),
      width: px(panel.width), height: px(panel.height) });
    let area = areaOf(panel);
    // The screen shows there what the popup's page drew, pixel for pixel
    // (its inside, clear of the rounded corners): a panel drawn elsewhere, a
    // black one or the pixels of one shown before are told apart.
    let screen, own, alike = 0;
    try {
      await waitFor(async () => {
        own = readPng(await session.screenshot(popup), `the ${name} popup's own picture`);
        // The engine's picture of a page may have a pixel for each of the
        // page's or for each of the screen's.
        const ownScale = own.width / (await session.run(popup, "return innerWidth"));
        screen = shoot(name);
        const now = await measure();
        if (!now) return false;
        const steady = now.width === panel.width && now.height === panel.height;
        panel = now;
        area = areaOf(panel);
        const inside = { x: 12, y: 12, width: panel.width - 24, height: panel.height - 24 };
        let same = 0, all = 0;
        for (let y = inside.y; y < inside.y + inside.height; y += 2) {
          for (let x = inside.x; x < inside.x + inside.width; x += 2) {
            ++all;
            const drawn = own.at(Math.round((panel.x + x) * ownScale), Math.round((panel.y + y) * ownScale));
            if (near(drawn)(screen.at(area.x + px(x), area.y + px(y)))) ++same;
          }
        }
        alike = same / all;
        return steady && alike > 0.95;
      }, `the ${name} popup drawn under its button`, 15_000);
    } catch (error) {
      throw new Error(`${error.message}: at ${JSON.stringify(area)} ${Math.round(alike * 100)}% of the panel is as its page drew ` +
        `it, ${Math.round(screen.share(area, near(cssColour(panel.colour))) * 100)}% shows the panel's colour, ` +
        `${Math.round(screen.share(area, isBlack) * 100)}% is black`);
    }
    // The popup's window (the panel's page corner on the screen) from its
    // first picture on shows nothing of the popup shown before it there:
    // neither the frame that popup's page drew last nor a part of it.
    const shown = { screen, window: { x: area.x - px(panel.x), y: area.y - px(panel.y) }, panel: {
      x: px(panel.x), y: px(panel.y), width: area.width, height: area.height } };
    if (previous) {
      opening.forEach((file, index) => {
        const stale = earlierPanelShown(readPng(readFileSync(file), file), { start, now: shown, earlier: previous });
        if (stale.all < 200) throw new Error(`the ${previous.name} and ${name} panels look too much alike to be told apart`);
        if (stale.share > 0.25) {
          throw new Error(`the ${name} popup opened showing the ${previous.name} popup's panel (picture ${index}: ` +
            `${Math.round(stale.share * 100)}% of ${stale.all} telling pixels)`);
        }
      });
    }
    previous = { name, ...shown };
    // Round the panel the popup's margin lets the window behind show under
    // the panel's soft shadow, and nothing of a panel shown before: the band
    // under the panel and the one right of it look as they did before any
    // popup opened, but for the shadow.
    for (const [side, band] of [["under", { x: area.x, y: area.y + area.height + px(6), width: area.width, height: px(10) }],
      ["right of", { x: area.x + area.width + px(6), y: area.y + px(20), width: px(10), height: area.height - px(20) }]]) {
      const same = bandSame(start, screen, band, 48);
      if (same < 0.9) throw new Error(`the screen ${side} the ${name} panel is not what the window shows there (${Math.round(same * 100)}% alike)`);
    }
    // The button again closes the popup, and the screen shows the window
    // there again (GNOME's compositor fades a closed popup out, slower on a
    // busy computer, and the next popup's margin would show what is left).
    await session.run(shell, `document.getElementById(${JSON.stringify(button)}).click()`);
    await waitFor(async () => (await session.run(popup, `return document.getElementById("popup").childElementCount`)) === 0,
      `the ${name} popup closed`);
    let gone = 0;
    await waitFor(async () => (gone = bandSame(start, shoot(`${name}-closed`), area, 48)) > 0.9,
      `the ${name} popup gone from the screen`, 15_000).catch((error) => {
      throw new Error(`${error.message}: ${Math.round(gone * 100)}% of its place shows the window as it was`);
    });
  }

  // A new tab's "Browse…" opens the system's folder chooser, drawn on the
  // screen: a large new area, not black, that the window did not show.
  await session.run(shell, `document.getElementById("chrome-launcher").click()`);
  await waitFor(async () => session.run(popup, `const entry = document.querySelector('#popup [data-act="open-folder"]');
    if (entry) entry.click();
    return !!entry`), "the launcher's Open a folder");
  await waitFor(async () => session.run(shell, `const b = document.getElementById("nt-folder-browse");
    return !!b && b.getBoundingClientRect().width > 0`), "the new tab's Browse button");
  await sleep(500);
  const withTab = shoot("new-tab");
  await session.run(shell, `document.getElementById("nt-folder-browse").click()`);
  let chooser;
  await waitFor(async () => {
    const screen = shoot("chooser");
    // The rows of the screen the chooser changed, against the new tab alone.
    let changed = 0, black = 0;
    for (let y = 0; y < screen.height; y += 4) {
      for (let x = 0; x < screen.width; x += 4) {
        const colour = screen.at(x, y);
        if (colour !== withTab.at(x, y)) {
          ++changed;
          if (isBlack(colour)) ++black;
        }
      }
    }
    chooser = { changed: changed * 16, black: changed ? black / changed : 0 };
    return chooser.changed > px(300) * px(200) && chooser.black < 0.05;
  }, "the folder chooser drawn on the screen", 20_000).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(chooser)}`);
  });
  return `first window ${innerWidth}×${innerHeight} at ${origin.x},${origin.y}; popups and the folder chooser drawn`;
});
