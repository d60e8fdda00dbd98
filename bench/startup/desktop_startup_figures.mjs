// Start-up figures of the whole program in test mode on its desktop layer,
// the WebKitGTK web view a person sees when there is a display, measured on
// a virtual display of its own beside a bare desktop web view (one window,
// one view, one page of a custom scheme that makes one request;
// bare_web_view.cpp) started and measured the same way in the same run: the
// time from starting the program to the first Memory request it answers (the
// Memory tab the program opens itself when started with `--open app:memory`, and the
// first API answer that page gets) against the bare program's first answered
// request; the resident memory of the program with its WebKit processes once
// at rest with that one Memory tab open (see REST_MS_PER_SECOND); the
// processor time both took from their start until they came to rest; and
// the processor time per second both take at rest, watched from then on.
//
//   node bench/startup/desktop_startup_figures.mjs <build folder> [--against <folder>]
//
// With --against, the program of another build (a folder holding its
// `elvast` and `elvast-webkit.so`, e.g. copied from the build before a
// change) takes its turn beside the two on a data folder of its own, and the
// rows compare ours with it: a change measured under the same load as what
// it changed.
//
// WebKitWebDriver starts each program, as the desktop checks do; it runs
// through a small launcher that notes the moment it executes the program, so
// every time below counts from there. The pages' own timings say when each
// page was asked for and painted; the moments only the program sees (its
// main function, the answers of its schemes, which the web view's resource
// timings leave out) it notes itself through the start trace library
// (start_trace.cpp) the launcher loads into it. The two programs take turns,
// so a machine growing busier slows both alike. The daily starts reuse a
// data folder, as a person's daily start does; first starts, each making a
// new data folder, are their own row, the median of FIRST_STARTS. Prints the
// rows as `make bench` gathers them, with a note saying where the time goes.
import { spawnSync } from "node:child_process";
import { accessSync, chmodSync, constants, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync,
  rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const { Driver, sleep, writeFixture } = await import(join(here, "..", "..", "tests", "e2e", "webdriver_client.mjs"));

const STARTS = 5;
// Five: a first start waits on the disk, and the bare view's median of three
// moved by a third from one run to the next.
const FIRST_STARTS = 5;
// What the program may cost beside the bare web view.
const GOAL = { startRatio: 1.2, firstStartRatio: 1.3, memoryRatio: 1.2, memoryExtraMib: 40, cpuRatio: 1.3, idleRatio: 2 };
// A program is at rest once its processes together have used at most
// REST_MS_PER_SECOND of processor time per second over REST_WINDOW_MS: the
// end of its start (the web process's first collections, the caret's last
// blinks, the pages' work after their first paint) is then behind it. Both
// programs are measured from that moment alike, and what they took until
// then counts in the processor time from exec to rest. A program that is not
// at rest after REST_PATIENCE_MS of its first answer is measured from then,
// and the note says so.
const REST_MS_PER_SECOND = 5;
const REST_WINDOW_MS = 2000;
const REST_SAMPLE_MS = 500;
const REST_PATIENCE_MS = 30_000;
// The window in which a program at rest is watched: long enough to take in
// the timers a page or the engine keeps at rest (the Memory tab's held look
// for changes and the program's check of the store behind it, the engine's
// own collections), so that one of them falling inside or just outside the
// window does not decide the figure.
const IDLE_RATE_SECONDS = 30;
const SCREEN = "-screen 0 1280x800x24";
// Set in the copy of this script that runs on the virtual display.
const ON_DISPLAY = "ELVAST_BENCH_ON_XVFB";
const TRACER = "elvast-start-trace.so";
const BARE = "bare-web-view";
const BARE_API = "bare://localhost/api/";
const SHELL_PAGE = "elvast://localhost/index.html";
const MEMORY_PAGE = "memory://localhost/";

// Page scripts: each answers with absolute times in ms (the page's time
// origin plus its clock), so the driver's own delays never count.
const PAGE_TIMES = `
  const painted = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  return { asked: performance.timeOrigin, painted: painted ? performance.timeOrigin + painted.startTime : null };`;
const MEMORY_API = "memory://localhost/elvast/api/";

const note = (text) => console.log(`note\t${text}`);

function runnable(program) {
  try {
    accessSync(program, constants.X_OK);
    return true;
  } catch (_) {
    return false;
  }
}

function onPath(program) {
  return (process.env.PATH ?? "").split(":").some((folder) => folder && runnable(join(folder, program)));
}

// ---- processes, from /proc -----------------------------------------------------

// The fields of /proc/<pid>/stat after the command's name.
const statFields = (text) => text.slice(text.lastIndexOf(")") + 2).split(" ");

// The kernel counts processor time in hundredths of a second.
const CLOCK_TICK_MS = 10;

// The processor time a process has used, user and system, in ms, with that
// of the children it has seen end: a helper the program started and waited
// for on the way to idle (a version probe, say) is gone by then, and only
// its parent's count still holds what it took.
function cpuMs(pid) {
  try {
    const fields = statFields(readFileSync(`/proc/${pid}/stat`, "utf8"));
    return fields.slice(11, 15).reduce((sum, ticks) => sum + Number(ticks), 0) * CLOCK_TICK_MS;
  } catch (_) {
    return 0;
  }
}

function parentsOfAll() {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), Number(statFields(readFileSync(`/proc/${entry}/stat`, "utf8"))[1]));
    } catch (_) {
      // A process that ended while the list was read has no children to give.
    }
  }
  return parents;
}

