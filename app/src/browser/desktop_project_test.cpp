// Reading an opened folder's files from the window's thread: what is not a
// regular file, or is larger than the editor takes, is refused at once.
#include "browser/desktop_project.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/environment_override.h"

namespace elvast::browser {
namespace {

class DesktopProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / "notes.md") << "# Notes\n";
    ASSERT_EQ(run(DesktopProjectArgs{"open", folder().string(), {}, {}, {}})["ok"], true);
  }
  std::filesystem::path folder() const { return temp_ / "project"; }
  Json run(DesktopProjectArgs args) { return run_desktop_project(temp_ / "data", args).value_or(Json()); }
  Json read(const std::string& name) { return run(DesktopProjectArgs{"read", (folder() / name).string(), {}, {}, {}}); }

  TempFolder temp_;
};

TEST_F(DesktopProjectTest, OnlyRegularFilesWithinTheLimitAreRead) {
  EXPECT_EQ(read("notes.md"), (Json{{"ok", true}, {"text", "# Notes\n"}, {"hash", read("notes.md")["hash"]}}));

  // Nobody ever writes into this FIFO: a reader that waited would never return.
  ASSERT_EQ(::mkfifo((folder() / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(read("pipe.txt"), (Json{{"ok", false}, {"reason", "That is not a file that can be edited here."}}));
  EXPECT_EQ(run(DesktopProjectArgs{"stat", (folder() / "pipe.txt").string(), {}, {}, {}}),
            (Json{{"ok", true}, {"exists", true}, {"hash", nullptr}}));

  std::filesystem::resize_file(folder() / "notes.md", kMostProjectFileBytes + 1);
  EXPECT_EQ(read("notes.md"), (Json{{"ok", false}, {"reason", "That file is too large to edit here."}}));
  EXPECT_EQ(run(DesktopProjectArgs{"stat", (folder() / "gone.md").string(), {}, {}, {}}),
            (Json{{"ok", true}, {"exists", false}, {"hash", nullptr}}));
}

TEST_F(DesktopProjectTest, AFolderWrittenFromTheHomeOpensUnderIt) {
  Json opened;
  Json elsewhere;
  {
    const EnvironmentOverride home("HOME", temp_.path().string());
    opened = run(DesktopProjectArgs{"open", " ~/project ", {}, {}, {}});
    elsewhere = run(DesktopProjectArgs{"open", "~project", {}, {}, {}});
  }
  EXPECT_EQ(opened["folder"]["path"], folder().string());
  EXPECT_EQ(opened["files"], Json::array({"notes.md"}));
  // Another person's home ("~name") is not this one's.
  EXPECT_EQ(elsewhere, (Json{{"ok", false}, {"reason", "That folder is not on this computer."}}));
}

}  // namespace
}  // namespace elvast::browser
