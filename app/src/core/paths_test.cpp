/*
 * Runs the path checks against folders, files and links on disk, and against plain strings. The
 * fixture builds its tree anew for each test and hands its list of opened folders to
 * resolve_inside_folders, so each path is judged by what it leads to there. The checks of
 * is_full_path and absolute_path_entries work on text alone and need no fixture.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/temp_folder.h"

namespace elvast {
namespace {

constexpr std::string_view kOutside = "That file is outside the folders opened in this window.";

class ResolveInsideFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical first: accepted paths come back canonical, so a link in the temporary
    // folder's own path would make the expected paths differ.
    root_ = std::filesystem::canonical(temp_.path());
    std::filesystem::create_directories(root_ / "open" / "sub");
    std::filesystem::create_directories(root_ / "other");
    std::filesystem::create_directories(root_ / "opener");
    ASSERT_TRUE(write_file_atomically(root_ / "open" / "sub" / "a.txt", "a"));
    ASSERT_TRUE(write_file_atomically(root_ / "other" / "b.txt", "b"));
    std::filesystem::create_symlink(root_ / "other" / "b.txt", root_ / "open" / "escape");
    // The target is never created, so the link itself exists but leads nowhere.
    std::filesystem::create_symlink(root_ / "other" / "nothing", root_ / "open" / "dangling");
    std::filesystem::create_symlink(root_ / "open" / "sub", root_ / "other" / "way-in");
    // The folder that does not exist stands first on purpose: it must not keep the later one from
    // matching.
    folders_ = {root_ / "missing-folder", root_ / "open"};
  }
  std::expected<std::filesystem::path, std::string> resolve(const std::string& path) {
    return resolve_inside_folders(folders_, path);
  }

  TempFolder temp_;
  std::filesystem::path root_;
  std::vector<std::filesystem::path> folders_;
};

TEST_F(ResolveInsideFolders, AcceptsCanonicalPathsInsideTheFolders) {
  std::string open = (root_ / "open").string();
  EXPECT_EQ(resolve(open + "/sub/a.txt"), root_ / "open" / "sub" / "a.txt");
  EXPECT_EQ(resolve(open + "//sub/./a.txt"), root_ / "open" / "sub" / "a.txt");
  EXPECT_EQ(resolve(open + "/sub/new.txt"), root_ / "open" / "sub" / "new.txt");  // not there yet
  EXPECT_EQ(resolve(open), root_ / "open");
  // The final slash has to be gone from the result, since std::filesystem counts it as an extra
  // empty component and the two paths would compare unequal.
  EXPECT_EQ(resolve(open + "/sub/"), root_ / "open" / "sub");
  // A link from elsewhere that leads inside is judged by where it leads.
  EXPECT_EQ(resolve((root_ / "other" / "way-in" / "a.txt").string()), root_ / "open" / "sub" / "a.txt");
}

TEST_F(ResolveInsideFolders, RefusesEverythingElseWithOneSentence) {
  std::string open = (root_ / "open").string();
  // The entry with a NUL states its length, 4 + 1 + 6 = 11 bytes; without it the literal would end
  // at the NUL and only "/sub" would be tried.
  const std::string refused[] = {
      open + "/sub/../sub/a.txt",              // ".." even when it would stay inside
      open + "/escape",                        // a link that leads outside is followed
      open + "/dangling",                      // a link to nowhere could be written through
      (root_ / "other" / "b.txt").string(),    // outside
      (root_ / "opener" / "x").string(),       // a text prefix is not a folder prefix
      open + "/no-folder/new.txt",             // the parent does not exist
      "open/sub/a.txt",                        // relative
      open + std::string("/sub\0/a.txt", 11),
      "/",
  };
  for (const auto& path : refused) EXPECT_EQ(resolve(path), std::unexpected(std::string(kOutside))) << path;
}

TEST(IsFullPath, NeedsAnAbsolutePathEndingInANameWithoutParentSteps) {
  EXPECT_TRUE(is_full_path("/home/a/notes.md"));
  // filename() is empty for a path with a final slash, yet such a path still counts as ending in a
  // name.
  EXPECT_TRUE(is_full_path("/home/a/folder/"));
  EXPECT_TRUE(is_full_path("/home/./a"));
  EXPECT_FALSE(is_full_path("home/a"));
  EXPECT_FALSE(is_full_path("/"));
  EXPECT_FALSE(is_full_path(""));
  EXPECT_FALSE(is_full_path("/home/../etc/passwd"));
  EXPECT_FALSE(is_full_path("/home/a/.."));
}

TEST(AbsolutePathEntries, KeepsAbsoluteEntriesInOrder) {
  // Splits into "/usr/bin", "", "relative", "/opt/x/bin" and "": the double and the final colon
  // each give an empty entry, which is dropped.
  EXPECT_EQ(absolute_path_entries("/usr/bin::relative:/opt/x/bin:"),
            (std::vector<std::filesystem::path>{"/usr/bin", "/opt/x/bin"}));
  EXPECT_TRUE(absolute_path_entries("").empty());
}

}  // namespace
}  // namespace elvast
