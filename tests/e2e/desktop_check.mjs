// What the desktop checks share around the program they drive: a throwaway
// work folder that holds the program's XDG folders (so no check touches the
// person's own), the helper programs started beside it, the X probe's view of
// the screen, and a removal of the folder that outlasts the program's last
// writes.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { processesUnder } from "../ui/lib/processes.mjs";
import { waitFor, writeFixture } from "./webdriver_client.mjs";

// A new work folder named after the check, with the program's data and
// settings folders inside it; with `fixture`, a test-mode fixture in it too.
export function desktopWork(name, { fixture = true } = {}) {
  const work = mkdtempSync(join(tmpdir(), `elvast-${name}-`));
  process.env.XDG_DATA_HOME = join(work, "xdg");
  process.env.XDG_CONFIG_HOME = join(work, "xdg-config");
  return { work, fixture: fixture ? writeFixture(work) : undefined };
}

// Removes the work folder once no process started under it is left, since a
// web process still ending would write its storage into it again after the
// removal. Removal is tried again for a while, and a folder that stays is
// reported instead of failing a check that passed.
export function removeWork(work) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const end = Date.now() + 30_000;
  while (processesUnder(work).length > 0 && Date.now() < end) Atomics.wait(pause, 0, 0, 100);
  try {
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    console.warn(`${work} is left: ${error.message}`);
  }
}

// A website on loopback that serves `page` and hands every JSON body posted
// to it to `onReport`: how a check's page tells the check what it saw.
// Resolves to the server (closed by the check) and its address.
export async function reportingSite(page, onReport) {
  const server = createServer((request, response) => {
    if (request.method === "POST") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        onReport(JSON.parse(body));
        response.end();
      });
      return;
    }
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, site: `http://127.0.0.1:${server.address().port}/` };
}

// The programs a check starts beside the program (a window manager, a fake
// service), all ended by `stop`.
export class Helpers {
  #children = [];

  start(command, args) {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
    this.#children.push(child);
    return child;
  }

  // Starts the window manager and waits until the screen has one.
  async windowManager(screen) {
    this.start("openbox", []);
    await waitFor(async () => screen.state().manager, "the window manager", 30_000);
  }

  stop() {
    for (const child of this.#children) child.kill();
  }
}

// The screen as the X probe reads it.
export class Screen {
  constructor(probe) {
    this.probe = probe;
  }

  // Runs one probe command and gives its output.
  run(...args) {
    return execFileSync(this.probe, args.map(String), { encoding: "utf8" });
  }

  // What the probe sees: whether a window manager runs, and the windows.
  state() {
    return JSON.parse(this.run("windows"));
  }

  windows() {
    return this.state().windows;
  }

  // The program's main window: the largest shown window that is not the
  // games player's room.
  main() {
    return this.windows().filter((w) => w.shown && w.name !== "Room")
      .sort((a, b) => b.width * b.height - a.width * a.height)[0];
  }

  // The games player's room window, when one is open.
  room() {
    return this.windows().find((w) => w.name === "Room");
  }

  // Where the Games page's stage stands on the screen: the main window's view
  // corner plus the stage's place in the page, which `run` reads in the shell view.
  async stage(run) {
    const [place, inner] = await run(`const r = document.getElementById("stage").getBoundingClientRect();
      return [[r.left, r.top, r.width, r.height].map(Math.round), [innerWidth, innerHeight]]`);
    const view = Screen.viewCorner(this.main(), inner);
    return { x: view.x + place[0], y: view.y + place[1], width: place[2], height: place[3] };
  }

  // Where a window's web view starts on the screen, given the view's inner
  // size: inside the window's thin resize frame and below any menu bar.
  static viewCorner(window, [innerWidth, innerHeight]) {
    const side = (window.width - innerWidth) / 2;
    const top = window.height - innerHeight - side;
    return { x: window.x + side, y: window.y + top };
  }
}
