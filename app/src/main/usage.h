#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace elvast {

// The command line as `elvast --help` prints it, naming the data folder the
// windowed program uses when it is known, since the runner must be given
// that same folder.
std::string usage_text(const std::optional<std::filesystem::path>& data_folder);

}  // namespace elvast
