#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "corvana/releases/files/artifact_validation.h"
#include "corvana/releases/files/build_collection.h"
#include "corvana/releases/files/release_file_access.h"
#include "corvana/releases/files/release_paths.h"
#include "corvana/releases/files/release_files_test_support.h"
#include "corvana/releases/files/release_requests.h"
#include "corvana/releases/records/artifact_manifest.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

constexpr std::string_view kOutside = "Use a relative path inside the project.";
constexpr std::string_view kAmbiguous = "Use an unambiguous relative release file path.";

using elvast::testing::refusal;
using elvast::testing::write_test_file;

TEST(ReleasePaths, RelativeUnambiguousNamesOnly) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"index.html", ""}, {"assets/app.js", ""}, {"a/b/c/d.txt", ""}, {"console.txt", ""},
      {"com10.txt", ""}, {"lpt.txt", ""}, {"auxiliary.js", ""}, {"...a", ""},
      {"", kAmbiguous}, {"/index.html", kOutside}, {"a\\b", kOutside}, {"c:x", kOutside},
      {"a//b", kOutside}, {"a/", kOutside}, {"./a", kOutside}, {"a/../b", kOutside}, {"a/.Git/x", kOutside},
      {"con.txt", kAmbiguous}, {"Con", kAmbiguous}, {"lpt1.js", kAmbiguous}, {"COM0", kAmbiguous},
      {"docs/aux.md", kAmbiguous}, {"nul.tar.gz", kAmbiguous}, {"name.", kAmbiguous}, {"dir /x", kAmbiguous},
      {"what?.js", kAmbiguous}, {"a|b", kAmbiguous}, {"a\"b", kAmbiguous}, {"a*b", kAmbiguous},
  };
  for (const auto& [path, expected] : cases) {
    const auto checked = check_release_path(path);
    if (expected.empty()) {
      EXPECT_EQ(checked, path) << path;
    } else {
      EXPECT_EQ(refusal(checked), expected) << path;
    }
  }
  EXPECT_TRUE(check_release_path(std::string(1020, 'a') + ".txt"));
  EXPECT_EQ(refusal(check_release_path(std::string(1021, 'a') + ".txt")), kOutside);
}

class ReleaseFilesTest : public ::testing::Test {
 protected:
  fs::path path(std::string_view relative) const { return folder_.path() / relative; }
  TempFolder folder_;
};

TEST_F(ReleaseFilesTest, LinksAnywhereOnThePathAreRefused) {
  write_test_file(path("real/file.txt"), "x");
  fs::create_directory_symlink(path("real"), path("link"));
  EXPECT_TRUE(check_no_links(path("real/file.txt")));
  EXPECT_TRUE(check_no_links(path("real/not/yet/there.txt")));
  EXPECT_EQ(refusal(check_no_links(path("link/file.txt"))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(check_no_links(path("link/missing/deeper"))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(read_bounded_file(path("link/file.txt"), 10)), kUnsafeReleaseContent);
  fs::create_symlink(path("real/file.txt"), path("file-link"));
  EXPECT_EQ(refusal(read_bounded_file(path("file-link"), 10)), kUnsafeReleaseContent);
}

TEST_F(ReleaseFilesTest, BoundedReadTakesUpToTheLimitOfARegularFile) {
  write_test_file(path("four"), "abcd");
  write_test_file(path("empty"), "");
  EXPECT_EQ(read_bounded_file(path("four"), 4), "abcd");
  EXPECT_EQ(read_bounded_file(path("empty"), 4), "");
  EXPECT_EQ(refusal(read_bounded_file(path("four"), 3)), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(read_bounded_file(path("missing"), 3)), kUnsafeReleaseContent);
  fs::create_directory(path("folder"));
  EXPECT_EQ(refusal(read_bounded_file(path("folder"), 3)), kUnsafeReleaseContent);
}

TEST_F(ReleaseFilesTest, CollectionLeavesOutDevelopmentNamesAtEveryDepth) {
  write_test_file(path("build/index.html"), "<p>");
  write_test_file(path("build/.env"), "SECRET=1");
  write_test_file(path("build/.git/config"), "x");
  write_test_file(path("build/node_modules/m.js"), "x");
  write_test_file(path("build/sub/target/t.o"), "x");
  write_test_file(path("build/sub/__pycache__/c.pyc"), "x");
  write_test_file(path("build/Target/kept.txt"), "kept");
  write_test_file(path("build/node_modules.txt"), "kept");
  write_test_file(path("build/sub/app.js"), "js");
  const auto files = collect_release_files(path("build"));
  ASSERT_TRUE(files) << files.error().message;
  std::vector<std::string> paths;
  for (const auto& [p, bytes] : *files) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{"Target/kept.txt", "index.html", "node_modules.txt", "sub/app.js"}));
  EXPECT_EQ(files->at("sub/app.js"), "js");
}