// The process and every process below it.
function descendants(pid) {
  const parents = parentsOfAll();
  const found = [pid];
  for (let frontier = [pid]; frontier.length;) {
    frontier = [...parents].filter(([, parent]) => frontier.includes(parent)).map(([child]) => child);
    found.push(...frontier);
  }
  return found;
}

function executable(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch (_) {
    return null;
  }
}

// The processor time each live thread of a process has run, in ms, to the
// nanosecond the scheduler counts, by "<pid>/<tid>": an idle program takes
// less than one clock tick over seconds, which the tick counts of
// /proc/<pid>/stat cannot tell from nothing.
function threadRunMs(pid, into) {
  let threads = [];
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch (_) {
    return;  // the process ended
  }
  for (const thread of threads) {
    try {
      into.set(`${pid}/${thread}`, Number(readFileSync(`/proc/${pid}/task/${thread}/schedstat`, "utf8").split(" ")[0]) / 1e6);
    } catch (_) {
      // A thread that ended meanwhile.
    }
  }
}

function kilobytes(pid, file, key) {
  try {
    const line = readFileSync(`/proc/${pid}/${file}`, "utf8").split("\n").find((l) => l.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch (_) {
    return 0;
  }
}

// A process that ended but is not yet reaped counts as gone.
function alive(pid) {
  try {
    return statFields(readFileSync(`/proc/${pid}/stat`, "utf8"))[0] !== "Z";
  } catch (_) {
    return false;
  }
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch (_) {
      // Gone already.
    }
  }
}

// Waits for a program's processes, noted while it ran, to end after it quit:
// WebKit's helpers outlive their program for a moment, no longer below it,
// and would still be writing its data folder and taking processor time as
// the next start is measured. Those that linger are killed.
async function ended(family) {
  await soon(async () => family.every((pid) => !alive(pid)), "the program's processes to end", 10_000)
    .catch(() => killAll(family.filter(alive)));
}

// ---- one start -------------------------------------------------------------------

// Polls `test` often (the driver's own round trip sets the pace); fails naming `what`.
async function soon(test, what, patience = 60_000) {
  const until = Date.now() + patience;
  for (;;) {
    const value = await test().catch(() => null);
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// The handle of the first view whose address starts with `prefix`.
async function viewAt(session, prefix) {
  for (const handle of await session.handles()) {
    const url = await session.run(handle, "return location.href", [], 5_000).catch(() => "");
    if (url.startsWith(prefix)) return handle;
  }
  return null;
}

async function quit(session, shell, program) {
  await session.invoke(shell, "desktop_window", { action: "closeConfirmed" }).catch(() => null);
  await soon(async () => !program || !alive(program), "the program to quit", 60_000);
  await session.close();
}

// The moments the program noted (see start_trace.cpp), in the order it noted them.
function traced(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => {
    const [at, event, address] = line.split(" ");
    return { at: Number(at) / 1000, event, address };
  });
}

const firstAt = (trace, event, test) => trace.find((entry) => entry.event === event && test(entry.address))?.at;

async function oneStart(driver, launcher, elvast, fixture, files, measureMemory) {
  rmSync(files.exec, { force: true });
  rmSync(files.trace, { force: true });
  // Started as a person starts it straight into Memory: the program opens
  // the tab itself, so the driver is never on the way to the first answer.
  const session = await driver.session(launcher, ["--fixture", fixture, "--open", "app:memory"]);
  let program = null;
  try {
    program = descendants(driver.child.pid).find((pid) => executable(pid) === elvast) ?? null;
    if (!program) throw new Error("the program is not running under the driver");
    const exec = Number(readFileSync(files.exec, "utf8")) * 1000;
    const isApi = (address) => address.startsWith(MEMORY_API);
    await soon(async () => firstAt(traced(files.trace), "answered", isApi), "the first Memory API answer");
    // Measured before the driver reads the pages' timings: finding the views
    // runs a script in each of them, work of the driver's (some 45 ms of the
    // program's and its web process's time) that a person's start does not
    // have and that the bare web view, never read, does not pay. The timings
    // it reads stay in the pages.
    const memoryKb = measureMemory ? await atRest(program, exec) : null;
    const shell = await soon(() => viewAt(session, SHELL_PAGE), "the shell page");
    const memory = await soon(() => viewAt(session, MEMORY_PAGE), "the Memory page");
    const memoryPage = await session.run(memory, PAGE_TIMES);
    const shellPage = await session.run(shell, PAGE_TIMES);
    const trace = traced(files.trace);
    const isPage = (prefix) => (address) => address.startsWith(prefix) && !isApi(address);
    // In the order of a start; "asked" is the program asking a view for a
    // page, "started" the view's web process beginning to load it.
    const stages = {
      "main": firstAt(trace, "main", () => true),
      "desktop layer loaded": firstAt(trace, "layer", () => true),
      "display opened": firstAt(trace, "display", () => true),
      "shell page asked": firstAt(trace, "load", isPage(SHELL_PAGE)),
      "shell page started": shellPage.asked,
      "shell page answered": firstAt(trace, "answered", isPage(SHELL_PAGE)),
      "shell page painted": shellPage.painted,
      "Memory page asked": firstAt(trace, "load", isPage(MEMORY_PAGE)),
      "Memory page started": memoryPage.asked,
      "Memory page answered": firstAt(trace, "answered", isPage(MEMORY_PAGE)),
      "first Memory API request": firstAt(trace, "read", isApi),
      "first Memory API answer": firstAt(trace, "answered", isApi),
    };
    const times = Object.fromEntries(Object.entries(stages).filter(([, at]) => at).map(([name, at]) => [name, at - exec]));
    const family = descendants(program);
    await quit(session, shell, program);
    await ended(family);
    return { times, memoryKb };
  } catch (error) {
    await session.close();
    throw error;
  } finally {
    if (program && alive(program)) killAll(descendants(program));
  }
}

// What a program and every process below it hold and took once at rest: PSS,
// the program's own RSS, and each process's share and processor time.
function idleFootprint(program, nameOf) {
  const processes = descendants(program);
  return {
    pss: processes.reduce((sum, pid) => sum + kilobytes(pid, "smaps_rollup", "Pss"), 0),
    ownRss: kilobytes(program, "status", "VmRSS"),
    processes: processes.length,
    // The share of each process (the program, WebKit's network process,
    // its web processes) and the processor time it took to get there,
    // which a busy machine stretches less than the time it took.
    each: processes.map((pid) => [nameOf(pid), kilobytes(pid, "smaps_rollup", "Pss"), cpuMs(pid)]),
  };
}

// The processor time each live thread of a program and every process below
// it has run, by thread.
function familyThreads(program) {
  const threads = new Map();
  for (const pid of descendants(program)) threadRunMs(pid, threads);
  return threads;
}

// The processor time the threads of `after` ran since `before`: a thread that
// starts in between counts whole, one that ends in between (a request's
// thread) is not seen, on both sides alike.
function ranSince(before, after) {
  let used = 0;
  for (const [thread, ms] of after) used += ms - (before.get(thread) ?? 0);
  return used;
}

// Waits for the program to come to rest (see REST_MS_PER_SECOND); answers
// when, as an epoch time in ms, and whether it did within the patience.
async function cameToRest(program) {
  const until = Date.now() + REST_PATIENCE_MS;
  const samples = [{ at: Date.now(), threads: familyThreads(program) }];
  for (;;) {
    await sleep(REST_SAMPLE_MS);
    const now = { at: Date.now(), threads: familyThreads(program) };
    samples.push(now);
    while (samples.length > 2 && now.at - samples[1].at >= REST_WINDOW_MS) samples.shift();
    const first = samples[0];
    const span = now.at - first.at;
    if (span >= REST_WINDOW_MS && ranSince(first.threads, now.threads) / (span / 1000) <= REST_MS_PER_SECOND) {
      return { at: now.at, rested: true };
    }
    if (now.at > until) return { at: now.at, rested: false };
  }
}

// The processor time a program and every process below it take per second
// at rest, with nothing changing on screen: what a redraw or a polling loop
// left running costs while the person only looks.
async function idleCpuRate(program) {
  const before = familyThreads(program);
  await sleep(IDLE_RATE_SECONDS * 1000);
  return ranSince(before, familyThreads(program)) / IDLE_RATE_SECONDS;
}

// What a program holds and took once at rest, and what it then takes per
// second, with the moment of rest from exec.
async function atRest(program, exec) {
  const rest = await cameToRest(program);
  const memoryKb = idleFootprint(program, (pid) => basename(executable(pid) ?? "?"));
  memoryKb.restMs = rest.at - exec;
  memoryKb.rested = rest.rested;
  memoryKb.idleCpuPerSecond = await idleCpuRate(program);
  return memoryKb;
}

// The bare web view, started by the driver as the program is: its page asks
// for itself and makes its one request, so nothing waits on the driver.
async function oneBareStart(driver, launcher, bare, data, files, measureMemory = true) {
  rmSync(files.exec, { force: true });
  rmSync(files.trace, { force: true });
  const session = await driver.session(launcher, [data]);
  let program = null;
  try {
    program = descendants(driver.child.pid).find((pid) => executable(pid) === bare) ?? null;
    if (!program) throw new Error("the bare web view is not running under the driver");
    const isApi = (address) => address.startsWith(BARE_API);
    await soon(async () => firstAt(traced(files.trace), "answered", isApi), "the bare web view's answer");
    const trace = traced(files.trace);
    const exec = Number(readFileSync(files.exec, "utf8")) * 1000;
    const stages = {
      "main": firstAt(trace, "main", () => true),
      "display opened": firstAt(trace, "display", () => true),
      "page asked": firstAt(trace, "load", () => true),
      "page answered": firstAt(trace, "answered", (address) => !isApi(address)),
      "first answer": firstAt(trace, "answered", isApi),
    };
    const times = Object.fromEntries(Object.entries(stages).filter(([, at]) => at).map(([name, at]) => [name, at - exec]));
    const memoryKb = measureMemory ? await atRest(program, exec) : null;
    const family = descendants(program);
    await session.close();
    await ended(family);
    return { times, memoryKb };
  } catch (error) {
    await session.close().catch(() => null);
    throw error;
  } finally {
    if (program && alive(program)) killAll(descendants(program));
  }
}

// A launcher that notes the moment it executes `program`, in seconds, and
// has the program note its own moments.
function launcherFor(work, name, program, tracer, files, environment = "") {
  const launcher = join(work, name);
  writeFileSync(launcher, `#!/bin/bash\necho "$EPOCHREALTIME" > '${files.exec}'\n` +
    `${environment}ELVAST_START_TRACE='${files.trace}' LD_PRELOAD='${tracer}' exec '${program}' "$@"\n`);
  chmodSync(launcher, 0o755);
  return launcher;
}

// The start whose `stage` came at the median moment, so its moments belong
// together.
const medianStart = (starts, stage) =>
  [...starts].sort((a, b) => a.times[stage] - b.times[stage])[Math.floor(starts.length / 2)];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function measure(build, against) {
  const elvast = realpathSync(resolve(build, "elvast"));
  const earlier = against ? realpathSync(resolve(against, "elvast")) : null;
  const bare = realpathSync(resolve(build, BARE));
  const tracer = realpathSync(resolve(build, TRACER));
  const work = mkdtempSync(join(tmpdir(), "elvast-desktop-startup-"));
  process.env.XDG_DATA_HOME = join(work, "xdg");
  process.env.XDG_CONFIG_HOME = join(work, "xdg-config");
  let driver;
  try {
    const fixture = writeFixture(work);
    const files = { exec: join(work, "exec-time"), trace: join(work, "trace") };
    const launcher = launcherFor(work, "launch", elvast, tracer, files);
    const bareLauncher = launcherFor(work, "launch-bare", bare, tracer, files);
    const bareData = join(work, "bare-data");
    const earlierLauncher = earlier && launcherFor(work, "launch-earlier", earlier, tracer, files,
      `XDG_DATA_HOME='${join(work, "xdg-earlier")}' XDG_CONFIG_HOME='${join(work, "xdg-config-earlier")}' `);
    const loadBefore = loadavg()[0];
    driver = await Driver.start();
    // The starts that make the data folders the daily starts reuse, not
    // counted: a person's desktop has its display and session bus long up,
    // and whichever program started first on this new display would pay
    // alone for waking them.
    await oneStart(driver, launcher, elvast, fixture, files, false);
    await oneBareStart(driver, bareLauncher, bare, bareData, files, false);
    if (earlier) await oneStart(driver, earlierLauncher, earlier, fixture, files, false);
    // First starts, each into data folders of its own, in turns.
    const firsts = [], bareFirsts = [];
    for (let i = 0; i < FIRST_STARTS; i++) {
      const own = join(work, `first-${i}`);
      const firstLauncher = launcherFor(work, `launch-first-${i}`, elvast, tracer, files,
        `XDG_DATA_HOME='${join(own, "xdg")}' XDG_CONFIG_HOME='${join(own, "xdg-config")}' `);
      firsts.push(await oneStart(driver, firstLauncher, elvast, fixture, files, false));
      bareFirsts.push(await oneBareStart(driver, bareLauncher, bare, join(work, `bare-first-${i}`), files, false));
    }
    const first = medianStart(firsts, "first Memory API answer");
    const bareFirst = medianStart(bareFirsts, "first answer");
    const runs = [], bareRuns = [], earlierRuns = [];
    for (let i = 0; i < STARTS; i++) {
      runs.push(await oneStart(driver, launcher, elvast, fixture, files, true));
      bareRuns.push(await oneBareStart(driver, bareLauncher, bare, bareData, files));
      if (earlier) earlierRuns.push(await oneStart(driver, earlierLauncher, earlier, fixture, files, true));
    }
    report(first, runs, bareFirst, bareRuns, [loadBefore, loadavg()[0]]);
    if (earlier) reportAgainst(runs, earlierRuns, against);
  } finally {
    driver?.stop();
    // The last program may still be writing its data folder as it ends.
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

// The median of each moment; a moment a start did not see (a page not yet
// painted when asked) leaves that start out of the moment's median.
function typicalTimes(first, runs) {
  return Object.fromEntries(Object.keys(first.times).map((stage) => [stage, runs.map((run) => run.times[stage]).filter((t) => t !== undefined)])
    .filter(([, times]) => times.length).map(([stage, times]) => [stage, median(times)]));
}

// The memory of the start whose total is the median, so its parts add up,
// the median of the processor time every start took until rest and of the
// moment it came to rest, and how many starts never did within the patience.
function typicalIdle(runs) {
  const idle = runs.map((run) => run.memoryKb).sort((a, b) => a.pss - b.pss)[Math.floor(runs.length / 2)];
  const cpu = median(runs.map((run) => run.memoryKb.each.reduce((sum, [, , ms]) => sum + ms, 0)));
  const idleCpuPerSecond = median(runs.map((run) => run.memoryKb.idleCpuPerSecond));
  const restMs = median(runs.map((run) => run.memoryKb.restMs));
  const restless = runs.filter((run) => !run.memoryKb.rested).length;
  return { ...idle, cpu, idleCpuPerSecond, restMs, restless };
}

function report(first, runs, bareFirst, bareRuns, load) {
  const typical = typicalTimes(first, runs);
  const bareTypical = typicalTimes(bareFirst, bareRuns);
  const ours = typicalIdle(runs);
  const bare = typicalIdle(bareRuns);
  const answer = typical["first Memory API answer"];
  const bareAnswer = bareTypical["first answer"];
  const firstAnswer = first.times["first Memory API answer"];
  const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
  // Each row: what, on what, ours, the baseline, the ratio and its goal.
  const row = (...cells) => console.log(["figure", ...cells].join("\t"));
  const ratio = (a, b) => (a / b).toFixed(2);
  row("start to the first answered request", "WebKitGTK, Memory tab", `${answer.toFixed(0)} ms`,
    `bare ${bareAnswer.toFixed(0)} ms`, ratio(answer, bareAnswer), `≤ ${GOAL.startRatio}`);
  row("first start to the first answered request", `WebKitGTK, new data folder, median of ${FIRST_STARTS}`, `${firstAnswer.toFixed(0)} ms`,
    `bare ${bareFirst.times["first answer"].toFixed(0)} ms`, ratio(firstAnswer, bareFirst.times["first answer"]),
    `≤ ${GOAL.firstStartRatio}`);
  const memoryBound = GOAL.memoryRatio * bare.pss + GOAL.memoryExtraMib * 1024;
  row("resident memory at rest, one Memory tab", `WebKitGTK PSS, ${ours.processes} to ${bare.processes} processes`, mib(ours.pss),
    `bare ${mib(bare.pss)}`, ratio(ours.pss, bare.pss), "-");
  row("resident memory at rest, against its goal", `${GOAL.memoryRatio} × bare + ${GOAL.memoryExtraMib} MiB`,
    mib(ours.pss), mib(memoryBound), ratio(ours.pss, memoryBound), "≤ 1");
  row("resident memory at rest, the program alone", "WebKitGTK, RSS", mib(ours.ownRss), `bare ${mib(bare.ownRss)}`,
    ratio(ours.ownRss, bare.ownRss), "-");
  // The work of a start, summed over its processes, beside the time it took:
  // everything from exec until the program came to rest, whenever that was.
  row("processor time from exec to rest", `WebKitGTK, all processes, rest ${(ours.restMs / 1000).toFixed(1)} s to ${(bare.restMs / 1000).toFixed(1)} s`,
    `${ours.cpu.toFixed(0)} ms`, `bare ${bare.cpu.toFixed(0)} ms`, ratio(ours.cpu, bare.cpu), `≤ ${GOAL.cpuRatio}`);
  const bareIdle = bare.idleCpuPerSecond;
  row("processor time per second at rest", `WebKitGTK, ${IDLE_RATE_SECONDS} s from rest`,
    `${ours.idleCpuPerSecond.toFixed(2)} ms`, `bare ${bareIdle.toFixed(2)} ms`,
    bareIdle > 0 ? ratio(ours.idleCpuPerSecond, bareIdle) : "-", `≤ ${GOAL.idleRatio}`);
  const steps = (times) => Object.entries(times).map(([stage, at]) => `${stage} ${at.toFixed(0)} ms`).join(", ");
  const each = (idle) => idle.each.map(([name, kb, cpu]) => `${name} ${mib(kb)} ${cpu} ms`).join(", ");
  note(`WebKitGTK start, median of ${STARTS}, from exec: ${steps(typical)}; load average ${load.map((l) => l.toFixed(1)).join(" before, ")} after`);
  note(`bare web view start, median of ${STARTS}, from exec: ${steps(bareTypical)}`);
  note(`at rest means at most ${REST_MS_PER_SECOND} ms of processor time per second over ${REST_WINDOW_MS / 1000} s, all ` +
    `processes together; median moment of rest from exec: ours ${ours.restMs.toFixed(0)} ms, bare ${bare.restMs.toFixed(0)} ms` +
    [[ours, "ours"], [bare, "the bare web view"]].filter(([idle]) => idle.restless)
      .map(([idle, name]) => `; ${idle.restless} of ${STARTS} starts of ${name} not at rest ${REST_PATIENCE_MS / 1000} s after the first answer, measured from then`).join(""));
  note(`WebKitGTK at rest, PSS and processor time used by process from exec: ${each(ours)}`);
  note(`bare web view at rest, PSS and processor time used by process from exec: ${each(bare)}`);
}

// Ours beside the other build's program, measured in turns in the same run.
function reportAgainst(runs, earlierRuns, name) {
  const ours = typicalIdle(runs);
  const earlier = typicalIdle(earlierRuns);
  const answer = (list) => median(list.map((run) => run.times["first Memory API answer"]));
  const row = (what, unit, a, b) => console.log(["figure", what, `WebKitGTK, against ${name}`, `${a.toFixed(0)} ${unit}`,
    `then ${b.toFixed(0)} ${unit}`, (a / b).toFixed(2), "-"].join("\t"));
  row("start to the first answered request", "ms", answer(runs), answer(earlierRuns));
  row("resident memory at rest, one Memory tab", "MiB", ours.pss / 1024, earlier.pss / 1024);
  row("processor time from exec to rest", "ms", ours.cpu, earlier.cpu);
  console.log(["figure", "processor time per second at rest", `WebKitGTK, against ${name}`,
    `${ours.idleCpuPerSecond.toFixed(2)} ms`, `then ${earlier.idleCpuPerSecond.toFixed(2)} ms`,
    (ours.idleCpuPerSecond / earlier.idleCpuPerSecond).toFixed(2), "-"].join("\t"));
  const each = (idle) => idle.each.map(([process, , cpu]) => `${process} ${cpu} ms`).join(", ");
  note(`processor time by process, ours: ${each(ours)}; ${name}: ${each(earlier)}`);
}

// ---- entry -------------------------------------------------------------------------

const build = process.argv[2] ?? "build";
const against = process.argv[3] === "--against" ? process.argv[4] : null;
if (process.env[ON_DISPLAY]) {
  try {
    await measure(build, against);
  } catch (error) {
    note(`the WebKitGTK start-up figures could not be measured: ${error.message}`);
  }
} else {
  const missing = [["xvfb-run", onPath("xvfb-run")], ["WebKitWebDriver", onPath("WebKitWebDriver")],
    [`${build}/elvast`, runnable(join(build, "elvast"))], [`${build}/elvast-webkit.so`, existsSync(join(build, "elvast-webkit.so"))],
    [`${build}/${TRACER}`, existsSync(join(build, TRACER))], [`${build}/${BARE}`, runnable(join(build, BARE))],
    ...(against ? [[`${against}/elvast`, runnable(join(against, "elvast"))]] : [])]
    .filter(([, present]) => !present).map(([name]) => name);
  if (missing.length) {
    note(`the WebKitGTK start-up rows are left out: ${missing.join(", ")} not found ("make bench" builds the programs)`);
  } else {
    // A display and a session message bus of its own, as a person's desktop
    // session has, so their session neither slows nor shapes the figures.
    // Without a bus, the library and toolkit in both programs each fork the
    // whole process to try launching one, which a desktop never pays.
    const onDisplay = ["xvfb-run", "-a", "-s", SCREEN, process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)];
    const withBus = onPath("dbus-run-session");
    if (!withBus) note("no dbus-run-session: both programs start without a session bus, and try to launch one");
    const [command, ...args] = withBus ? ["dbus-run-session", "--", ...onDisplay] : onDisplay;
    const run = spawnSync(command, args, { stdio: "inherit", env: { ...process.env, [ON_DISPLAY]: "1" } });
    if (run.status !== 0) note(`the WebKitGTK start-up figures ended early (${run.status ?? run.signal})`);
  }
}
