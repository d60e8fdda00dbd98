/*
 * Places package versions on disk, marks some of them active directly in the registry's state, and
 * checks which request paths yield a file and with which content type. The type table and the case
 * without a published registry need no fixture, so they are plain tests.
 */
#include "packages/package_files.h"

#include <gtest/gtest.h>

#include "packages/package_test_support.h"

namespace elvast::packages {
namespace {

using testing::PackageSource;
using testing::RegistryTest;

class PackageFilesTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // Both chat versions lie on disk, but only 0.2.0 is made active below, so a refusal of 0.3.0
    // comes from the state and not from a missing file.
    place({"chat", "0.2.0", {{"app.js", "new chat"}, {"img/logo.png", "PNG"}, {"NOTES", "n"}, {"a.CSS", "c"}}});
    place({"chat", "0.3.0", {{"app.js", "inactive"}}});
    place({"api", "1.0.0", {{"feed/list", "from a package"}}});
    registry_->with_state([](PackageRegistryState& state) {
      state.active["chat"] = "0.2.0";
      state.active["api"] = "1.0.0";
    });
  }

  // Joins type and bytes into one string, so that a single comparison checks both and a miss stays
  // distinct as nullopt.
  std::optional<std::string> served(std::string_view path) {
    auto file = serve_package_file(*registry_, path);
    if (!file) return std::nullopt;
    return file->content_type + " | " + file->bytes;
  }
};

TEST_F(PackageFilesTest, ServesOnlyTheExplicitlyActiveVersion) {
  EXPECT_EQ(served("/elvast/chat/0.2.0/app.js"), "text/javascript; charset=utf-8 | new chat");
  EXPECT_EQ(served("/elvast/chat/0.2.0/img/logo.png"), "image/png | PNG");
  // The manifest can be fetched like a listed file. Only the start of its text is compared, and
  // value_or turns a miss into a failed check.
  EXPECT_EQ(served("/elvast/chat/0.2.0/package.json").value_or("").starts_with("application/json; charset=utf-8 | {"), true);
  EXPECT_EQ(served("/elvast/chat/0.2.0/NOTES"), "application/octet-stream | n");
  EXPECT_EQ(served("/elvast/chat/0.2.0/a.CSS"), "application/octet-stream | c");
  EXPECT_EQ(served("/elvast/api/1.0.0/feed/list"), "application/octet-stream | from a package");
  // Several of these would reach a real file if paths were normalised or decoded: img/../app.js,
  // //app.js and img%2Flogo.png all point at files placed above.
  for (std::string_view path : {"/elvast/chat/0.1.0/app.js", "/elvast/chat/0.3.0/app.js", "/elvast/chat/0.2.0/",
                                "/elvast/chat/0.2.0", "/elvast/chat/0.2.0/img/../app.js", "/elvast/chat/0.2.0//app.js",
                                "/elvast/chat/0.2.0/img%2Flogo.png", "/elvast/chat/0.2.0/missing.js", "/chat/0.2.0/app.js",
                                "/elvast/Chat/0.2.0/app.js"}) {
    EXPECT_EQ(served(path), std::nullopt) << path;
  }
  // The version is still active in the state, so the miss shows that the bytes come from disk on
  // each request and not from a cache.
  std::filesystem::remove(root() / "chat" / "0.2.0" / "app.js");
  EXPECT_EQ(served("/elvast/chat/0.2.0/app.js"), std::nullopt);
}

TEST(PackageContentType, ByTheTextAfterTheLastDot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.js", "text/javascript; charset=utf-8"}, {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},       {"a.html", "text/html; charset=utf-8"},
      {"a.json", "application/json; charset=utf-8"}, {"a.svg", "image/svg+xml"},
      {"x/a.png", "image/png"},                    {"a.woff2", "font/woff2"},
      {"a.tar.gz", "application/octet-stream"},    {"js", "text/javascript; charset=utf-8"},
      {"a.JS", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(package_content_type(path), type) << path;
}

TEST(PublishedPackageFiles, NothingWhileNoRegistryIsPublished) {
  EXPECT_EQ(serve_published_package_file("/elvast/chat/0.2.0/app.js"), std::nullopt);
}

}  // namespace
}  // namespace elvast::packages
