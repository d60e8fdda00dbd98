// A small WebDriver client for the program on the desktop web view: starts
// WebKitWebDriver, starts the program in test mode through it, and lets a
// check act in the program's views as a harness does.
//
// Every call has a bound of its own, so a view that never answers fails the
// check with the call's name instead of hanging it. The session uses the
// "none" page-load strategy: the driver otherwise holds each script and each
// switch until every navigation of the view has finished, which a tab whose
// site never answers or a busy machine can stretch past any limit; the checks
// wait for the state they need themselves.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

import { baseFixture, makeCertificate } from "../ui/lib/fixture.mjs";

// How long a script that answers later may take before the check fails.
const ASYNC_SCRIPT_PATIENCE = 180_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const freePort = () =>
  new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// Polls `test` until it gives a true value; fails naming `what`.
export async function waitFor(test, what, patience = 60_000) {
  const until = Date.now() + patience;
  for (;;) {
    const value = await test().catch(() => null);
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out: ${what}`);
    await sleep(250);
  }
}

// A test-mode fixture in <work>/fixture over the data folder <work>/data,
// with a throwaway certificate for the site the program would sign in to.
export function writeFixture(work) {
  const fixture = join(work, "fixture");
  mkdirSync(fixture, { recursive: true });
  makeCertificate(fixture);
  writeFileSync(join(fixture, "fixture.json"), JSON.stringify(baseFixture(work)));
  return fixture;
}

// Runs in a view until the element it adds is removed: each frame the
// element changes between two transparent colours, which makes the engine draw.
const KEEP_DRAWING = `
  const dot = document.createElement("div");
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.documentElement.append(dot);
  window.__elvastKeepDrawing = dot;
  let flip = false;
  const step = () => {
    if (!dot.isConnected) return;
    flip = !flip;
    dot.style.background = flip ? "rgba(255, 255, 255, 0)" : "rgba(0, 0, 0, 0)";
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// How much of what the driver and the programs it started last said is kept
// for a failure to show.
const KEPT_OUTPUT = 8_000;

export class Driver {
  #said = "";

  static async start() {
    const port = await freePort();
    const driver = new Driver(port, spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "pipe", "pipe"] }));
    await waitFor(() => driver.request("GET", "/status", undefined, 2_000), "the driver answers", 30_000);
    return driver;
  }

  // The programs the driver starts write where it does: their last words
  // (a start that gave up, one that handed over and ended) are kept here.
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    for (const stream of [child.stdout, child.stderr]) {
      stream.on("data", (data) => { this.#said = (this.#said + data).slice(-KEPT_OUTPUT); });
    }
  }

  // The end of what the driver and its programs wrote to their output.
  said() {
    return this.#said;
  }

  async request(method, path, body, patience = 60_000) {
    let response;
    try {
      response = await fetch(this.base + path, {
        method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(patience),
      });
    } catch (error) {
      throw new Error(`${method} ${path}: ${error.name === "TimeoutError" ? `no answer in ${patience / 1000} s` : error.message}`);
    }
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  // Starts the program with `args`; the driver waits for its first view.
  async session(binary, args) {
    const { sessionId } = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          pageLoadStrategy: "none",
          // A script that waits on the program (an upload of 32 MiB on two
          // busy cores) is bounded by the call's own patience, not by the
          // driver's default of 30 s.
          timeouts: { script: ASYNC_SCRIPT_PATIENCE },
          "webkitgtk:browserOptions": { binary, args },
        },
      },
    }, 120_000);
    return new Session(this, sessionId);
  }

  // A program that outlives the driver keeps its output open: the streams
  // are let go so they keep nothing here waiting.
  stop() {
    this.child.kill();
    this.child.stdout.destroy();
    this.child.stderr.destroy();
  }
}

