// Memory on the desktop web view, typed into as a person does: keys go to
// whatever holds the caret (no click on the field first), so the page itself
// must have put the caret where the next keystroke belongs.
// Usage (on a display): node desktop_focus_check.mjs <elvast> <screenshot folder>
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { desktopCheck } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots] = process.argv.slice(2);

const ENTER = "\uE007";
const CONTROL = "\uE009";

await desktopCheck("desktop-focus", {}, async (check) => {
  const session = await check.start(elvast, ["--fixture", check.fixture, "--open", "app:memory"]);
  const memory = (await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory tab")).handle;
  const run = (script) => session.run(memory, script);
  // Keys pressed on the keyboard, delivered to the focused element.
  const press = async (...keys) => {
    await session.use(memory);
    const actions = keys.flatMap((key) => [{ type: "keyDown", value: key }, { type: "keyUp", value: key }]);
    await session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  };
  const typeText = (text) => press(...text);
  const focusedClass = () => run("return document.activeElement?.className ?? ''");

  await waitFor(() => run("return !!document.querySelector('.memory-app .items .empty')"), "empty Memory");
  await session.click(memory, "//aside[contains(@class, 'memory-sidebar')]//button[normalize-space(.)='New page']", "New page");
  await waitFor(async () => (await focusedClass()).includes("record-title"), "the new page's title to take the caret");
  await typeText("Trip");
  await press(ENTER);
  await waitFor(async () => (await focusedClass()).includes("block-text"), "Enter to move on to the first block");
  await typeText("Tram 28");
  assert.equal(await run("return document.querySelector('.record-title').value"), "Trip");
  assert.equal(await run("return document.querySelector('.block-text').value"), "Tram 28");
  writeFileSync(join(shots, "desktop-focus-new-page.png"), await session.screenshot(memory));

  // Ctrl+K with nothing focused opens the search with the caret in it.
  await run("document.activeElement?.blur()");
  await session.use(memory);
  await session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [
    { type: "keyDown", value: CONTROL }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: CONTROL },
  ] }] });
  await waitFor(async () => (await run("return document.activeElement?.getAttribute('aria-label') ?? ''")) === "Search entries",
    "Ctrl+K to open the search");
  await typeText("Tram");
  await waitFor(() => run("return !!document.querySelector('.search-results .record-row')"), "results while typing");
  writeFileSync(join(shots, "desktop-focus-search.png"), await session.screenshot(memory));
  return "Memory on the desktop web view takes typing where the caret was put";
});
