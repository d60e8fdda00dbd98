#pragma once
// `desktop_project`: the folders of this computer the person opened in the
// shell, their editable text files, and reading and writing one of them with
// a guard against overwriting a change made on disk since it was loaded.
#include <filesystem>
#include <vector>

#include "commands/command_bodies.h"

namespace elvast::browser {

inline constexpr std::uintmax_t kMostProjectFileBytes = 2'000'000;
inline constexpr std::size_t kMostListedFiles = 400;

// The editable files below an opened folder (at most 400, four levels deep),
// as relative paths; sorted unless the limit cut the walk short.
std::vector<std::string> list_folder_files(const std::filesystem::path& folder);

CommandAnswer run_desktop_project(const std::filesystem::path& data_folder, const DesktopProjectArgs& args);

}  // namespace elvast::browser
