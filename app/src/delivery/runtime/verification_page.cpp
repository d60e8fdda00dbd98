/*
 * Builds the web page that tests a release inside a browser, and picks which of the release's
 * files are its checks. The page loads the release's entry in a frame, fetches the list of checks,
 * and, if the entry showed content, imports and runs them one after another against that same
 * frame. Results and page errors collect in two arrays that are encoded once at the end, and the
 * title then changes to mark the page as done. The C++ side fills in the time limit and lists the
 * check paths; everything else happens in the page's script.
 */
#include "delivery/runtime/verification_page.h"

#include <string_view>

namespace elvast::delivery {
namespace {

// The closing slash matters: it keeps a sibling such as "elvast/checks-old/a.js" from matching,
// and the prefix's length of 14 is where list_check_files starts looking for a deeper folder.
constexpr std::string_view kCheckFolder = "elvast/checks/";
// Stands in the template once, as the value of LIMIT. It is not valid JavaScript, so the script
// cannot run until verification_page has replaced it.
constexpr std::string_view kTimeoutMarker = "##TIMEOUT##";

// The page writes its results document, base64 of its UTF-8 bytes, into
// #elvast-results, where the verification reads it from the printed DOM.
constexpr std::string_view kPageTemplate = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Elvast verification</title>
<style>
body { margin: 0; font: 14px system-ui, sans-serif; }
iframe { width: 1024px; height: 720px; border: 0; }
pre { white-space: pre-wrap; }
</style>
</head>
<body>
<iframe id="app" title="release"></iframe>
<pre id="elvast-results"></pre>
<script>
(async () => {
  const LIMIT = ##TIMEOUT##;
  const frame = document.getElementById("app");
  const results = [];
  const errors = [];
  let assertions = 0;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const text = (value) => { try { return String(value); } catch (_) { return "unprintable"; } };

  function loadEntry() {
    return new Promise((resolve, reject) => {
      const guard = setTimeout(() => reject(new Error("The entry did not load within " + LIMIT + " ms")), LIMIT);
      frame.onload = () => {
        clearTimeout(guard);
        try {
          const win = frame.contentWindow;
          win.addEventListener("error", (event) => errors.push(event && event.message ? event.message : text(event)));
          win.addEventListener("unhandledrejection", (event) => {
            const reason = event ? event.reason : undefined;
            errors.push("Unhandled rejection: " + (reason && reason.message ? reason.message : text(reason)));
          });
        } catch (error) {
          errors.push("The frame could not be observed: " + text(error));
        }
        setTimeout(resolve, 100);
      };
      frame.src = "/?elvast=" + Date.now();
    });
  }

  function element(selector) {
    const found = frame.contentDocument.querySelector(selector);
    if (!found) throw new Error("No element matches " + selector);
    return found;
  }

  const t = {
    get window() { return frame.contentWindow; },
    get document() { return frame.contentDocument; },
    reload: loadEntry,
    $: element,
    $$: (selector) => Array.from(frame.contentDocument.querySelectorAll(selector)),
    async click(selector) { element(selector).click(); await sleep(30); },
    async type(selector, value) {
      const target = element(selector);
      const Event = frame.contentWindow.Event;
      target.focus();
      target.value = value;
      target.dispatchEvent(new Event("input", { bubbles: true }));
      target.dispatchEvent(new Event("change", { bubbles: true }));
      await sleep(30);
    },
    async select(selector, value) {
      const target = element(selector);
      target.value = value;
      target.dispatchEvent(new frame.contentWindow.Event("change", { bubbles: true }));
      await sleep(30);
    },
    text: (selector) => (element(selector).textContent || "").trim(),
    async wait(condition, limit = 5000) {
      if (typeof condition === "number") { await sleep(condition); return true; }
      const end = Date.now() + limit;
      let last;
      for (;;) {
        try {
          const value = await condition();
          if (value) { assertions += 1; return value; }
        } catch (error) {
          last = error;
        }
        if (Date.now() >= end) {
          throw new Error("Timed out waiting for a condition" + (last ? " (" + (last.message || text(last)) + ")" : ""));
        }
        await sleep(30);
      }
    },
    expect(condition, message) {
      if (!condition) throw new Error(message || "Expectation failed");
      assertions += 1;
    },
    fetch: (path, options) => frame.contentWindow.fetch(path, options),
  };

  let loaded = false;
  try {
    await loadEntry();
    const body = frame.contentDocument && frame.contentDocument.body;
    loaded = !!body && (body.children.length > 0 || (body.textContent || "").trim() !== "");
    results.push({ name: "entry-loads", passed: loaded,
                   detail: loaded ? "index loaded with content" : "The entry loaded without any content in <body>." });
  } catch (error) {
    results.push({ name: "entry-loads", passed: false, detail: error && error.message ? error.message : text(error) });
  }

  let checks = [];
  try {
    const answer = await (await fetch("/elvast/verify/checks")).json();
    checks = Array.isArray(answer.checks) ? answer.checks : [];
  } catch (error) {
    errors.push("checks list: " + text(error));
  }
  results.push({ name: "checks-present", passed: checks.length > 0,
                 detail: checks.length > 0 ? checks.length + " check file(s) under elvast/checks/"
                   : "No check files under elvast/checks/. Every requested behaviour needs a check that fails without it." });

  if (loaded) {
    for (const path of checks) {
      try {
        const module = await import("/" + path + "?v=" + Date.now());
        if (typeof module.default !== "function") throw new Error("The check does not export a default async function");
        assertions = 0;
        let timer;
        const limit = new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error("The check did not finish within " + LIMIT + " ms")), LIMIT);
        });
        try {
          await Promise.race([Promise.resolve().then(() => module.default(t)), limit]);
        } finally {
          clearTimeout(timer);
        }
        if (assertions <= 0) throw new Error("The check must assert behavior with t.expect or t.wait(condition).");
        results.push({ name: path, passed: true });
      } catch (error) {
        const detail = (error && (error.stack || error.message)) || text(error);
        results.push({ name: path, passed: false, detail: String(detail).slice(0, 2000) });
      }
    }
  }

  results.push({ name: "no-page-errors", passed: errors.length === 0, detail: errors.slice(0, 20).join("\n") });
  const json = JSON.stringify({ results, finishedAt: new Date().toISOString() });
  const bytes = new TextEncoder().encode(json);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  document.getElementById("elvast-results").textContent = btoa(binary);
  document.title = "elvast-verify-done";
})();
</script>
</body>
</html>
)html";

}  // namespace

