// The shell page on the desktop web view, used as a person uses it: clicks
// and typing go through the engine's own input events rather than commands
// called from the page, so the window's real wiring is what is checked.
// Usage (on a display): node desktop_person_check.mjs <elvast> <screenshot folder>
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { join } from "node:path";

import { makeCertificate } from "../ui/lib/fixture.mjs";
import { desktopCheck, shellView } from "./desktop_check.mjs";
import { freePort, waitFor } from "./webdriver_client.mjs";

const [elvast, shots] = process.argv.slice(2);

await desktopCheck("desktop-person", {}, async (check) => {
  const { work, fixture } = check;
  // The system browser stands in as a program that notes each address it is
  // given, found first on the program's PATH.
  const opened = join(work, "opened.txt");
  mkdirSync(join(work, "bin"));
  writeFileSync(join(work, "bin", "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(work, "bin", "xdg-open"), 0o755);
  process.env.PATH = `${join(work, "bin")}:${process.env.PATH}`;
  const openedAddresses = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

  let session = await check.start(elvast, ["--fixture", fixture]);
  const shell = await shellView(session);
  check.onFailure(async () => writeFileSync(join(shots, "desktop-person-failed.png"), await session.screenshot(shell)));
  const titles = () => session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab .tab-title")].map((t) => t.textContent)`);
  // Clicks until the page shows what the click should bring: a strip or a
  // list redrawn under the pointer by a report from a tab takes a click the
  // way it would take a person's, and the person would click again.
  const clickUntil = (css, shows, what) => waitFor(async () => {
    if (await shows()) return true;
    await session.click(shell, css, what);
    return waitFor(shows, what, 5_000).catch(() => false);
  }, what, 90_000);
  const activeTitle = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected .tab-title")?.textContent`);

  // A fresh window holds one new tab.
  await waitFor(async () => (await titles()).join() === "New tab", "the first new tab");
  await waitFor(() => session.run(shell, `return !document.getElementById("new-tab").hidden`), "the new tab page");
  writeFileSync(join(shots, "desktop-person-new-tab.png"), await session.screenshot(shell));

  // Typing in the address offers rows; choosing Memory opens it in this tab.
  await session.click(shell, "#chrome-address");
  await session.type(shell, "#chrome-address", "mem");
  await clickUntil(`//*[@id="nt-suggest"]//*[contains(@class, "row")][.//*[@class="row-label" and text()="Memory"]]`,
    async () => (await titles()).join() === "Memory · this computer", "the Memory tab");
  await session.findView((url) => url.startsWith("memory://localhost/"), "the Memory page loads in the tab");

  // The new-tab button adds a tab, where typing "chats" opens Chat; clicking
  // the first tab brings Memory back.
  await session.click(shell, "#chrome-new", "the new-tab button");
  await waitFor(async () => (await titles()).length === 2 && (await activeTitle()) === "New tab", "a second tab");
  await session.type(shell, "#chrome-address", "chats");
  await clickUntil(`//*[@id="nt-suggest"]//*[contains(@class, "row")][contains(., "Talk with your assistant")]`,
    async () => (await titles()).join() === "Memory · this computer,Chat · this computer", "the Chat tab");
  const chat = (await session.findView((url) => url.endsWith("#app=chat"), "the Chat page loads in its tab")).handle;

  // "Continue with ChatGPT" hands the sign-in page to the system browser:
  // the page opens it only after the program answered, so no click is still
  // under way when it asks, and it never shows inside the tab.
  // Each click is repeated until the page shows what it should bring, as a
  // person clicks again on a control the page was still drawing.
  const clickUntilIn = (handle, css, shows, what) => waitFor(async () => {
    if (await shows()) return true;
    await session.click(handle, css, what).catch(() => {});
    return waitFor(shows, what, 5_000).catch(() => false);
  }, what, 90_000);
  const providers = () => session.run(chat, `return document.querySelector(".chat-providers")?.innerText ?? ""`);
  await clickUntilIn(chat, `//button[normalize-space()="New conversation"]`,
    async () => (await session.run(chat, "return location.href")).includes("conversation="), "a new conversation");
  await clickUntilIn(chat, `//button[normalize-space()="Details"]`, async () => (await providers()).includes("Continue with ChatGPT"),
    "the conversation's providers");
  await clickUntilIn(chat, `//*[contains(@class, "chat-provider")][contains(., "ChatGPT")]//button[normalize-space()="Continue with ChatGPT"]`,
    async () => (await providers()).includes("Waiting for the sign-in to finish"), "the ChatGPT sign-in started");
  await waitFor(async () => openedAddresses().length > 0, "the sign-in address handed to the system browser", 30_000);
  const [signin, ...more] = openedAddresses();
  assert.ok(signin.startsWith("https://127.0.0.1:9/"), signin);
  assert.ok(new URL(signin).searchParams.get("code_challenge"), signin);
  assert.deepEqual(more, [], "the address is handed over once");
  for (const handle of await session.handles()) {
    const url = await session.run(handle, "return location.href");
    assert.ok(!url.startsWith("https://127.0.0.1:9/"), `a view shows the sign-in page: ${url}`);
  }
  await waitFor(async () => (await session.run(chat, `return document.querySelector(".chat-providers")?.textContent ?? ""`))
    .includes("A ChatGPT sign-in page opened in your browser."), "the panel following the sign-in");
  writeFileSync(join(shots, "desktop-person-chatgpt-signin.png"), await session.screenshot(chat));
  await clickUntil("#chrome-tabs .tab[data-kind='memory']", async () => (await activeTitle()) === "Memory · this computer",
    "Memory in front again");

  // The sidebar opens from its button and keeps the favourite starred here.
  await session.click(shell, "#chrome-sidebar", "the sidebar button");
  await waitFor(() => session.run(shell, `return !document.getElementById("sidebar").hidden`), "the sidebar");
  await session.click(shell, "#chrome-favorite", "the favourite star");
  await waitFor(async () => (await session.run(shell,
    `return document.getElementById("sb-favorite-list").textContent`)).includes("Memory"), "the favourite in the sidebar");
  writeFileSync(join(shots, "desktop-person-shell.png"), await session.screenshot(shell));

  // The launcher's Marketplace lists every entry of the catalogue, each card
  // drawn with its name and its button, in a dialog that grows to hold them.
  await session.click(shell, "#chrome-launcher", "the launcher button");
  const popup = (await session.findView((url) => url.endsWith("/popup.html"), "the popup's page")).handle;
  await session.click(popup, '#popup [data-act="marketplace"]', "the launcher's Marketplace");
  // Each card that the list shows whole is where a click lands on it: the
  // list is not squeezed to nothing under the search.
  const cards = () => session.run(shell, `const list = document.querySelector("#marketplace-dialog[open] .marketplace-list");
    if (!list) return [];
    const shown = list.getBoundingClientRect();
    return [...list.querySelectorAll(".marketplace-card")].map((card) => {
      const r = card.getBoundingClientRect();
      const whole = r.top >= shown.top && r.bottom <= shown.bottom;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [card.dataset.entry, whole && card.contains(hit)];
    })`);
  await waitFor(async () => (await cards()).length === 7, "the marketplace's seven entries");
  const reachable = (await cards()).filter(([, shown]) => shown).map(([entry]) => entry);
  assert.ok(reachable.length >= 3, `the marketplace shows ${reachable.length ? reachable.join(", ") : "no card"} whole`);
  writeFileSync(join(shots, "desktop-person-marketplace.png"), await session.screenshot(shell));
  await session.click(shell, "#marketplace-dialog .marketplace-close", "the marketplace's Close");
  await waitFor(() => session.run(shell, `return !document.getElementById("marketplace-dialog").open`), "the marketplace closed");

  // Closing Chat from its own button leaves Memory in front.
  await session.click(shell, `//*[@id="chrome-tabs"]//*[contains(@class, "tab")][contains(., "Chat")]//button[contains(@class, "tab-close")]`,
    "Chat's close button");
  await waitFor(async () => (await titles()).join() === "Memory · this computer", "the Chat tab closed");

  // Corvana sends the person to Devices at its form for granting a folder
  // ("#grant"), which the Devices page takes and clears from its address:
  // the field follows the page, in a new Devices tab and again when the open
  // tab is moved within its page.
  const activeKind = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected")?.dataset.kind`);
  await session.click(shell, "#chrome-new", "the new-tab button");
  await waitFor(async () => (await activeTitle()) === "New tab", "a new tab for Corvana");
  await session.type(shell, "#chrome-address", "corvana");
  await clickUntil(`//*[@id="nt-suggest"]//*[contains(@class, "row")][contains(., "Your applications, releases")]`,
    async () => (await activeKind()) === "corvana", "the Corvana tab");
  const corvana = (await session.findView((url) => url.startsWith("corvana://localhost/"), "the Corvana page loads in its tab")).handle;
  const HOME = "devices://localhost/";
  // Every address the program reports for the Devices tab, heard beside the chrome's own listener.
  await session.run(shell, `window.__reported = [];
    return window.__elvast.listen("site-changed", (event) => {
      if (event.payload.url.startsWith("${HOME}")) window.__reported.push(event.payload.url);
    }).then(() => true)`);
  const fieldValue = () => session.run(shell, `return document.getElementById("chrome-address").value`);
  const reported = () => session.run(shell, "return window.__reported");
  for (const round of ["a new Devices tab", "the open Devices tab"]) {
    // The button a blocked job shows, clicked as a person clicks it.
    await session.run(corvana, `document.getElementById("open-devices-probe")?.remove();
      const probe = document.body.appendChild(document.createElement("button"));
      probe.id = "open-devices-probe";
      probe.textContent = "Open Devices";
      probe.style.cssText = "position:fixed;left:20px;bottom:20px;z-index:99";
      probe.onclick = () => window.open("/?desktop=devices", "_blank");`);
    await session.click(corvana, "#open-devices-probe", "Corvana's Open Devices");
    const devices = (await session.findView((url) => url.startsWith(HOME), "the Devices page")).handle;
    await waitFor(() => session.run(devices, `return location.href === "${HOME}" &&
      document.activeElement?.closest('form[data-form="grant"]') !== null`), `${round} at its grant form`);
    await waitFor(async () => (await reported()).at(-1) === HOME && (await fieldValue()) === HOME, `the address without #grant (${round})`,
      10_000).catch(async (error) => {
      throw new Error(`${error.message}: the field shows ${await fieldValue()}; reported ${JSON.stringify(await reported())}`);
    });
    writeFileSync(join(shots, "desktop-person-devices-grant.png"), await session.screenshot(shell));
    await session.run(devices, "document.activeElement?.blur()");
    await clickUntil("#chrome-tabs .tab[data-kind='corvana']", async () => (await activeKind()) === "corvana", "Corvana in front again");
  }
  for (const kind of ["devices", "corvana"]) {
    await session.click(shell, `#chrome-tabs .tab[data-kind='${kind}'] .tab-close`, `the ${kind} tab's close button`);
  }
  await waitFor(async () => (await titles()).join() === "Memory · this computer", "Devices and Corvana closed");

  // A website that cannot be reached (a loopback port the system just handed
  // out and took back, where nothing listens): the engine's failure reaches the
  // shell page, which says why in place of the tab's page and keeps the address.
  const dead = `http://127.0.0.1:${await freePort()}/form`;
  await session.click(shell, "#chrome-new", "the new-tab button");
  await waitFor(async () => (await activeTitle()) === "New tab", "a new tab for the website");
  await session.type(shell, "#chrome-address", `${dead}\uE007`);
  await waitFor(() => session.run(shell, `return !document.getElementById("load-failed").hidden`), "the page about the failure", 30_000);
  assert.equal(await session.run(shell, `return document.getElementById("load-failed-title").textContent`), "This website refused to connect");
  assert.equal(await session.run(shell, `return document.getElementById("load-failed-address").textContent`), dead);
  assert.equal(await session.run(shell, `return document.getElementById("chrome-address").value`), dead);
  assert.deepEqual(await session.run(shell, `return ["chrome-back", "chrome-forward"].map((id) => document.getElementById(id).disabled)`),
    [true, true], "a first address that failed leaves nowhere to go back or forward to");
  writeFileSync(join(shots, "desktop-person-site-refused.png"), await session.screenshot(shell));

  // The site comes up at that address: Try again loads it where the page
  // about the failure stood, and the tab takes the site's own name.
  const site = createHttpServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    response.end(`<!doctype html><title>Site ${path}</title><body style="font:18px sans-serif;margin:40px"><h1>The site's page ${path}</h1>`);
  });
  await check.listen(site, Number(new URL(dead).port));
  const failureShown = () => session.run(shell, `return !document.getElementById("load-failed").hidden`);
  const toolbar = () => session.run(shell, `return ["chrome-back", "chrome-forward"].map((id) => document.getElementById(id).disabled)`);
  await session.click(shell, "#load-failed-retry", "Try again");
  await waitFor(async () => !(await failureShown()) && (await activeTitle()) === "Site /form", "the site's page after Try again", 30_000);
  writeFileSync(join(shots, "desktop-person-site-again.png"), await session.screenshot(shell));

  // A second address that fails, in the same tab: "Go back" leaves the page
  // about it for the page before.
  const gone = `http://127.0.0.1:${await freePort()}/gone`;
  await session.click(shell, "#chrome-address");
  await session.run(shell, `document.getElementById("chrome-address").value = ""`);
  await session.type(shell, "#chrome-address", `${gone}\uE007`);
  await waitFor(async () => (await failureShown()) &&
    (await session.run(shell, `return document.getElementById("load-failed-address").textContent`)) === gone,
  "the page about the second failure", 30_000);
  await session.click(shell, "#load-failed-back", "Go back");
  await waitFor(async () => !(await failureShown()) && (await activeTitle()) === "Site /form", "the page before after Go back", 30_000);
  await waitFor(async () => (await toolbar()).join() === "true,false", "only Forward open after Go back to the tab's first page");
  writeFileSync(join(shots, "desktop-person-site-back.png"), await session.screenshot(shell));

  // Forward returns to the address that failed: it is tried again and, still
  // unreachable, brings the page about it back; Back leaves it once more.
  await session.click(shell, "#chrome-forward", "Forward");
  await waitFor(async () => (await failureShown()) &&
    (await session.run(shell, `return document.getElementById("load-failed-address").textContent`)) === gone,
  "the page about the failure after Forward", 30_000);
  assert.equal(await session.run(shell, `return document.getElementById("chrome-address").value`), gone);
  await waitFor(async () => (await toolbar()).join() === "false,true", "only Back open on the failed address again");
  writeFileSync(join(shots, "desktop-person-site-forward.png"), await session.screenshot(shell));
  await session.click(shell, "#chrome-back", "Back");
  await waitFor(async () => !(await failureShown()) && (await activeTitle()) === "Site /form", "the page before after Back", 30_000);

  // A site whose certificate nothing trusts (made here, not the fixture's,
  // which test mode trusts) is never shown nor passed over: the page about it
  // keeps the address, and "Go back" returns to the page before.
  const untrustedFolder = join(work, "untrusted");
  mkdirSync(untrustedFolder);
  makeCertificate(untrustedFolder);
  const untrusted = createHttpsServer({ key: readFileSync(join(untrustedFolder, "key.pem")), cert: readFileSync(join(untrustedFolder, "cert.pem")) },
    (request, response) => response.end("<title>Secret</title><p>never shown</p>"));
  const secret = `https://127.0.0.1:${await check.listen(untrusted)}/account`;
  await session.click(shell, "#chrome-address");
  await session.run(shell, `document.getElementById("chrome-address").value = ""`);
  await session.type(shell, "#chrome-address", `${secret}\uE007`);
  await waitFor(async () => (await failureShown()) &&
    (await session.run(shell, `return document.getElementById("load-failed-address").textContent`)) === secret,
  "the page about the untrusted certificate", 30_000);
  const shown = await session.run(shell, `return ["load-failed-title", "load-failed-reason", "chrome-address"]
    .map((id) => document.getElementById(id)).map((e) => e.value ?? e.textContent)
    .concat(document.querySelector("#load-failed .lf-detail")?.textContent ?? "no details")`);
  assert.equal(shown[0], "This website\u2019s certificate is not trusted", `the page about the untrusted certificate: ${shown[0]} (${shown[3]})`);
  assert.match(shown[1], /could not prove that it is the site it claims to be/);
  assert.equal(shown[2], secret, "the address field kept the untrusted address");
  assert.notEqual(await activeTitle(), "Secret", "the untrusted site's page was shown");
  writeFileSync(join(shots, "desktop-person-site-certificate.png"), await session.screenshot(shell));
  await session.click(shell, "#load-failed-back", "Go back");
  await waitFor(async () => !(await failureShown()) && (await activeTitle()) === "Site /form", "the page before the untrusted site", 30_000);
  await new Promise((resolve) => site.close(resolve));

  // Started again for Games while the window is open on the same data folder,
  // the program opens nothing of its own: the open window takes Games, and
  // the second start ends at once.
  const second = spawnSync(elvast, ["--fixture", fixture, "--open", "games"], { encoding: "utf8", timeout: 60_000 });
  assert.equal(second.status, 0, `the second start: ${second.stdout}${second.stderr}${second.error ?? ""}`);
  assert.match(second.stdout, /already open with this data folder/);
  await waitFor(async () => (await activeTitle()) === "Games", "the open window showing Games for the second start", 30_000);
  await waitFor(() => session.run(shell, `return !document.getElementById("games").hidden`), "the Games page in the open window");
  writeFileSync(join(shots, "desktop-person-games-handed-over.png"), await session.screenshot(shell));

  await session.close();

  // Started for Games in any of its three ways, the window shows the Games
  // tab. Each start leaves another tab in front as it quits, so the next one
  // cannot find Games in front only because the saved tabs had it there.
  for (const [at, games] of [["--open", "games"], ["--open", "game:room"], ["--games"]].entries()) {
    session = await check.start(elvast, ["--fixture", fixture, ...games]);
    const shell = await shellView(session, `the shell page with ${games.join(" ")}`);
    const selected = () => session.run(shell, `return document.querySelector("#chrome-tabs .tab.selected .tab-title")?.textContent`);
    await waitFor(async () => (await selected()) === "Games", `the Games tab in front with ${games.join(" ")}`);
    const restored = await session.run(shell, `return [...document.querySelectorAll("#chrome-tabs .tab .tab-title")].map((t) => t.textContent)`);
    assert.ok(!restored.includes("This page could not be opened"), `the website's tab came back under its own name: ${restored}`);
    await waitFor(() => session.run(shell, `return !document.getElementById("games").hidden`), "the Games page");
    if (at === 0) writeFileSync(join(shots, "desktop-person-games.png"), await session.screenshot(shell));
    await session.click(shell, `//*[@id="chrome-tabs"]//*[contains(concat(" ", @class, " "), " tab ")][not(.//*[@class="tab-title" and text()="Games"])]`, "a tab besides Games");
    await waitFor(async () => (await selected()) !== "Games", "another tab in front");
    await session.invoke(shell, "desktop_window", { action: "closeConfirmed" }).catch(() => null);
    await waitFor(async () => session.handles().then(() => false, () => true), "the program to quit", 30_000);
    await session.close();
  }
});
