/*
 * Checks the verification end to end in a browser found on the computer, and its searching,
 * decoding and judging on their own. The fixture fills one VerificationInput with in-memory
 * storage and data holding a single source branch; a test adds release files, changes what it
 * needs and runs verify_release_in_browser. Tests that need a real browser skip themselves when
 * none is found, while others put a small program in its place. A branch count of one after a run
 * shows that no scratch copy is left.
 */
#include "delivery/runtime/release_verification.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/base64.h"
#include "core/temp_folder.h"
#include "delivery/runtime/test_release_sources.h"
#include "platform/loopback_site.h"
#include "threads/clock.h"

namespace elvast::delivery {
namespace {

// This list is the browser's whole environment, so variables beyond these four don't reach it
// unless a test adds them; a name that is unset is left out rather than passed empty.
std::vector<std::pair<std::string, std::string>> browser_environment() {
  std::vector<std::pair<std::string, std::string>> environment;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "LANG"}) {
    if (const char* value = std::getenv(name)) environment.emplace_back(name, value);
  }
  return environment;
}

class ReleaseVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as the program does at start: a browser that ended closes its channel
    input_.release_storage = storage_;
    input_.app_data = data_;
    input_.profile_folder = folder_ / "verify-profile";
    input_.environment = browser_environment();
    // The note's text, "kept", is what the test pages show when they reach the scratch copy of
    // this branch.
    input_.source_branch_id = data_->add_branch("p1", {{"notes.n1", Json{{"id", "n1"}, {"text", "kept"}}}});
    input_.browser = find_verification_browser();
  }

  bool have_browser() const { return input_.browser.has_value(); }

  std::shared_ptr<testing::MemoryReleaseStorage> storage_ = std::make_shared<testing::MemoryReleaseStorage>();
  std::shared_ptr<testing::MemoryAppData> data_ = std::make_shared<testing::MemoryAppData>();
  // Declared before input_, so input_ goes first on teardown, along with a shared browser it may
  // still hold.
  TempFolder folder_;
  VerificationInput input_;
};

// A click reads note n1 and then posts an empty note, so #count turns from 0 to "kept 201" only if
// the read gives the branch's text and the write is answered with 201.
const char* kEntry = R"(<!doctype html><html><body><h1 id="title">Timer</h1>
<button id="go">Go</button><p id="count">0</p>
<script>
document.getElementById("go").onclick = async () => {
  const answer = await fetch("/elvast/data/notes/n1");
  const note = await answer.json();
  const made = await fetch("/elvast/data/notes", {method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"});
  document.getElementById("count").textContent = `${note.text} ${made.status}`;
};
</script></body></html>)";

// One check passes and three fail in different ways: one asserts nothing, one exports no function,
// one expects a list the page lacks. That makes the status "failed", yet the call still returns a
// result and no error.
TEST_F(ReleaseVerificationTest, ChecksRunInARealBrowserAgainstScratchData) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  input_.files = storage_->add_files(
      "index.html",
      {{"index.html", kEntry},
       {"elvast/checks/reads-data.js",
        "export default async (t) => { await t.click('#go'); await t.wait(() => t.text('#count') === 'kept 201'); }"},
       {"elvast/checks/silent.js", "export default async (t) => { await t.wait(10); }"},
       {"elvast/checks/not-a-function.js", "export default 5;"},
       {"elvast/checks/fails.js", "export default (t) => { t.expect(t.$$('li').length > 0, 'A list is shown \u2713'); }"}});
  auto result = verify_release_in_browser(input_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["status"], "failed");
  EXPECT_EQ((*result)["browser"], input_.browser->label);
  EXPECT_EQ((*result)["artifactId"], storage_->artifact_id(input_.files));
  std::map<std::string, Json> checks;
  for (const Json& check : (*result)["checks"]) checks[check["name"]] = check;
  // Four check files and the three built-in checks.
  ASSERT_EQ(checks.size(), 7u) << result->dump();
  EXPECT_TRUE(checks["entry-loads"]["passed"]);
  EXPECT_EQ(checks["checks-present"]["detail"], "4 check file(s) under elvast/checks/");
  EXPECT_TRUE(checks["elvast/checks/reads-data.js"]["passed"]) << checks["elvast/checks/reads-data.js"].dump();
  EXPECT_NE(checks["elvast/checks/silent.js"]["detail"].get<std::string>().find(
                "The check must assert behavior with t.expect or t.wait(condition)."),
            std::string::npos);
  EXPECT_NE(checks["elvast/checks/not-a-function.js"]["detail"].get<std::string>().find(
                "The check does not export a default async function"),
            std::string::npos);
  // The check mark outside ASCII has to survive the base64 and the UTF-8 handling of the printed
  // page.
  EXPECT_NE(checks["elvast/checks/fails.js"]["detail"].get<std::string>().find("A list is shown \u2713"),
            std::string::npos);
  EXPECT_TRUE(checks["no-page-errors"]["passed"]);
  // The scratch copy is gone; the source branch is untouched.
  EXPECT_EQ(data_->branch_count(), 1u);
}

