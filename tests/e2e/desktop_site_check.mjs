// The main-site tab on the desktop window runs the application versions the
// program carries: the hosted site's page asks for Corvana's module under its
// versioned path, the program answers it and the stylesheet beside it from
// its own copies (the site never sees either request), the module runs
// against the site's routes with its stylesheet in effect, and the program's
// status says its files are bundled.
// Usage (on a display): node desktop_site_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { startHostedSite } from "../fakes/hosted_site/hosted_site.mjs";
import { desktopWork, removeWork } from "./desktop_check.mjs";
import { Driver, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);
const { work, fixture } = desktopWork("desktop-site");

const SHELL_PAGE = "elvast://localhost/index.html";
const VERSIONED = "/elvast/corvana/0.1.0/";

let driver;
let session;
let site;
let shell;
try {
  // The site presents the fixture's certificate, which the program trusts for 127.0.0.1.
  site = await startHostedSite({ cert: readFileSync(join(fixture, "cert.pem")), key: readFileSync(join(fixture, "key.pem")),
    everyoneSignedIn: true, report: true });
  const fixtureFile = join(fixture, "fixture.json");
  writeFileSync(fixtureFile, JSON.stringify({ ...JSON.parse(readFileSync(fixtureFile, "utf8")), website: site.website }));

  driver = await Driver.start();
  session = await driver.session(elvast, ["--fixture", fixture]);
  shell = (await session.findView((url) => url === SHELL_PAGE, "a view shows the shell page")).handle;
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
  execFileSync(probe, ["shot", join(shots, "desktop-site-corvana.png"), "0", "0", "1", "1", "ffffff"]);
  console.log("ok: the site's Corvana ran from the program's own files");
} catch (error) {
  console.error(`FAIL: ${error.stack ?? error.message}`);
  if (site) console.error(`the site saw:\n${site.requests.join("\n")}`);
  if (shell) console.error(`the program's desktop UI: ${JSON.stringify((await session.invoke(shell, "games_status").catch(String))?.ok?.app?.desktopUi)}`);
  process.exitCode = 1;
} finally {
  if (session) await session.close();
  driver?.stop();
  await site?.stop();
  removeWork(work);
}
