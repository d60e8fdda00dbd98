#pragma once
// The per-user folders of the program, named by the application identifier:
// data under $XDG_DATA_HOME (default ~/.local/share), configuration such as the
// sealing key under $XDG_CONFIG_HOME (default ~/.config).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// Reads one environment variable; the program passes the process's own
// environment, tests a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment_variable(std::string_view name);

// The person's home folder: $HOME when it is a full path, else the one the
// password database gives.
std::expected<std::filesystem::path, std::string> home_folder(
    const EnvironmentLookup& environment = process_environment_variable);

// A folder typed as a shell names it, "~" or "~/projects/site", as the path
// under the person's home; any other text, or a home that is not known,
// comes back unchanged.
std::string under_home(std::string path, const EnvironmentLookup& environment = process_environment_variable);

// <data home>/<application id>. Only resolves the path: nothing is created.
// Fails with a sentence when the identifier is not a single folder name or the
// home folder is unknown.
std::expected<std::filesystem::path, std::string> local_data_folder(
    std::string_view application_id, const EnvironmentLookup& environment = process_environment_variable);

// <config home>/<application id>, on the same terms.
std::expected<std::filesystem::path, std::string> local_config_folder(
    std::string_view application_id, const EnvironmentLookup& environment = process_environment_variable);

// The person's download folder: the one XDG_DOWNLOAD_DIR names in
// <config home>/user-dirs.dirs, else in the environment, else ~/Downloads.
// Only resolves the path.
std::expected<std::filesystem::path, std::string> download_folder(
    const EnvironmentLookup& environment = process_environment_variable);

}  // namespace elvast
