/*
 * Runs the atomic writer in real temporary folders and then looks at what is left on the disk.
 * After a success the target must hold the new bytes, after a failure the old ones, and a listing
 * of the folder must show no leftover temporary sibling. Failures are provoked at different steps:
 * the check of the path, the creation of the temporary file, the write and the rename.
 */
#include "core/atomic_file.h"

#include <cerrno>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator gives names in no fixed order, so they are sorted before a test compares
  // them with a list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents(const std::filesystem::path& file) { return read_file_bytes(file).value_or("<unreadable>"); }

TEST(WriteFileAtomically, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  auto target = folder / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(contents(target), "first");
  ASSERT_TRUE(write_file_atomically(target, std::string(100'000, 'x')));
  EXPECT_EQ(contents(target), std::string(100'000, 'x'));
  // With no bytes the write loop does not run at all, yet the empty temporary file must still
  // replace the target.
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(contents(target), "");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomically, KeepsThePermissionsOfThePrivateFileItReplaces) {
  TempFolder folder;
  auto target = folder / "secret";
  ASSERT_TRUE(write_file_atomically(target, "a", 0600));
  // No mode is passed here, so the writer has to read 0600 from the existing file; the default of
  // 0666 less a usual umask would open it to others.
  ASSERT_TRUE(write_file_atomically(target, "b"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomically, FailuresLeaveTheOldTargetAndNoTemporaryFile) {
  TempFolder folder;
  // The folder does not exist: nothing is created.
  auto missing = write_file_atomically(folder / "absent" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(folder / "absent"));

  // The rename fails (the target is a folder holding a file): the temporary file goes away.
  std::filesystem::create_directory(folder / "taken");
  ASSERT_TRUE(write_file_atomically(folder / "taken" / "inner", "kept"));
  // A plain file cannot be renamed over a folder, so this fails only after the temporary file has
  // been filled.
  auto renamed = write_file_atomically(folder / "taken", "x");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(contents(folder / "taken" / "inner"), "kept");

  // Writing stops halfway (the file size limit, as on a full disk).
  auto target = folder / "data.json";
  ASSERT_TRUE(write_file_atomically(target, "the old content"));
  // The limit of 8 bytes is far below the 4096 to write, so the failure comes while the temporary
  // file is being filled, before any rename. The lambda turns the outcome into a number, 0
  // standing for success.
  int code = testing::run_with_file_size_limit(8, [&] {
    auto written = write_file_atomically(target, std::string(4096, 'n'));
    return written ? 0 : written.error().code;
  });
  EXPECT_EQ(code, EFBIG);
  EXPECT_EQ(contents(target), "the old content");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"data.json", "taken"}));
}

// Neither path has a file name, so both are refused before anything is created; the error is the
// writer's own text, not one of the system's.
TEST(WriteFileAtomically, PathsWithoutAParentFolderFail) {
  for (const char* path : {"", "/"}) {
    auto written = write_file_atomically(path, "x");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().message, "No parent folder");
  }
}

}  // namespace
}  // namespace elvast
