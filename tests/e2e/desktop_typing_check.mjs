// Typing on the desktop window, as a quick person does it on the screen: a
// name typed into a page's field and, with no pause, a click on the page's
// button. The page is slow with every key (as a busy computer is), so the
// keys are still on their way when the click comes; the button must see the
// whole name, since the click came after the last key. Then Agents chosen
// from a new tab's address field with the keyboard, and a name typed at once,
// before its page is there: the field shows the tab's address, never the
// keys, and follows the tab's page, with the tab's glyph, as its own
// switcher moves it through Chat, Server, Canvas and back to Memory. Last,
// websites typed into with keys that are neither letters nor digits.
// Usage (on a display): node desktop_typing_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

const NAME = "Travel planner";

// The page tells this check where its field and button are, when the field
// has the keyboard, and what the button saw; its context is the websites'
// own, which the driver does not see.
const PAGE = `<!doctype html><title>Name</title>
<style>body { margin: 40px; font: 16px sans-serif } input, button { font: inherit; padding: 8px; margin: 8px }</style>
<input id="name" autocomplete="off"><button id="save" type="button">Save</button>
<script>
  const tell = (what) => fetch("/report", { method: "POST", body: JSON.stringify({ page: location.search, ...what }) });
  const place = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round); };
  const field = document.getElementById("name");
  // Each key keeps the page busy for a moment.
  field.addEventListener("keydown", () => { const until = performance.now() + 25; while (performance.now() < until); });
  field.addEventListener("focus", () => tell({ focused: true }));
  document.getElementById("save").addEventListener("click", () => tell({ saved: field.value }));
  addEventListener("load", () => tell({ field: place("name"), button: place("save"), inner: [innerWidth, innerHeight] }));
</script>`;

await desktopCheck("desktop-typing", { probe }, async (check) => {
  const { screen } = check;
  const reports = [];
  const site = await check.reportingSite(PAGE, (report) => reports.push(report));
  const reported = (key, what, page = "") => waitFor(async () => reports.find((report) => key in report && report.page === page), what, 30_000);

  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  await waitFor(() => session.run(shell, `return document.querySelectorAll("#chrome-tabs .tab").length > 0`), "the first tab");
  const opened = await session.invoke(shell, "browser_tab", { action: "site", tab: "tab-1", url: site, navigate: true });
  assert.ok(opened.ok, `the page in a tab: ${JSON.stringify(opened)}`);

  const layout = await reported("field", "the page's layout");
  const corner = Screen.viewCorner(screen.main(), layout.inner);
  const at = ([x, y]) => [corner.x + x, corner.y + y];
  screen.run("click", ...at(layout.field));
  await reported("focused", "the keyboard in the field");
  screen.run("type", NAME, ...at(layout.button));
  const { saved } = await reported("saved", "the button's click");
  screen.shot(join(shots, "desktop-typing.png"));
  assert.equal(saved, NAME, "the click overtook keys typed before it");

  await session.click(shell, "#chrome-new", "the new-tab button");
  const field = () => session.run(shell, `const field = document.getElementById("chrome-address");
    return { value: field.value, typing: document.activeElement === field, keyboard: document.hasFocus() }`);
  await waitFor(async () => { const now = await field(); return now.typing && now.keyboard; }, "the keyboard in the new tab's field");
  screen.run("type", "agents{Down}{Return}gardener");
  const agents = await session.findView((url) => url.startsWith("memory://localhost/") && url.includes("app=agents"), "the Agents page");
  const follows = (app) => waitFor(async () => {
    const now = await field();
    return !now.typing && /^(memory:\/\/localhost|http:\/\/memory\.localhost)\//.test(now.value) && now.value.includes(`app=${app}`) &&
      !now.value.includes("ardener") && now;
  }, `the field showing the ${app} tab's address`).catch(async (error) => {
    throw new Error(`${error.message}: it shows ${JSON.stringify(await field())}`);
  });
  await follows("agents");
  // The tab's page moved between applications with its own switcher: the
  // field and the tab's glyph follow each, Memory's address keeps no stale
  // fragment, and Forward stays off with nothing ahead.
  const switchTo = (app) => session.click(agents.handle, `//select[@id="local-application"]/option[@value="${app}"]`, `${app} in the switcher`);
  const glyph = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected .tab-glyph")?.textContent`);
  const forwardOff = () => session.run(shell, `return document.getElementById("chrome-forward").disabled`);
  assert.equal(await glyph(), "\u263A");
  for (const [app, sign] of [["chat", "\u2709"], ["server", "\u2699"], ["canvas", "\u25A6"]]) {
    await switchTo(app);
    await follows(app);
    await waitFor(async () => (await glyph()) === sign, `the ${app} glyph on the tab`);
    assert.equal(await forwardOff(), true, `Forward is on in ${app} with nothing ahead`);
  }
  screen.shot(join(shots, "desktop-typing-agents.png"));
  await switchTo("memory");
  await waitFor(async () => /^(memory:\/\/localhost|http:\/\/memory\.localhost)\/$/.test((await field()).value) && (await glyph()) === "\u2756",
    "Memory's address with no fragment and its glyph").catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify([await field(), await glyph()])}`);
  });
  assert.equal(await forwardOff(), true, "Forward is on in Memory with nothing ahead");


  // Typing in a website is known from any key that types, not only letters
  // and digits: a tab typed into with the keypad's signs, with punctuation
  // alone, or with Backspace alone is one the program asks about before it
  // closes or updates.
  const touched = () => session.run(shell, `const r = window.ElvastBrowser.readiness(); return r.askable ? r.count : 0`);
  const before = await touched();
  for (const [at, [name, keys]] of [["keypad", "{KP_Add}{KP_Multiply}"], ["punctuation", "{comma}{period}{slash}"],
    ["backspace", "{BackSpace}"]].entries()) {
    await session.click(shell, "#chrome-new", "the new-tab button");
    await waitFor(async () => (await field()).typing, `the keyboard in the new tab's field (${name})`);
    await session.type(shell, "#chrome-address", `${site}?${name}\uE007`);
    const page = await reported("field", `the ${name} page's layout`, `?${name}`);
    const pageCorner = Screen.viewCorner(screen.main(), page.inner);
    screen.run("click", pageCorner.x + page.field[0], pageCorner.y + page.field[1]);
    await reported("focused", `the keyboard in the ${name} page's field`, `?${name}`);
    screen.run("type", keys);
    await waitFor(async () => (await touched()) === before + at + 1, `the ${name} keys to mark the tab as typed in`, 20_000)
      .catch(async (error) => {
        throw new Error(`${error.message}: ${await touched()} tabs typed in, ${before} before`);
      });
  }

  return "keys reach the page in the order they were typed, never the address field, and any typing key marks a website";
});
