/*
 * Runs the saved windows functions against real files in a temporary folder. One test feeds
 * load_saved_tabs a table of file contents and compares the returned document, the other calls
 * forget_saved_window and reads the file back from disk. Both put their input in place with the
 * fixture's `save`.
 */
#include "app/saved_windows.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/json_file.h"
#include "core/temp_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

class SavedWindowsTest : public ::testing::Test {
 protected:
  void save(std::string_view text) {
    // An ofstream does not create missing folders, so this has to come first.
    fs::create_directories(temp_ / "desktop");
    std::ofstream(saved_windows_path(temp_.path())) << text;
  }
  TempFolder temp_;
};

// The later cases pin down what counts as version 2: an integer 2 together with an object under
// `windows`. With 2.0, or with an array there, the whole object becomes the state of "main".
TEST_F(SavedWindowsTest, ReadsEveryFormAsADocumentWithWindows) {
  const struct {
    const char* file;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {nullptr, R"({"version": 2, "windows": {}})"},
      {"not json", R"({"version": 2, "windows": {}})"},
      {"[1, 2]", R"({"version": 2, "windows": {}})"},
      {R"({"version": 2, "windows": {"win-2": {"session": {"tabs": [1]}}}})",
       R"({"version": 2, "windows": {"win-2": {"session": {"tabs": [1]}}}})"},
      // Anything else that is an object is the state of "main".
      {R"({"version": 1, "session": {}})", R"({"version": 2, "windows": {"main": {"version": 1, "session": {}}}})"},
      {R"({"version": 2})", R"({"version": 2, "windows": {"main": {"version": 2}}})"},
      {R"({"version": 2.0, "windows": {}})", R"({"version": 2, "windows": {"main": {"version": 2.0, "windows": {}}}})"},
      {R"({"version": 2, "windows": []})", R"({"version": 2, "windows": {"main": {"version": 2, "windows": []}}})"},
  };
  for (const auto& c : cases) {
    // Starts each case without the folder, so nothing from the case before is left to be read.
    fs::remove_all(temp_ / "desktop");
    if (c.file) save(c.file);
    EXPECT_EQ(load_saved_tabs(temp_.path()), Json::parse(c.expected)) << (c.file ? c.file : "no file");
  }
}

TEST_F(SavedWindowsTest, ForgettingAWindowRewritesTheFileWithoutIt) {
  save(R"({"version": 2, "windows": {"main": {"a": 1}, "win-4": {"b": 2}}})");
  App app;
  app.data_folder = temp_.path();
  ASSERT_TRUE(forget_saved_window(app, "win-4"));
  EXPECT_EQ(read_json_file(saved_windows_path(temp_.path())), Json::parse(R"({"version": 2, "windows": {"main": {"a": 1}}})"));
  // An old single-window file is written back in the current form.
  save(R"({"version": 1})");
  // "win-9" has no entry, yet the call succeeds and still rewrites the file.
  ASSERT_TRUE(forget_saved_window(app, "win-9"));
  EXPECT_EQ(read_json_file(saved_windows_path(temp_.path())),
            Json::parse(R"({"version": 2, "windows": {"main": {"version": 1}}})"));
}

}  // namespace
}  // namespace elvast
