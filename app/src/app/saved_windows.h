#pragma once
// The saved windows file `desktop/browser-tabs.json` as the native side reads
// it: {"version": 2, "windows": {<label>: <the shell page's saved state>}}.
#include <expected>
#include <filesystem>
#include <string>

#include "core/json.h"

namespace elvast {

struct App;

std::filesystem::path saved_windows_path(const std::filesystem::path& data_folder);

// Always a document with a `windows` object: the file when it is a version 2
// document, an older single-window state taken as the state of "main", or an
// empty document. Never writes the file.
Json load_saved_tabs(const std::filesystem::path& data_folder);

// Writes the whole document, pretty-printed, replacing the file atomically
// (the folder is created when missing).
std::expected<void, std::string> write_saved_windows(const std::filesystem::path& data_folder, const Json& document);

// Removes one window's entry from the file, under App's saved-windows lock.
std::expected<void, std::string> forget_saved_window(App& app, const std::string& label);

}  // namespace elvast
