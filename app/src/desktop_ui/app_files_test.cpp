/*
 * Checks the front-end file tables from their making to their use by a page. The fixture builds
 * every table from one embedded folder; the cases then compare the paths held, look files up by
 * path and by whole URL, and let a fake shell put page requests to the versioned table. A refusal
 * matters as much as a hit here: a request that the table does not hold exactly must get no
 * answer. The last case takes the desktop shell's start script apart and reads its options back as
 * JSON.
 */
#include "desktop_ui/app_files.h"

#include <gtest/gtest.h>

#include "desktop_ui/app_file_interception.h"
#include "desktop_ui/desktop_shell_script.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace embedded {
// The tables view this folder's bytes instead of copying them, so it must outlive every fixture
// object.
const EmbeddedFileTable& app_files_fixture();
}

namespace {

std::vector<std::string> paths_of(const std::vector<EmbeddedAppFile>& table) {
  std::vector<std::string> paths;
  for (const auto& file : table) paths.emplace_back(file.path);
  return paths;
}

class AppFilesTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the tables are built anew every time.
  AppFileTables tables_ = app_file_tables(embedded::app_files_fixture());
};

// The order is the catalogue's, not the alphabet's: memory comes before chat. One path may stand
// in several tables, but profile.js is in local_apps and not in versioned, which later cases rely
// on.
TEST_F(AppFilesTest, EachTableHoldsTheCarriedFilesOfItsCatalogueInOrder) {
  EXPECT_EQ(paths_of(tables_.versioned), (std::vector<std::string>{"/elvast/memory/0.3.0/app.js", "/elvast/chat/0.1.0/app.js",
                                                                    "/elvast/chat/0.1.0/style.css", "/elvast/compute/0.2.0/app.js"}));
  EXPECT_EQ(paths_of(tables_.local_apps), (std::vector<std::string>{"/elvast/chat/0.1.0/app.js", "/elvast/chat/0.1.0/style.css",
                                                                    "/elvast/chat/0.1.0/profile.js"}));
  EXPECT_EQ(paths_of(tables_.memory_window), (std::vector<std::string>{"/elvast/memory/0.3.0/app.js", "/local/shell.js"}));
  EXPECT_EQ(paths_of(tables_.devices_window), (std::vector<std::string>{"/elvast/compute/0.2.0/app.js"}));
  EXPECT_EQ(paths_of(tables_.corvana_window), (std::vector<std::string>{"/local/corvana.js"}));
}