// A page whose workers (one of each kind) read the release's data shows what
// each read: a worker's requests to the release carry the page's key, and
// its request to another origin carries none. The page's clock runs ahead
// while its workers start, which a busy computer makes slow: the check waits
// long for them.
TEST_F(ReleaseVerificationTest, EachKindOfWorkerReachesTheReleasesDataAndNothingElseGetsTheKey) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  LoopbackSite elsewhere({{"/from-dedicated", LoopbackSite::answer("", "ok")},
                          {"/from-shared", LoopbackSite::answer("", "ok")},
                          {"/from-service", LoopbackSite::answer("", "ok")}});
  // fmt turns doubled braces into single ones, and the lone {} takes the other origin. A worker
  // that reaches both places gives "kept opaque": the note's text, then the type of a no-cors
  // answer from elsewhere. A refused read shows its status, and a failed fetch shows "unreached".
  const std::string read = fmt::format(R"(async function read(kind) {{
  const answer = await fetch("/elvast/data/notes/n1");
  const note = answer.ok ? (await answer.json()).text : `refused ${{answer.status}}`;
  const away = await fetch(`{}/from-${{kind}}`, {{mode: "no-cors"}}).then(r => r.type, () => "unreached");
  return `${{note}} ${{away}}`;
}})",
                                       elsewhere.origin());
  // Each paragraph says "waiting" until its worker answers, which is what the check waits on. The
  // service worker is messaged only after ready resolves, since before that there may be no active
  // worker to take the message.
  input_.files = storage_->add_files(
      "index.html",
      {{"index.html", R"(<!doctype html><body>
<p id="dedicated">waiting</p><p id="shared">waiting</p><p id="service">waiting</p><script>
const show = (kind) => (event) => { document.getElementById(kind).textContent = event.data; };
new Worker("dedicated.js").onmessage = show("dedicated");
const shared = new SharedWorker("shared.js");
shared.port.onmessage = show("shared");
navigator.serviceWorker.onmessage = show("service");
navigator.serviceWorker.register("service.js").then(() => navigator.serviceWorker.ready)
  .then((registration) => registration.active.postMessage("read"));
</script></body>)"},
       {"read.js", read},
       {"dedicated.js", "importScripts('read.js'); read('dedicated').then(postMessage);"},
       {"shared.js", "importScripts('read.js'); onconnect = (event) => read('shared').then((text) => event.ports[0].postMessage(text));"},
       {"service.js", "importScripts('read.js'); addEventListener('message', (event) => "
                      "event.waitUntil(read('service').then((text) => event.source.postMessage(text))));"},
       {"elvast/checks/workers-read-data.js",
        "export default async (t) => { const read = () => ['#dedicated', '#shared', '#service'].map(t.text).join(', ');"
        " await t.wait(() => !read().includes('waiting'), 15000);"
        " t.expect(read() === 'kept opaque, kept opaque, kept opaque', `the workers read ${read()}`); }"}});
  auto result = verify_release_in_browser(input_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["status"], "passed") << result->dump();
  // One request from each worker must have arrived, or the search for the key below would hold
  // with nothing to look at.
  for (const char* path : {"/from-dedicated", "/from-shared", "/from-service"}) EXPECT_EQ(elsewhere.asked_for(path), 1u) << path;
  for (const auto& head : elsewhere.heads()) EXPECT_EQ(ascii_lower(head).find("elvast-release-key"), std::string::npos) << head;
}

