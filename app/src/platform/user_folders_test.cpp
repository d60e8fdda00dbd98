/*
 * Checks the folder rules against made-up environments, so results do not depend on the account
 * running the tests. Each case builds a lookup with `table` and compares the returned path or
 * error; only the download test touches the disk, for the user-dirs.dirs file it writes. Every
 * table sets HOME, so the password database is not consulted here.
 */
#include "platform/user_folders.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/test_folder.h"

namespace elvast {
namespace {

// The lookup owns its map, so it may outlive the argument. std::less<> lets find take the
// string_view without building a string.
EnvironmentLookup table(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(UserFolders, FollowTheBaseDirectoryVariablesWithHomeDefaults) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    std::string data;
    std::string config;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ada"}}, "/home/ada/.local/share/app.id", "/home/ada/.config/app.id"},
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/tmp/d"}, {"XDG_CONFIG_HOME", "/tmp/c"}},
       "/tmp/d/app.id",
       "/tmp/c/app.id"},
      // Relative and empty values are not base folders.
      {{{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "rel/d"}, {"XDG_CONFIG_HOME", ""}},
       "/home/ada/.local/share/app.id",
       "/home/ada/.config/app.id"},
  };
  for (const auto& [variables, data, config] : cases) {
    EXPECT_EQ(local_data_folder("app.id", table(variables)), std::filesystem::path(data));
    EXPECT_EQ(local_config_folder("app.id", table(variables)), std::filesystem::path(config));
  }
}

TEST(UserFolders, AFolderTypedFromTheHomeIsUnderIt) {
  const auto home = table({{"HOME", "/home/ada"}});
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/ada"},
      {"~/projects/site", "/home/ada/projects/site"},
      // Another person's home and a tilde inside a name are left as typed.
      {"~bob/site", "~bob/site"},
      {"/srv/~/site", "/srv/~/site"},
      {"projects", "projects"},
  };
  for (const auto& [typed, meant] : cases) EXPECT_EQ(under_home(typed, home), meant) << typed;
}

TEST(UserFolders, IdentifierMustBeOneFolderName) {
  auto environment = table({{"HOME", "/home/ada"}});
  // The length 3 keeps the NUL and the "b" after it; from the bare literal the view would be just
  // "a", a valid identifier.
  for (std::string_view id : std::initializer_list<std::string_view>{"", ".", "..", "a/b", {"a\0b", 3}}) {
    auto folder = local_data_folder(id, environment);
    // Stops here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(folder) << id;
    EXPECT_TRUE(folder.error().ends_with("is not a usable application identifier.")) << folder.error();
  }
}

TEST(UserFolders, TheDownloadFolderIsTheOneTheUserDirsFileNames) {
  TestFolder config;
  const auto named = [&](std::string file, std::map<std::string, std::string, std::less<>> extra = {}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // download_folder reads it. Each call replaces the previous content.
    std::ofstream(config / "user-dirs.dirs") << file;
    // emplace leaves an existing key alone, so a case could pass its own HOME in `extra`.
    extra.emplace("HOME", "/home/ada");
    extra.emplace("XDG_CONFIG_HOME", config.path().string());
    return download_folder(table(std::move(extra)));
  };
  // The comment and the desktop line must be skipped before the third line matches; the non-ASCII
  // name must come through byte for byte.
  EXPECT_EQ(named("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n"),
            std::filesystem::path("/home/ada/Hämtningar"));
  EXPECT_EQ(named("XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n"), std::filesystem::path("/srv/incoming"));
  // A download folder turned off points at the home folder itself.
  EXPECT_EQ(named("XDG_DOWNLOAD_DIR=\"$HOME\"\n"), std::filesystem::path("/home/ada"));
  // A form the file's rules do not allow names nothing; the environment, then ~/Downloads, serve.
  EXPECT_EQ(named("XDG_DOWNLOAD_DIR=\"relative/x\"\n", {{"XDG_DOWNLOAD_DIR", "/tmp/dl"}}), std::filesystem::path("/tmp/dl"));
  // With no lines in the file and no variable in the table, only the fallback under the home is
  // left.
  EXPECT_EQ(named(""), std::filesystem::path("/home/ada/Downloads"));
}

}  // namespace
}  // namespace elvast