// The key under which WebDriver answers an element reference.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
    this.current = null;
    this.began = new Date().toISOString();
  }

  call(method, path, body, patience) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, patience);
  }

  handles() {
    return this.call("GET", "/window/handles");
  }

  async use(handle) {
    if (this.current === handle) return;
    await this.call("POST", "/window", { handle });
    this.current = handle;
  }

  // Runs `script` (a function body) in the view `handle`.
  async run(handle, script, args = [], patience = undefined) {
    await this.use(handle);
    return this.call("POST", "/execute/sync", { script, args }, patience);
  }

  // Runs `script` in the view `handle`; it answers by calling its last argument.
  async runAsync(handle, script, args = []) {
    await this.use(handle);
    return this.call("POST", "/execute/async", { script, args }, ASYNC_SCRIPT_PATIENCE + 10_000);
  }

  // Calls a command of the program from the view `handle` and waits for its
  // promise: {ok: answer} or {error: sentence}.
  invoke(handle, name, args) {
    return this.runAsync(handle, `const done = arguments[arguments.length - 1];
      window.__elvast.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (error) => done({ error: String(error) }));`,
    [name, args]);
  }

  // The first view whose address passes `test`, once it has loaded:
  // {handle, url, bridge} where bridge says whether the page has the command function.
  // A failure names the views seen last.
  async findView(test, what, patience) {
    let seen = [];
    // The first refusal to list the views says why the session went (a web
    // process the driver took for hung, say); those after it only that it has.
    let firstRefusal = null;
    // Likewise the first view that did not answer its script: a session
    // listed once and gone at the next look lost its views in between.
    let firstSilence = null;
    try {
      return await waitFor(async () => {
        seen = [];
        let handles;
        try {
          handles = await this.handles();
        } catch (error) {
          firstRefusal ??= `${new Date().toISOString()} ${error.message}`;
          seen.push(`no list of views (${error.message})`);
          return null;
        }
        for (const handle of handles) {
          let page;
          try {
            page = await this.run(handle, "return [document.readyState, location.href, typeof window.__elvast]", [], 10_000);
          } catch (error) {
            firstSilence ??= `${new Date().toISOString()} ${error.message}`;
            seen.push(error.message);
            continue;
          }
          const [state, url, bridge] = page;
          seen.push(`${url} (${state})`);
          if (state === "complete" && test(url)) return { handle, url, bridge: bridge === "object" };
        }
        return null;
      }, what, patience);
    } catch (error) {
      const first = firstRefusal ? `; they were first not listed at ${firstRefusal} (the session began at ${this.began})` : "";
      const silent = firstSilence ? `; a view first did not answer at ${firstSilence}` : "";
      throw new Error(`${error.message}; the views show ${seen.join(", ") || "nothing"}${first}${silent}`);
    }
  }

  // The first element of the view's page matching `css` (or an XPath when
  // it starts with "/"), waited for; its id for the calls below.
  async find(handle, css, what = css) {
    await this.use(handle);
    const using = css.startsWith("/") ? "xpath" : "css selector";
    let last = "";
    try {
      return await waitFor(async () => {
        const found = await this.call("POST", "/elements", { using, value: css }).catch((error) => {
          last = error.message;
          throw error;
        });
        return found[0]?.[ELEMENT] ?? null;
      }, what);
    } catch (error) {
      throw new Error(last ? `${error.message} (${last})` : error.message);
    }
  }

  // A person's click, clearing and typing, through the engine's own input
  // events. A page that redraws between finding and acting (a refresh of
  // what changed, say) gets the action on the element it drew in its place,
  // as a person's would land: the driver refuses a replaced element before
  // it sends anything to it, so the action is asked again of the new one.
  // An element that is in the page but not shown yet (a popup whose window
  // a busy computer has not placed) is waited for, as a person waits to see
  // it before clicking.
  async #onElement(handle, css, what, action, body = {}) {
    const until = Date.now() + 15_000;
    for (let attempt = 1; ; attempt++) {
      const element = await this.find(handle, css, what);
      try {
        await this.call("POST", `/element/${element}/${action}`, body);
        return;
      } catch (error) {
        const stale = error.message.includes("stale element reference");
        const unshown = error.message.includes("element not interactable");
        if ((stale && attempt >= 5) || (unshown && Date.now() > until) || (!stale && !unshown)) throw error;
        if (unshown) await sleep(100);
      }
    }
  }

  click(handle, css, what) {
    return this.#onElement(handle, css, what, "click");
  }

  clear(handle, css, what) {
    return this.#onElement(handle, css, what, "clear");
  }

  type(handle, css, text) {
    return this.#onElement(handle, css, css, "value", { text });
  }

  // Drawn without accelerated compositing (a computer with no graphics
  // device), a view answers a snapshot only once it next draws, which a page
  // at rest never does. While the snapshot is asked for, the page redraws one
  // transparent pixel every frame, so the picture stays what the page shows.
  async screenshot(handle) {
    await this.use(handle);
    await this.call("POST", "/execute/sync", { script: KEEP_DRAWING, args: [] });
    try {
      return Buffer.from(await this.call("GET", "/screenshot"), "base64");
    } finally {
      await this.call("POST", "/execute/sync", { script: "window.__elvastKeepDrawing?.remove();", args: [] }).catch(() => {});
    }
  }

  // Ends the session, once; the driver ends the program with it.
  close() {
    this.closing ??= this.call("DELETE", "", undefined, 30_000).catch(() => {});
    return this.closing;
  }
}
