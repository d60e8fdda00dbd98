/*
 * Checks the model catalogue, the reading of Claude Code's sign-in output and the program probe
 * behind it. The catalogue tests use a temporary models file and a finder that locates no program,
 * so results do not depend on what the computer has installed. The probe test runs a small shell
 * script of its own.
 */
#include "chat/models/model_catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/test_folder.h"

namespace elvast::chat {
namespace {

ProgramFinder nothing_installed() {
  return [](std::string_view) { return std::optional<std::filesystem::path>(); };
}

TEST(ModelCatalog, BuiltInModelsWithReportsVerifiedMarksAndLimits) {
  TestFolder folder;
  const auto file = folder.path() / "models.json";
  std::ofstream(file) << R"({"verified": {"sonnet": {"ok": true}, "custom-x": "checked"}, "checkedAt": "T0"})";
  // Reports repeat a model and come with two limits on purpose: the latest time wins for each
  // model, and the later limit is used, so the broken one from 1 January does no harm.
  const std::vector<ModelReport> reports = {
      {"opus", "2026-01-01T00:00:00.000Z"},
      {"custom-x", "2026-01-02T00:00:00.000Z"},
      {"opus", "2026-01-03T00:00:00.000Z"},
      {"custom-x", "2026-01-04T00:00:00.000Z"},
      {R"(limit:{"status":"allowed_warning","fiveHour":0.9})", "2026-01-05T00:00:00.000Z"},
      {"limit:{broken", "2026-01-01T00:00:00.000Z"},
  };
  Json catalog = model_catalog(file, reports, nothing_installed());
  EXPECT_EQ(catalog["checkedAt"], "T0");
  EXPECT_EQ(catalog["default"], kDefaultModelNote);
  const Json& models = catalog["models"];
  // Ten built-in models plus "custom-x", which is known only from its reports and gets one entry
  // at the end although it was reported twice.
  ASSERT_EQ(models.size(), 11u);
  EXPECT_EQ(models[0]["id"], "opus");
  EXPECT_EQ(models[0]["reportedAt"], "2026-01-03T00:00:00.000Z");
  EXPECT_EQ(models[1]["verified"], Json({{"ok", true}}));
  EXPECT_FALSE(models[2].contains("reportedAt"));
  EXPECT_EQ(models[10], Json({{"id", "custom-x"}, {"label", "custom-x"}, {"provider", "claude-code"}, {"source", "reported"},
                              {"reportedAt", "2026-01-04T00:00:00.000Z"}, {"verified", "checked"}}));
  const Json& claude = catalog["providers"][0];
  EXPECT_EQ(claude["found"], false);
  EXPECT_EQ(claude["auth"], nullptr);
  EXPECT_EQ(claude["limits"]["status"], "allowed_warning");
  // The report has no sevenDay, and reading through a const reference adds no key, so the
  // catalogue itself must have put the null there.
  EXPECT_EQ(claude["limits"]["sevenDay"], nullptr);
  EXPECT_FALSE(catalog["providers"][1].contains("signedIn"));
  EXPECT_FALSE(catalog.contains("rateLimit"));

  // "9" is later than "1", so the broken report is the newest. It yields null limits; the older,
  // valid one is not used in its place.
  Json empty = model_catalog(folder.path() / "missing.json", {{"limit:{broken", "9"}, {"limit:{}", "1"}}, nothing_installed());
  EXPECT_EQ(empty["checkedAt"], nullptr);
  EXPECT_EQ(empty["models"][0]["verified"], nullptr);
  EXPECT_EQ(empty["providers"][0]["limits"], nullptr);  // the newest limit report does not parse
}

TEST(ModelCatalog, ReadsClaudeSignInFromWhatTheProbePrinted) {
  struct Case {
    std::optional<std::string> output;
    Json auth;
  };
  // Text around the JSON object is ignored, as with the "Welcome" line. Where no object can be cut
  // out, as in "} before {", the trimmed text becomes the detail. "[1]" does parse but carries no
  // authMethod, so it counts as known and not signed in.
  const Case cases[] = {
      {std::nullopt, {{"known", false}}},
      {"Welcome\n{\"authMethod\": \"oauth_token\"}\n",
       {{"known", true}, {"signedIn", true}, {"method", "oauth_token"}, {"label", "Claude subscription (long-lived token)"}}},
      {"{\n  \"authMethod\": \"none\"\n}\n",
       {{"known", true}, {"signedIn", false}, {"method", "none"}, {"label", "Not signed in"}}},
      {"  You are not signed in.  \n", {{"known", false}, {"detail", "You are not signed in."}}},
      {"} before {", {{"known", false}, {"detail", "} before {"}}},
      {"[1]\n", {{"known", true}, {"signedIn", false}, {"method", ""}, {"label", "Not signed in"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_auth_from_output(c.output), c.auth) << c.output.value_or("(none)");
}

TEST(ModelCatalog, ProbeIsStoppedAtItsLimitAndKeepsWhatWasPrinted) {
  TestFolder folder;
  const auto script = folder.path() / "tool";
  // The exec replaces the shell with sleep, so stopping the started process leaves no child
  // holding the output open.
  std::ofstream(script) << "#!/bin/sh\necho \"$1 $2\"\necho oops >&2\nexec sleep 30\n";
  ::chmod(script.c_str(), 0755);
  auto output = probe_cli(script, "login", "status", std::chrono::milliseconds(300));
  // Standard output "login status\n", the joining line feed and standard error "oops\n" make up
  // the text, kept although the script was cut off after 300 ms.
  EXPECT_EQ(output, "login status\n\noops\n");
  EXPECT_EQ(probe_cli(folder.path() / "absent", "a", "b"), std::nullopt);
}

}  // namespace
}  // namespace elvast::chat
