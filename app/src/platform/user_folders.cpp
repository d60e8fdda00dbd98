/*
 * Works out per-user paths from an environment lookup, the password database and the desktop's
 * user-dirs.dirs file; it creates nothing. A folder variable counts only when its value starts
 * with a slash, otherwise the next source is asked. The data and config folders check the
 * identifier, pick a base and append the identifier, while the download folder uses the same
 * config base to find user-dirs.dirs. No result is kept between calls, so each call sees the
 * environment as it is then.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

namespace elvast {
namespace {

// The strings in `entry` point into `buffer`, so the folder must be copied into a path before this
// returns.
std::optional<std::filesystem::path> home_from_password_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback. An entry that does not fit
  // counts as no home; there is no second try with a larger buffer.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is reported as success with `found` left null, so both must be tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> home_folder(const EnvironmentLookup& environment) {
  if (auto value = environment("HOME"); value && value->starts_with('/')) return std::filesystem::path(*value);
  if (auto home = home_from_password_database()) return *home;
  return std::unexpected(std::string("The home folder of this user is not known."));
}

std::string under_home(std::string path, const EnvironmentLookup& environment) {
  if (path != "~" && !path.starts_with("~/")) return path;
  auto home = home_folder(environment);
  if (!home) return path;
  // Only the tilde is dropped: with home /home/ada, "~/site" becomes "/home/ada" + "/site", and
  // "~" adds nothing.
  return home->string() + path.substr(1);
}

namespace {

// The base folder named by `variable`, else `fallback` under the home folder.
// A relative or empty value is ignored, as the base-directory rules require.
std::expected<std::filesystem::path, std::string> base_folder(const EnvironmentLookup& environment,
                                                              std::string_view variable,
                                                              std::string_view fallback) {
  // An absolute value is used without asking for the home, so it works even when the home is
  // unknown.
  if (auto value = environment(variable); value && value->starts_with('/')) return std::filesystem::path(*value);
  auto home = home_folder(environment);
  if (!home) return home;
  return *home / fallback;
}

// The folder a line of user-dirs.dirs names for `key`: a quoted absolute path
// or "$HOME/<path>"; any other form names none.
std::optional<std::filesystem::path> user_dir_from(std::string_view line, std::string_view key,
                                                   const std::filesystem::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  // The `="` must follow the key directly, so comment lines and longer names that begin with the
  // key do not match.
  if (!line.starts_with(key) || !line.substr(key.size()).starts_with("=\"")) return std::nullopt;
  line.remove_prefix(key.size() + 2);
  const auto close = line.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = line.substr(0, close);
  if (value.starts_with('/')) return std::filesystem::path(value);
  if (value == "$HOME") return home;
  // The 6 characters include the slash. Were it kept, the right side would be absolute and `/`
  // would discard `home`.
  if (value.starts_with("$HOME/")) return home / value.substr(6);
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> application_folder(std::string_view application_id,
                                                                     const EnvironmentLookup& environment,
                                                                     std::string_view variable,
                                                                     std::string_view fallback) {
  // The identifier becomes one path component, so it may not climb or add levels. The explicit
  // length 2 keeps the NUL in the searched set, since a plain literal would end before it.
  if (application_id.empty() || application_id == "." || application_id == ".." ||
      application_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(fmt::format("\"{}\" is not a usable application identifier.", application_id));
  }
  auto base = base_folder(environment, variable, fallback);
  if (!base) return base;
  return *base / application_id;
}

}  // namespace

std::optional<std::string> process_environment_variable(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::filesystem::path, std::string> local_data_folder(std::string_view application_id,
                                                                    const EnvironmentLookup& environment) {
  return application_folder(application_id, environment, "XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> local_config_folder(std::string_view application_id,
                                                                      const EnvironmentLookup& environment) {
  return application_folder(application_id, environment, "XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> download_folder(const EnvironmentLookup& environment) {
  // The home is needed before anything else, so an unknown home fails the call even if another
  // source names an absolute folder.
  auto home = home_folder(environment);
  if (!home) return home;
  auto config = base_folder(environment, "XDG_CONFIG_HOME", ".config");
  if (config) {
    std::ifstream dirs(*config / "user-dirs.dirs");
    // A missing file yields no lines. The first usable line wins; an unusable one for the same key
    // is passed over and the search goes on.
    for (std::string line; std::getline(dirs, line);) {
      if (auto named = user_dir_from(line, "XDG_DOWNLOAD_DIR", *home)) return *named;
    }
  }
  if (auto value = environment("XDG_DOWNLOAD_DIR"); value && value->starts_with('/')) return std::filesystem::path(*value);
  return *home / "Downloads";
}

}  // namespace elvast
