// The chrome's popups by keyboard on Wayland, as a person types on the
// screen: weston drawn in a window of the virtual X display, keys typed there
// with XTest. weston keeps the keyboard on the main window while its popup
// holds the grab, so the launcher opened with Ctrl+E must still take the
// arrows and Enter that choose an application.
// Usage (on a display): node desktop_wayland_keys_check.mjs <elvast> <x probe> <screenshot folder>
import assert from "node:assert/strict";
import { join } from "node:path";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { startWeston, westonInstalled } from "./wayland_screen.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, probe, shots] = process.argv.slice(2);
await desktopCheck("desktop-wayland-keys", {}, async (check) => {
  if (!westonInstalled()) return "skipped: weston is not installed";
  const screen = new Screen(probe, { display: process.env.DISPLAY });
  const weston = await startWeston(check, { width: 1600, height: 1000, inWindow: true });
  check.onFailure(async () => weston.shoot(join(shots, "desktop-wayland-keys-failed.png")));
  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  const titles = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab .tab-title")].map((t) => t.textContent)`);
  await waitFor(async () => (await titles()).length > 0, "the first tab");
  const keys = (...names) => screen.run("keys", ...names);
  // The window takes the keyboard from a click on its page; weston places
  // it about the middle of its screen. The pointer moves there before each
  // click: weston knows where it is only from the moves it was shown, and a
  // click on a pointer that never moved since weston's window appeared lands
  // where weston last saw it, on its panel's terminal launcher.
  await waitFor(async () => {
    screen.run("pointer", 700, 400);
    screen.run("click", 800, 500);
    await sleep(300);
    return session.run(shell, "return document.hasFocus()");
  }, "the window to take the keyboard", 20_000);
  const launcherShown = () => session.run(shell, `return document.getElementById("chrome-launcher").getAttribute("aria-expanded") === "true"`);

  // Ctrl+E opens the launcher on its first tile; Down is the tile under it.
  keys("Control_L+e");
  await waitFor(launcherShown, "the launcher opened by Ctrl+E");
  await sleep(500);
  keys("Down", "Return");
  await waitFor(async () => (await titles()).includes("Projects · this computer"), "Corvana chosen by keyboard", 20_000);

  // Opened again on a new tab, it moves along its row as well.
  keys("Control_L+t");
  await waitFor(async () => (await titles()).includes("New tab"), "a new tab");
  keys("Control_L+e");
  await waitFor(launcherShown, "the launcher opened again");
  await sleep(500);
  keys("Right", "Right", "Return");
  await waitFor(async () => (await titles()).includes("Agents · this computer"), "Agents chosen by keyboard", 20_000);
  weston.shoot(join(shots, "desktop-wayland-keys.png"));
  assert.ok(!(await titles()).includes("New tab"), `the new tab was used: ${await titles()}`);
});
