// The desktop window as it is sized and closed: maximised or restored by
// the window manager (as its title bar, keys or a panel ask), the maximise
// button's symbol and name follow; a website's page fills the window below
// the chrome and beside the open sidebar, and the whole width again once the
// window, narrowed by its edge, had the sidebar over the page; carried by
// the strip, the window follows the pointer and selects no text; closed by
// the window manager while the website holds typing, the window asks once,
// in plain words, stays on "Keep it open" however often the close came, and
// the program quits on "Close Elvast".
// Usage (on a display): node desktop_window_manager_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// A form whose field takes the keyboard, telling the check what it holds and
// how large the page is.
const FORM = `<!doctype html><title>Form</title><input id="field" autofocus><script>
  const report = (what) => fetch("/report", { method: "POST", body: JSON.stringify(what) });
  document.getElementById("field").addEventListener("input", (event) => report({ typed: event.target.value }));
  const size = () => report({ size: [innerWidth, innerHeight] });
  addEventListener("resize", size);
  size();
</script>`;

await desktopCheck("desktop-window-manager", { probe }, async (check) => {
  const { screen } = check;
  let typed = "";
  let size = null;
  const site = await check.reportingSite(FORM, (report) => {
    if ("typed" in report) typed = report.typed;
    if ("size" in report) size = report.size;
  });

  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  check.onFailure(async () => screen.shot(join(shots, "desktop-window-manager-failed.png")));
  const run = (script) => session.run(shell, script);
  const activeTitle = () => run(`return document.querySelector("#chrome-tabs .tab.selected .tab-title")?.textContent`);
  await waitFor(async () => (await activeTitle()) === "New tab", "the first new tab");
  const main = await waitFor(async () => screen.main(), "the window on the screen");

  // Maximised and restored by the window manager: the button follows.
  const maximizeButton = () => run(`const b = document.getElementById("chrome-maximize"); return [b.textContent, b.title]`);
  assert.deepEqual(await maximizeButton(), ["\u25A1", "Maximize"]);
  screen.run("ask", main.id, "maximize");
  await waitFor(async () => (await maximizeButton()).join() === "\u2750,Restore", "the button to offer Restore");
  screen.shot(join(shots, "desktop-window-manager-maximised.png"));
  screen.run("ask", main.id, "restore");
  await waitFor(async () => (await maximizeButton()).join() === "\u25A1,Maximize", "the button to offer Maximize again");

  // A website's form, typed into on the screen.
  await session.type(shell, "#chrome-address", `${site}form\uE007`);
  await waitFor(async () => (await activeTitle()) === "Form", "the website's tab");
  // Typed again only while nothing has reached the form: keys sent before the
  // page had the focus are lost, and a report still on its way when the next
  // look comes round makes the form hold the word twice, which is as typed-in.
  await waitFor(async () => {
    if (typed === "") screen.run("type", "Dear");
    return /^(Dear)+$/.test(typed) && run("return window.ElvastBrowser.readiness().askable === true");
  }, "the typing to reach the form and mark its tab");

  // The page's place: below the chrome and beside the open sidebar, each
  // measure rounded up so the page never lies under the chrome by a fraction
  // of a pixel; in a window narrowed by its edge the sidebar lies over the
  // page, and once it closes the page has the whole width.
  const layout = () => run(`const chrome = document.getElementById("chrome").getBoundingClientRect();
    const sidebar = document.getElementById("sidebar").getBoundingClientRect();
    return { window: [innerWidth, innerHeight], top: Math.ceil(chrome.height), side: Math.ceil(sidebar.width) }`);
  const fills = async (what, besideSidebar) => {
    let now = null;
    await waitFor(async () => {
      now = await layout();
      const wanted = [now.window[0] - (besideSidebar ? now.side : 0), now.window[1] - now.top];
      return size?.join() === wanted.join();
    }, what).catch((error) => {
      throw new Error(`${error.message}: the page is ${size} in ${JSON.stringify(now)}`);
    });
    return now;
  };
  await fills("the page filling the window below the chrome", false);
  await session.click(shell, "#chrome-sidebar", "the sidebar button");
  assert.ok((await fills("the page beside the open sidebar", true)).side > 0, "the sidebar has no width");
  screen.shot(join(shots, "desktop-window-manager-sidebar.png"));
  const wide = screen.main();
  const middle = wide.y + Math.round(wide.height / 2);
  screen.run("drag", wide.x + wide.width - 2, middle, wide.x + 700, middle);
  await waitFor(async () => (await layout()).window[0] <= 760 && run(`return document.body.classList.contains("sidebar-over")`),
    "the window narrowed by its right edge, the sidebar over the page", 20_000);
  screen.shot(join(shots, "desktop-window-manager-narrow.png"));
  await session.click(shell, "#chrome-sidebar", "the sidebar button");
  await fills("the page filling the narrow window once the sidebar closed", false);

  // Carried by the strip's empty space down across the toolbar: the window
  // follows the pointer, and no text is selected on the way.
  const [emptyX, emptyY, inner] = await run(`const strip = document.getElementById("chrome-bar").getBoundingClientRect();
    const y = Math.round(strip.top + strip.height / 2);
    for (let x = Math.round(strip.right) - 1; x > strip.left; x -= 4) {
      const under = document.elementFromPoint(x, y);
      if (under && under.closest("#chrome-bar") && !under.closest(".tab, button, input, select, .chip")) return [x, y, [innerWidth, innerHeight]];
    }
    return [null, null, null]`);
  assert.ok(emptyX !== null, "the strip has no empty space");
  const before = screen.main();
  const from = { x: Screen.viewCorner(before, inner).x + emptyX, y: Screen.viewCorner(before, inner).y + emptyY };
  screen.run("carry", from.x, from.y, from.x + 120, from.y + 90);
  await waitFor(async () => { const now = screen.main(); return now.x >= before.x + 100 && now.y >= before.y + 70; },
    `the window carried along (${JSON.stringify(before)} → ${JSON.stringify(screen.main())})`);
  assert.equal(await run(`return String(getSelection())`), "", "text was selected while the window was carried");
  screen.shot(join(shots, "desktop-window-manager-carried.png"));

  // Closed from the window manager, twice over: one question.
  const question = () => run(`return !document.getElementById("ask-dialog").open ? null
      : [document.getElementById("ask-title").textContent, document.getElementById("ask-message").textContent,
        document.getElementById("ask-confirm").textContent, document.getElementById("ask-cancel").textContent]`);
  screen.run("ask", main.id, "close");
  const asked = await waitFor(question, "the question on closing");
  screen.run("ask", main.id, "close");
  assert.deepEqual(asked, ["Close Elvast?",
    "The website tab \u201cForm\u201d may hold an unfinished form Elvast cannot see. Website addresses reopen next time; local file drafts are kept.",
    "Close Elvast", "Keep it open"]);
  screen.shot(join(shots, "desktop-window-manager-close-question.png"));
  await session.click(shell, "#ask-cancel", "Keep it open");
  await waitFor(async () => (await question()) === null, "the question gone after Keep it open");
  // A second close asked while the first was open is no second question.
  await sleep(1500);
  assert.equal(await question(), null, "the question came again");
  assert.equal(screen.main()?.id, main.id, "the window went on Keep it open");

  // Asked again, and confirmed: the program quits.
  screen.run("ask", main.id, "close");
  await waitFor(question, "the question on closing again");
  await session.click(shell, "#ask-confirm", "Close Elvast");
  await waitFor(async () => !screen.windows().some((w) => w.id === main.id && w.shown), "the window to close", 30_000);
  await waitFor(async () => session.handles().then(() => false, () => true), "the program to quit", 30_000);
  await session.close();
  return "the maximise button follows the window manager, and a close from it asks once about a typed-in website";
});
