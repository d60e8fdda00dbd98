// Memory's own controls on the desktop window: files picked from the disk
// for Memory's upload are kept whole (a short text, a binary MiB holding an
// encoded UTF-16 surrogate), an empty one and one over Memory's limit are
// refused in Memory's words, and the window lives on through all of them.
// Before them, Memory's "•••" menu opened by a click the instant the pointer
// jumps onto it shows no tooltip over it.
// Usage (on a display): node desktop_upload_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, openSync, ftruncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Screen, desktopCheck } from "./desktop_check.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

const LIMIT = 32 * 1024 * 1024;
// How long the toolkit lets the pointer rest before it asks for a tooltip.
const TOOLKIT_HOVER_MS = 500;

// A MiB of bytes that are no text, an encoded surrogate (ED A0 80) among them.
function binaryMiB() {
  const bytes = Buffer.alloc(1 << 20);
  const cycle = [0xED, 0xA0, 0x80, 0x00, 0xFF];
  for (let at = 0; at < bytes.length; ++at) bytes[at] = at % 257 < cycle.length ? cycle[at % 257] : at % 256;
  return bytes;
}

await desktopCheck("desktop-upload", { probe }, async (check) => {
  const files = join(check.work, "picked");
  mkdirSync(files);
  const fileCases = [
    { name: "empty.txt", bytes: Buffer.alloc(0), notice: "Send the file\u2019s bytes." },
    { name: "note.txt", bytes: Buffer.from("A note of twenty-seven b.\n!") },
    { name: "photo.bin", bytes: binaryMiB() },
  ];
  for (const file of fileCases) writeFileSync(join(files, file.name), file.bytes);
  assert.equal(fileCases[1].bytes.length, 27);
  // Just past the limit, without writing 32 MiB: the size is what counts.
  const huge = openSync(join(files, "huge.bin"), "w");
  ftruncateSync(huge, LIMIT + 1);
  closeSync(huge);

  const session = await check.start(elvast, ["--fixture", check.fixture, "--open", "app:memory"]);
  const memory = (await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory tab")).handle;
  const run = (script, args = []) => session.run(memory, script, args);
  await waitFor(() => run("return !!document.querySelector('.memory-app .items')"), "Memory drawn", 60_000);
  const notice = () => run("return document.querySelector('.memory-notice')?.textContent ?? ''");
  const main = check.screen.main();
  check.onFailure(async () => check.screen.shot(join(shots, "desktop-upload-failed.png")));

  // Memory's "•••" clicked the instant the pointer jumps onto it, the hand
  // then still: its menu opens, and the button's tooltip, which the engine
  // may have read as the pointer came, before the open menu took the title
  // away, never shows over it. The engine reads it in time only now and then,
  // so the menu is opened a few times, and closed by its button in between.
  const { screen } = check;
  const [more, inner] = await run(`const r = document.querySelector(".more-menu > summary").getBoundingClientRect();
    return [[r.left + r.width / 2, r.top + r.height / 2].map(Math.round), [innerWidth, innerHeight]]`);
  const view = Screen.viewCorner(main, inner);
  const button = [view.x + more[0], view.y + more[1]];
  const menuOpen = () => run("return document.querySelector('.more-menu').open");
  for (let round = 1; round <= 4; ++round) {
    screen.run("pointer", view.x + Math.round(inner[0] / 2), view.y + inner[1] - 40);
    await waitFor(async () => JSON.parse(screen.run("tooltips")).length === 0, "no tooltip before the click");
    await sleep(1000);
    screen.run("warp-click", ...button);
    await waitFor(menuOpen, "Memory's menu open after the click");
    // The toolkit asks for a tooltip once the pointer has rested for its
    // hover time after the jump, which came before the click that opened the
    // menu: past that time (and a margin), a script run in the view answers
    // only after the window's main loop has gone round with that timer due,
    // so a tooltip it was to show is on the screen by then.
    await sleep(TOOLKIT_HOVER_MS + 200);
    await run("return true");
    screen.shot(join(shots, "desktop-upload-menu.png"));
    assert.deepEqual(JSON.parse(screen.run("tooltips")), [], `a tooltip shows over Memory's open menu (round ${round})`);
    screen.run("click", ...button);
    await waitFor(async () => !(await menuOpen()), "Memory's menu closed by its button");
  }

  // The file kept under `name`, read back from Memory: its byte count and digest.
  const stored = (name) => session.runAsync(memory, `const [name, done] = arguments;
    const api = "/elvast/api/memory/";
    fetch(api + "records?scope=home&limit=100").then((r) => r.json()).then(async ({ records }) => {
      const record = records.find((r) => r.title === name);
      if (!record) return done(null);
      const bytes = await (await fetch(api + "records/" + encodeURIComponent(record.id) + "/content")).arrayBuffer();
      const digest = await crypto.subtle.digest("SHA-256", bytes);
      done({ bytes: bytes.byteLength, sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("") });
    }).catch((e) => done({ error: String(e) }));`, [name]);

  // Picks `name` as WebDriver picks a file: the page's file input takes its
  // path. (Under automation the engine answers the chooser itself, so the
  // toolkit's dialog never shows; the file still reaches the page as a file
  // read from the disk, the kind a person's choice gives.)
  const pick = (name) => session.type(memory, "input.upload-input", join(files, name));

  for (const file of fileCases) {
    await pick(file.name);
    if (file.notice) {
      await waitFor(async () => (await notice()).includes(file.notice), `“${file.notice}” for ${file.name}`, 30_000);
      assert.equal(await stored(file.name), null, `${file.name} was kept`);
      continue;
    }
    // The record is made once the whole file is stored.
    const kept = await waitFor(() => stored(file.name), `${file.name} kept in Memory`, 60_000);
    assert.deepEqual(kept, { bytes: file.bytes.length, sha256: createHash("sha256").update(file.bytes).digest("hex") },
      `the stored ${file.name}`);
    await waitFor(async () => (await notice()).includes("1 file saved in Memory."), `the word that ${file.name} is saved`);
  }
  check.screen.shot(join(shots, "desktop-upload-saved.png"));

  await pick("huge.bin");
  await waitFor(async () => (await notice()).includes("huge.bin is larger than 32 MiB, the current limit for Memory uploads."),
    "the page's word on the file over the limit", 30_000);
  assert.equal(await stored("huge.bin"), null, "the file over the limit was kept");
  assert.equal(check.screen.main()?.id, main.id, "the window is gone");
  check.screen.shot(join(shots, "desktop-upload-over-limit.png"));

  return "picked files are kept whole or refused in Memory's words";
});
