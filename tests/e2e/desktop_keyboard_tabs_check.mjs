// The desktop window used with the keyboard alone, at its first-start size on
// a larger screen under a window manager: Memory picked from the first tab's
// address suggestions, a tab opened with Ctrl+T, a website typed into its
// address field after Ctrl+L, a link in it followed, and the page stepped
// back and forward with Alt+Left and Alt+Right while the keyboard is in the
// page; then the tabs switched with Ctrl+Tab, one closed with Ctrl+W and
// brought back with Ctrl+Shift+T.
// Usage (on a display): node desktop_keyboard_tabs_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// A page whose link leads to a second page of its own, which names itself.
const PAGE = `<!doctype html><title>First page</title><body style="font: 20px sans-serif; margin: 40px">
<p>First page</p><a href="?further">Further</a>
<script>if (location.search) document.title = "Further page";</script></body>`;

await desktopCheck("desktop-keyboard-tabs", { probe }, async (check) => {
  const { screen } = check;
  const shoot = (name) => screen.shot(join(shots, `desktop-keyboard-tabs-${name}.png`));
  check.onFailure(async () => shoot("failed"));
  const port = new URL(await check.reportingSite(PAGE, () => {})).port;
  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  const run = (script) => session.run(shell, script);
  const keys = (...names) => screen.run("keys", ...names);
  const type = (text) => screen.run("type", text);
  const tabs = () => run(`return [...document.querySelectorAll("#chrome-tabs .tab")]
    .map((tab) => (tab.classList.contains("selected") ? "*" : "") + tab.querySelector(".tab-title").textContent)`);
  const showing = (want, what) => waitFor(async () => JSON.stringify(await tabs()) === JSON.stringify(want), what)
    .catch(async (error) => { throw new Error(`${error.message}: the strip shows ${JSON.stringify(await tabs())}`); });
  const inField = () => waitFor(() => run(`return document.activeElement?.id === "chrome-address"`), "the keyboard in the address field");
  const buttons = () => run(`return ["chrome-back", "chrome-forward"].map((id) => !document.getElementById(id).disabled)`);

  await waitFor(async () => screen.main() !== undefined && (await tabs()).length === 1, "the window and its first tab");
  await inField();
  type("memory{Down}{Return}");
  const memory = "Memory · this computer";
  await showing([`*${memory}`], "Memory picked from the suggestions");

  keys("Control_L+t");
  await showing([memory, "*New tab"], "Ctrl+T to open a tab");
  await inField();
  keys("Control_L+l");
  await inField();
  type("127{period}0{period}0{period}1");
  keys("Shift_L+semicolon");
  type(`${port}{Return}`);
  await showing([memory, "*First page"], "the typed website in the new tab");
  // The page has the keyboard: Tab reaches its link, Return follows it.
  type("{Tab}{Return}");
  await showing([memory, "*Further page"], "the link followed");
  shoot("further");

  keys("Alt_L+Left");
  await showing([memory, "*First page"], "Alt+Left back to the first page");
  await waitFor(async () => JSON.stringify(await buttons()) === "[false,true]", "Back off and Forward on at the first page");
  shoot("back");
  keys("Alt_L+Right");
  await showing([memory, "*Further page"], "Alt+Right forward again");
  await waitFor(async () => JSON.stringify(await buttons()) === "[true,false]", "Back on and Forward off at the last page");

  keys("Control_L+Tab");
  await showing([`*${memory}`, "Further page"], "Ctrl+Tab round to Memory");
  keys("Control_L+w");
  await showing(["*Further page"], "Ctrl+W to close Memory");
  keys("Control_L+Shift_L+t");
  await showing(["Further page", `*${memory}`], "Ctrl+Shift+T to bring Memory back");
  shoot("reopened");
  return "tabs, the address field and a page's history answer the keyboard alone";
});
