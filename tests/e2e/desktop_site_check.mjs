// The main-site tab on the desktop window runs the application versions the
// program carries: the hosted site's page asks for Corvana's module under its
// versioned path, the program answers it and the stylesheet beside it from
// its own copies (the site never sees either request), the module runs
// against the site's routes with its stylesheet in effect, and the program's
// status says its files are bundled. A workspace tab opened from the address
// field takes the keyboard away from the field, as a website's tab does; when
// the site goes down it shows the page about the failed load with the failed
// address kept in the field, and its Go back returns to the page before once
// the site answers again. A window manager runs, so keys typed on the screen
// go where the program put the focus.
// Usage (on a display): node desktop_site_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

const VERSIONED = "/elvast/corvana/0.1.0/";

await desktopCheck("desktop-site", { probe }, async (check) => {
  const { screen } = check;
  const site = await check.hostedSite({ everyoneSignedIn: true, report: true });
  check.onFailure(async () => console.error(`the site saw:\n${site.requests.join("\n")}`));

  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  check.onFailure(async () => console.error(`the program's desktop UI: ${
    JSON.stringify((await session.invoke(shell, "games_status").catch(String))?.ok?.app?.desktopUi)}`));
  await waitFor(() => session.run(shell, `return document.querySelectorAll("#chrome-tabs .tab").length > 0`), "the first tab");

  // The first tab shows the site's Corvana, as its navigation would choose it.
  const opened = await session.invoke(shell, "browser_tab",
    { action: "hosted", tab: "tab-1", url: `${site.website}#app=corvana`, navigate: true });
  assert.ok(opened.ok, `the site's Corvana in a tab: ${JSON.stringify(opened)}`);

  const [look] = await waitFor(async () => site.reports.length > 0 && site.reports, "the page to report the mounted module", 90_000);
  assert.deepEqual(look, { mounted: true, styled: true }, "the module ran with its stylesheet in effect");
  // The module asked the site's own routes as it runs, and never for its files.
  assert.ok(site.requests.some((line) => line.includes("/elvast/api/")), site.requests.join("\n"));
  assert.deepEqual(site.requests.filter((line) => line.includes(VERSIONED)), []);

  const status = await session.invoke(shell, "games_status");
  assert.equal(status.ok?.app?.desktopUi?.bundled, true, JSON.stringify(status.ok?.app?.desktopUi ?? status));
  assert.ok(status.ok.app.desktopUi.paths.includes(`${VERSIONED}app.js`), JSON.stringify(status.ok.app.desktopUi));

  // The screen as the person sees it: Corvana on the site, drawn with its sheet.
  screen.shot(join(shots, "desktop-site-corvana.png"));

  // A person opens the site's Corvana from the address field: a workspace
  // tab. The site goes down as its page moves on, and the tab shows the page
  // about the failure; once the site answers again, Go back returns to Corvana.
  const activeTitle = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected .tab-title")?.textContent`);
  await session.click(shell, "#chrome-new", "the new-tab button");
  await waitFor(async () => (await activeTitle()) === "New tab", "a new tab for the site");
  const corvana = `${site.website}#app=corvana`;
  site.reports.length = 0;
  const viewsBefore = await session.handles();
  await session.type(shell, "#chrome-address", `${corvana}\uE007`);
  await waitFor(async () => site.reports.length > 0, "the site's Corvana in the workspace tab", 90_000);
  const page = await waitFor(async () => {
    for (const handle of await session.handles()) {
      if (!viewsBefore.includes(handle) && (await session.run(handle, "return location.href").catch(() => "")) === corvana) return handle;
    }
    return null;
  }, "the site's page in the new tab's own view");
  const addressField = () => session.run(shell, `return document.getElementById("chrome-address").value`);
  // A key typed on the keyboard right after Enter reaches the page, and the
  // field keeps the address.
  await session.run(page, `window.__keys = []; addEventListener("keydown", (event) => __keys.push(event.key), true); return true`);
  await waitFor(() => session.run(page, "return document.hasFocus()"), "the keyboard in the page after Enter", 30_000)
    .catch(async (error) => {
      throw new Error(`${error.message}: the shell's focus is on ${await session.run(shell, "return document.activeElement?.id")}`);
    });
  screen.run("keys", "q");
  await waitFor(async () => (await session.run(page, "return __keys.join()")) === "q", "the typed key in the page");
  assert.equal(await addressField(), corvana, "the address field is left as it was");
  assert.notEqual(await session.run(shell, "return document.activeElement?.id"), "chrome-address",
    "the shell page no longer counts the field as being typed in");
  const failureShown = () => session.run(shell, `return !document.getElementById("load-failed").hidden`);
  const toolbar = () => session.run(shell, `return ["chrome-back", "chrome-forward"].map((id) => document.getElementById(id).disabled)`);
  // The person's next click is in the page, which then moves on.
  await session.click(page, "body", "the site's page");
  await site.down();
  const next = `${site.website}?next#app=memory`;
  await session.run(page, `location.href = ${JSON.stringify(next)}; return true`);
  await waitFor(async () => (await failureShown()) && (await toolbar()).join() === "false,true",
    "the page about the failure in the workspace tab, with Back open", 30_000);
  assert.equal(await session.run(shell, `return document.getElementById("load-failed-title").textContent`), "This website refused to connect");
  assert.equal(await session.run(shell, `return document.getElementById("load-failed-address").textContent`), next);
  assert.equal(await addressField(), next, "the address field keeps the address that failed");
  screen.shot(join(shots, "desktop-site-down.png"));
  await site.up();
  await session.click(shell, "#load-failed-back", "Go back");
  await waitFor(async () => !(await failureShown()) && (await session.run(page, "return location.href")) === corvana &&
    (await activeTitle()) === "Corvana" && (await toolbar()).join() === "true,false" && (await addressField()) === corvana, "Corvana again after Go back, with Forward open", 30_000);
  screen.shot(join(shots, "desktop-site-back.png"));
  return "the site's Corvana ran from the program's own files";
});