TEST_F(ReleaseVerificationTest, AReleaseWithoutChecksFailsAndPageErrorsAreReported) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  // The error is thrown 20 ms after the load event, outside any check, so only the watch for page
  // errors can report it.
  input_.files = storage_->add_files(
      "index.html", {{"index.html", "<!doctype html><body><p>x</p><script>"
                     "addEventListener('load', () => setTimeout(() => { throw new Error('boom'); }, 20));"
                     "</script></body>"}});
  auto result = verify_release_in_browser(input_);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["status"], "failed");
  const Json& checks = (*result)["checks"];
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1]["detail"],
            "No check files under elvast/checks/. Every requested behaviour needs a check that fails without it.");
  EXPECT_FALSE(checks[2]["passed"]);
  EXPECT_NE(checks[2]["detail"].get<std::string>().find("boom"), std::string::npos);
}

TEST_F(ReleaseVerificationTest, AStopRequestEndsTheBrowserAndCleansUp) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  input_.files = storage_->add_files("index.html", {{"index.html", kEntry}});
  // Asks to stop from the first look, so the run ends without waiting for results.
  input_.stop_requested = [] { return true; };
  EXPECT_EQ(verify_release_in_browser(input_).error(), api_error(499, "Verification was stopped."));
  EXPECT_EQ(data_->branch_count(), 1u);
}

TEST_F(ReleaseVerificationTest, NothingStartsWithoutABrowserOrWithAlteredFiles) {
  input_.files = storage_->add_files("index.html", {{"index.html", kEntry}});
  input_.browser = VerificationBrowser{"/bin/true", "browser"};
  // The storage now refuses the files with 409, which comes before the scratch branch is copied.
  storage_->corrupt(kEntry);
  EXPECT_EQ(verify_release_in_browser(input_).error().status, 409);
  EXPECT_EQ(data_->branch_count(), 1u);
  // A browser that prints nothing never reached the page.
  storage_->add_files("index.html", {{"index.html", kEntry}});
  EXPECT_EQ(verify_release_in_browser(input_).error(),
            api_error(502, "The browser did not reach the verification page (no results in the document)."));
  EXPECT_EQ(data_->branch_count(), 1u);
}

