/*
 * Calls the file lookup that local_app_plugins() gives the router directly with request paths,
 * with no router, shell or App in between. One test expects a full answer for script and style
 * paths, the other an empty one for paths the lookup does not know. The version is part of each
 * path, so a module served under a new version needs its paths changed here too.
 */
#include "main/desktop_wiring.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

// The Memory window mounts Chat, Agents and Canvas from these paths; the
// profile module is served here only, never to the website's pages.
TEST(LocalAppPlugins, ServeEveryLocalModuleBuiltIntoTheProgram) {
  const auto plugins = local_app_plugins();
  ASSERT_TRUE(plugins.app_files);
  for (std::string_view path :
       {"/elvast/chat/0.1.0/app.js", "/elvast/chat/0.1.0/local.js", "/elvast/chat/0.1.0/identity.js",
        "/elvast/chat/0.1.0/providers.js", "/elvast/chat/0.1.0/profile.js", "/elvast/chat/0.1.0/block_saves.js",
        "/elvast/agents/0.2.0/app.js", "/elvast/canvas/0.2.0/app.js"}) {
    auto answer = plugins.app_files(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), "text/javascript") << path;
    EXPECT_EQ(answer->header("Cache-Control"), "no-store");
    // A status and a type alone would also fit an empty body; the word export shows that module
    // source came back.
    EXPECT_NE(answer->body.find("export"), std::string::npos) << path;
  }
  for (std::string_view path : {"/elvast/chat/0.1.0/style.css", "/elvast/chat/0.1.0/profile.css",
                                "/elvast/agents/0.2.0/style.css", "/elvast/canvas/0.2.0/style.css"}) {
    auto answer = plugins.app_files(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->header("Content-Type"), "text/css");
  }
}

TEST(LocalAppPlugins, AnswerNothingForFilesOutsideTheTable) {
  const auto plugins = local_app_plugins();
  // Each path misses in its own way: a test file's name, a bare folder, another letter case, a
  // path that reaches app.js only if ".." is resolved, and an API route.
  for (std::string_view path : {"/elvast/chat/0.1.0/identity.test.js", "/elvast/chat/0.1.0/", "/elvast/chat/0.1.0/App.js",
                                "/elvast/chat/0.1.0/../0.1.0/app.js", "/elvast/api/chat"}) {
    EXPECT_FALSE(plugins.app_files(path)) << path;
  }
}

}  // namespace
}  // namespace elvast
