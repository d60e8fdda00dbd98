// Downloads on the desktop window, as a person makes them: a file kept in
// Memory saved by the record's own "Download", twice (the second copy beside
// the first, never over it), and a conversation exported from Chat (a file
// the page makes itself). Each lands whole in the person's download folder,
// which the user-dirs file names; the page stays where it was, and the tab
// strip says where the file went.
// Usage (on a display): node desktop_download_check.mjs <elvast> <screenshot folder> <x probe>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { desktopCheck, shellView } from "./desktop_check.mjs";
import { waitFor } from "./webdriver_client.mjs";

const [elvast, shots, probe] = process.argv.slice(2);

const FILE_NAME = "Quarterly figures.bin";
// Bytes that are no text: every byte value, and a UTF-16 surrogate's encoding.
const BYTES = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), Buffer.from([0xED, 0xA0, 0x80, 0x00])]);

await desktopCheck("desktop-download", { probe }, async (check) => {
  // The folder does not exist yet: the first download makes it.
  const downloads = join(check.work, "Saved files");
  mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(process.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const saved = () => (existsSync(downloads) ? readdirSync(downloads).sort() : []);

  const session = await check.start(elvast, ["--fixture", check.fixture]);
  const shell = await shellView(session);
  const titles = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab .tab-title")].map((t) => t.textContent)`);
  await waitFor(async () => (await titles()).join() === "New tab", "the first new tab");
  const chip = () => session.run(shell, `const chip = document.getElementById("download-chip");
    return { shown: !chip.hidden && chip.getClientRects().length > 0, text: chip.textContent, title: chip.title,
      inStrip: chip.parentElement?.id === "chrome-status" }`);

  // Memory, opened from the address field as a person does.
  await session.click(shell, "#chrome-address");
  await session.type(shell, "#chrome-address", "mem");
  await waitFor(async () => {
    if ((await titles()).join() === "Memory · this computer") return true;
    await session.click(shell, `//*[@id="nt-suggest"]//*[contains(@class, "row")][.//*[@class="row-label" and text()="Memory"]]`, "Memory");
    return false;
  }, "the Memory tab", 90_000);
  const memory = (await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory page")).handle;

  // A file kept in Memory: its bytes sent as the page sends an upload, then its record.
  const kept = await session.runAsync(memory, `const [bytes, name, done] = arguments;
    const api = "memory://localhost/elvast/api/memory/";
    const json = async (r) => { if (!r.ok) throw new Error(r.status + " " + await r.text()); return r.json(); };
    fetch(api + "blobs?" + new URLSearchParams({ name, type: "application/octet-stream" }), {
      method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: new File([new Uint8Array(bytes)], name),
    }).then(json).then((blob) => fetch(api + "records", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ type: "file", title: name, blobId: blob.id }),
    })).then(json).then((record) => done({ id: record.id ?? record.record?.id }), (e) => done({ error: String(e) }));`,
  [[...BYTES], FILE_NAME]);
  assert.ok(kept.id, `the file kept in Memory: ${JSON.stringify(kept)}`);
  await session.run(memory, `window.__samePage = true; location.hash = "#record=" + arguments[0]; return true`, [kept.id]);
  const download = `//a[normalize-space()="Download"]`;
  await session.find(memory, download, "the record's Download");

  // The record's own "Download", clicked: the file whole under its own name,
  // nothing half-written beside it, and the page still the record's.
  await session.click(memory, download, "Download");
  await waitFor(async () => saved().includes(FILE_NAME), `${FILE_NAME} in the download folder`, 30_000);
  assert.deepEqual(readFileSync(join(downloads, FILE_NAME)), BYTES, "the saved bytes are Memory's");
  const stayed = await session.run(memory, `return [window.__samePage === true, location.href]`);
  assert.deepEqual(stayed, [true, `memory://localhost/#record=${kept.id}`], "the page left for the download");
  const told = await waitFor(async () => { const now = await chip(); return now.shown && now; }, "the strip's word on the download");
  assert.equal(told.text, `Saved ${FILE_NAME} in Saved files`);
  assert.equal(told.title, join(downloads, FILE_NAME));
  assert.ok(told.inStrip, "the download's chip is not in the tab strip");
  check.screen.shot(join(shots, "desktop-download.png"));

  // Again: beside the first, never over it.
  await session.click(memory, download, "Download");
  const second = "Quarterly figures (1).bin";
  await waitFor(async () => saved().includes(second), `${second} in the download folder`, 30_000);
  assert.deepEqual(readFileSync(join(downloads, second)), BYTES);
  assert.deepEqual(saved(), [FILE_NAME, second].sort(), "the folder holds the two copies and nothing else");
  await waitFor(async () => (await chip()).text === `Saved ${second} in Saved files`, "the strip names the second copy");

  // Chat's export is a file the page makes itself; the engine saves it.
  await session.run(memory, `location.hash = "#app=chat"; return true`);
  const chat = (await session.findView((url) => url.endsWith("#app=chat"), "the Chat page")).handle;
  await session.click(chat, `//button[normalize-space()="New conversation"]`, "New conversation");
  await waitFor(() => session.run(chat, `return !document.getElementById("chat-thread").hidden`), "the new conversation");
  await session.click(chat, `button[data-action="menu"]`, "Conversation options");
  await session.click(chat, `button[data-action="menu-markdown"]`, "Export Markdown");
  const exported = await waitFor(async () => saved().find((name) => name.endsWith(".md")), "the exported conversation", 30_000);
  assert.match(readFileSync(join(downloads, exported), "utf8"), /New conversation/);
  assert.deepEqual(saved(), [FILE_NAME, second, exported].sort(), "only whole files in the folder");
  await waitFor(async () => (await chip()).text === `Saved ${exported} in Saved files`, "the strip names the export");
  check.screen.shot(join(shots, "desktop-download-export.png"));

  return "Memory's file and Chat's export are saved whole in the download folder, and the strip says so";
});