// Gives the template with kCheckTimeoutMs written in, so the script begins with "const LIMIT =
// 20000;". The entry's load and each check are held to that limit separately, not to one shared
// budget. A check passes when its function finishes in time and at least one t.expect or
// t.wait(condition) succeeded; a plain t.wait(500) is a pause and does not count. The results are
// turned into UTF-8 bytes before btoa, which refuses characters above 255, and in pieces of 32,768
// bytes, because a single call can take just so many arguments.
std::string verification_page() {
  std::string page(kPageTemplate);
  // The marker has to stay in the template: without it find gives npos, and replace throws
  // std::out_of_range. One replacement is enough because the script reads the limit through LIMIT
  // everywhere else.
  const std::size_t marker = page.find(kTimeoutMarker);
  page.replace(marker, kTimeoutMarker.size(), std::to_string(kCheckTimeoutMs));
  return page;
}

// Keeps the order in which the settings hold the files, which is also the order the page runs a
// list in. Checks share one frame, so what an earlier check leaves behind is there for the next
// one unless it calls t.reload.
std::vector<std::string> list_check_files(const ReleaseServerSettings& settings) {
  std::vector<std::string> checks;
  for (const auto& [path, fingerprint] : settings.files.files) {
    // Both tests are case sensitive: "elvast/checks/timer.js" stays, while
    // "elvast/checks/timer.mjs" and "elvast/checks/notes.md" are passed over.
    if (!path.starts_with(kCheckFolder) || !path.ends_with(".js")) continue;
    // Looks for another slash after the prefix. "elvast/checks/lib/util.js" has one at position 17
    // and is left out, so helper modules can live in a subfolder without being run as checks.
    if (path.find('/', kCheckFolder.size()) != std::string::npos) continue;
    // The path goes out whole and without a leading slash, since the page puts "/" before it to
    // import the module and reports the result under the same path.
    checks.push_back(path);
  }
  // May be empty, which is no error here; the page itself reports "checks-present" as failed when
  // it is given no checks.
  return checks;
}

}  // namespace elvast::delivery