TEST_F(ReleaseFilesTest, CollectionRefusals) {
  write_test_file(path("dot/.gitignore"), "x");
  EXPECT_EQ(refusal(collect_release_files(path("dot"))), "A runnable artifact needs files.");
  write_test_file(path("cases/a.txt"), "x");
  write_test_file(path("cases/A.txt"), "y");
  EXPECT_EQ(refusal(collect_release_files(path("cases"))), kUnsafeReleaseContent);
  write_test_file(path("folder-case/Docs"), "x");
  write_test_file(path("folder-case/docs/index.html"), "y");
  EXPECT_EQ(refusal(collect_release_files(path("folder-case"))), kUnsafeReleaseContent);
  write_test_file(path("linked/index.html"), "x");
  fs::create_symlink("/etc/hostname", path("linked/host"));
  EXPECT_EQ(refusal(collect_release_files(path("linked"))), kUnsafeReleaseContent);
  write_test_file(path("badname/con.txt"), "x");
  EXPECT_EQ(refusal(collect_release_files(path("badname"))), kAmbiguous);
  EXPECT_EQ(refusal(collect_release_files(path("missing"))), kUnsafeReleaseContent);
}

TEST_F(ReleaseFilesTest, CollectionCountsFilesAndEveryVisitedEntry) {
  for (int i = 0; i < 1024; ++i) write_test_file(path("many/f" + std::to_string(i)), "");
  EXPECT_EQ(collect_release_files(path("many"))->size(), 1024u);
  write_test_file(path("many/one-more"), "");
  EXPECT_EQ(refusal(collect_release_files(path("many"))), "Release has too many files.");

  write_test_file(path("entries/index.html"), "x");
  for (int i = 0; i < 2048; ++i) write_test_file(path("entries/.skip" + std::to_string(i)), "");
  EXPECT_EQ(refusal(collect_release_files(path("entries"))), "Release has too many entries.");
}

// An agent's command that keeps swapping a folder of its build for a link out
// of it (a rename that exchanges the two; the link's name, with its dot, is
// one the collection passes over) while the build is collected: a path
// checked for links before and after its open can still be swapped between,
// and the file outside must never be read.
TEST_F(ReleaseFilesTest, AFolderSwappedForALinkDuringACollectionLeadsNowhereOutside) {
  write_test_file(path("build/index.html"), "<p>");
  constexpr int kFiles = 1;
  for (int i = 0; i < kFiles; ++i) {
    write_test_file(path("build/d/f" + std::to_string(i)), "the agent's own words, as long as the secret\n");
    write_test_file(path("outside/f" + std::to_string(i)), "the person's private key, never packaged\n");
  }
  fs::create_directory_symlink(path("outside"), path("build/.l"));
  std::atomic<bool> swapping = true;
  std::thread swapper([&] {
    while (swapping) {
      ::renameat2(AT_FDCWD, path("build/d").c_str(), AT_FDCWD, path("build/.l").c_str(), RENAME_EXCHANGE);
    }
  });
  int collected = 0;
  int stolen = 0;
  for (int round = 0; round < 2000; ++round) {
    auto files = collect_release_files(path("build"));
    if (!files) continue;  // a swap seen is refused, which is fine
    for (const auto& [name, bytes] : *files) {
      collected += name.starts_with("d/");
      stolen += bytes.find("private key") != std::string::npos;
    }
  }
  swapping = false;
  swapper.join();
  EXPECT_EQ(stolen, 0) << "of " << collected << " collections of a file";
}

TEST(ArtifactValidation, AcceptsOnlySoundManifests) {
  const std::string digest(64, 'a');
  auto artifact_of = [](Manifest manifest) { return Artifact{artifact_id_of(manifest), std::move(manifest)}; };
  EXPECT_TRUE(validate_artifact(artifact_of({{"docs.html", {digest, 1}}, {"docs/index.html", {digest, 1}}})));
  EXPECT_EQ(refusal(validate_artifact(artifact_of({}))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"docs", {digest, 1}}, {"DOCS/index.html", {digest, 1}}}))),
            kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"a.txt", {digest, 1}}, {"A.txt", {digest, 1}}}))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"a", {std::string(63, 'a'), 1}}}))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"a", {std::string(64, 'A'), 1}}}))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"a", {digest, kMaxReleaseFileBytes + 1}}}))), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(validate_artifact(artifact_of({{"con", {digest, 1}}}))), kAmbiguous);

  auto upper = artifact_of({{"a", {digest, 1}}});
  for (auto& c : upper.id) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(refusal(validate_artifact(upper)), kUnsafeReleaseContent);

  Manifest full;
  for (int i = 0; i < 1024; ++i) full["f" + std::to_string(i)] = {digest, 65536};
  EXPECT_TRUE(validate_artifact(artifact_of(full)));
  full["f0"].bytes += 1;
  EXPECT_EQ(refusal(validate_artifact(artifact_of(full))), kUnsafeReleaseContent);
}

TEST(ReleaseRequests, Names) {
  EXPECT_EQ(validate_release_name(Json("  Spring build \n")), "Spring build");
  EXPECT_TRUE(validate_release_name(Json(std::string(80, 'a'))));
  const auto kName = "Name the release in up to 80 characters.";
  std::string euros;  // 27 characters of three bytes: 81 bytes
  for (int i = 0; i < 27; ++i) euros += "\xE2\x82\xAC";
  for (const Json& bad : {Json(std::string(81, 'a')), Json("   "), Json(5), Json(nullptr), Json("a\tb"), Json(euros)}) {
    EXPECT_EQ(refusal(validate_release_name(bad)), kName) << bad.dump();
  }
}

}  // namespace
}  // namespace elvast::corvana