// Verifications share one browser, and each sees a browser of its own: a
// check that finds what the one before it stored fails.
TEST_F(ReleaseVerificationTest, VerificationsShareOneBrowserButNothingElse) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  // A temporary folder of the test's own, so what the browser puts there can be counted and seen
  // to go.
  const std::filesystem::path temporary = folder_ / "tmp";
  std::filesystem::create_directories(temporary);
  input_.environment.emplace_back("TMPDIR", temporary.string());
  // The check expects no stored item and no cookie, then leaves both behind. The cookie's max-age
  // of 600 seconds keeps it from expiring before a later run could see it.
  input_.files = storage_->add_files(
      "index.html",
      {{"index.html", kEntry},
       {"elvast/checks/fresh.js",
        "export default (t) => { t.expect(localStorage.getItem('seen') === null && !document.cookie, 'fresh');"
        " localStorage.setItem('seen', '1'); document.cookie = 'seen=1; max-age=600'; }"}});
  // An idle limit of an hour keeps the browser from being ended between the runs.
  auto browsers = std::make_shared<VerificationBrowsers>(std::chrono::hours(1));
  input_.browsers = browsers;
  std::expected<Json, ApiError> first, second;
  // Two runs may overlap and share input_, which they only read; each thread writes its own
  // result, and both are looked at after the join. The third run starts later, so it would find
  // anything the first two had left.
  std::thread other([&] { second = verify_release_in_browser(input_); });
  first = verify_release_in_browser(input_);
  other.join();
  auto third = verify_release_in_browser(input_);
  for (const auto* result : {&first, &second, &third}) {
    ASSERT_TRUE(*result) << result->error().message;
    EXPECT_EQ((**result)["status"], "passed") << (*result)->dump();
  }
  EXPECT_EQ(browsers->started(), 1u);
  EXPECT_EQ(browsers->running(), 1u);
  EXPECT_EQ(data_->branch_count(), 1u);
  // The browser's own files and sockets went into a folder of its own.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary), {}), 1);
  // Both handles have to go: the browser ends with the last one, and its folders are empty only
  // after that.
  browsers.reset();
  input_.browsers.reset();
  EXPECT_TRUE(std::filesystem::is_empty(input_.profile_folder));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(ReleaseVerificationTest, AnIdleBrowserIsEndedAndTheNextVerificationStartsAnother) {
  if (!have_browser()) GTEST_SKIP() << "no browser on this computer";
  input_.files = storage_->add_files(
      "index.html", {{"index.html", kEntry},
                     {"elvast/checks/title.js", "export default (t) => { t.expect(t.text('#title') === 'Timer', 'title'); }"}});
  // With no idle time allowed, the browser should end soon after each run, so the second round has
  // to start another and started() equals the round.
  input_.browsers = std::make_shared<VerificationBrowsers>(std::chrono::milliseconds(0));
  for (int round = 1; round <= 2; ++round) {
    auto result = verify_release_in_browser(input_);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["status"], "passed");
    EXPECT_EQ(input_.browsers->started(), static_cast<std::size_t>(round));
    // The browser ends on its own some time after the result, so this polls for up to 600 times 50
    // ms, 30 seconds.
    for (int waited = 0; input_.browsers->running() > 0 && waited < 600; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(input_.browsers->running(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(input_.profile_folder));
  }
}

TEST(VerificationBrowserTemporaryTest, ASocketPathThatWouldNotFitFallsBackToTheSystemFolder) {
  // 61 characters with the slash, too long once a socket's name is added below it. The empty and
  // the relative path fall back as well.
  const std::string long_folder = "/" + std::string(60, 'x');
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {"/home/a/tmp", "/home/a/tmp"}, {"", "/tmp"}, {"relative/tmp", "/tmp"}, {long_folder, "/tmp"}};
  for (const auto& [preferred, chosen] : cases) EXPECT_EQ(browser_temporary_parent(preferred), chosen) << preferred;
}

