// The desktop web view driven as a test harness drives it: WebKitWebDriver
// starts the program in test mode, and every view it lists answers, the shell
// page with its command bridge in place; a screenshot of each is saved.
// Usage (on a display): node webdriver_check.mjs <elvast> <screenshot folder>
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [elvast, shots] = process.argv.slice(2);
const fail = (why) => {
  console.error(`FAIL: ${why}`);
  process.exitCode = 1;
};

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const work = mkdtempSync(join(tmpdir(), "elvast-webdriver-"));
const fixture = join(work, "fixture");
mkdirSync(fixture);
execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
  "/CN=127.0.0.1", "-days", "1", "-keyout", join(fixture, "key.pem"), "-out", join(fixture, "cert.pem")], { stdio: "ignore" });
writeFileSync(join(fixture, "fixture.json"), JSON.stringify({
  origin: "https://127.0.0.1:9", content: "https://127.0.0.1:9/", certificate: "cert.pem", data: join(work, "data"),
}));
process.env.XDG_DATA_HOME = join(work, "xdg");
process.env.XDG_CONFIG_HOME = join(work, "xdg-config");

const port = await freePort();
const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: "ignore" });
const base = `http://127.0.0.1:${port}`;
const call = async (method, path, body) => {
  const response = await fetch(base + path, {
    method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let session;
try {
  for (let tries = 0; ; ++tries) {
    try { await call("GET", "/status"); break; } catch (error) { if (tries > 100) throw error; await sleep(100); }
  }
  ({ sessionId: session } = await call("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: elvast, args: ["--fixture", fixture] } } },
  }));
  let shell;
  for (let tries = 0; tries < 100 && !shell; ++tries) {
    for (const handle of await call("GET", `/session/${session}/window/handles`)) {
      await call("POST", `/session/${session}/window`, { handle });
      const [state, url, bridge] = await call("POST", `/session/${session}/execute/sync`, {
        script: "return [document.readyState, location.href, typeof window.__elvast]", args: [],
      });
      if (state === "complete" && url === "elvast://localhost/index.html") shell = { handle, bridge };
    }
    if (!shell) await sleep(200);
  }
  if (!shell) throw new Error("no view shows the shell page");
  if (shell.bridge !== "object") fail(`the shell page has no command bridge (${shell.bridge})`);
  const handles = await call("GET", `/session/${session}/window/handles`);
  for (const [index, handle] of handles.entries()) {
    await call("POST", `/session/${session}/window`, { handle });
    const png = await call("GET", `/session/${session}/screenshot`);
    writeFileSync(join(shots, `webdriver-view-${index}.png`), Buffer.from(png, "base64"));
  }
  console.log(`ok: ${handles.length} view(s)`);
} catch (error) {
  fail(error.message);
} finally {
  if (session) await call("DELETE", `/session/${session}`).catch(() => {});
  driver.kill();
  rmSync(work, { recursive: true, force: true });
}
