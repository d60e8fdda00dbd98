// The desktop window at rest draws nothing: once the person stops typing and
// nothing on the screen changes, no view of the program redraws, however long
// it is looked at: with a caret in the address field and Memory's look for
// changes every six seconds going on, then with Chat and its poll every two
// seconds. Seen from the X server, which reports every drawing a window gets,
// beside a page made to change for a moment first, so a window the probe
// could not see drawn would not pass.
// Usage (on a display): node desktop_idle_check.mjs <elvast> <x probe>
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { desktopCheck, shellView } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, probe] = process.argv.slice(2);

// The desktop's own setting for how long a caret blinks after the last key,
// made short so the check need not wait out the usual ten seconds.
const BLINK_SECONDS = 1;
// Longer than Memory's six seconds between looks for changes.
const WATCH_SECONDS = 8;
// Longer than Chat's two seconds between polls, three times over.
const CHAT_WATCH_SECONDS = 7;

await desktopCheck("desktop-idle", { probe }, async (check) => {
  const { screen } = check;
  const settings = join(process.env.XDG_CONFIG_HOME, "gtk-3.0");
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, "settings.ini"), `[Settings]\ngtk-cursor-blink-timeout=${BLINK_SECONDS}\n`);

  const session = await check.start(elvast, ["--fixture", check.fixture, "--open", "app:memory"]);
  const shell = await shellView(session);
  const memory = (await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory tab")).handle;
  await waitFor(() => session.run(memory, "return !!document.querySelector('.memory-app .items .empty')"), "Memory drawn");
  check.onFailure(async () => console.error(`the windows: ${JSON.stringify(screen.windows())}`));

  // A page that changes is seen drawn.
  await session.run(memory, `const title = document.querySelector('.memory-app h1, .memory-app h2') ?? document.body;
    let step = 0;
    window.__changing = setInterval(() => { title.dataset.step = ++step; title.style.opacity = step % 2 ? '0.99' : '1'; }, 50);`);
  const changing = JSON.parse(screen.run("paints", 1.5));
  await session.run(memory, "clearInterval(window.__changing)");
  assert.ok(changing.paints > 0, `a page that changed was never seen drawn: ${JSON.stringify(changing)}`);

  // The caret goes into the address field, where it blinks until the
  // desktop's time passes; then the window rests.
  await session.click(shell, "#chrome-address", "the address field");
  await sleep((BLINK_SECONDS + 2) * 1000);
  const atRest = (what, seconds) => {
    const seen = JSON.parse(screen.run("paints", seconds));
    assert.equal(seen.paints, 0, `${what} at rest was drawn ${seen.paints} times in ${seconds} s: ${JSON.stringify(seen.first)}`);
  };
  atRest("the window with Memory", WATCH_SECONDS);

  // Chat, chosen in the tab's switcher, polls its conversations and the session.
  await session.run(memory, `const switcher = document.getElementById('local-application');
    switcher.value = 'chat';
    switcher.dispatchEvent(new Event('change'));`);
  await waitFor(() => session.run(memory, "return !!document.querySelector('#chat-sidebar .chat-list, #chat-sidebar')"),
    "Chat drawn");
  await sleep(3000);
  atRest("the window with Chat", CHAT_WATCH_SECONDS);
  return `nothing was drawn at rest with Memory (${WATCH_SECONDS} s) or Chat (${CHAT_WATCH_SECONDS} s), ` +
    `and ${changing.paints} drawings of a changing page were seen`;
});
