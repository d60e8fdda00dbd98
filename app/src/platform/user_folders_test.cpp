#include "platform/user_folders.h"

#include <map>

#include <gtest/gtest.h>

namespace elvast {
namespace {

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

TEST(UserFolders, IdentifierMustBeOneFolderName) {
  auto environment = table({{"HOME", "/home/ada"}});
  for (std::string_view id : std::initializer_list<std::string_view>{"", ".", "..", "a/b", {"a\0b", 3}}) {
    auto folder = local_data_folder(id, environment);
    ASSERT_FALSE(folder) << id;
    EXPECT_TRUE(folder.error().ends_with("is not a usable application identifier.")) << folder.error();
  }
}

}  // namespace
}  // namespace elvast
