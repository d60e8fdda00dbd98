// What the desktop checks share around the program they drive: one runner
// that gives each check a throwaway work folder holding the program's XDG
// folders (so no check touches the person's own), the window manager and the
// X probe's view of the screen when the check reads the screen, the
// WebDriver sessions that start the program, and an end that closes all of
// it and removes the folder after the program's last writes, however the
// check went.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startHostedSite } from "../fakes/hosted_site/hosted_site.mjs";
import { describeProcessesUnder, killProcessesUnder, removeWorkFolder } from "../ui/lib/processes.mjs";
import { Driver, waitFor, writeFixture } from "./webdriver_client.mjs";

// The address of the program's shell page, the page that calls its commands.
export const SHELL_PAGE = "elvast://localhost/index.html";

// Runs the check `body` under a work folder named after `name`, with the
// program's data and settings folders inside it and a test-mode fixture in
// <work>/fixture (with `writeFixture: false` the folder is left empty for a
// service that writes it). With `probe` (the X probe) a window manager runs
// and `check.screen` reads the screen. `body` gets the check and may give a
// sentence to say after "ok"; a failure is printed with its stack and fails
// the run. At the end, whatever happened, the sessions still open are
// closed, the driver and every helper program stopped, what the check gave
// `check.finally` undone, and the folder removed; a failed check ends what
// is left under its folder rather than waiting for it. Nothing the check
// forgot to close keeps the run going after that (see endPromptly).
export async function desktopCheck(name, { probe, writeFixture: withFixture = true } = {}, body) {
  const work = mkdtempSync(join(tmpdir(), `elvast-${name}-`));
  process.env.XDG_DATA_HOME = join(work, "xdg");
  process.env.XDG_CONFIG_HOME = join(work, "xdg-config");
  const check = new DesktopCheck(work, withFixture ? writeFixture(work) : join(work, "fixture"), probe);
  if (!withFixture) mkdirSync(check.fixture);
  let failed = false;
  try {
    if (check.screen) await check.helpers.windowManager(check.screen);
    const said = await body(check);
    console.log(said ? `ok: ${said}` : "ok");
  } catch (error) {
    failed = true;
    console.error(`FAIL: ${error.stack ?? error.message}`);
    await check.tellFailure();
    process.exitCode = 1;
  } finally {
    await check.end(failed);
    endPromptly();
  }
}

// How long the ending waits for one note on a failure (a picture asked of a
// program that may be what hangs) and, once all is closed, for this process
// to run out of things to do.
const NOTE_PATIENCE = 20_000;
const EXIT_PATIENCE = 10_000;

// A server or a child the check left open would keep this process, and the
// test, running until its time-out, long after the verdict. Whatever is
// still open once everything was closed is named and the process ends with
// the verdict it has.
function endPromptly() {
  setTimeout(() => {
    console.warn(`still open after the check ended: ${process.getActiveResourcesInfo().join(", ")}; ending the run`);
    process.exit();
  }, EXIT_PATIENCE).unref();
}

