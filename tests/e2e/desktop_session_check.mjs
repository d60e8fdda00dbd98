// The running program on the desktop web view, driven through its shell
// page's commands as the page drives it: a website tab (a page this check
// serves), a Memory tab and a Corvana tab; switching, reordering and closing;
// a popup whose page answers; quitting, after which the next start brings
// the saved window and its tabs back. Along the way: a Memory tab's requests
// are answered as Memory's, a website tab reaches nothing of Memory, and no
// tab page has a command function.
// Usage (on a display): node desktop_session_check.mjs <elvast> <screenshot folder>
import assert from "node:assert/strict";
import { readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";

import { processesUnder } from "../ui/lib/processes.mjs";
import { SHELL_PAGE, desktopCheck } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots] = process.argv.slice(2);

const OK = { ok: { ok: true } };

// The website tab's page reports what it can reach to this check: its
// context is the websites' own, which the driver does not see.
const PAGE = `<!doctype html><title>Local page</title><p>Served by the test.</p><script>
  const memory = fetch("memory://localhost/elvast/api/memory/records", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ type: "note", title: "Written by a website" }),
  }).then((r) => "read " + r.status, (e) => "refused: " + e);
  memory.then((memory) => fetch("/report", { method: "POST", body: JSON.stringify({
    bridge: typeof window.__elvast, webkit: typeof window.webkit, memory,
  }) }));
</script>`;
// Asks the Memory API from the page of `handle`: {status, text} or {error}.
const askMemory = (session, handle, method, path, body) =>
  session.runAsync(handle, `const [method, path, body, done] = arguments;
    fetch("memory://localhost/elvast/api/memory/" + path, {
      method, headers: body ? { "Content-Type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
    }).then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
  [method, path, body ?? null]);

async function start(check) {
  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await session.findView((url) => url === SHELL_PAGE, "a view shows the shell page");
  assert.ok(shell.bridge, "the shell page has no command bridge");
  return { session, shell: shell.handle };
}

// The last window's confirmed close quits the program; its page may go
// before the answer does.
async function quit(session, shell) {
  await session.invoke(shell, "desktop_window", { action: "closeConfirmed" }).catch(() => null);
  await waitFor(async () => {
    try {
      await session.handles();
      return false;
    } catch (_) {
      return true;
    }
  }, "the program quits");
  await session.close();
}

// Whether a program started under the check's folder still runs: it ends a
// moment after its session has, and a start before that would hand its
// target to it instead of opening the folder again.
function programRuns(check) {
  const program = realpathSync(elvast);
  return processesUnder(check.work).some((id) => {
    try {
      return readlinkSync(`/proc/${id}/exe`) === program;
    } catch {
      return false;  // ended meanwhile
    }
  });
}

await desktopCheck("desktop-session", {}, async (check) => {
  let report = null;
  const site = await check.reportingSite(PAGE, (posted) => {
    report = posted;
  });
  let { session, shell } = await start(check);
  const invoke = (name, args) => session.invoke(shell, name, args);

  assert.deepEqual(await invoke("browser_tab", { action: "site", tab: "tab-1", url: site }), OK, "site tab");
  await waitFor(async () => report, "the website tab's page reports");
  assert.deepEqual({ bridge: report.bridge, webkit: report.webkit }, { bridge: "undefined", webkit: "undefined" },
    "a website tab has a command function");
  assert.match(report.memory, /^refused/, "a website read Memory's answer");

  // The page keeps its Memory address in one form; the tab opens where this engine serves Memory.
  assert.deepEqual(await invoke("browser_tab", { action: "memory", tab: "tab-2", url: "http://memory.localhost/" }), OK, "memory tab");
  const memory = await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory tab loads");
  assert.equal(memory.bridge, false, "a Memory tab has the command function");
  const created = await askMemory(session, memory.handle, "POST", "records", { type: "note", title: "Written in Memory" });
  assert.equal(created.status, 201, `Memory's own request: ${JSON.stringify(created)}`);
  const listed = await askMemory(session, memory.handle, "GET", "records?limit=100");
  assert.equal(listed.status, 200, JSON.stringify(listed));
  assert.ok(listed.text.includes("Written in Memory"), listed.text);
  assert.ok(!listed.text.includes("Written by a website"), "a website's request changed Memory");

  // Files picked for an upload reach Memory whole through the window, bytes
  // that are no text among them; one past Memory's limit is refused in its words.
  // The upload is sent as Memory's own page sends it: as bytes, typed so.
  // The file past the limit is handed to the request as its bytes: making a
  // file of 32 MiB in the page and reading it back took the engine about ten
  // seconds on two busy cores, and the way a file becomes bytes is the same
  // at any size, which the smaller files show.
  const uploadFile = (size, { asFile = true } = {}) => session.runAsync(memory.handle, `const [size, asFile, done] = arguments;
    // The pattern repeats every 196,608 bytes (3 × 65,536): one period is
    // written byte by byte and then copied, so 32 MiB is quick on a busy machine.
    const bytes = new Uint8Array(size);
    const period = Math.min(size, 3 * 65536);
    const lead = [0xED, 0xA0, 0x80];
    for (let at = 0; at < period; ++at) bytes[at] = lead[at % 3] ^ (at >> 8) & 0xFF;
    for (let filled = period; filled < size; filled *= 2) bytes.copyWithin(filled, 0, Math.min(filled, size - filled));
    fetch("memory://localhost/elvast/api/memory/blobs?name=upload.bin&type=application/octet-stream",
      { method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: asFile ? new File([bytes], "upload.bin") : bytes })
      .then(async (r) => done({ status: r.status, answer: await r.json() }), (e) => done({ error: String(e) }));`, [size, asFile]);
  const expectedSha = (size) => {
    const bytes = Buffer.alloc(size);
    for (let at = 0; at < size; ++at) bytes[at] = [0xED, 0xA0, 0x80][at % 3] ^ (at >> 8) & 0xFF;
    return createHash("sha256").update(bytes).digest("hex");
  };
  for (const size of [27, 1 << 20]) {
    const uploaded = await uploadFile(size);
    assert.equal(uploaded.status, 201, JSON.stringify(uploaded));
    assert.deepEqual([uploaded.answer.bytes, uploaded.answer.sha256], [size, expectedSha(size)], `the stored ${size} bytes`);
  }
  assert.deepEqual(await uploadFile(0), { status: 400, answer: { error: "Send the file\u2019s bytes." } });
  assert.deepEqual(await uploadFile(32 * 1024 * 1024 + 1, { asFile: false }),
    { status: 413, answer: { error: "Files uploaded to Memory can be at most 32 MiB for now." } });

  assert.deepEqual(await invoke("browser_tab", { action: "corvana", tab: "tab-3" }), OK, "corvana tab");
  await session.findView((url) => url.startsWith("corvana://localhost/"), "the Corvana tab loads");

  // Switching back shows the website tab where it was; closing Memory leaves two.
  assert.deepEqual(await invoke("browser_tab", { action: "site", tab: "tab-1" }), OK, "switch back");
  assert.deepEqual(await invoke("browser_tab", { action: "locate", tab: "tab-1" }), { ok: { ok: true, url: site } });
  assert.deepEqual(await invoke("browser_tab", { action: "closeMemory", tab: "tab-2" }), OK, "close");
  await waitFor(async () => {
    for (const handle of await session.handles()) {
      if ((await session.run(handle, "return location.href")).startsWith("memory://")) return false;
    }
    return true;
  }, "the closed Memory tab goes away");
  // A reorder is the page's saved session in its new order.
  const saved = { activeId: "tab-1", tabs: [{ id: "tab-3", title: "Corvana" }, { id: "tab-1", title: "Local page" }] };
  assert.deepEqual(await invoke("browser_state", { action: "save", value: { session: saved } }), OK, "save");

  const request = {
    action: "open", nonce: "0123456789abcdef", kind: "menu", id: "tab-menu", html: "<button data-act='rename'>Rename</button>",
    anchor: { x: 40, y: 30, width: 80, height: 24 }, viewport: { width: 1280, height: 800 },
  };
  assert.deepEqual(await invoke("chrome_popup", { request }), OK, "popup");
  const popup = await session.findView((url) => url.startsWith("elvast://localhost/popup.html"), "the popup page loads");
  await waitFor(async () => (await session.run(popup.handle, "return document.querySelector('#tab-menu button')?.textContent")) === "Rename",
    "the popup page shows the request");
  writeFileSync(join(shots, "desktop-session-popup.png"), await session.screenshot(popup.handle));
  assert.deepEqual(await session.invoke(popup.handle, "popup_event", { event: { type: "act", nonce: "0123456789abcdef", act: "rename" } }),
    OK, "popup event");
  assert.deepEqual(await session.invoke(popup.handle, "popup_event", { event: { type: "act", nonce: "old" } }),
    { ok: { ok: false, stale: true } }, "stale popup event");
  writeFileSync(join(shots, "desktop-session-shell.png"), await session.screenshot(shell));

  await quit(session, shell);
  await waitFor(async () => !programRuns(check), "the program to end", 30_000);

  ({ session, shell } = await start(check));
  const loaded = await session.invoke(shell, "browser_state", { action: "load" });
  assert.deepEqual(loaded.ok?.session, saved, `the saved tabs did not come back: ${JSON.stringify(loaded)}`);
  assert.deepEqual(await session.invoke(shell, "desktop_window", { action: "list" }),
    { ok: { ok: true, windows: [{ label: "main", title: "Local page" }] } }, "the saved window");

  // The sidebar opened is saved a moment later; the page reloaded within
  // that moment still saves it as it goes.
  const started = () => session.run(shell, `return document.documentElement.classList.contains("browser") && document.querySelectorAll("#chrome-tabs .tab").length`);
  await waitFor(started, "the shell page's tabs");
  const savedSidebar = async () => (await session.invoke(shell, "browser_state", { action: "load" })).ok?.sidebarOpen === true;
  assert.equal(await savedSidebar(), false, "the sidebar was saved open before it was opened");
  await session.run(shell, `window.__beforeReload = true;
    setTimeout(() => { document.getElementById("chrome-sidebar").click(); location.reload(); }, 0);
    return true`);
  await waitFor(async () => !(await session.run(shell, "return window.__beforeReload === true")) && (await started()) >= 1,
    "the shell page started again");
  assert.equal(await savedSidebar(), true, "the sidebar opened just before the reload was not saved");
  await quit(session, shell);
});
