// The shell page on the desktop web view, used as a person uses it: clicks
// and typing go through the engine's own input events rather than commands
// called from the page, so the window's real wiring is what is checked.
// Usage (on a display): node desktop_person_check.mjs <elvast> <screenshot folder>
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Driver, waitFor, writeFixture } from "./webdriver_client.mjs";

const [elvast, shots] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), "elvast-desktop-person-"));
const fixture = writeFixture(work);
process.env.XDG_DATA_HOME = join(work, "xdg");
process.env.XDG_CONFIG_HOME = join(work, "xdg-config");

const SHELL_PAGE = "elvast://localhost/index.html";

let driver;
let session;
let shell;
try {
  driver = await Driver.start();
  session = await driver.session(elvast, ["--fixture", fixture]);
  shell = (await session.findView((url) => url === SHELL_PAGE, "a view shows the shell page")).handle;
  const titles = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab .tab-title")].map((t) => t.textContent)`);
  // Clicks until the page shows what the click should bring: a strip or a
  // list redrawn under the pointer by a report from a tab takes a click the
  // way it would take a person's, and the person would click again.
  const clickUntil = (css, shows, what) => waitFor(async () => {
    if (await shows()) return true;
    await session.click(shell, css, what);
    return waitFor(shows, what, 5_000).catch(() => false);
  }, what, 90_000);
  const activeTitle = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected .tab-title")?.textContent`);

  // A fresh window holds one new tab.
  await waitFor(async () => (await titles()).join() === "New tab", "the first new tab");
  await waitFor(() => session.run(shell, `return !document.getElementById("new-tab").hidden`), "the new tab page");
  writeFileSync(join(shots, "desktop-person-new-tab.png"), await session.screenshot(shell));

  // Typing in the address offers rows; choosing Memory opens it in this tab.
  await session.click(shell, "#chrome-address");
  await session.type(shell, "#chrome-address", "mem");
  await clickUntil(`//*[@id="nt-suggest"]//*[contains(@class, "row")][.//*[@class="row-label" and text()="Memory"]]`,
    async () => (await titles()).join() === "Memory · this computer", "the Memory tab");
  await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory page loads in the tab");

  // The new-tab button adds a tab, where typing "chats" opens Chat; clicking
  // the first tab brings Memory back.
  await session.click(shell, "#chrome-new", "the new-tab button");
  await waitFor(async () => (await titles()).length === 2 && (await activeTitle()) === "New tab", "a second tab");
  await session.type(shell, "#chrome-address", "chats");
  await clickUntil(`//*[@id="nt-suggest"]//*[contains(@class, "row")][contains(., "Talk with your assistant")]`,
    async () => (await titles()).join() === "Memory · this computer,Chat · this computer", "the Chat tab");
  await session.findView((url) => url.endsWith("#app=chat"), "the Chat page loads in its tab");
  await clickUntil("#chrome-tabs .tab[data-kind='memory']", async () => (await activeTitle()) === "Memory · this computer",
    "Memory in front again");

  // The sidebar opens from its button and keeps the favourite starred here.
  await session.click(shell, "#chrome-sidebar", "the sidebar button");
  await waitFor(() => session.run(shell, `return !document.getElementById("sidebar").hidden`), "the sidebar");
  await session.click(shell, "#chrome-favorite", "the favourite star");
  await waitFor(async () => (await session.run(shell,
    `return document.getElementById("sb-favorite-list").textContent`)).includes("Memory"), "the favourite in the sidebar");
  writeFileSync(join(shots, "desktop-person-shell.png"), await session.screenshot(shell));

  // Closing Chat from its own button leaves Memory in front.
  await session.click(shell, `//*[@id="chrome-tabs"]//*[contains(@class, "tab")][contains(., "Chat")]//button[contains(@class, "tab-close")]`,
    "Chat's close button");
  await waitFor(async () => (await titles()).join() === "Memory · this computer", "the Chat tab closed");

  await session.close();
  session = null;

  // Started for Games, the window shows the Games tab.
  session = await driver.session(elvast, ["--fixture", fixture, "--open", "games"]);
  const games = (await session.findView((url) => url === SHELL_PAGE, "the shell page with --open games")).handle;
  await waitFor(async () => (await session.run(games,
    `return [...document.querySelectorAll("#chrome-tabs .tab.selected .tab-title")].map((t) => t.textContent).join()`)) === "Games",
  "the Games tab in front");
  await waitFor(() => session.run(games, `return !document.getElementById("games").hidden`), "the Games page");
  writeFileSync(join(shots, "desktop-person-games.png"), await session.screenshot(games));
  console.log("ok");
} catch (error) {
  console.error(`FAIL: ${error.stack ?? error.message}`);
  if (shell) {
    await session.screenshot(shell).then((png) => writeFileSync(join(shots, "desktop-person-failed.png"), png), () => {});
  }
  process.exitCode = 1;
} finally {
  if (session) await session.close();
  driver?.stop();
  rmSync(work, { recursive: true, force: true });
}