TEST_F(AppFilesTest, SameBytesDifferentContentTypes) {
  const EmbeddedAppFile* routed = find_app_file(tables_.local_apps, "/elvast/chat/0.1.0/app.js");
  const EmbeddedAppFile* versioned = find_app_file(tables_.versioned, "/elvast/chat/0.1.0/app.js");
  ASSERT_TRUE(routed && versioned);
  EXPECT_EQ(routed->body, "export const chat = 1;\n");
  // Equal addresses show that both tables share one copy of the file; comparing the texts alone
  // would also pass for two copies.
  EXPECT_EQ(routed->body.data(), versioned->body.data());
  EXPECT_EQ(routed->content_type, "text/javascript");
  EXPECT_EQ(versioned->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(find_app_file(tables_.local_apps, "/elvast/chat/0.1.0/style.css")->content_type, "text/css");
  EXPECT_EQ(find_app_file(tables_.versioned, "/elvast/chat/0.1.0/style.css")->content_type, "text/css; charset=utf-8");
  // Differs from a held path only in the case of one letter, which is enough to miss.
  EXPECT_EQ(find_app_file(tables_.local_apps, "/elvast/chat/0.1.0/App.js"), nullptr);
  EXPECT_EQ(find_app_file(tables_.local_apps, "/elvast/chat/0.1.0/notes.txt"), nullptr);
}

TEST_F(AppFilesTest, VersionedLookupComparesOriginAndExactPath) {
  // Written without a port, because 443 is the default for https.
  const std::string origin = "https://site.test";
  struct Case {
    std::string url;
    bool found;
  };
  // The first three match once the URL is normalised: query and fragment are dropped, :443 is the
  // default port, the host is lower-cased and "/./" collapses. The next three fail on port, scheme
  // or host. Then a folder, a wrong letter case and a file of another table fail on the path, and
  // the last text is no URL.
  const Case cases[] = {
      {"https://site.test/elvast/chat/0.1.0/app.js?x=1#top", true},
      {"https://site.test:443/elvast/chat/0.1.0/app.js", true},
      {"https://SITE.test/elvast/chat/0.1.0/./app.js", true},
      {"https://site.test:8443/elvast/chat/0.1.0/app.js", false},
      {"http://site.test/elvast/chat/0.1.0/app.js", false},
      {"https://other.test/elvast/chat/0.1.0/app.js", false},
      {"https://site.test/elvast/chat/0.1.0/", false},
      {"https://site.test/elvast/chat/0.1.0/App.js", false},
      {"https://site.test/elvast/chat/0.1.0/profile.js", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_embedded_app_file(tables_.versioned, origin, c.url) != nullptr, c.found) << c.url;
  }
}

TEST_F(AppFilesTest, InterceptionAnswersVersionedFilesAndRecordsEachOutcome) {
  shell::FakeShell shell;
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(shell.create_webview("main", "elvast-tab-1", {}));
  ASSERT_TRUE(shell.create_webview("main", "elvast-tab-2", {}));
  std::vector<Json> recorded;
  auto record = [&](Json status) { recorded.push_back(std::move(status)); };

  // Set before interception is asked for, so that the first tab's request meets the refusal while
  // the second tab's succeeds.
  shell.fail_interception("elvast-tab-1", "The web view refused the filters.");
  intercept_app_files(shell, "elvast-tab-1", "https://site.test", record, tables_.versioned);
  intercept_app_files(shell, "elvast-tab-2", "https://site.test", record, tables_.versioned);
  // The outcomes are counted only after the shell's pending work has run.
  shell.run_pending();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], (Json{{"bundled", false}, {"error", "The web view refused the filters."}}));
  EXPECT_EQ(recorded[1], (Json{{"bundled", true}, {"paths", paths_of(tables_.versioned)}}));
  // Two patterns for each file, so the four versioned files give eight.
  EXPECT_EQ(shell.webview("elvast-tab-2")->intercept_patterns.size(), 2 * tables_.versioned.size());

  auto asked = [&](std::string method, std::string url) {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return shell.page_request("elvast-tab-2", std::move(request));
  };
  // Neither the POST method nor the query keeps the file from being answered.
  auto answer = asked("POST", "https://site.test/elvast/chat/0.1.0/app.js?v=3");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "export const chat = 1;\n");
  EXPECT_EQ(answer->headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/javascript; charset=utf-8"},
                                 {"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_FALSE(asked("GET", "https://site.test/elvast/chat/0.1.0/profile.js"));  // under the prefix, not in the table
  // Begins with the whole of a held path, so a match by prefix would wrongly answer it.
  EXPECT_FALSE(asked("GET", "https://site.test/elvast/chat/0.1.0/app.jsx?v=3"));
  EXPECT_FALSE(asked("GET", "https://site.test/elvast/memory/collab/client.js"));
  EXPECT_FALSE(asked("GET", "https://other.test/elvast/chat/0.1.0/app.js"));
}

TEST(DesktopShellScript, OptionsBeforeTheScript) {
  const std::string script = desktop_shell_init_script();
  constexpr std::string_view kStart = "window.__elvastBetaOptions = {";
  ASSERT_TRUE(script.starts_with(kStart));
  // JSON writes a line break inside a string as an escape, so the first ";\n" can only be the end
  // of the options, even if the style sheet holds that pair.
  const auto end = script.find(";\n");
  ASSERT_NE(end, std::string::npos);
  // kStart has 30 characters, the last being the opening brace. Starting at 29 keeps that brace,
  // and a length of end - 29 stops just before the semicolon.
  const Json options = Json::parse(script.substr(kStart.size() - 1, end - kStart.size() + 1));
  EXPECT_EQ(options.at("desktop"), true);
  EXPECT_NE(options.at("css").get<std::string>().find(".elvast-desktop-pill"), std::string::npos);
  EXPECT_LT(script.find("\"css\""), script.find("\"desktop\""));
  // Searching from the end of the options keeps text inside them from counting as a match.
  EXPECT_NE(script.find("window.__elvastBeta = api", end), std::string::npos);
}

}  // namespace
}  // namespace elvast