// `promise`, or a failure once `ms` have passed without it settling.
function within(promise, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

class DesktopCheck {
  #driver;
  #sessions = new Set();
  #undo = [];
  #failureNotes = [];

  constructor(work, fixture, probe) {
    this.work = work;
    this.fixture = fixture;
    this.helpers = new Helpers();
    this.screen = probe ? new Screen(probe) : undefined;
  }

  // Starts the program with `args` in a new WebDriver session (the driver is
  // started with the first); the session is closed at the end unless the
  // check closed or let go of it first.
  async start(elvast, args) {
    this.#driver ??= await Driver.start();
    const session = await this.#driver.session(elvast, args);
    this.#sessions.add(session);
    return session;
  }

  // Starts the program on the Games page in a new session, playing as the
  // one account of the fake games service, which writes the fixture (the
  // check is made with `writeFixture: false`) and names `player` as the
  // games player. Gives the session, its shell view, `run` of a script
  // there and `stageStatus`, the line the stage shows.
  async startOnGames(elvast, service, player) {
    await this.helpers.gamesService(service, { fixture: this.fixture, player, account: "acct-1", email: "player@example.test" });
    // Test mode plays as the Games sign-in's account.
    execFileSync(elvast, ["--fixture", this.fixture, "--automation", "sign-in", "--report", join(this.work, "sign-in.json")],
      { stdio: "ignore" });
    const session = await this.start(elvast, ["--fixture", this.fixture, "--open", "games"]);
    const shell = await shellView(session);
    const run = (script) => session.run(shell, script);
    const stageStatus = () => run(`return document.getElementById("stage-status")?.textContent ?? ""`);
    return { session, shell, run, stageStatus };
  }

  // A session whose program has ended by itself: there is nothing left to close.
  letGo(session) {
    this.#sessions.delete(session);
  }

  // Something to undo at the end, such as a server to close; undone last first.
  finally(undo) {
    this.#undo.push(undo);
  }

  // Something more to say when the check fails, such as a picture of the screen.
  onFailure(tell) {
    this.#failureNotes.push(tell);
  }

  async tellFailure() {
    for (const tell of this.#failureNotes) {
      await within(tell(), NOTE_PATIENCE).catch((error) => console.error(`(a note on the failure was not made: ${error.message})`));
    }
    // A program that went away or never showed a view says why on its output,
    // and one still there where it waits.
    const said = this.#driver?.said().trim();
    if (said) console.error(`the driver and the programs it started said last:\n${said}`);
    const left = describeProcessesUnder(this.work);
    if (left.length) console.error(`the check's processes (id, parent, state, waiting in, age, command):\n${left.join("\n")}`);
  }

  // Listens with `server` on loopback, at `port` or any free port, and
  // closes it at the end with the connections it still holds, since one kept
  // alive by the program would hold the server open. Gives the port.
  async listen(server, port = 0) {
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, "127.0.0.1", resolve);
    });
    this.finally(() => new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }));
    return server.address().port;
  }

  // A fake of the hosted site presenting the fixture's certificate (trusted
  // for 127.0.0.1 in test mode), named in the fixture as the program's website
  // and stopped at the end.
  async hostedSite(options) {
    const site = await startHostedSite({ cert: readFileSync(join(this.fixture, "cert.pem")),
      key: readFileSync(join(this.fixture, "key.pem")), ...options });
    this.finally(() => site.stop());
    const file = join(this.fixture, "fixture.json");
    writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), website: site.website }));
    return site;
  }

  // The address of a website on loopback serving `page` (see reportingServer), closed at the end.
  async reportingSite(page, onReport) {
    return `http://127.0.0.1:${await this.listen(reportingServer(page, onReport))}/`;
  }

  // Closes everything the check opened; after a failure, the program and
  // whatever it started are ended at once, since one that hangs would not
  // end with its session.
  async end(failed) {
    for (const session of this.#sessions) await session.close();
    this.#driver?.stop();
    if (failed) await killProcessesUnder(this.work, 10_000);
    for (const undo of this.#undo.reverse()) await undo();
    this.helpers.stop();
    try {
      await removeWorkFolder(this.work);
    } catch (error) {
      // A folder that stays is reported instead of failing a check that passed.
      console.warn(`${this.work} is left: ${error.message}`);
    }
  }
}

// The view of `session` showing the shell page, once it has loaded.
export async function shellView(session, what = "a view shows the shell page") {
  return (await session.findView((url) => url === SHELL_PAGE, what)).handle;
}

// A website that serves `page` and hands every JSON body posted to it to
// `onReport`: how a check's page tells the check what it saw.
function reportingServer(page, onReport) {
  return createServer((request, response) => {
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
}

// The programs a check starts beside the program (a window manager, a fake
// service), all ended by `stop`.
class Helpers {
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

  // Starts the fake games service over the fixture folder, which it writes,
  // and waits until it says it is ready.
  async gamesService(service, { fixture, player, account, email }) {
    const games = this.start(service, ["--folder", fixture, "--player", player, "--account", account, "--email", email, "--auto-approve"]);
    let said = "";
    games.stdout.on("data", (data) => { said += data; });
    await waitFor(async () => said.startsWith("ready"), "the games service", 15_000);
  }

  stop() {
    for (const child of this.#children) child.kill();
  }
}

// The screen as the X probe reads it.
export class Screen {
  // `display`: the X display to read, where not the one DISPLAY names.
  constructor(probe, { display } = {}) {
    this.probe = probe;
    this.environment = display ? { ...process.env, DISPLAY: display } : undefined;
  }

  // Runs one probe command and gives its output.
  run(...args) {
    return execFileSync(this.probe, args.map(String), { encoding: "utf8", env: this.environment });
  }

  // Photographs the screen into `file`; gives the share of `area` (the whole
  // screen by default) that shows `colour`.
  shot(file, area = { x: 0, y: 0, width: 1, height: 1 }, colour = "ffffff") {
    return Number(this.run("shot", file, area.x, area.y, area.width, area.height, colour));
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
