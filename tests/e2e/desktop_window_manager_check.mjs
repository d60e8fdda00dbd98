// The desktop window under what the window manager asks of it, as its title
// bar, keys or a panel ask: maximised or restored there, the maximise
// button's symbol and name follow; closed there while a website tab holds
// typing, the window asks once, in plain words, stays on "Keep it open"
// however often the close came, and the program quits on "Close Elvast".
// Usage (on a display): node desktop_window_manager_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { desktopCheck, shellView } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// A form whose field takes the keyboard, telling the check what it holds.
const FORM = `<!doctype html><title>Form</title><input id="field" autofocus><script>
  document.getElementById("field").addEventListener("input", (event) =>
    fetch("/report", { method: "POST", body: JSON.stringify({ typed: event.target.value }) }));
</script>`;

await desktopCheck("desktop-window-manager", { probe }, async (check) => {
  const { screen } = check;
  let typed = "";
  const site = await check.reportingSite(FORM, (report) => { typed = report.typed; });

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
  await waitFor(async () => {
    if (typed === "") screen.run("type", "Dear");
    return typed === "Dear" && run("return window.ElvastBrowser.readiness().askable === true");
  }, "the typing to reach the form and mark its tab");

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
