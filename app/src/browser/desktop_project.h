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

// Every action but `choose`. Called off the window's thread, so a slow disk
// never holds the window; the actions run one at a time, so two folders
// opened at once both stay in the list of opened folders.
CommandAnswer run_desktop_project(const std::filesystem::path& data_folder, const DesktopProjectArgs& args);

// `choose`: asks the person for a folder in the system's picker over their
// window and waits for it: {ok: true, path}, {ok: false, canceled: true}, or
// {ok: false, reason} where the window has no picker. Opening the folder is
// left to the page's `open`, as for a typed path.
CommandAnswer choose_project_folder(shell::WindowShell& shell, const std::string& window_label);

}  // namespace elvast::browser
