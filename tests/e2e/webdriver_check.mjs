// The desktop web view driven as a test harness drives it: WebKitWebDriver
// starts the program in test mode, and every view it lists answers, the shell
// page with its command bridge in place; a screenshot of each shown view is saved.
// Usage (on a display): node webdriver_check.mjs <elvast> <screenshot folder>
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { desktopWork, removeWork } from "./desktop_check.mjs";
import { Driver } from "./webdriver_client.mjs";

const [elvast, shots] = process.argv.slice(2);
const { work, fixture } = desktopWork("webdriver");

let driver;
let session;
try {
  driver = await Driver.start();
  session = await driver.session(elvast, ["--fixture", fixture]);
  const shell = await session.findView((url) => url === "elvast://localhost/index.html", "a view shows the shell page");
  if (!shell.bridge) throw new Error("the shell page has no command bridge");
  const handles = await session.handles();
  let shown = 0;
  for (const [index, handle] of handles.entries()) {
    // A hidden view (a popup not open now) paints nothing to take.
    if ((await session.run(handle, "return document.visibilityState")) !== "visible") continue;
    writeFileSync(join(shots, `webdriver-view-${index}.png`), await session.screenshot(handle));
    ++shown;
  }
  console.log(`ok: ${handles.length} view(s), ${shown} shown`);
} catch (error) {
  console.error(`FAIL: ${error.message}`);
  process.exitCode = 1;
} finally {
  if (session) await session.close();
  driver?.stop();
  removeWork(work);
}
