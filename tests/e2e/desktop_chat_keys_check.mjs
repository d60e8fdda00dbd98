// Ctrl+N in a Chat tab, as a person presses it on the screen: the page keeps
// the key and starts "Chat with <name>" with its current agent (a fresh
// program's main agent); over the chrome's launcher or in its address field
// Ctrl+N does nothing; Ctrl+Shift+N stays the chrome's own: a second window
// opens and the page never sees the key.
// Usage (on a display): node desktop_chat_keys_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { join } from "node:path";

import { Screen, desktopCheck, shellView } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

// The main agent every fresh program makes.
const AGENT = "Tibrel";

await desktopCheck("desktop-chat-keys", { probe }, async (check) => {
  const { screen } = check;
  check.onFailure(async () => screen.shot(join(shots, "desktop-chat-keys-failed.png")));
  const session = await check.start(elvast, ["--fixture", check.fixture, "--open", "app:chat"]);
  const shell = await shellView(session);
  const chat = (await session.findView((url) => /^(memory:\/\/localhost|http:\/\/memory\.localhost)\//.test(url) && url.includes("app=chat"),
    "the Chat page")).handle;
  const run = (script) => session.run(chat, script);
  await waitFor(() => run(`return document.body.innerText.includes(${JSON.stringify(AGENT)})`), `${AGENT} in Chat's roster`, 30_000);
  // The open conversation: its id from the page's address, and its title.
  const open = () => run(`return [new URLSearchParams(location.hash.slice(1)).get("conversation"),
    document.getElementById("chat-title")?.textContent ?? ""]`);
  // Every key the page sees, from the first listener of all.
  await run(`window.__seen = []; addEventListener("keydown", (e) => __seen.push([e.key, e.ctrlKey, e.shiftKey]), true); return true`);
  const seen = () => run("return window.__seen");

  // The keyboard in a view, from a click on the screen on one of its elements.
  const main = await waitFor(async () => screen.main(), "the program's window");
  const clickOn = async (view, id, what) => {
    const [box, inner] = await session.run(view, `const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
      return [[r.left + Math.min(r.width / 2, 40), r.top + r.height / 2].map(Math.round), [innerWidth, innerHeight]]`);
    const corner = Screen.viewCorner(main, inner);
    await waitFor(async () => {
      screen.run("click", corner.x + box[0], corner.y + box[1]);
      await sleep(300);
      return session.run(view, "return document.hasFocus()");
    }, what, 20_000);
  };
  await clickOn(chat, "chat-title", "the keyboard in the Chat page");

  // A fresh program opens on the main agent's own conversation; Ctrl+N
  // starts another one.
  const [first] = await open();
  screen.run("keys", "Control_L+n");
  const [started] = await waitFor(async () => {
    const [id, title] = await open();
    const said = await run(`return document.body.innerText.includes("Conversation created.")`);
    return id && id !== first && title === `Chat with ${AGENT}` && said && [id, title];
  }, `"Chat with ${AGENT}" started by Ctrl+N`, 20_000).catch(async (error) => {
    throw new Error(`${error.message}: the page shows ${JSON.stringify(await open())} (${first} before), it saw ${JSON.stringify(await seen())}`);
  });
  screen.shot(join(shots, "desktop-chat-keys-new.png"));

  // Where the chrome has the keyboard, over its launcher or in its address
  // field, Ctrl+N is no shortcut: nothing opens and nothing starts.
  const program = main.pid;
  const windows = () => screen.windows().filter((w) => w.pid === program && w.shown && !w.popup);
  const before = windows().length;
  const nothingHappened = async (where) => {
    await sleep(1500);
    assert.equal(windows().length, before, `Ctrl+N ${where} opened a window`);
    assert.equal((await open())[0], started, `Ctrl+N ${where} started a conversation`);
  };
  const launcherShown = () => session.run(shell, `return document.getElementById("chrome-launcher").getAttribute("aria-expanded") === "true"`);
  screen.run("keys", "Control_L+e");
  await waitFor(launcherShown, "the launcher opened by Ctrl+E");
  await sleep(500);
  screen.run("keys", "Control_L+n");
  await waitFor(async () => !(await launcherShown()), "the launcher closed by Ctrl+N pressed over it");
  await nothingHappened("over the launcher");
  await clickOn(shell, "chrome-address", "the keyboard in the address field");
  screen.run("keys", "Control_L+n");
  await nothingHappened("in the address field");

  // Ctrl+Shift+N is the chrome's: a second window, and nothing for the page.
  await clickOn(chat, "chat-title", "the keyboard back in the Chat page");
  const keysBefore = (await seen()).length;
  screen.run("keys", "Control_L+Shift_L+n");
  await waitFor(async () => windows().length === before + 1, "a second window opened by Ctrl+Shift+N", 30_000).catch((error) => {
    throw new Error(`${error.message}: the windows ${JSON.stringify(screen.windows())}`);
  });
  await sleep(500);
  screen.shot(join(shots, "desktop-chat-keys-window.png"));
  const after = (await seen()).slice(keysBefore);
  assert.ok(!after.some(([key, ctrl]) => ctrl && key.toLowerCase() === "n"), `the page saw Ctrl+Shift+N: ${JSON.stringify(after)}`);
  assert.equal((await open())[0], started, "Ctrl+Shift+N started a conversation too");
  return `Ctrl+N started "Chat with ${AGENT}" in the page; Ctrl+Shift+N opened a second window`;
});
