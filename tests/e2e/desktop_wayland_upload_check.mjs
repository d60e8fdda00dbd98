// Memory's Upload on Wayland as a person uses it: weston draws into a window
// of the virtual X display (its X11 backend), so that keys typed there reach
// the program, which runs on Wayland alone and without the automation that
// would answer a page's file chooser itself. From the keyboard (Ctrl+K to
// Memory's search field, on past New entry to its "•••" menu and the menu's
// Upload) the system's file chooser opens and is drawn on the screen, not
// black; the path typed into its location field is uploaded, and Memory's
// store keeps the file whole. Each step is photographed with the
// compositor's screenshooter.
// Usage (on a display): node desktop_wayland_upload_check.mjs <elvast> <x probe> <screenshot folder>
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Screen, desktopCheck } from "./desktop_check.mjs";
import { isBlack, near, startWeston, westonInstalled } from "./wayland_screen.mjs";
import { sleep, waitFor } from "./webdriver_client.mjs";

const [elvast, probe, shots] = process.argv.slice(2);
const SCREEN = { width: 1920, height: 1200 };

// The box round the pixels of `after` that differ from `before` (every
// other pixel looked at), below the compositor's panel, with the share of
// its pixels that are black and the colours it shows.
function changed(before, after) {
  let left = after.width, top = after.height, right = -1, bottom = -1;
  for (let y = 40; y < after.height; y += 2) {
    for (let x = 0; x < after.width; x += 2) {
      if (near(before.at(x, y), 8)(after.at(x, y))) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (right < 0) return null;
  const box = { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
  const colours = new Set();
  for (let y = box.y; y < box.y + box.height; y += 4) {
    for (let x = box.x; x < box.x + box.width; x += 4) colours.add(after.at(x, y));
  }
  return { ...box, black: after.share(box, isBlack), colours: colours.size };
}

// The store's word on the file Memory keeps under `title`: its byte count and
// SHA-256, once stored whole.
function storedFile(data, title) {
  const find = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) {
        const found = find(path);
        if (found) return found;
      } else if (entry.name === "memory.sqlite") {
        return path;
      }
    }
    return null;
  };
  const database = existsSync(data) ? find(data) : null;
  if (!database) return "";
  return execFileSync("sqlite3", ["-readonly", database, "SELECT b.bytes || ' ' || b.sha256 FROM memory_records r " +
    `JOIN memory_blobs b ON r.blob_id = b.id WHERE r.title = '${title}' AND r.deleted_at IS NULL AND b.state = 'ready'`],
  { encoding: "utf8" }).trim();
}

await desktopCheck("desktop-wayland-upload", {}, async (check) => {
  if (!westonInstalled()) return "skipped: weston is not installed";
  const keyboard = new Screen(probe, { display: process.env.DISPLAY });
  const weston = await startWeston(check, { ...SCREEN, inWindow: true });
  const shoot = (name) => weston.shoot(join(shots, `desktop-wayland-upload-${name}.png`));
  const file = join(check.work, "wayland-upload.txt");
  const bytes = Buffer.from("Chosen through the system's file chooser on Wayland.\n");
  writeFileSync(file, bytes);
  const expected = `${bytes.length} ${createHash("sha256").update(bytes).digest("hex")}`;

  const empty = await waitFor(async () => {
    const screen = shoot("empty");
    return screen.share({ x: 0, y: 0, width: 64, height: 24 }, (colour) => !isBlack(colour)) > 0.5 && screen;
  }, "the compositor's panel drawn", 20_000);
  const program = check.helpers.start(elvast, ["--fixture", check.fixture, "--open", "app:memory"]);
  program.stdout.resume();

  // The window drawn, then its Memory page loaded: the page's placeholders
  // shimmer while it reads, so the page is ready once the window stops changing.
  let window;
  await waitFor(async () => (window = changed(empty, shoot("start"))) && window.width > 600 && window.height > 400,
    "the program's window drawn", 90_000);
  let last = shoot("start"), steadySince = Date.now();
  await waitFor(async () => {
    await sleep(500);
    const now = shoot("start");
    const page = { x: window.x, y: window.y + 120, width: window.width, height: window.height - 120 };
    let same = true;
    for (let y = page.y; same && y < page.y + page.height; y += 3) {
      for (let x = page.x; same && x < page.x + page.width; x += 3) same = now.at(x, y) === last.at(x, y);
    }
    last = now;
    if (!same) steadySince = Date.now();
    return Date.now() - steadySince >= 2000;
  }, "Memory's page drawn and still", 60_000);

  // Memory's Upload, from the keyboard; the new window is the chooser.
  const before = shoot("memory");
  keyboard.run("keys", "Control_L+k");
  await sleep(500);
  keyboard.run("keys", "Tab", "Tab", "Return");
  await sleep(500);
  // Properties, View settings, Saved views, then Upload.
  keyboard.run("keys", "Tab", "Tab", "Tab", "Tab", "Return");
  let chooser;
  await waitFor(async () => {
    chooser = changed(before, shoot("chooser"));
    return chooser && chooser.width > 500 && chooser.height > 300 && chooser.black < 0.05 && chooser.colours > 8;
  }, "the file chooser drawn on the screen", 20_000).catch((error) => {
    throw new Error(`${error.message}: the screen changed at ${JSON.stringify(chooser)}`);
  });

  // Its location field takes a typed path; Return opens the file.
  keyboard.run("keys", "Control_L+l");
  await sleep(300);
  const typed = file.replace(/[^A-Za-z0-9]/g, (sign) => `{${{ "/": "slash", "-": "minus", ".": "period", "_": "underscore" }[sign]}}`);
  keyboard.run("type", typed);
  await sleep(300);
  shoot("typed");
  keyboard.run("keys", "Return");
  let kept;
  await waitFor(async () => (kept = storedFile(join(check.work, "data"), "wayland-upload.txt")) === expected,
    "the chosen file kept whole in Memory", 30_000).catch((error) => {
    throw new Error(`${error.message}: the store holds "${kept}", the file is "${expected}"`);
  });
  shoot("kept");
  return `the file chooser drawn at ${chooser.width}×${chooser.height}; the file it chose kept whole (${statSync(file).size} bytes)`;
});