// A process that left the browser's group may hold its output open; the
// verification still ends soon after the browser does.
TEST_F(ReleaseVerificationTest, AnOutputHeldOpenOutsideTheBrowserIsNotWaitedFor) {
  const std::filesystem::path browser = folder_ / "browser.sh";
  const std::filesystem::path pid = folder_ / "held.pid";
  // setsid moves the sleep into a session of its own, out of reach of a signal to the browser's
  // process group, while it keeps the script's output open for 60 seconds. The script itself ends
  // at once and leaves the sleeper's process id in a file.
  std::ofstream(browser) << "#!/bin/sh\nsetsid sleep 60 &\necho $! > '" << pid.string() << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  input_.browser = VerificationBrowser{browser, "browser"};
  input_.files = storage_->add_files("index.html", {{"index.html", kEntry}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(verify_release_in_browser(input_).error().status, 502);
  // Far less than the minute the held output stays open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  std::ifstream held(pid);
  pid_t holder = 0;
  // Ends the sleeper so that it doesn't outlive the test. The id must be above zero, because kill
  // with 0 would signal the test's own process group.
  if (held >> holder && holder > 0) ::kill(holder, SIGKILL);
}

TEST(BrowserSearch, NamedFileFirstThenEdgeBeforeChrome) {
  TempFolder folder;
  for (const char* name : {"named", "edge", "chrome"}) std::ofstream(folder / name) << "x";
  std::filesystem::create_directory(folder / "a-folder");
  BrowserSearch search;
  search.chromium = false;
  search.fixed = {{folder / "missing-edge", "Microsoft Edge"}, {folder / "chrome", "Google Chrome"}};
  search.named = (folder / "named").string();
  EXPECT_EQ(find_verification_browser(search)->label, "browser");
  // A folder is no regular file and the first fixed path is missing, so the search goes on to
  // Chrome.
  search.named = (folder / "a-folder").string();
  EXPECT_EQ(find_verification_browser(search)->label, "Google Chrome");
  search.fixed.insert(search.fixed.begin(), {folder / "edge", "Microsoft Edge"});
  EXPECT_EQ(find_verification_browser(search)->path, folder / "edge");
  search.fixed.clear();
  EXPECT_FALSE(find_verification_browser(search));
}

// Puts the text where read_results_document looks for it: between the tag with the elvast-results
// id and its closing tag.
std::string printed(std::string_view inner) {
  return "<html><body><pre id=\"elvast-results\">" + std::string(inner) + "</pre></body></html>";
}

TEST(ResultsDocument, IsReadOutOfThePrintedPage) {
  const std::string document = R"({"results":[{"name":"caf\u00e9","passed":true}]})";
  const std::string encoded = base64_encode(document);
  std::string split;
  // Breaks the text into lines of ten to show that white space inside it is skipped. The 48 bytes
  // of JSON make 64 characters: six full lines and one of four.
  for (std::size_t i = 0; i < encoded.size(); i += 10) split += encoded.substr(i, 10) + "\n";
  while (split.ends_with("=\n")) split.erase(split.size() - 2, 1);
  EXPECT_EQ(read_results_document(printed(split)).value()["results"][0]["name"], "caf\u00e9");

  struct Case {
    std::string output;
    std::string message;
  };
  // The cases go one step further each time: no id, no end of the tag, no closing tag, nothing but
  // white space, a character outside the alphabet, and last a text that decodes but doesn't parse.
  for (const Case& c : std::vector<Case>{
           {"<html></html>", "The browser did not reach the verification page (no results in the document)."},
           {"<pre id=\"elvast-results\"", "The verification page is malformed."},
           {"<pre id=\"elvast-results\">abc", "The verification page is incomplete."},
           {printed("  \n "), "The checks did not finish inside the browser's time budget."},
           {printed("ab-_"), "The verification results could not be decoded."},
           {printed(base64_encode("not json")), "The verification results are not JSON."}}) {
    auto read = read_results_document(c.output);
    ASSERT_FALSE(read) << c.output;
    EXPECT_EQ(read.error(), api_error(502, c.message));
  }
}

TEST(VerificationResult, PassesOnlyWithEveryBuiltInCheckPassed) {
  auto entry = [](const char* name, Json passed) { return Json{{"name", name}, {"passed", passed}}; };
  Json all{{"results", {entry("entry-loads", true), entry("checks-present", true), entry("no-page-errors", true)}}};
  EXPECT_EQ(verification_result(all, "b", "a")["status"], "passed");
  Json missing{{"results", {entry("entry-loads", true), entry("no-page-errors", true)}}};
  EXPECT_EQ(verification_result(missing, "b", "a")["status"], "failed");
  // A text in place of the boolean counts as not passed, even one that reads like yes.
  Json string_pass = all;
  string_pass["results"][1]["passed"] = "yes";
  EXPECT_EQ(verification_result(string_pass, "b", "a")["status"], "failed");
  // Neither an array nor an object without "results" gives checks, and no checks means failed.
  for (const Json& odd : {Json::array(), Json{{"other", 1}}}) {
    Json result = verification_result(odd, "b", "a");
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["checks"], Json::array());
  }
  // Name and detail are handed on whatever their type; only passed is forced to a boolean.
  EXPECT_EQ(check_from_result(Json{{"name", 3}, {"passed", "x"}, {"detail", {1}}}),
            (Json{{"detail", {1}}, {"name", 3}, {"passed", false}}));
  EXPECT_EQ(check_from_result(Json("odd")), (Json{{"detail", nullptr}, {"name", nullptr}, {"passed", false}}));
}

}  // namespace
}  // namespace elvast::delivery
