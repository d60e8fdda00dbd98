// The desktop web view driven as a test harness drives it: WebKitWebDriver
// starts the program in test mode, and every view it lists answers, the shell
// page with its command bridge in place; a screenshot of each shown view is saved.
// Usage (on a display): node webdriver_check.mjs <elvast> <screenshot folder>
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { SHELL_PAGE, desktopCheck } from "./desktop_check.mjs";

const [elvast, shots] = process.argv.slice(2);

await desktopCheck("webdriver", {}, async (check) => {
  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await session.findView((url) => url === SHELL_PAGE, "a view shows the shell page");
  if (!shell.bridge) throw new Error("the shell page has no command bridge");
  const handles = await session.handles();
  let shown = 0;
  for (const [index, handle] of handles.entries()) {
    // A hidden view (a popup not open now) paints nothing to take.
    if ((await session.run(handle, "return document.visibilityState")) !== "visible") continue;
    writeFileSync(join(shots, `webdriver-view-${index}.png`), await session.screenshot(handle));
    ++shown;
  }
  return `${handles.length} view(s), ${shown} shown`;
});
